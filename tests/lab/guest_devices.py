"""What the lab's test files share about the guest: the adapter as the guest
sees it (DEVICE, its FTDI LATENCY_TIMER), Tarvik's virtual mouse (MOUSE, and
MouseEvents to read its events as they come), the users a test may run as
(NOBODY, in group DIALOUT), the guest tools (TOOLS) and how long to wait for
anything there (WAIT).
"""
import os
import time

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest_tools.py")
MOUSE = "Tarvik PS/2 adapter mouse"
DEVICE = "/dev/ttyUSB0"
LATENCY_TIMER = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer"
DIALOUT = 20  # Debian's group for serial ports
NOBODY = 65534
WAIT = 60.0  # seconds: generous, programs start slowly under emulation


class MouseEvents:
    """The virtual mouse's events, read in the guest as they come."""

    def __init__(self, lab):
        self.lab = lab
        self.proc = lab.spawn("exec python3 %s events '%s'" % (TOOLS, MOUSE))
        first = lab.wait_for(lambda: self.lines()[:1], "the virtual mouse", WAIT)[0]
        _, self.node, self.sysfs = first.split()
        self.taken = 1

    def lines(self):
        return self.proc.output().splitlines()

    def take(self, count, timeout, what):
        """The next count events after those taken, as (type, code, value)."""
        def enough():
            new = self.lines()[self.taken:]
            return new if len(new) >= count else None
        try:
            new = self.lab.wait_for(enough, "%d mouse events" % count, timeout)
        except Exception:
            raise AssertionError("%s: no more events within %.1f s; the mouse gave %r"
                                 % (what, timeout, self.lines()[self.taken:]))
        self.taken += count
        return [tuple(l.split()[1:3]) + (int(l.split()[3]),) for l in new[:count]]

    def frames(self, count, timeout=WAIT, what="mouse events"):
        """The next count SYN_REPORT frames, each a list of (code, value);
        waits up to timeout in all."""
        end = time.monotonic() + timeout
        frames, current = [], []
        while len(frames) < count:
            (etype, code, value), = self.take(1, max(0.0, end - time.monotonic()), what)
            if etype == "EV_SYN":
                frames.append(current)
                current = []
            else:
                current.append((code, value))
        return frames

    def stop(self):
        self.proc.stop()
