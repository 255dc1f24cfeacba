"""What the end-to-end drivers of the real tarvik share: a scratch directory,
the adapter simulator on a pty fed through its control FIFO, tarvik started
with a config.ini of its own and its output read line by line, and a runner
that turns one named test into PASS, FAIL or SKIP.

Everything a Session starts is killed when it ends, also on failure.
"""
import argparse
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
WAIT = 30.0  # seconds; generous, the machine is shared and tarvik may run under ASan


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, what, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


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
        self.sim_log = os.path.join(self.dir, "sim.log")
        self.control_path = os.path.join(self.dir, "control")
        self.sim = None
        self.control = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._close_control()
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
        self._close_control()
        with open(os.path.join(self.dir, "sim.err"), "ab") as err:
            self.sim = self.start([self.args.sim, *self.sim_args(), "--link", self.link, "--log", self.sim_log,
                                   "--control", self.control_path],
                                  stdout=subprocess.PIPE, stderr=err)
        first = self.sim.stdout.readline().decode()
        check(first.startswith("pty: "), "simulator said %r" % first)
        wait_for(lambda: os.path.islink(self.link) and self._open_control(), "the simulator's link and FIFO")

    def sim_args(self):
        """The simulator's back end: none given, the scripted one (a session
        of the firmware's tests adds --firmware)."""
        return []

    def _open_control(self):
        # ENOENT until the FIFO is made, ENXIO until the simulator reads it.
        try:
            self.control = os.open(self.control_path, os.O_WRONLY | os.O_NONBLOCK)
            return True
        except OSError as e:
            if e.errno in (errno.ENOENT, errno.ENXIO):
                return False
            raise

    def _close_control(self):
        if self.control is not None:
            os.close(self.control)
            self.control = None

    def stop_sim(self):
        """The adapter goes away: the simulator closes its end of the pty."""
        self._close_control()
        self.sim.terminate()
        self.sim.wait(timeout=WAIT)
        wait_for(lambda: not os.path.lexists(self.link), "the simulator's link to go")

    def step(self, line):
        os.write(self.control, (line + "\n").encode())

    def sim_log_lines(self):
        try:
            with open(self.sim_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def polls(self):
        return sum(1 for line in self.sim_log_lines() if line.split()[1:2] == ["poll"])

    def speed_set(self, speed):
        """Whether the simulator saw the line set to this speed."""
        return any(line.endswith(" speed %d" % speed) for line in self.sim_log_lines())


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


def skip(why):
    print("SKIP:", why, flush=True)
    sys.exit(SKIP)
