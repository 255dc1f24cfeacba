#!/usr/bin/env python3
"""Runs the Windows build of Tarvik under wine64 and checks it from outside.

One Wine prefix serves a whole ctest run: "setup" makes it, "cleanup" ends its
wineserver. Every other command starts its own Xvfb display, runs tarvik.exe
(or a Windows test program) in a chosen working directory with a COM port
mapped to a pty, asks tarvik-probe.exe what the window shows, and ends the
prefix's Wine processes again.

Wine programs start helpers (wineserver, services) that inherit stdout and
stderr and outlive them, so their output always goes to files, never pipes.
"""

import argparse
import os
import pty
import select
import shutil
import subprocess
import sys
import threading
import time
import tty

from support.adapter_sim import AdapterSim
from support.checks import Failure, skip, wait_for
from support.xvfb import Xvfb, installed as xvfb_installed

COM_PREFIX_NT = "\\\\.\\COM"

failures = []


HERE = os.path.dirname(os.path.abspath(__file__))

def expect(condition, what):
    """Records a check that may fail without ending the command: every
    expectation is printed (ok or FAIL), and any failed one fails it at the
    end. (checks.check is the kind that ends the test at once.)"""
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


class Wine:
    def __init__(self, args):
        self.args = args
        self.prefix = args.prefix
        self.win = args.windows_build
        os.makedirs(args.work, exist_ok=True)
        self.xvfb = None
        self.display = None
        self.serial = 0

    # --- environment -------------------------------------------------------

    def env(self, extra=None):
        env = dict(os.environ)
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree=;mshtml=",
                   WINEARCH="win64")
        if self.display:
            env["DISPLAY"] = self.display
        if extra:
            env.update(extra)
        return env

    def start_xvfb(self):
        self.xvfb = Xvfb()
        self.display = self.xvfb.start()

    def stop(self):
        if os.path.isdir(self.prefix) and self.args.wineserver:
            subprocess.run([self.args.wineserver, "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            subprocess.run([self.args.wineserver, "-w"], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        if self.xvfb:
            self.xvfb.stop()
            self.xvfb = None

    def out_file(self, name):
        self.serial += 1
        return os.path.join(self.args.work, "%02d-%s.out" % (self.serial, name))

    # --- programs ----------------------------------------------------------

    def start(self, exe, args=(), cwd=None, extra_env=None, name="wine"):
        """Starts a Windows program; its output goes to a file."""
        path = self.out_file(name)
        out = open(path, "wb")
        proc = subprocess.Popen([self.args.wine64, exe, *args], cwd=cwd or self.args.work, env=self.env(extra_env),
                                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.close()
        proc.out_path = path
        return proc

    def run(self, exe, args=(), cwd=None, extra_env=None, timeout=120, name="wine"):
        proc = self.start(exe, args, cwd, extra_env, name)
        proc.wait(timeout)
        with open(proc.out_path, "rb") as f:
            return proc.returncode, f.read().decode(errors="replace")

    def probe(self, *args, timeout=60):
        rc, out = self.run(self.exe("tests/wine/tarvik-probe.exe"), [str(a) for a in args], timeout=timeout,
                           name="probe")
        values = {}
        for line in out.splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                values[key.strip()] = value.rstrip("\r")
        values["rc"] = rc
        values["lines"] = out.splitlines()
        return values

    def reg_add(self, key, name, value, kind="REG_SZ"):
        self.run("reg", ["add", key, "/v", name, "/t", kind, "/d", value, "/f"], name="reg")

    def exe(self, relative):
        return os.path.join(self.win, relative)

    def map_com(self, number, target):
        link = os.path.join(self.prefix, "dosdevices", "com%d" % number)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)
        return link

    def unmap_com(self, number):
        link = os.path.join(self.prefix, "dosdevices", "com%d" % number)
        if os.path.lexists(link):
            os.remove(link)


# --- the adapter simulator --------------------------------------------------

class Simulator(AdapterSim):
    """The adapter simulator on a pty linked as COM<com> of the prefix, steps
    fed through its FIFO. With firmware (an ELF), the adapter's real firmware
    answers and the steps are the PS/2 side's."""

    def __init__(self, wine, com, script_lines=(), tty_defaults=False, firmware=None, board=None):
        wine.serial += 1
        super().__init__(wine.args.sim, wine.args.work, link=os.path.join(wine.prefix, "dosdevices", "com%d" % com),
                         script=list(script_lines), name="%02d-sim-com%d" % (wine.serial, com),
                         args=(["--tty-defaults"] if tty_defaults else []) + (["--firmware", firmware] if firmware else []) +
                         (["--board", board] if board else []))

    def wait_polls(self, more, timeout=20):
        start = self.polls()
        return wait_until(lambda: self.polls() >= start + more, timeout, "%d more polls" % more)


def wait_until(condition, timeout, what=""):
    """condition()'s first true value, or None (said, for what) after timeout."""
    try:
        return wait_for(condition, what, timeout)
    except Failure as e:
        if what:
            print(e, flush=True)
        return None


# --- a plain pty peer for the serial tests -----------------------------------

class EchoPeer:
    """Holds a pty: echoes every byte, answers "P" with three stale bytes.

    raw=False leaves the pty as the kernel makes it, XON/XOFF flow control
    included, which Wine reports as the port's fOutX default."""

    def __init__(self, raw=True):
        self.master, self.slave = pty.openpty()
        if raw:
            tty.setraw(self.slave)
        self.name = os.ttyname(self.slave)
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(self.master, 256)
            except OSError:
                continue
            for b in data:
                os.write(self.master, b"xyz" if b == ord("P") else bytes([b]))

    def stop(self):
        self.running = False
        self.thread.join(2)
        os.close(self.master)
        os.close(self.slave)


# --- commands ----------------------------------------------------------------

def cmd_setup(wine):
    if os.path.isdir(wine.prefix):
        shutil.rmtree(wine.prefix)
    os.makedirs(wine.prefix)
    wine.start_xvfb()
    try:
        rc, out = wine.run("wineboot", ["-i"], timeout=240, name="wineboot")
        expect(rc == 0, "wineboot -i in a fresh prefix (rc %d)" % rc)
        # Exact pixels: no pointer acceleration on relative mouse_event moves.
        for name in ("MouseSpeed", "MouseThreshold1", "MouseThreshold2"):
            wine.reg_add("HKCU\\Control Panel\\Mouse", name, "0")
        # No window manager runs on Xvfb: Wine draws the window frames itself.
        wine.reg_add("HKCU\\Software\\Wine\\X11 Driver", "Managed", "N")
        # The old, non-NT platform family for one copy of the serial tests.
        wine.reg_add("HKCU\\Software\\Wine\\AppDefaults\\serial_tests_9x.exe", "Version", "win98")
    finally:
        wine.stop()


def cmd_cleanup(wine):
    wine.stop()


def run_core_tests(wine, exe):
    rc, out = wine.run(wine.exe("tests/" + exe), name=exe, timeout=240)
    print(out[-3000:])
    expect(rc == 0, "%s under wine64 (rc %d)" % (exe, rc))


def cmd_core_tests(wine):
    run_core_tests(wine, "core_tests.exe")


def cmd_core_tests_x87(wine):
    run_core_tests(wine, "core_tests_x87.exe")


def run_serial_tests(wine, exe, expect_prefix, raw=True):
    peer = EchoPeer(raw)
    wine.map_com(7, peer.name)
    try:
        extra = {"TARVIK_TEST_COM": "7"}
        if expect_prefix:
            extra["TARVIK_EXPECT_PREFIX"] = expect_prefix
        rc, out = wine.run(exe, extra_env=extra, name=os.path.basename(exe), timeout=120)
        print(out[-4000:])
        expect(rc == 0, "%s under wine64 (rc %d)" % (os.path.basename(exe), rc))
        expect("SKIPPED" not in out, "no serial test skipped")
    finally:
        wine.unmap_com(7)
        peer.stop()


def cmd_serial(wine):
    run_serial_tests(wine, wine.exe("tests/wine/serial_tests.exe"), None)


def cmd_serial_xon_defaults(wine):
    run_serial_tests(wine, wine.exe("tests/wine/serial_tests.exe"), None, raw=False)


def cmd_serial_9x(wine):
    # The prefix reports Windows 98 to this copy only (AppDefaults, set up once).
    copy = os.path.join(wine.args.work, "serial_tests_9x.exe")
    shutil.copyfile(wine.exe("tests/wine/serial_tests.exe"), copy)
    run_serial_tests(wine, copy, "COM")


def cmd_xon_defaults(wine):
    """A port whose defaults have software flow control: reports holding
    0x13 (XOFF) and 0x11 (XON) arrive whole and the line keeps going."""
    with TarvikRun(wine, 6, "xon", "[COM]\nport=6\n", ["m hold"], tty_defaults=True) as run:
        sim = run.sim
        run.window_appears()
        read_until(wine, lambda v: v.get("label1") == "Standard PS/2 mouse found ...", what="first reply")
        wine.probe("setcursor", 500, 400)
        # 61 13 11 00 FE FF 00 00 00: type 0x13, dx 17, dy -2; factor 2.0.
        expect_texts(wine, sim, ["motion dx=17 dy=-2 type=0x13", "motion type=0x11 hold"], "x=534, y=404",
                     "Standard PS/2 mouse", "report with 0x13 and 0x11 in it")
        expect(wine.probe("read").get("cursor") == "534,404", "pointer moved by (34, 4)")
        expect_texts(wine, sim, ["m hold"], "Standard PS/2 mouse found ...", "Standard PS/2 mouse",
                     "polls still reach the adapter afterwards")
        expect(run.close() == 0, "exit code 0")


def tarvik_dir(wine, name, config_text):
    """A working directory holding config.ini (None: no config.ini at all)."""
    d = os.path.join(wine.args.work, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    os.makedirs(d)
    if config_text is not None:
        with open(os.path.join(d, "config.ini"), "w") as f:
            f.write(config_text)
    return d


def start_tarvik(wine, cwd, exe=None):
    return wine.start(exe or wine.exe("tarvik.exe"), cwd=cwd, name="tarvik")


def exit_code(proc, timeout=30):
    """proc's exit status once it ends; it is killed after timeout seconds."""
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return proc.returncode


def close_tarvik(wine, proc):
    wine.probe("close")
    return exit_code(proc)


class TarvikRun:
    """A simulator on COM<com> and tarvik.exe (or exe) started in a working
    directory of its own holding config_text. As a context it ends both,
    killing tarvik.exe if it was not closed."""

    def __init__(self, wine, com, cwd_name, config_text, script_lines=(), exe=None, tty_defaults=False,
                 firmware=None, board=None):
        self.wine = wine
        self.sim = Simulator(wine, com, script_lines, tty_defaults, firmware, board)
        try:
            self.cwd = tarvik_dir(wine, cwd_name, config_text)
            self.proc = start_tarvik(wine, self.cwd, exe)
        except BaseException:
            self.sim.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.sim.stop()
        return False

    def window_appears(self, what="main window appears", ms=30000):
        return expect(self.wine.probe("wait-window", ms)["rc"] == 0, what)

    def close(self):
        """Closes the window as a user would; tarvik.exe's exit code."""
        return close_tarvik(self.wine, self.proc)


def read_until(wine, condition, timeout=20, what=""):
    """Reads the window until condition(values) holds; returns the last reading."""
    last = {}
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        last = wine.probe("read")
        if condition(last):
            return last
        time.sleep(0.1)
    print("timed out waiting for %s; last reading: %s" % (what, last), flush=True)
    return last


def expect_texts(wine, sim, steps, label, panel, what):
    sim.step(*steps)
    v = read_until(wine, lambda v: v.get("label1") == label and v.get("panel") == panel, what=what)
    expect(v.get("label1") == label and v.get("panel") == panel,
          "%s: label1=%r panel=%r" % (what, v.get("label1"), v.get("panel")))
    return v


def check_layout(wine):
    """The window against the layout table, by the probe, which reads both."""
    v = wine.probe("layout")
    for line in v["lines"]:
        if line.startswith(("layout_mismatch=", "measured=")):
            print("      " + line.rstrip("\r"), flush=True)
    expect(v.get("layout") == "ok", "places, sizes, captions and dxysens's range as the layout table has them, "
          "and every status text whole in Label1 (%s)" % v.get("layout"))


def cmd_window(wine):
    with TarvikRun(wine, 5, "window", "[COM]\nport=5\n") as run:
        sim = run.sim
        run.window_appears()

        # Layout and settings, and the silent line.
        v = read_until(wine, lambda v: v.get("label1") == "HW not connected?", what="first tick")
        expect(v.get("label1") == "HW not connected?" and v.get("panel") == "", "silent line: HW not connected?, empty panel")
        check_layout(wine)
        style = int(v.get("style", "0"), 16)
        exstyle = int(v.get("exstyle", "0"), 16)
        WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_THICKFRAME = 0xC00000, 0x80000, 0x20000, 0x10000, 0x40000
        expect(style & WS_CAPTION == WS_CAPTION and style & WS_SYSMENU and style & WS_MINIMIZEBOX,
              "caption, system menu and minimise box (style 0x%08x)" % style)
        expect(not style & (WS_MAXIMIZEBOX | WS_THICKFRAME), "no maximise box, fixed border")
        expect(exstyle & 0x8, "topmost (exstyle 0x%08x)" % exstyle)
        for b in ("left", "middle", "right"):
            expect(v.get(b) == "0" and v.get(b + "_enabled") == "0", "%s indicator clear and disabled" % b)

        # Status texts for each reply.
        expect_texts(wine, sim, ["n hold"], "PS/2 device not found ...", "", "reply n")
        expect_texts(wine, sim, ["d hold"], "Some PS/2 device found ...", "", "reply d")
        expect_texts(wine, sim, ["k hold"], "PS/2 keyboard found?", "", "reply k")
        expect_texts(wine, sim, ["i hold"], "PS/2 M$ Intellimouse mouse found ...", "PS/2 M$ intelimouse", "reply i")
        expect_texts(wine, sim, ["m hold"], "Standard PS/2 mouse found ...", "Standard PS/2 mouse", "reply m")

        # An unknown code changes nothing.
        sim.step("code 0xE1 hold")
        sim.wait_polls(10)
        v = wine.probe("read")
        expect(v.get("label1") == "Standard PS/2 mouse found ..." and v.get("panel") == "Standard PS/2 mouse",
              "unknown code 0xE1 leaves the texts (label1=%r panel=%r)" % (v.get("label1"), v.get("panel")))
        expect(any(line.lower().endswith("reply e1") for line in sim.log_lines()), "the simulator did answer 0xE1")

        # Motion at sensitivity 2.0: dx 3 -> 6 right, dy -2 -> 4 down.
        wine.probe("setcursor", 500, 400)
        expect_texts(wine, sim, ["motion dx=3 dy=-2 type=m", "motion type=m hold"], "x=506, y=404",
                     "Standard PS/2 mouse", "motion dx=3 dy=-2 at 40")
        expect(wine.probe("read").get("cursor") == "506,404", "pointer moved by (6, 4)")

        # Motion of type i and of an unknown type.
        expect_texts(wine, sim, ["motion type=i hold"], "x=506, y=404", "PS/2 M$ Intellimouse", "motion of type i")
        # A poll that gets no answer in time on a loaded machine clears the
        # panel, as it should, and a report of type x does not set it again:
        # then the pair is tried again from a fresh "i" (at most three times).
        for attempt in range(3):
            wine.probe("setcursor", 506, 404)
            sim.step("motion type=i hold")
            read_until(wine, lambda v: v.get("panel") == "PS/2 M$ Intellimouse", what="motion of type i")
            sim.step("motion dx=1 type=x", "motion type=x hold")
            v = read_until(wine, lambda v: v.get("label1") == "x=508, y=404", what="motion of type x")
            if v.get("panel") == "PS/2 M$ Intellimouse" or attempt == 2:
                break
            print("      a poll went unanswered between the two reports; again", flush=True)
        expect(v.get("label1") == "x=508, y=404" and v.get("panel") == "PS/2 M$ Intellimouse",
              "motion of type x moves the pointer and keeps the panel (%r, %r)" % (v.get("label1"), v.get("panel")))

        # The scroll bar, moved as its control would.
        moves = [("lineleft", 0, 39), ("lineright", 0, 40), ("pageleft", 0, 39), ("pageright", 0, 40),
                 ("left", 0, 1), ("lineleft", 0, 1), ("right", 0, 100), ("lineright", 0, 100),
                 ("track", 33, 33), ("thumb", 20, 20)]
        for code, pos, expected in moves:
            wine.probe("scroll", code, pos)
            got = wine.probe("read").get("scroll")
            expect(got == str(expected), "scroll %s %d -> %d (got %s)" % (code, pos, expected, got))
        # Real clicks on the control: its arrows, and the trough beside the thumb.
        sim.step("silence hold")
        for percent, expected in ((97, 21), (3, 20), (90, 21), (10, 20)):
            wine.probe("click-scroll", percent)
            got = wine.probe("read").get("scroll")
            expect(got == str(expected), "click on dxysens at %d%% -> %d (got %s)" % (percent, expected, got))
        # Sensitivity 1.0 now: dx -5 -> 5 left, dy 5 -> 5 up.
        wine.probe("setcursor", 508, 404)
        expect_texts(wine, sim, ["motion dx=-5 dy=5 type=m", "motion type=m hold"], "x=503, y=399",
                     "Standard PS/2 mouse", "motion dx=-5 dy=5 at 20")

        # Buttons: 0x07 checks all three indicators, 0x00 clears them.
        sim.step("motion buttons=0x07 hold")
        v = read_until(wine, lambda v: (v.get("left"), v.get("middle"), v.get("right")) == ("1", "1", "1"),
                       what="buttons 0x07")
        expect((v.get("left"), v.get("middle"), v.get("right")) == ("1", "1", "1"), "buttons 0x07 check the indicators")
        k = wine.probe("keys")
        expect((k.get("lbutton"), k.get("rbutton"), k.get("mbutton")) == ("1", "1", "1"),
              "the desktop holds all three buttons (%s)" % k)
        sim.step("motion buttons=0x00 hold")
        v = read_until(wine, lambda v: (v.get("left"), v.get("middle"), v.get("right")) == ("0", "0", "0"),
                       what="buttons 0x00")
        expect((v.get("left"), v.get("middle"), v.get("right")) == ("0", "0", "0"), "buttons 0x00 clear the indicators")

        # The user cannot toggle an indicator by clicking it.
        sim.step("silence hold")
        wine.probe("click-indicators")
        v = wine.probe("read")
        expect((v.get("left"), v.get("middle"), v.get("right")) == ("0", "0", "0"), "clicks leave the indicators alone")

        # Watch the injected events: one wheel notch, then close with the
        # left button held: no poll afterwards, and the button is released.
        watch = wine.start(wine.exe("tests/wine/tarvik-probe.exe"), ["watch", "12000"], name="watch")
        wait_until(lambda: "watching=1" in open(watch.out_path).read(), 10, "mouse hook")
        # 300 notches in one report: cut to the 16 a report may turn, which
        # Windows' 16-bit wheel delta carries without turning it round.
        sim.step("motion wheel=1 type=m", "motion wheel=300 type=m", "motion buttons=0x01 hold")
        v = read_until(wine, lambda v: v.get("left") == "1", what="left held")
        expect(v.get("left") == "1", "left indicator checked before closing")
        rc = run.close()
        expect(rc == 0, "tarvik.exe exits with 0 after closing (rc %s)" % rc)
        polls_at_exit = sim.polls()
        time.sleep(1.5)
        expect(sim.polls() == polls_at_exit, "no poll reaches the simulator after the window closed")
        watch.wait(30)
        events = [line.split("=", 1)[1].strip() for line in open(watch.out_path).read().splitlines()
                  if line.startswith("event=")]
        # Every report injects a move and a wheel rotation, zero or not.
        expect("wheel 0" in events and "move" in events, "zero moves and zero wheel rotations are injected too")
        events = [e for e in events if e not in ("move", "wheel 0")]
        expect(events == ["wheel -120", "wheel -1920", "lbuttondown", "lbuttonup"],
              "injected: wheel -120, wheel -1920, left down, left released on close (got %s)" % events)

        if wine.args.screenshot:
            take_screenshot(wine, sim)


PORT_LOST = "Adapter unplugged? Waiting ..."


def cmd_reconnect(wine):
    """The adapter goes away with the left button held, and comes back."""
    with TarvikRun(wine, 5, "reconnect", "[COM]\nport=5\n") as run:
        sim = run.sim
        run.window_appears()
        sim.step("m", "motion buttons=0x01 hold")
        v = read_until(wine, lambda v: v.get("left") == "1", what="left held")
        expect(wine.probe("keys").get("lbutton") == "1", "the desktop holds the left button")

        # The simulator ends: its pty closes and the COM5 link goes.
        sim.stop()
        v = read_until(wine, lambda v: v.get("label1") == PORT_LOST, what="the loss shown")
        expect(v.get("label1") == PORT_LOST and v.get("panel") == "",
              "loss: label1=%r panel=%r" % (v.get("label1"), v.get("panel")))
        expect(v.get("left") == "0", "left indicator cleared on the loss")
        expect(wine.probe("keys").get("lbutton") == "0", "the desktop let go of the left button")
        time.sleep(1.5)  # a few attempts on the missing port
        expect(run.proc.poll() is None, "tarvik.exe still runs while its port is gone")

        # A new pty behind the same COM5.
        sim = run.sim = Simulator(wine, 5)
        sim.step("m hold")
        v = read_until(wine, lambda v: v.get("label1") == "Standard PS/2 mouse found ...", what="polling again")
        expect(v.get("label1") == "Standard PS/2 mouse found ...", "polling resumes on the new line")
        sim.step("motion buttons=0x01", "motion buttons=0x01 hold")
        v = read_until(wine, lambda v: v.get("left") == "1", what="left held again")
        expect(wine.probe("keys").get("lbutton") == "1", "buttons are injected again after the return")
        rc = run.close()
        expect(rc == 0, "tarvik.exe exits with 0 (rc %s)" % rc)
        expect(wine.probe("keys").get("lbutton") == "0", "closing released the left button")


def cmd_tick_exception(wine):
    """A tick that throws (the tests' build of tarvik.exe, on request): the
    exception display shows the message, the held button is let go while the
    box is up, and once it is closed polling goes on: the report that still
    holds the button presses it again."""
    with TarvikRun(wine, 5, "tick-exception", "[COM]\nport=5\n", ["motion buttons=0x01 hold"],
                   exe=wine.exe("tests/wine/throwing/tarvik.exe")) as run:
        sim = run.sim
        run.window_appears()
        v = read_until(wine, lambda v: v.get("left") == "1", what="left held")
        expect(v.get("left") == "1" and wine.probe("keys").get("lbutton") == "1", "left button held before the throw")

        watch = wine.start(wine.exe("tests/wine/tarvik-probe.exe"), ["watch", "12000"], name="watch")
        wait_until(lambda: "watching=1" in open(watch.out_path).read(), 10, "mouse hook")
        open(os.path.join(run.cwd, "throw-in-tick"), "w").close()
        box = wine.probe("msgbox", 30000)  # read, then OK pressed
        expect(box.get("msgbox_text") == "std::bad_alloc.", "the box shows the message (%r)" % box.get("msgbox_text"))
        expect(box.get("msgbox_caption") == "Tarvik" and box.get("msgbox_icons") == "1"
              and box.get("msgbox_buttons") == "1", "caption Tarvik, error icon, one button (%s)" % box)
        polls = sim.polls()
        expect(bool(sim.wait_polls(10)), "polling goes on after the box (%d polls before)" % polls)
        v = read_until(wine, lambda v: v.get("left") == "1", what="left held again")
        expect(v.get("left") == "1" and wine.probe("keys").get("lbutton") == "1",
              "the next report holds the left button again")
        watch.wait(30)
        buttons = [line.split("=", 1)[1].strip() for line in open(watch.out_path).read().splitlines()
                   if line.startswith("event=") and "button" in line]
        expect(buttons == ["lbuttonup", "lbuttondown"],
              "left released under the box, pressed again after it (got %s)" % buttons)
        expect(run.close() == 0, "exit code 0 after closing")


def take_screenshot(wine, sim):
    """Runs tarvik.exe once more on a moving pointer and saves its window."""
    sim.step("motion type=m hold")
    cwd = tarvik_dir(wine, "screenshot", "[COM]\nport=5\n")
    proc = start_tarvik(wine, cwd)
    wine.probe("wait-window", 30000)
    v = read_until(wine, lambda v: v.get("panel") == "Standard PS/2 mouse", what="screenshot state")
    time.sleep(0.5)
    full = os.path.join(wine.args.work, "screen.png")
    subprocess.run(["import", "-display", wine.display, "-window", "root", full], check=True)
    # The window sits at the screen's top-left corner.
    crop = "%s+0+0" % v.get("window_size", "260x220")
    subprocess.run(["convert", full, "-crop", crop, "+repage", wine.args.screenshot], check=True)
    close_tarvik(wine, proc)
    print("screenshot: " + wine.args.screenshot)


def expect_error_box(wine, proc, what):
    box = wine.probe("msgbox", 30000)
    expect(box.get("msgbox_text") ==
          "Can't open specified COM port! It does not exists or it's blocked by another application.",
          "%s: error text (%r)" % (what, box.get("msgbox_text")))
    expect(box.get("msgbox_caption") == "Tarvik", "%s: caption Tarvik" % what)
    expect(box.get("msgbox_buttons") == "1" and box.get("msgbox_ok") == "OK", "%s: one OK button" % what)
    expect(box.get("msgbox_icons") == "1", "%s: an icon (error)" % what)
    rc = exit_code(proc)
    expect(rc == 0, "%s: exit code 0 (got %s)" % (what, rc))
    expect(wine.probe("wait-window", 0).get("rc") == 1, "%s: no main window" % what)


def cmd_firmware(wine):
    """tarvik.exe against the adapter's real firmware (in simavr, behind the
    simulator's pty): motion lands exactly, a click and the wheel are
    injected in order, a wheel mouse gets its panel; with extra_buttons=1 a
    tilt-wheel mouse's back and forward and its wheel tilted left reach the
    mouse hook as XBUTTON1, XBUTTON2 and a horizontal notch to the left; a
    TrackPoint's middle button held while it moves scrolls (middle_scroll
    auto): wheel turns away from the user, no middle button, the pointer
    where it was."""
    with TarvikRun(wine, 5, "firmware", "[COM]\nport=5\nextra_buttons=1\n", firmware=wine.args.elf) as run:
        sim = run.sim
        run.window_appears()
        v = read_until(wine, lambda v: v.get("label1") == "Standard PS/2 mouse found ...", what="the mouse found")
        expect(v.get("label1") == "Standard PS/2 mouse found ..." and v.get("panel") == "Standard PS/2 mouse",
              "the firmware's standard mouse: label1=%r panel=%r" % (v.get("label1"), v.get("panel")))

        # Full resolution: a count is half the factor 2.0, one pixel; each
        # move its own PS/2 packet and poll; dy > 0 is up.
        sim.wait_session_set_up()
        wine.probe("setcursor", 600, 400)
        moves = [(10, -5), (-200, 37), (255, 100), (-256, -129), (-1, -1), (-3, 2)]
        for dx, dy in moves:
            sim.step("move dx=%d dy=%d" % (dx, dy), "wait 150")
        where = "%d,%d" % (600 + sum(m[0] for m in moves), 400 - sum(m[1] for m in moves))
        v = read_until(wine, lambda v: v.get("cursor") == where, what="the pointer at " + where)
        expect(v.get("cursor") == where, "moves summed exactly: pointer at %s (got %s)" % (where, v.get("cursor")))

        sim.step("plug wheel")
        v = read_until(wine, lambda v: v.get("panel") == "PS/2 M$ intelimouse", what="the wheel mouse found")
        expect(v.get("label1") == "PS/2 M$ Intellimouse mouse found ..." and v.get("panel") == "PS/2 M$ intelimouse",
              "the wheel mouse: label1=%r panel=%r" % (v.get("label1"), v.get("panel")))

        watch = wine.start(wine.exe("tests/wine/tarvik-probe.exe"), ["watch", "8000"], name="watch")
        wait_until(lambda: "watching=1" in open(watch.out_path).read(), 10, "mouse hook")
        sim.step("click left", "wheel 1")
        watch.wait(30)
        events = [line.split("=", 1)[1].strip() for line in open(watch.out_path).read().splitlines()
                  if line.startswith("event=")]
        # A late poll may find the wheel in the report that releases the
        # button: their order within one report is tarvik's, not the click's.
        expect([e for e in events if "button" in e] == ["lbuttondown", "lbuttonup"],
              "the click injected as left down, then left up (got %s)" % events)
        expect([e for e in events if e.startswith("wheel") and e != "wheel 0"] == ["wheel -120"],
              "one notch toward the user injected (got %s)" % events)

        sim.step("plug mouse")
        read_until(wine, lambda v: v.get("label1") == "Standard PS/2 mouse found ...", what="the mouse again")
        sim.step("plug tilt")
        read_until(wine, lambda v: v.get("label1") == "PS/2 M$ Intellimouse mouse found ...", what="the tilt wheel")
        watch = wine.start(wine.exe("tests/wine/tarvik-probe.exe"), ["watch", "8000"], name="watch-extra")
        wait_until(lambda: "watching=1" in open(watch.out_path).read(), 10, "mouse hook")
        sim.step("press back", "release back", "press forward", "release forward", "wait 200", "hwheel 1")
        watch.wait(30)
        events = [line.split("=", 1)[1].strip() for line in open(watch.out_path).read().splitlines()
                  if line.startswith("event=")]
        expect([e for e in events if e.startswith("x") or (e.startswith("hwheel") and e != "hwheel 0")]
               == ["xbuttondown 1", "xbuttonup 1", "xbuttondown 2", "xbuttonup 2", "hwheel -120"],
               "back, forward and a notch to the left injected (got %s)" % events)

        # Pulled out and a TrackPoint plugged in: the adapter names it when
        # tarvik asks about the mouse that shows again.
        sim.step("unplug")
        read_until(wine, lambda v: v.get("label1") == "PS/2 device not found ...", what="the tilt wheel pulled out")
        sim.step("plug trackpoint")
        v = read_until(wine, lambda v: v.get("label1") == "Standard PS/2 mouse found ...", what="the TrackPoint")
        expect(v.get("panel") == "Standard PS/2 mouse", "a TrackPoint is a standard mouse: panel=%r" % v.get("panel"))
        wine.probe("setcursor", 300, 300)
        watch = wine.start(wine.exe("tests/wine/tarvik-probe.exe"), ["watch", "8000"], name="watch-stick")
        wait_until(lambda: "watching=1" in open(watch.out_path).read(), 10, "mouse hook")
        # Held past the hold time, then 80 counts away from the user: parts
        # of a notch, 120 each 15 pixels at one pixel a count.
        sim.step("press middle", "wait 300", "move dy=40", "wait 60", "move dy=40", "wait 150", "release middle")
        watch.wait(30)
        events = [line.split("=", 1)[1].strip() for line in open(watch.out_path).read().splitlines()
                  if line.startswith("event=")]
        turned = [int(e.split()[1]) for e in events if e.startswith("wheel ") and e != "wheel 0"]
        expect(turned and all(t > 0 for t in turned) and sum(turned) >= 4 * 120,
               "the held middle button scrolled away from the user (got %s)" % events)
        expect(not any("mbutton" in e for e in events), "no middle button injected (got %s)" % events)
        v = wine.probe("read")
        expect(v.get("cursor") == "300,300", "the pointer stayed while scrolling (at %s)" % v.get("cursor"))
        expect(run.close() == 0, "exit code 0")


def cmd_extra_buttons(wine):
    """Back, forward and the horizontal wheel as Win32Sink injects them reach
    a window as WM_XBUTTONDOWN/UP with XBUTTON1 and XBUTTON2 and as
    WM_MOUSEHWHEEL, positive to the right; a part of a notch on either wheel
    reaches it as it is."""
    v = wine.probe("extra-buttons")
    messages = [line.split("=", 1)[1].strip() for line in v["lines"] if line.startswith("message=")]
    expect(v["rc"] == 0, "the probe's window (rc %s)" % v["rc"])
    expect(messages == ["xbuttondown 1", "xbuttonup 1", "xbuttondown 2", "xbuttonup 2", "mousehwheel 120",
                        "mousewheel 40", "mousehwheel -30"],
           "back, forward, a notch right and parts of a notch reach the window (got %s)" % messages)


def box_text(box):
    """A box's text as the probe read it: line breaks make it run on to the
    next key's line."""
    lines = box["lines"]
    first = next((i for i, line in enumerate(lines) if line.startswith("msgbox_text=")), len(lines))
    last = next((i for i, line in enumerate(lines) if line.startswith("msgbox_buttons=")), len(lines))
    return "\n".join(lines[first:last])[len("msgbox_text="):]


def cmd_config_values(wine):
    """config.ini values that tarvik.exe does not understand: one box names
    each, with what is used instead, while the window polls behind it, and it
    does not come back. port and baud_rate read as described, without a
    word."""
    config = "[COM]\nport=4\nbaud_rate=fast\nextra_buttons=yes\npoll_ms=abc\n"
    with TarvikRun(wine, 4, "config-values", config, ["m hold"]) as run:
        run.window_appears()
        expect(bool(run.sim.wait_polls(10)), "polls go on while the box is up")
        box = wine.probe("msgbox", 30000)
        text = box_text(box)
        expect(text == "config.ini: extra_buttons=yes is not understood (0 or 1): 0 is used\n"
                       "config.ini: poll_ms=abc is not understood (1 to 10): 10 is used",
               "the box names both values (%r)" % text)
        expect(box.get("msgbox_caption") == "Tarvik" and box.get("msgbox_buttons") == "1"
               and box.get("msgbox_icons") == "1", "the box: caption Tarvik, an icon, one button (%r)" % box)
        run.sim.wait_polls(20)
        expect(wine.probe("msgbox", 1000).get("rc") == 1, "no box after it")
        expect(run.close() == 0, "exit code 0")


def cmd_older_firmware(wine):
    """A board with firmware 0.2, older than this Tarvik's: one box says so and
    points to the Arduino IDE, the window polls on behind it, and the box does
    not come back."""
    older = os.path.join(HERE, "..", "firmware", "fixtures", "tarvik-adapter-0.2.hex")
    with TarvikRun(wine, 5, "older", "[COM]\nport=5\n", firmware=older, board="uno") as run:
        run.window_appears()
        box = wine.probe("msgbox", 30000)
        text = box_text(box)
        expect(text.startswith("adapter: Tarvik firmware 0.2, protocol 1, offers ") and
               "(older than the firmware this Tarvik ships, " in text and "Arduino IDE" in text,
               "the older firmware's box (%r)" % text)
        expect(box.get("msgbox_caption") == "Tarvik" and box.get("msgbox_buttons") == "1",
               "the box: caption Tarvik, one button (%r)" % box)
        v = read_until(wine, lambda v: v.get("label1") == "Standard PS/2 mouse found ...", what="the mouse found")
        expect(v.get("label1") == "Standard PS/2 mouse found ...", "the window goes on: label1=%r" % v.get("label1"))
        run.sim.wait_polls(50)
        expect(wine.probe("msgbox", 1000).get("rc") == 1, "the box came back")
        expect(run.close() == 0, "exit code 0")


def cmd_startup_error(wine):
    wine.unmap_com(9)
    cwd = tarvik_dir(wine, "error", "[COM]\nport=9\n")
    proc = start_tarvik(wine, cwd)
    expect_error_box(wine, proc, "port 9 without a device")


def expect_polls_on(wine, com, config_text, what, cwd_name, exe=None, speed=None):
    with TarvikRun(wine, com, cwd_name, config_text, ["m hold"], exe=exe) as run:
        sim = run.sim
        got = wait_until(lambda: sim.polls() >= 3, 30, "polls on COM%d" % com)
        expect(bool(got), "%s: polls arrive on COM%d" % (what, com))
        if speed:
            expect(any(line.endswith("speed %d" % speed) for line in sim.log_lines()),
                  "%s: line speed %d set" % (what, speed))
        run.window_appears("%s: window shown" % what, 10000)
        expect(run.close() == 0, "%s: exit code 0" % what)


def polls_per_second(wine, com, config_text, cwd_name):
    """tarvik.exe's polls per second over two seconds with config_text."""
    with TarvikRun(wine, com, cwd_name, config_text, ["m hold"]) as run:
        sim = run.sim
        wait_until(lambda: sim.polls() >= 3, 30, "polls on COM%d" % com)
        before, start = sim.polls(), time.monotonic()
        time.sleep(2)
        rate = (sim.polls() - before) / (time.monotonic() - start)
        expect(run.close() == 0, "%s: exit code 0" % cwd_name)
    print("%s: %.0f polls/s" % (cwd_name, rate), flush=True)
    return rate


def cmd_config(wine):
    # poll_ms on the multimedia timer's grid; loose bounds, the figures are
    # the benchmark's.
    expect(polls_per_second(wine, 2, "[COM]\nport=2\n", "poll-10ms") <= 102, "at most 100 polls/s by default")
    expect(polls_per_second(wine, 2, "[COM]\nport=2\npoll_ms=1\n", "poll-1ms") >= 150,
           "poll_ms=1: more polls than the 10 ms grid allows")
    expect_polls_on(wine, 3, "[COM]\nport=0x3\nbaud_rate=9600\n", "port 0x3, baud_rate 9600", "hex", speed=9600)
    expect_polls_on(wine, 1, "[COM]\nport=three\n", "port given as a word", "word", speed=115200)
    expect_polls_on(wine, 1, None, "no config.ini", "none")
    # config.ini comes from the working directory, not the exe's folder.
    exe_dir = tarvik_dir(wine, "exe-folder", "[COM]\nport=8\n")
    exe = os.path.join(exe_dir, "tarvik.exe")
    shutil.copyfile(wine.exe("tarvik.exe"), exe)
    expect_polls_on(wine, 4, "[COM]\nport=4\n", "config.ini of the working directory", "cwd", exe=exe)


COMMANDS = {
    "setup": cmd_setup,
    "cleanup": cmd_cleanup,
    "core-tests": cmd_core_tests,
    "core-tests-x87": cmd_core_tests_x87,
    "serial": cmd_serial,
    "serial-9x": cmd_serial_9x,
    "serial-xon-defaults": cmd_serial_xon_defaults,
    "xon-defaults": cmd_xon_defaults,
    "window": cmd_window,
    "startup-error": cmd_startup_error,
    "config": cmd_config,
    "reconnect": cmd_reconnect,
    "tick-exception": cmd_tick_exception,
    "firmware": cmd_firmware,
    "older-firmware": cmd_older_firmware,
    "config-values": cmd_config_values,
    "extra-buttons": cmd_extra_buttons,
}

NEEDS_SIM = {"window", "config", "xon-defaults", "reconnect", "tick-exception", "firmware", "older-firmware",
             "config-values"}
NEEDS_BUILD = {
    "core-tests": ["tests/core_tests.exe"],
    "core-tests-x87": ["tests/core_tests_x87.exe"],
    "serial": ["tests/wine/serial_tests.exe"],
    "serial-9x": ["tests/wine/serial_tests.exe"],
    "serial-xon-defaults": ["tests/wine/serial_tests.exe"],
    "xon-defaults": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "window": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "startup-error": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "config": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "reconnect": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "tick-exception": ["tests/wine/throwing/tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "firmware": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "older-firmware": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "config-values": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "extra-buttons": ["tests/wine/tarvik-probe.exe"],
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--wine64", default="")
    parser.add_argument("--wineserver", default="")
    parser.add_argument("--sim", default="")
    parser.add_argument("--screenshot", default="", help="window: also save a screenshot here")
    parser.add_argument("--elf", default="", help="firmware: the adapter's firmware (TARVIK_ADAPTER_ELF wins)")
    parser.add_argument("command", choices=sorted(COMMANDS))
    args = parser.parse_args()
    args.wine64 = args.wine64 if os.path.exists(args.wine64 or "/nonexistent") else shutil.which("wine64") or ""
    args.wineserver = (args.wineserver if os.path.exists(args.wineserver or "/nonexistent")
                       else shutil.which("wineserver") or "")

    if args.command == "cleanup":
        cmd_cleanup(Wine(args))
        return 0
    if not args.wine64 or not args.wineserver:
        skip("wine64/wineserver not found")
    if not xvfb_installed():
        skip("Xvfb not found")
    for relative in NEEDS_BUILD.get(args.command, []):
        if not os.path.exists(os.path.join(args.windows_build, relative)):
            skip("%s missing: build the windows-x64 preset (TARVIK_WINDOWS_BUILD_DIR=%s)"
                 % (relative, args.windows_build))
    if args.command in NEEDS_SIM and not os.path.exists(args.sim or "/nonexistent"):
        skip("the adapter simulator tarvik-adapter-sim is not built")
    args.elf = os.environ.get("TARVIK_ADAPTER_ELF") or args.elf
    if args.command == "firmware" and not os.path.exists(args.elf or "/nonexistent"):
        print("FAIL: no firmware at %r: build the avr preset first" % args.elf)
        return 1
    if args.command != "setup" and not os.path.isdir(os.path.join(args.prefix, "dosdevices")):
        skip("no Wine prefix: wine_prefix_setup did not run")

    wine = Wine(args)
    try:
        if args.command != "setup":
            wine.start_xvfb()
        COMMANDS[args.command](wine)
    finally:
        wine.stop()
    if failures:
        print("%d expect(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
