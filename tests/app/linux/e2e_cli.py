#!/usr/bin/env python3
"""End-to-end tests of the real tarvik binary's command line and --no-window.

No display is involved: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are
removed from the environment (except where a test gives Qt the offscreen
platform on purpose), so an option that wrongly started Qt would fail.

--no-window needs /dev/uinput. Where it is writable (the qemu lab) the
no_window test runs the whole thing: the virtual mouse's events are read back
from its /dev/input/event node, the adapter is pulled and comes back, SIGTERM
releases the held button and ends the run. Where it is missing (these build
machines) the same test checks that the port is opened and set up first and
that the run then ends with the uinput message and exit status 1.

usage: e2e_cli.py --tarvik BIN --sim BIN [--version X.Y] TEST
Exit code 0 pass, 1 fail.
"""
import argparse
import errno
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

WAIT = 30.0  # seconds; generous, the machine is shared and tarvik may run under ASan

OPEN_FAILED = ("Tarvik: Can't open specified COM port! It does not exists or it's blocked by "
               "another application.")
LOST = "Adapter unplugged? Waiting ..."
DEVICE_NAME = "Tarvik PS/2 adapter mouse"
EV_SYN, EV_KEY, EV_REL = 0, 1, 2
REL_X, BTN_LEFT = 0, 0x110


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


def bare_env(extra=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TARVIK_SINK", "TARVIK_ECHO")}
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    env.update(extra or {})
    return env


class Session:
    """A scratch directory, and at most one simulator and one tarvik at a time."""

    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="tarvik-cli-")
        self.link = os.path.join(self.dir, "ttyADAPTER")
        self.sim_log = os.path.join(self.dir, "sim.log")
        self.control_path = os.path.join(self.dir, "control")
        self.procs = []
        self.sim = None
        self.control = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.control is not None:
            os.close(self.control)
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def start_sim(self):
        if self.control is not None:
            os.close(self.control)
        self.sim = subprocess.Popen(
            [self.args.sim, "--link", self.link, "--log", self.sim_log, "--control", self.control_path],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "sim.err"), "wb"))
        self.procs.append(self.sim)
        wait_for(lambda: os.path.islink(self.link) and self._open_control(), "the simulator's link and FIFO")

    def _open_control(self):
        # ENOENT until the FIFO is made, ENXIO until the simulator reads it.
        try:
            self.control = os.open(self.control_path, os.O_WRONLY | os.O_NONBLOCK)
            return True
        except OSError as e:
            if e.errno in (errno.ENOENT, errno.ENXIO):
                return False
            raise

    def stop_sim(self):
        os.close(self.control)
        self.control = None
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

    def workdir(self, name, device, baud=115200):
        """A directory holding a config.ini for device."""
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "config.ini"), "w") as f:
            f.write("[COM]\nport=1\nbaud_rate=%d\ndevice=%s\n" % (baud, device))
        return path

    def run(self, args, cwd=None, env=None):
        """Runs tarvik to its end; returns (status, stdout, stderr)."""
        out = subprocess.run([self.args.tarvik, *args], cwd=cwd or self.dir, env=bare_env(env),
                             capture_output=True, text=True, timeout=WAIT)
        return out.returncode, out.stdout, out.stderr

    def start(self, args, cwd):
        """Starts tarvik; its stderr lines are collected as they come."""
        t = Running(self, args, cwd)
        self.procs.append(t.proc)
        return t


