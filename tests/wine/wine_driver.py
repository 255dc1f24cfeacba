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
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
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


class QuietPeer:
    """A pty with nothing that knows any protocol behind it, linked as
    COM<com>: silent, or answering each byte with answer (a device that
    speaks something else). held: a pty whose far end is locked, so that
    opening it fails as a port another program holds does on Windows (Wine
    itself lets a second program open a serial port)."""

    TIOCGPTN = 0x80045430

    def __init__(self, wine, com, answer=None, held=False):
        self.wine, self.com, self.answer = wine, com, answer
        self.got = bytearray()
        self.running = True
        if held:
            self.master = os.open("/dev/ptmx", os.O_RDWR | os.O_NOCTTY)
            number = struct.unpack("I", fcntl.ioctl(self.master, self.TIOCGPTN, b"\0\0\0\0"))[0]
            name = "/dev/pts/%d" % number
        else:
            self.master, slave = pty.openpty()
            name = os.ttyname(slave)
            os.close(slave)
            threading.Thread(target=self._serve, daemon=True).start()
        wine.map_com(com, name)

    def _serve(self):
        while self.running:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 64)
            except OSError:  # no one has the other end open
                time.sleep(0.01)
                continue
            self.got += data
            if self.answer:
                os.write(self.master, self.answer * len(data))

    def stop(self):
        self.running = False
        time.sleep(0.1)
        os.close(self.master)
        self.wine.unmap_com(self.com)


PORTS_CLASS = "{4D36E978-E325-11CE-BFC1-08002BE10318}"
ENUM = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum"
SERIALCOMM = "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"


