"""What the end-to-end drivers of the real tarvik share: a scratch directory,
the adapter simulator on a pty fed through its control FIFO, tarvik started
with a config.ini of its own and its output read line by line, and a runner
that turns one named test into PASS, FAIL or SKIP.

Everything a Session starts is killed when it ends, also on failure.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import threading

from support.adapter_sim import AdapterSim
from support.checks import SKIP, WAIT, Failure, wait_for


def write_config(directory, device, baud=None):
    """A config.ini in directory naming device (and baud_rate, if given)."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "config.ini"), "w") as f:
        f.write("[COM]\nport=1\n" + ("baud_rate=%d\n" % baud if baud else "") + "device=%s\n" % device)
    return directory


class Lines:
    """The lines a running process writes to one pipe, collected on a thread."""

    def __init__(self, proc, pipe):
        self.proc = proc
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(pipe,), daemon=True).start()

    def _read(self, pipe):
        for raw in pipe:
            with self.lock:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    def seen(self):
        with self.lock:
            return list(self.lines)

    def expect(self, line, after=0):
        """Waits for line to appear at index >= after; returns the index past it."""
        def found():
            lines = self.seen()
            return next((i + 1 for i in range(after, len(lines)) if lines[i] == line), None)
        try:
            return wait_for(found, repr(line))
        except Failure:
            raise Failure("never saw %r; tarvik wrote %r" % (line, self.seen()[after:]))

    def exit_code(self):
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("tarvik did not exit")


class Session:
    """A scratch directory, the processes started in it, and at most one
    simulator at a time at the same link path."""

    prefix = "tarvik-e2e-"

    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix=self.prefix)
        self.procs = []
        self.link = os.path.join(self.dir, "ttyADAPTER")
        self.sim = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.sim:
            self.sim.kill()
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
        if exc[0] is None or os.environ.get("TARVIK_E2E_KEEP") != "1":
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            print("kept", self.dir)
        return False

    def start(self, cmd, **kw):
        """Starts a process that ends with the session."""
        p = subprocess.Popen(cmd, **kw)
        self.procs.append(p)
        return p

    # -- the simulator ------------------------------------------------------------

    def start_sim(self):
        """The adapter plugged in: a simulator at self.link, steps through its FIFO."""
        self.sim = AdapterSim(self.args.sim, self.dir, link=self.link, args=self.sim_args())

    def sim_args(self):
        """The simulator's back end: none given, the scripted one (a session
        of the firmware's tests adds --firmware)."""
        return []

    def stop_sim(self):
        """The adapter goes away: the simulator closes its end of the pty."""
        self.sim.stop()

    def step(self, line):
        self.sim.step(line)

    def sim_log_lines(self):
        return self.sim.log_lines() if self.sim else []

    def polls(self):
        return self.sim.polls() if self.sim else 0

    def speed_set(self, speed):
        """Whether the simulator saw the line set to this speed."""
        return bool(self.sim) and self.sim.speed_set(speed)


def run_test(tests, session_class, add_arguments=None, ready=None):
    """Parses --tarvik, --sim (and what add_arguments adds) and one test name,
    runs that test in a session, and returns the exit status: 0 pass, 1 fail,
    77 skip (ready(args) returned a reason)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarvik", required=True)
    parser.add_argument("--sim", required=True)
    if add_arguments:
        add_arguments(parser)
    parser.add_argument("test", choices=sorted(tests))
    args = parser.parse_args()
    why_not = ready(args) if ready else None
    if why_not:
        print("SKIP:", why_not)
        return SKIP
    try:
        with session_class(args) as s:
            tests[args.test](s)
    except Failure as e:
        print("FAIL:", e)
        return 1
    print("PASS")
    return 0