class Running:
    def __init__(self, session, args, cwd):
        self.lines = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen([session.args.tarvik, *args], cwd=cwd, env=bare_env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            with self.lock:
                self.lines.append(raw.decode().rstrip("\n"))

    def seen(self):
        with self.lock:
            return list(self.lines)

    def expect(self, line, after=0):
        """Waits for line at index >= after; returns the index past it."""
        def found():
            lines = self.seen()
            for i in range(after, len(lines)):
                if lines[i] == line:
                    return i + 1
            return None
        try:
            return wait_for(found, repr(line))
        except Failure:
            raise Failure("never saw %r; stderr had %r" % (line, self.seen()[after:]))

    def exit_code(self):
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("tarvik did not exit")


# -- the tests ---------------------------------------------------------------------

def test_help_and_version(s):
    status, out, err = s.run(["--help"])
    check(status == 0 and out.startswith("Usage: tarvik") and err == "",
          "--help: %d %r %r" % (status, out[:80], err))
    for flag in ("--version", "-V"):
        status, out, err = s.run([flag])
        check(status == 0 and out == "tarvik %s\n" % s.args.version and err == "",
              "%s: %d %r %r" % (flag, status, out, err))


def test_list_ports(s):
    status, out, err = s.run(["--list-ports"])
    check(status == 0 and err == "", "--list-ports: %d %r" % (status, err))
    lines = out.splitlines()
    check(lines and lines[0] in ("No serial ports found.",
                                 "Serial ports, each with the config.ini line that selects it:"),
          "--list-ports said %r" % out)
    for row in lines[1:]:
        fields = row.split()
        if fields[0].startswith("/dev/"):
            check(os.path.exists(fields[0]), "listed %s, which does not exist" % fields[0])
        key, _, value = fields[-1].partition("=")
        check(key in ("port", "device"), "not a config.ini line: %r" % row)
        if key == "device":
            check(os.path.exists(value), "listed %s, which does not exist" % value)


def test_bad_command_lines(s):
    s.start_sim()
    here = s.workdir("here", s.link, baud=9600)
    rows = [
        (["--no-window", "--bogus"], None, "tarvik: unknown argument '--bogus'"),
        (["--no-window", "--config-dir", os.path.join(s.dir, "nowhere")], None,
         "tarvik: cannot change into %s: No such file or directory" % os.path.join(s.dir, "nowhere")),
        (["--config-dir"], None, "tarvik: --config-dir needs a directory"),
        # The window's Qt takes its own options; one it does not know ends the
        # run before the port is opened.
        (["-platform", "offscreen", "--bogus"], None, "tarvik: unknown argument '--bogus'"),
        (["--bogus"], {"QT_QPA_PLATFORM": "offscreen"}, "tarvik: unknown argument '--bogus'"),
    ]
    for args, env, message in rows:
        status, out, err = s.run(args, cwd=here, env=env)
        check(status == 2, "%r: exit %d, stderr %r" % (args, status, err))
        check(message + "\n" in err and "Try 'tarvik --help'." in err, "%r: stderr %r" % (args, err))
    time.sleep(0.5)  # the simulator looks at the line speed every 0.1 s
    check(not any(l.endswith(" speed 9600") for l in s.sim_log_lines()), "a bad command line set up the port")


def test_no_window_port_missing(s):
    here = s.workdir("here", os.path.join(s.dir, "no-such-tty"))
    status, out, err = s.run(["--no-window"], cwd=here)
    check(status == 3, "exit %d, stderr %r" % (status, err))
    check(err == OPEN_FAILED + "\n", "stderr %r" % err)


def uinput_writable():
    return os.access("/dev/uinput", os.W_OK)


def test_config_dir(s):
    # config.ini where tarvik starts names a missing port; the one in
    # --config-dir names the simulator at 9600 bit/s. Only the latter may be read.
    s.start_sim()
    here = s.workdir("here", os.path.join(s.dir, "no-such-tty"))
    there = s.workdir("there", s.link, baud=9600)
    t = s.start(["--no-window", "--config-dir", there], cwd=here)
    wait_for(lambda: any(l.endswith(" speed 9600") for l in s.sim_log_lines()), "the line set to 9600")
    if uinput_writable():
        t.expect("polling %s at 9600 bit/s, no window" % s.link)
        t.proc.send_signal(signal.SIGTERM)
        check(t.exit_code() == 0, "exit %r after SIGTERM" % t.proc.returncode)
    else:
        check(t.exit_code() == 1, "exit %r without uinput" % t.proc.returncode)


def event_node(name):
    """The /dev/input/eventN of the input device with this name."""
    with open("/proc/bus/input/devices") as f:
        blocks = f.read().split("\n\n")
    for block in blocks:
        if 'N: Name="%s"' % name in block:
            for line in block.splitlines():
                if line.startswith("H: Handlers="):
                    for h in line.split("=", 1)[1].split():
                        if h.startswith("event"):
                            return "/dev/input/" + h
    return None


class EventReader:
    """Reads struct input_event records from an evdev node on a thread."""
    FORMAT = "llHHi"  # timeval, type, code, value

    def __init__(self, path):
        self.events = []
        self.lock = threading.Lock()
        self.fd = os.open(path, os.O_RDONLY)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        size = struct.calcsize(self.FORMAT)
        while True:
            try:
                data = os.read(self.fd, size * 64)
            except OSError:
                return
            if not data:
                return
            for i in range(0, len(data) - size + 1, size):
                _, _, kind, code, value = struct.unpack_from(self.FORMAT, data, i)
                if kind != EV_SYN:
                    with self.lock:
                        self.events.append((kind, code, value))

    def has(self, event):
        with self.lock:
            return event in self.events


def test_no_window(s):
    s.start_sim()
    here = s.workdir("here", s.link)
    t = s.start(["--no-window"], cwd=here)
    if not uinput_writable():
        status = t.exit_code()
        check(status == 1, "exit %d without uinput" % status)
        wait_for(lambda: any(l.endswith(" speed 115200") for l in s.sim_log_lines()),
                 "the port opened and set up before the sink was tried")
        check(len(t.seen()) == 1 and t.seen()[0].startswith(
            "Tarvik: Tarvik cannot act as the mouse without a window. uinput: /dev/uinput "),
              "stderr %r" % t.seen())
        return

    n = t.expect("polling %s at 115200 bit/s, no window" % s.link)
    n = t.expect("label: HW not connected?", n)  # the simulator starts silent
    node = wait_for(lambda: event_node(DEVICE_NAME), "the virtual mouse's event node")
    events = EventReader(node)
    s.step("m hold")
    n = t.expect("label: Standard PS/2 mouse found ...", n)
    n = t.expect("panel: Standard PS/2 mouse", n)
    s.step("motion dx=3 buttons=1")
    s.step("m hold")
    wait_for(lambda: events.has((EV_REL, REL_X, 6)) and events.has((EV_KEY, BTN_LEFT, 1)),
             "motion and the left button from %s" % node)

    # The adapter goes away: the button is let go, the run waits for it.
    s.stop_sim()
    n = t.expect("label: " + LOST, n)
    wait_for(lambda: events.has((EV_KEY, BTN_LEFT, 0)), "the left button's release")
    time.sleep(1.5)
    check(t.proc.poll() is None, "the run ended without its adapter")
    s.start_sim()
    n = t.expect("label: HW not connected?", n)
    s.step("motion buttons=1")
    s.step("m hold")
    wait_for(lambda: events.events.count((EV_KEY, BTN_LEFT, 1)) >= 2, "the left button again")

    t.proc.send_signal(signal.SIGTERM)
    check(t.exit_code() == 0, "exit %r after SIGTERM" % t.proc.returncode)
    wait_for(lambda: events.events.count((EV_KEY, BTN_LEFT, 0)) >= 2, "the release on SIGTERM")
    check(t.seen()[-1] == "stopped: held buttons released, port closed", "last line %r" % t.seen()[-1:])


TESTS = {
    "help_and_version": test_help_and_version,
    "list_ports": test_list_ports,
    "bad_command_lines": test_bad_command_lines,
    "no_window_port_missing": test_no_window_port_missing,
    "config_dir": test_config_dir,
    "no_window": test_no_window,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarvik", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--version", default="")
    parser.add_argument("test", choices=sorted(TESTS))
    args = parser.parse_args()
    try:
        with Session(args) as s:
            TESTS[args.test](s)
    except Failure as e:
        print("FAIL:", e)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