class MadeUpPorts:
    """COM ports as a Windows with their drivers lists them, written into the
    prefix's registry: a value of the serial-port map for each, and for a
    device a key under Enum as its driver installs it (its hardware ID, its
    friendly name, its port name in Device Parameters), which Wine's SetupAPI
    reads as Windows' does. ports: (com, device) with device None (the
    serial-port map only) or (enumerator path, hardware ID, friendly name).
    As a context, the keys are taken out again at its end."""

    def __init__(self, wine, ports):
        self.wine, self.ports = wine, ports

    def _import(self, lines):
        path = os.path.join(self.wine.args.work, "ports.reg")
        # As Windows' regedit writes it: UTF-16 with its byte order mark,
        # which is what its hex(7) multi-strings are in.
        with open(path, "w", encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n")
        rc, out = self.wine.run("regedit", ["/S", path], name="regedit")
        expect(rc == 0, "regedit /S ports.reg (rc %d)" % rc)

    @staticmethod
    def _string(value):
        return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')

    @staticmethod
    def _multi(value):
        data = (value + "\0\0").encode("utf-16-le")
        return "hex(7):" + ",".join("%02x" % b for b in data)

    def __enter__(self):
        lines = ["[%s]" % SERIALCOMM]
        # Named as the serial driver names its ports (Wine's COM1 is \Device\Serial0).
        lines += ["%s=%s" % (self._string("\\Device\\Serial%d" % (com - 1)), self._string("COM%d" % com))
                  for com, _ in self.ports]
        for com, device in self.ports:
            if not device:
                continue
            path, hardware_id, friendly = device
            key = "%s\\%s" % (ENUM, path)
            lines += ["", "[%s]" % key, '"ClassGUID"=%s' % self._string(PORTS_CLASS),
                      '"HardwareID"=%s' % self._multi(hardware_id), '"FriendlyName"=%s' % self._string(friendly),
                      "", "[%s\\Device Parameters]" % key, '"PortName"=%s' % self._string("COM%d" % com)]
        self._import(lines)
        return self

    def __exit__(self, *exc):
        lines = ["[%s]" % SERIALCOMM]
        lines += ["%s=-" % self._string("\\Device\\Serial%d" % (com - 1)) for com, _ in self.ports]
        lines += ["[-%s\\%s]" % (ENUM, device[0].rsplit("\\", 1)[0]) for _, device in self.ports if device]
        self._import(lines)
        return False


def usb_device(vendor, product, name, com, serial=None):
    """A USB device whose driver gave it COM<com>."""
    return ("USB\\VID_%s&PID_%s\\%s" % (vendor.upper(), product.upper(), serial or "TARVIK%d" % com),
            "USB\\VID_%s&PID_%s&REV_0001" % (vendor.upper(), product.upper()), "%s (COM%d)" % (name, com))


UNO = ("2341", "0043", "Arduino Uno")
CH340 = ("1a86", "7523", "USB-SERIAL CH340")


def shipped_version():
    """The firmware version this tree builds, as Wire.h says."""
    with open(os.path.join(HERE, "..", "..", "wire", "Wire.h")) as f:
        text = f.read()
    return "%s.%s" % (re.search(r"kFirmwareMajor = (\d+);", text).group(1),
                      re.search(r"kFirmwareMinor = (\d+);", text).group(1))


FIXTURES = os.path.join(HERE, "..", "firmware", "fixtures")


def tarvik_verb(wine, *args, timeout=120):
    """tarvik.exe run with a verb: its exit status and what it wrote (its
    output and its error, in order; the C runtime's text mode ends a line
    with CR LF, as a Windows console and file want it)."""
    rc, out = wine.run(wine.exe("tarvik.exe"), list(args), timeout=timeout, name="verb")
    return rc, out.replace("\r\n", "\n")


def expect_verb(what, result, status, *texts):
    rc, out = result
    ok = rc == status and all(t in out for t in texts)
    expect(ok, "%s: exit %d (wanted %d)" % (what, rc, status))
    if not ok:
        print("      wanted %r in:\n%s" % (texts, out[-3000:]), flush=True)
    return out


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
    offers the update, the window polls on behind it, and after No the box
    does not come back (window-update takes the offer)."""
    older = os.path.join(HERE, "..", "firmware", "fixtures", "tarvik-adapter-0.2.hex")
    with TarvikRun(wine, 5, "older", "[COM]\nport=5\n", firmware=older, board="uno") as run:
        run.window_appears()
        box = wine.probe("msgbox", 30000, "no")
        text = box_text(box)
        expect(text.startswith("adapter: Tarvik firmware 0.2, protocol 1, offers ") and
               "(older than the firmware this Tarvik ships, " in text and "\n\nUpdate it now to firmware " in text,
               "the older firmware's box (%r)" % text)
        expect(box.get("msgbox_caption") == "Tarvik" and box.get("msgbox_buttons") == "2",
               "the box: caption Tarvik, Yes and No (%r)" % box)
        v = read_until(wine, lambda v: v.get("label1") == "Standard PS/2 mouse found ...", what="the mouse found")
        expect(v.get("label1") == "Standard PS/2 mouse found ...", "the window goes on: label1=%r" % v.get("label1"))
        run.sim.wait_polls(50)
        expect(wine.probe("msgbox", 1000).get("rc") == 1, "the box came back")
        expect(run.close() == 0, "exit code 0")


def cmd_verbs(wine):
    """tarvik.exe's verbs from a command line: --help, --version and bad
    command lines; --list-ports with the ports Wine has and made-up ones as
    Windows' drivers list them; every answer of --check, and the port it
    picks when none is named."""
    expect_verb("--help", tarvik_verb(wine, "--help"), 0, "Usage: tarvik.exe [--trace FILE]\n", "Exit status:\n")
    expect_verb("--version", tarvik_verb(wine, "--version"), 0, "tarvik ")
    for args, error in ((["--bogus"], "unknown argument '--bogus'"),
                        (["--flash", "--check"], "--flash and --check cannot be given together"),
                        (["--check", "COM5", "--trace", "t.txt"], "unknown argument '--trace'"),
                        (["--hex"], "--hex needs a file")):
        expect_verb(" ".join(args), tarvik_verb(wine, *args), 2, "tarvik: %s\nTry 'tarvik --help'.\n" % error)

    # Started from a shortcut (no console, no handles): the same words in one box.
    for args, status, starts in ((["--version"], 0, "tarvik "),
                                 (["--check", "COM9"], 4, "tarvik: there is no port COM9"),
                                 (["--bogus"], 2, "tarvik: unknown argument '--bogus'\nTry 'tarvik --help'.")):
        run = wine.start(wine.exe("tests/wine/tarvik-probe.exe"), ["detached", "60000", wine.exe("tarvik.exe")] + args,
                         name="detached")
        box = wine.probe("msgbox", 30000)
        text = box_text(box)
        expect(text.startswith(starts) and not text.endswith("\n") and box.get("msgbox_buttons") == "1",
               "%s from a shortcut: the words in one box (%r)" % (" ".join(args), text))
        run.wait(60)
        ended = open(run.out_path).read()
        expect("exit=%d" % status in ended, "%s from a shortcut: exit %d (%r)" % (" ".join(args), status, ended))

    bluetooth = ("BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000\\TARVIK3",
                 "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000",
                 "Standard Serial over Bluetooth link (COM3)")
    ftdi = ("FTDIBUS\\VID_0403+PID_6001+A1B2C3D4A\\0000", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
            "USB Serial Port (COM12)")
    with MadeUpPorts(wine, [(3, bluetooth), (5, usb_device(*UNO, 5)), (7, None), (12, ftdi)]):
        out = expect_verb("--list-ports", tarvik_verb(wine, "--list-ports"), 0,
                          "Serial ports, each with the config.ini line that selects it:\n")
        print(out, flush=True)
        listed = re.findall(r"^  (COM\d+) +(.*)\n +(.*)$", out, re.M)
        expect([p for p in listed if p[0] in ("COM3", "COM5", "COM7", "COM12")] == [
            ("COM3", '"Standard Serial over Bluetooth link", not USB', "port=3"),
            ("COM5", 'Arduino Uno, USB 2341:0043 "Arduino Uno"', "port=5"),
            ("COM7", "the computer's own port, not USB", "port=7"),  # the serial-port map alone
            ("COM12", 'FTDI FT232R, USB 0403:6001 "USB Serial Port"', "port=12")],
            "the made-up ports, in order, each with what it is and its line (%s)" % listed)
        expect(all(re.match(r"port=\d+$", p[2]) for p in listed), "every port's line is port=N")

    version = shipped_version()
    rows = [
        ("the adapter's firmware", dict(firmware=wine.args.elf), 0,
         ["Answer: a Tarvik adapter, firmware %s (protocol 1)\n" % version, "Device: a standard PS/2 mouse"]),
        ("an adapter that answers polls only", dict(script_lines=["m hold"]), 0,
         ["Answer: an adapter that answers polls only"]),
        ("a blank Uno", dict(board="uno"), 12,
         ["Answer: an Arduino boot code at 115200 bit/s, with no adapter firmware behind it: flash it with "
          "tarvik --flash COM5"]),
        ("a blank old Nano", dict(board="nano-old"), 12, ["Answer: an Arduino boot code at 57600 bit/s"]),
        ("wrong bytes", dict(answer=b"Z"), 13, ["Answer: bytes that are no adapter's answer: 0x5A", "the wrong port"]),
        ("nothing", dict(answer=None), 14,
         ["Sent: polls (\"s\")", "Answer: nothing, neither to the polls nor to a boot code's get-sync"]),
        ("a held port", dict(held=True), 6, ["tarvik: COM5 cannot be opened: another program holds it"]),
    ]
    with MadeUpPorts(wine, [(5, None)]):
        for name, line, status, texts in rows:
            peer = QuietPeer(wine, 5, line.get("answer"), line.get("held", False)) \
                if "answer" in line or "held" in line else Simulator(wine, 5, **line)
            try:
                expect_verb("--check on " + name, tarvik_verb(wine, "--check", "COM5"), status, "Port: COM5", *texts)
            finally:
                peer.stop()
    expect_verb("--check on a port not there", tarvik_verb(wine, "--check", "COM5"), 4,
                "tarvik: there is no port COM5 (tarvik --list-ports shows the serial ports)\n")

    # No port named: the one USB serial port, or none, or two and neither touched.
    sim = Simulator(wine, 5, board="uno")
    try:
        with MadeUpPorts(wine, [(5, usb_device(*UNO, 5))]):
            expect_verb("one USB port", tarvik_verb(wine, "--check"), 12,
                        'Port: COM5: Arduino Uno, USB 2341:0043 "Arduino Uno"\n',
                        "Answer: an Arduino boot code at 115200 bit/s")
        resets = board_resets(sim)
        with MadeUpPorts(wine, [(5, usb_device(*UNO, 5)), (6, usb_device(*CH340, 6))]):
            for action in ("--flash", "--check"):
                expect_verb("two USB ports, " + action, tarvik_verb(wine, action), 5,
                            "tarvik: 2 USB serial ports could be the board; nothing was touched. Name one: "
                            "tarvik %s PORT\n" % action, '  COM5  Arduino Uno, USB 2341:0043 "Arduino Uno"\n',
                            '  COM6  CH340, USB 1a86:7523 "USB-SERIAL CH340"')
        expect(board_resets(sim) == resets, "two USB ports: the board was not opened")
        with MadeUpPorts(wine, [(5, None)]):
            expect_verb("no USB port", tarvik_verb(wine, "--flash"), 4,
                        "tarvik: no USB serial port found: plug the board in, or name its port: tarvik --flash PORT\n")
    finally:
        sim.stop()


def board_resets(sim):
    """How often the simulated board was reset by an open of its line."""
    return sum(1 for line in sim.log_lines() if line.split()[1:] == ["reset", "pin"])


def flash_and_find(wine, board, com, named=True):
    """A blank board: tarvik.exe --flash, then the window started on it,
    until it says the mouse is found. Seconds from the flash's start to its
    end and to the window's text."""
    version = shipped_version()
    speed, boot = {"uno": (115200, "optiboot"), "nano-old": (57600, "ATmegaBOOT")}[board]
    sim = Simulator(wine, com, board=board)
    try:
        start = time.monotonic()
        expect_verb("%s: --flash%s" % (board, " COM%d" % com if named else ""),
                    tarvik_verb(wine, "--flash", *(["COM%d" % com] if named else [])), 0,
                    "Port: COM%d" % com, "Boot code found at %d bit/s; writing " % speed,
                    "\n  writing    " + "#" * 50 + "\n", "\n  reading    " + "#" * 50 + "\n", " through %s " % boot,
                    "Answer: a Tarvik adapter, firmware %s (protocol 1)\n" % version,
                    "Done: COM%d is ready for Tarvik (config.ini: port=%d)\n" % (com, com))
        flashed = time.monotonic() - start
        cwd = tarvik_dir(wine, "first-" + board, "[COM]\nport=%d\n" % com)
        proc = start_tarvik(wine, cwd)
        try:
            v = read_until(wine, lambda v: v.get("label1") == "Standard PS/2 mouse found ...", timeout=30,
                           what="the mouse found")
            found = time.monotonic() - start
            expect(v.get("label1") == "Standard PS/2 mouse found ...",
                   "%s: the window finds the mouse (label1=%r)" % (board, v.get("label1")))
            expect(close_tarvik(wine, proc) == 0, "%s: the window's exit code 0" % board)
        finally:
            if proc.poll() is None:
                proc.kill()
    finally:
        sim.stop()
    return flashed, found


def cmd_flash_blank(wine):
    """The first hour with a blank board of each kind, nothing but tarvik.exe
    (its firmware built in): --flash writes and confirms it, the window then
    finds the mouse; with the board's port not named, the one USB serial
    port Windows lists is taken."""
    with MadeUpPorts(wine, [(5, None)]):
        for board in ("uno", "nano-old"):
            flashed, found = flash_and_find(wine, board, 5)
            print("%s: flashed in %.1f s, the mouse found %.1f s after the flash began" % (board, flashed, found),
                  flush=True)
    with MadeUpPorts(wine, [(4, None), (9, usb_device(*CH340, 9))]):
        flash_and_find(wine, "uno", 9, named=False)


def cmd_first_hour(wine):
    """A benchmark, not a test (scripts/bench-first-hour.sh): flash_and_find
    --runs times on each kind of board, each time a fresh blank one; prints
    each run's seconds from the flash's start to its end and to the window's
    "Standard PS/2 mouse found ...", and their medians."""
    with MadeUpPorts(wine, [(5, None)]):
        for board in ("uno", "nano-old"):
            runs = [flash_and_find(wine, board, 5) for _ in range(wine.args.runs)]
            for n, (flashed, found) in enumerate(runs, 1):
                print("wine %s run %d: flashed %.2f s, found %.2f s" % (board, n, flashed, found), flush=True)
            print("wine %s median: flashed %.2f s, found %.2f s" % (
                board, sorted(r[0] for r in runs)[len(runs) // 2], sorted(r[1] for r in runs)[len(runs) // 2]),
                flush=True)


def flash_until_written(wine, com, marks):
    """tarvik.exe --flash COM<com> started; returns once its bar has this
    many marks: the process and the file it writes to."""
    proc = wine.start(wine.exe("tarvik.exe"), ["--flash", "COM%d" % com], name="flash")
    wait_until(lambda: "  writing    " + "#" * marks in open(proc.out_path, errors="replace").read(), 60,
               "the uploader writing")
    return proc


def cmd_flash_faults(wine):
    """--flash's refusals and a write cut part-way, each in one line with its
    status: no boot code, a file that is no firmware or has a wrong check
    sum, a held port; the boot code stopping and the line pulled mid-write,
    after which a second --flash writes the board."""
    with MadeUpPorts(wine, [(5, None)]):
        sim = Simulator(wine, 5, ["m hold"])
        try:
            expect_verb("no boot code", tarvik_verb(wine, "--flash", "COM5"), 7,
                        "tarvik: no boot code answers on COM5 at 115200 or 57600 bit/s; nothing was written (is it "
                        "the board's port? tarvik --check COM5 says what answers)\n")
        finally:
            sim.stop()
        junk = os.path.join(wine.args.work, "junk.hex")
        with open(junk, "w") as f:
            f.write("this is no hex file\n")
        damaged = os.path.join(wine.args.work, "damaged.hex")
        with open(damaged, "w") as f:
            f.write(":020000000C945F\n:00000001FF\n")
        sim = Simulator(wine, 5, board="uno")
        try:
            for name, path, why in (("no hex", junk, "line 1: not a record"),
                                    ("a wrong check sum", damaged, "line 1: its check sum does not match")):
                expect_verb(name, tarvik_verb(wine, "--flash", "COM5", "--hex", "Z:" + path.replace("/", "\\")), 8,
                            "is no Intel hex firmware for an ATmega328P (%s); nothing was written\n" % why)
            expect(board_resets(sim) == 0, "the port was opened before the file was checked")
        finally:
            sim.stop()
        held = QuietPeer(wine, 5, held=True)
        try:
            expect_verb("a held port", tarvik_verb(wine, "--flash", "COM5"), 6,
                        "tarvik: COM5 cannot be opened: another program holds it (Tarvik, the Arduino IDE, a serial "
                        "monitor), or it has gone; nothing was written\n")
        finally:
            held.stop()

        for name, said in (("the boot code stops", "the boot code stopped answering while writing page "),
                           ("the line pulled", "the line was lost while writing page ")):
            sim = Simulator(wine, 5, board="uno")
            try:
                proc = flash_until_written(wine, 5, 10)
                if name == "the line pulled":
                    sim.stop()
                else:
                    os.kill(sim.proc.pid, signal.SIGSTOP)
                rc = exit_code(proc, 60)
                out = open(proc.out_path, errors="replace").read()
                expect(rc == 10 and re.search(r"^tarvik: %s\d+ of \d+ \(0x[0-9A-F]{4}\); the boot code is intact: "
                                              r"upload again with tarvik --flash COM5$" % said, out, re.M),
                       "%s: exit %d, one line (%r)" % (name, rc, out[-400:]))
                if sim.proc.poll() is None:
                    os.kill(sim.proc.pid, signal.SIGCONT)
                    time.sleep(0.5)  # the simulated board runs through the time it stood still
                else:
                    sim = Simulator(wine, 5, board="uno")  # plugged in again, its boot code as it was
                expect_verb(name + ", then again", tarvik_verb(wine, "--flash", "COM5"), 0, "Wrote and verified ",
                            "Answer: a Tarvik adapter, firmware %s" % shipped_version())
            finally:
                sim.stop()


def offer_taken(wine, run, what, text_starts, text_has):
    """The box that offers the update: its text, Yes pressed; the status line
    shows the pages going, then the adapter found; --check afterwards says
    the shipped firmware answers."""
    box = wine.probe("msgbox", 30000, "yes")
    text = box_text(box)
    expect(text.startswith(text_starts) and text_has in text and text.endswith(
        "Tarvik lets go of the port, writes the firmware through the board's boot code and reads it back (a few "
        "seconds), then polls again."), "%s: the offer (%r)" % (what, text))
    expect(box.get("msgbox_yes") == "&Yes" and box.get("msgbox_no") == "&No" and box.get("msgbox_buttons") == "2",
           "%s: Yes and No (%r)" % (what, box))
    seen = set()
    def progressed(v):
        label = v.get("label1", "")
        for start in ("Updating the adapter's firmware", "Writing the firmware: ", "Reading it back: "):
            if label.startswith(start):
                seen.add(start)
        return label == "Standard PS/2 mouse found ..."
    v = read_until(wine, progressed, timeout=60, what="the update, then the mouse found")
    expect(v.get("label1") == "Standard PS/2 mouse found ...", "%s: polling again, the mouse found (%r)"
           % (what, v.get("label1")))
    expect(seen & {"Writing the firmware: ", "Reading it back: "}, "%s: the pages shown going (%s)" % (what, seen))
    run.sim.wait_polls(30)
    expect(wine.probe("msgbox", 1000).get("rc") == 1, "%s: no box after the update" % what)
    expect(run.close() == 0, "%s: exit code 0" % what)
    expect_verb(what + ": --check afterwards", tarvik_verb(wine, "--check", "COM5"), 0,
                "Answer: a Tarvik adapter, firmware %s (protocol 1)\n" % shipped_version())


def cmd_window_update(wine):
    """The window updates the adapter for someone who never opens a console:
    firmware 0.2 (its hello says it is older), firmware 0.1 on an Arduino's
    USB port (polls only), and a blank board there (nothing answers, then its
    boot code does) each get the box that offers it; Yes flashes the board
    while the status line shows the pages, and polling goes on."""
    version = shipped_version()
    older = os.path.join(FIXTURES, "tarvik-adapter-0.2.hex")
    with MadeUpPorts(wine, [(5, None)]):
        with TarvikRun(wine, 5, "update-0.2", "[COM]\nport=5\n", firmware=older, board="uno") as run:
            run.window_appears()
            offer_taken(wine, run, "firmware 0.2", "adapter: Tarvik firmware 0.2, protocol 1, offers ",
                        "(older than the firmware this Tarvik ships, %s)" % version)
    first = os.path.join(FIXTURES, "tarvik-adapter-0.1.hex")
    with MadeUpPorts(wine, [(5, usb_device(*UNO, 5))]):
        with TarvikRun(wine, 5, "update-0.1", "[COM]\nport=5\n", firmware=first, board="uno") as run:
            run.window_appears()
            offer_taken(wine, run, "firmware 0.1", "adapter: answers polls only (no hello): Tarvik adapter firmware "
                        "0.1, or another maker's adapter\n\nIf it is Tarvik's firmware 0.1 on COM5 (Arduino Uno, USB 2341:0043 \"Arduino "
                        "Uno\"), update it now to firmware %s? " % version, "")
        with TarvikRun(wine, 5, "update-blank", "[COM]\nport=5\n", board="uno") as run:
            run.window_appears()
            v = read_until(wine, lambda v: v.get("label1") == "HW not connected?", what="silence at the start")
            expect(v.get("label1") == "HW not connected?", "a blank board: HW not connected? at first")
            offer_taken(wine, run, "a blank board", "A board's boot code answers on COM5 (Arduino Uno, USB 2341:0043 "
                        "\"Arduino Uno\"), with no adapter firmware behind it.\n\nWrite Tarvik's firmware %s onto "
                        "it now? " % version, "")


def cmd_window_menu(wine):
    """The window's system menu: the check shows --check's answer in a box and
    polling goes on; the update asks first, and No leaves the board alone."""
    elf = wine.args.elf
    with MadeUpPorts(wine, [(5, None)]):
        with TarvikRun(wine, 5, "menu", "[COM]\nport=5\n", firmware=elf) as run:
            run.window_appears()
            read_until(wine, lambda v: v.get("label1") == "Standard PS/2 mouse found ...", what="the mouse found")
            wine.probe("syscommand", 0x0110)
            box = wine.probe("msgbox", 30000)
            text = box_text(box)
            expect(text.startswith("Port: COM5: the computer's own port, not USB\nSent: polls (\"s\") every 0.1 s, "
                                   "then one hello") and
                   "Answer: a Tarvik adapter, firmware %s (protocol 1)\nDevice: a standard PS/2 mouse, ID 0x00" %
                   shipped_version() in text and not text.endswith("\n"),
                   "the check's box shows --check's answer (%r)" % text)
            expect(box.get("msgbox_buttons") == "1", "the check's box: one button")
            v = read_until(wine, lambda v: v.get("label1") == "Standard PS/2 mouse found ...", what="polling again")
            expect(v.get("label1") == "Standard PS/2 mouse found ...", "polling goes on after the check")
            resets = board_resets(run.sim)
            wine.probe("syscommand", 0x0120)
            box = wine.probe("msgbox", 30000, "no")
            expect(box_text(box).startswith("Write Tarvik's firmware %s onto the board on COM5 (the computer's own "
                                            "port, not USB) now? " % shipped_version()),
                   "the update asks first (%r)" % box_text(box))
            run.sim.wait_polls(20)
            expect(board_resets(run.sim) == resets, "No: the port was not let go of")
            expect(wine.probe("read").get("label1") == "Standard PS/2 mouse found ...", "No: polling goes on")
            expect(run.close() == 0, "exit code 0")


def cmd_trace(wine):
    """tarvik.exe --trace FILE: the window asks the firmware for its trace and
    writes the PS/2 bytes to FILE under the header; a file that cannot be
    written ends the run with status 2 before the port is opened."""
    sim = Simulator(wine, 5, firmware=wine.args.elf)
    cwd = tarvik_dir(wine, "trace", "[COM]\nport=5\n")
    proc = wine.start(wine.exe("tarvik.exe"), ["--trace", "trace.txt"], cwd=cwd, name="tarvik-trace")
    try:
        expect(wine.probe("wait-window", 30000)["rc"] == 0, "the window appears")
        path = os.path.join(cwd, "trace.txt")
        wait_until(lambda: os.path.exists(path) and any("on: " in line and "trace" in line for line in open(path)),
                   30, "the session with the trace on")
        sim.step("plug wheel")
        wait_until(lambda: any(line.split()[1:4] == ["->", "F2", "get"] for line in open(path)), 30, "a Get ID traced")
        expect(close_tarvik(wine, proc) == 0, "exit code 0")
        lines = open(path).read().splitlines()
        expect(lines[:3] == ["# Tarvik trace: the PS/2 bytes between the adapter and its device",
                             "# tarvik " + wine.args.version, "# port COM5"], "the header (%r)" % lines[:3])
        expect(any(line.split()[1:3] == ["<-", "FA"] for line in lines), "the mouse's acknowledgements traced")
    finally:
        if proc.poll() is None:
            proc.kill()
        sim.stop()
    rc, out = tarvik_verb(wine, "--trace", "Z:" + wine.args.work.replace("/", "\\"))
    expect(rc == 2 and "tarvik: cannot write the trace to Z:" in out and "Try 'tarvik --help'." in out,
           "a trace file that cannot be written: exit %d (%r)" % (rc, out))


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
    "verbs": cmd_verbs,
    "flash-blank": cmd_flash_blank,
    "flash-faults": cmd_flash_faults,
    "window-update": cmd_window_update,
    "window-menu": cmd_window_menu,
    "trace": cmd_trace,
    "first-hour": cmd_first_hour,
}

NEEDS_SIM = {"window", "config", "xon-defaults", "reconnect", "tick-exception", "firmware", "older-firmware",
             "config-values", "verbs", "flash-blank", "flash-faults", "window-update", "window-menu", "trace",
             "first-hour"}
NEEDS_ELF = {"firmware", "verbs", "window-menu", "trace"}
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
    "verbs": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "flash-blank": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "flash-faults": ["tarvik.exe"],
    "window-update": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "window-menu": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "trace": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
    "first-hour": ["tarvik.exe", "tests/wine/tarvik-probe.exe"],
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
    parser.add_argument("--version", default="", help="trace: the project's version, as the trace's header has it")
    parser.add_argument("--runs", type=int, default=3, help="first-hour: runs on each board")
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
    if args.command in NEEDS_ELF and not os.path.exists(args.elf or "/nonexistent"):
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
