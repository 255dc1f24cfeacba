"""What goes wrong in the lab, and how it says so."""
import sys


class LabError(Exception):
    pass


class LabUnavailable(LabError):
    """qemu or the kernel cannot be had here: tests skip."""


def lab_log(*args):
    print("lab:", *args, file=sys.stderr, flush=True)
