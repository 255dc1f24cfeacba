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

help_and_version also holds --help against the manual page (--man): the same
options, environment variables and exit statuses in both.

usage: e2e_cli.py --tarvik BIN --sim BIN [--version X.Y] [--man TARVIK.1] TEST
Exit code 0 pass, 1 fail.
"""
import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time

from support.checks import WAIT, Failure, check, wait_for
from support.session import Lines, Session, run_test, write_config

OPEN_FAILED = ("Tarvik: Can't open specified COM port! It does not exists or it's blocked by "
               "another application.")
LOST = "Adapter unplugged? Waiting ..."
DEVICE_NAME = "Tarvik PS/2 adapter mouse"
EV_SYN, EV_KEY, EV_REL = 0, 1, 2
REL_X, BTN_LEFT = 0, 0x110


def bare_env(extra=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TARVIK_SINK", "TARVIK_ECHO")}
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    env.update(extra or {})
    return env


class CliSession(Session):
    """A scratch directory, and at most one simulator and one tarvik at a time."""

    prefix = "tarvik-cli-"

    def workdir(self, name, device, baud=115200):
        """A directory holding a config.ini for device."""
        return write_config(os.path.join(self.dir, name), device, baud)

    def run(self, args, cwd=None, env=None):
        """Runs tarvik to its end; returns (status, stdout, stderr)."""
        out = subprocess.run([self.args.tarvik, *args], cwd=cwd or self.dir, env=bare_env(env),
                             capture_output=True, text=True, timeout=WAIT)
        return out.returncode, out.stdout, out.stderr

    def start_tarvik(self, args, cwd):
        """Starts tarvik; its stderr lines are collected as they come."""
        proc = self.start([self.args.tarvik, *args], cwd=cwd, env=bare_env(),
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return Lines(proc, proc.stderr)


def help_lists(text):
    """The lists of --help, by heading: {"Options": {"--help", ...},
    "Environment": {"TARVIK_SINK", ...}, "Exit status": {"0", ...}}."""
    lists, heading = {}, None
    for line in text.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            heading = line[:-1]
            lists[heading] = set()
        elif heading and line.startswith("  ") and not line.startswith("   "):
            first = line.strip().split("  ")[0]  # the column before the description
            if heading == "Options":
                lists[heading].update(re.findall(r"--?[\w-]+", first))
            else:
                lists[heading].add(first.split("=")[0])
        elif not line.startswith(" "):
            heading = None
    return lists


MAN_SECTIONS = {"OPTIONS": "Options", "ENVIRONMENT": "Environment", "EXIT STATUS": "Exit status"}


def man_lists(path):
    """The same lists from the tags of the manual page's .TP paragraphs under
    OPTIONS, ENVIRONMENT and EXIT STATUS."""
    with open(path) as f:
        lines = f.read().replace("\\-", "-").splitlines()
    lists, heading = {}, None
    for before, line in zip(lines, lines[1:]):
        if line.startswith(".SH "):
            heading = MAN_SECTIONS.get(line[4:].strip('"'))
        elif before == ".TP" and heading:
            tag = line.split(" ", 1)[1] if line.startswith(".") else line  # without .B, .BR, .BI
            found = re.findall(r"--?[\w-]+", tag) if heading == "Options" else tag.split()[:1]
            lists.setdefault(heading, set()).update(found)
    return lists


# -- the tests ---------------------------------------------------------------------

def test_help_and_version(s):
    status, out, err = s.run(["--help"])
    check(status == 0 and out.startswith("Usage: tarvik") and err == "",
          "--help: %d %r %r" % (status, out[:80], err))
    if s.args.man:
        helped, manual = help_lists(out), man_lists(s.args.man)
        for heading in ("Options", "Environment", "Exit status"):
            check(helped.get(heading) and helped.get(heading) == manual.get(heading),
                  "%s: --help has %r, the manual page %r"
                  % (heading, sorted(helped.get(heading, ())), sorted(manual.get(heading, ()))))
    for flag in ("--version", "-V"):
        status, out, err = s.run([flag])
        check(status == 0 and out == "tarvik %s\n" % s.args.version and err == "",
              "%s: %d %r %r" % (flag, status, out, err))
    # config.ini is bound before the options are looked at: one that is a
    # FIFO (nobody writes) or a link to /dev/zero must read as missing.
    for kind in ("fifo", "dev-zero"):
        here = os.path.join(s.dir, kind)
        os.makedirs(here)
        if kind == "fifo":
            os.mkfifo(os.path.join(here, "config.ini"))
        else:
            os.symlink("/dev/zero", os.path.join(here, "config.ini"))
        try:
            status, out, err = s.run(["--version"], cwd=here)
        except subprocess.TimeoutExpired:
            raise Failure("--version with config.ini a %s did not end" % kind)
        check(status == 0 and out == "tarvik %s\n" % s.args.version,
              "--version with config.ini a %s: %d %r %r" % (kind, status, out, err))


def test_list_ports(s):
    status, out, err = s.run(["--list-ports"])
    check(status == 0 and err == "", "--list-ports: %d %r" % (status, err))
    lines = out.splitlines()
    check(lines and lines[0] in ("No serial ports found.",
                                 "Serial ports, each with the config.ini line that selects it:"),
          "--list-ports said %r" % out)
    # Each port: its device and what it is, then its config.ini lines below.
    for row in lines[1:]:
        fields = row.split()
        if fields[0].startswith("/dev/"):
            check(os.path.exists(fields[0]) and len(fields) > 1,
                  "listed %s, which does not exist or is not described: %r" % (fields[0], row))
            continue
        key, _, value = row.strip().partition("=")
        check(key in ("port", "device") and len(fields) == 1, "not a config.ini line: %r" % row)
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
        (["--trace"], None, "tarvik: --trace needs a file"),
        (["--no-window", "--trace", os.path.join(s.dir, "nowhere", "trace.txt")], None,
         "tarvik: cannot write the trace to %s: No such file or directory" % os.path.join(s.dir, "nowhere", "trace.txt")),
        # The window's Qt takes its own options; one it does not know ends the
        # run before the port is opened.
        (["-platform", "offscreen", "--bogus"], None, "tarvik: unknown argument '--bogus'"),
        (["--bogus"], {"QT_QPA_PLATFORM": "offscreen"}, "tarvik: unknown argument '--bogus'"),
        # With no display at all, the command line still comes first.
        (["--bogus"], None, "tarvik: unknown argument '--bogus'"),
        (["-display", ":99", "stray"], None, "tarvik: unknown argument 'stray'"),
    ]
    for args, env, message in rows:
        status, out, err = s.run(args, cwd=here, env=env)
        check(status == 2, "%r: exit %d, stderr %r" % (args, status, err))
        check(message + "\n" in err and "Try 'tarvik --help'." in err, "%r: stderr %r" % (args, err))
    # The window with no display says so in one line, names --no-window and
    # leaves the port alone.
    for args, env in (([], None), ([], {"DISPLAY": ":4711"}), (["-display", ":4711"], None)):
        status, out, err = s.run(args, cwd=here, env=env)
        check(status == 1 and len(err.splitlines()) == 1 and "--no-window" in err and "display" in err,
              "no display (%r %r): exit %d, stderr %r" % (args, env, status, err))
    time.sleep(0.5)  # the simulator looks at the line speed every 0.1 s
    check(not s.speed_set(9600), "a bad command line set up the port")


def test_no_window_port_missing(s):
    # No such port, or one that is no tty (never opened at all): the "Can't
    # open" message. A speed the driver refuses: a message of its own.
    fifo = os.path.join(s.dir, "fifo")
    os.mkfifo(fifo)
    plain = os.path.join(s.dir, "plain")
    open(plain, "w").close()
    s.start_sim()
    rows = [
        (os.path.join(s.dir, "no-such-tty"), None, OPEN_FAILED),
        ("/dev/null", None, OPEN_FAILED),
        (fifo, None, OPEN_FAILED),
        (plain, None, OPEN_FAILED),
        (s.link, -1, "Tarvik: Can't set the COM port to -1 bit/s: its driver does not take that speed "
                     "(baud_rate in config.ini)."),
    ]
    for i, (device, baud, message) in enumerate(rows):
        here = s.workdir("here-%d" % i, device, baud)
        status, out, err = s.run(["--no-window"], cwd=here)
        check(status == 3, "%s: exit %d, stderr %r" % (device, status, err))
        check(err == message + "\n", "%s: stderr %r" % (device, err))


def uinput_writable():
    return os.access("/dev/uinput", os.W_OK)


def test_config_dir(s):
    # config.ini where tarvik starts names a missing port; the one in
    # --config-dir names the simulator at 9600 bit/s. Only the latter may be read.
    s.start_sim()
    here = s.workdir("here", os.path.join(s.dir, "no-such-tty"))
    there = s.workdir("there", s.link, baud=9600)
    t = s.start_tarvik(["--no-window", "--config-dir", there], cwd=here)
    if uinput_writable():
        wait_for(lambda: s.speed_set(9600), "the line set to 9600")
        t.expect("polling %s at 9600 bit/s, no window" % s.link)
        t.proc.send_signal(signal.SIGTERM)
        check(t.exit_code() == 0, "exit %r after SIGTERM" % t.proc.returncode)
    else:
        # The port opened (the missing one would end with 3), then no uinput.
        # The line is put back as found on the way out, too soon for the
        # simulator to see its speed.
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
    t = s.start_tarvik(["--no-window"], cwd=here)
    if not uinput_writable():
        # Exit 1, not 3: the port opened before the sink was tried (the line
        # is put back as found on the way out, too soon for the simulator to
        # see its speed).
        status = t.exit_code()
        check(status == 1, "exit %d without uinput" % status)
        check(len(t.seen()) == 1 and t.seen()[0].startswith(
            "Tarvik cannot act as the mouse without a window: /dev/uinput "),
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


def add_arguments(parser):
    parser.add_argument("--version", default="")
    parser.add_argument("--man", default="")


if __name__ == "__main__":
    sys.exit(run_test(TESTS, CliSession, add_arguments))
