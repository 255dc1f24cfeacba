#!/usr/bin/env python3
"""Runs one command with DISPLAY set to a fresh Xvfb of its own, then ends the Xvfb.

usage: under_xvfb.py COMMAND [ARG...]
Exit code: the command's, or 77 (skip) when Xvfb is not installed.
"""
import os
import shutil
import subprocess
import sys

SKIP = 77


def main():
    if shutil.which("Xvfb") is None:
        print("SKIP: Xvfb is not installed")
        return SKIP
    r, w = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    try:
        with os.fdopen(r, "rb") as f:
            number = f.readline().strip()
        if not number:
            print("Xvfb did not report its display")
            return 1
        env = dict(os.environ, DISPLAY=":" + number.decode())
        return subprocess.run(sys.argv[1:], env=env).returncode
    finally:
        xvfb.kill()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
