#!/usr/bin/env python3
"""The 32-bit Windows build, the one users get, under 32-bit Wine on a real kernel.

This machine's kernel may refuse 32-bit code; the lab's guest kernel (Debian's,
with IA32 emulation) runs it, with the host's own 32-bit Wine (wine32:i386)
from the shared root. One boot of the lab and one win32 Wine prefix serve
every scenario, in order:
  1. the core tests of the i686 build (doubles on the x87 unit; the relay's
     carried remainder among them), from the windows-x86-tests build: the
     release build's compiler and flags, with the tests the release leaves out;
  2. the i686 release tarvik.exe with COM1 on the emulated FTDI adapter
     (/dev/ttyUSB0 behind ftdi_sio): the window's texts and layout as the
     adapter's replies change, motion moving the pointer by the scaled amount,
     a held button in GetAsyncKeyState, and closing: exit code 0, no poll
     afterwards, the button let go.

The simulator plays the adapter on the host, at the FTDI chip's far end; an
Xvfb in the guest is the desktop; tarvik-probe.exe of the windows-x86-tests
build (32-bit too) reads the window from outside, as in the Wine tests.

The guest boots with SMAP off: qemu 7.2's TCG reads the stack of a 32-bit
user-mode iret as the kernel would, and under SMAP the guest kernel oopses in
the first 32-bit Windows program (Wine returns from its exception handling
with an iret).

usage: test_win32_lab.py --windows-build DIR --windows-tests-build TESTS --sim BIN [unittest options]
  DIR: the windows-x86 preset's build (the release tarvik.exe).
  TESTS: the windows-x86-tests preset's build (tests/core_tests.exe,
       tests/wine/tarvik-probe.exe).
Exit code 0 pass, 1 fail, 77 skip (no qemu, no kernel, no 32-bit Wine, or
either 32-bit build missing).
"""
import argparse
import os
import sys
import time

from lab.errors import LabError
from lab.machine import OneBoot, run_scenarios

SKIP = 77
WINE = "/usr/lib/wine/wine"  # the 32-bit loader (wine32:i386)
WINESERVER = "/usr/lib/wine/wineserver"
DEVICE = "/dev/ttyUSB0"
DISPLAY = ":1"
ROOT = "/tmp/win32"
PREFIX = ROOT + "/prefix"
CPU = "max,smap=off"
WAIT = 120.0  # seconds: Wine starts slowly under emulation
XVFB_HELPER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support", "xvfb.py")

# Exact pixels: no pointer acceleration on relative moves. No window manager
# runs on the guest's Xvfb: Wine draws the window frames itself.
REGISTRY = r"""REGEDIT4

[HKEY_CURRENT_USER\Control Panel\Mouse]
"MouseSpeed"="0"
"MouseThreshold1"="0"
"MouseThreshold2"="0"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"""

ARGS = None


def log(*args):
    print("win32 lab:", *args, file=sys.stderr, flush=True)


class GuestWine:
    """32-bit Wine in the guest, in the one prefix of this boot."""

    def __init__(self, lab, release, tests):
        self.lab = lab
        self.release, self.tests = release, tests  # the two builds on the host
        self.count = 0

    def env(self):
        # No .NET or HTML add-ons offered, no menu entries made for the prefix.
        return ("env WINEPREFIX=%s WINEARCH=win32 WINEDEBUG=-all "
                "WINEDLLOVERRIDES='mscoree=;mshtml=;winemenubuilder.exe=d' DISPLAY=%s" % (PREFIX, DISPLAY))

    def exe(self, build, relative):
        """The guest's path to a program of one of the two builds."""
        path = os.path.join(build, relative)
        # The guest has empty /tmp of its own; the host's is elsewhere.
        if path.startswith("/tmp/"):
            path = "/run/host-tmp/" + path[len("/tmp/"):]
        return path

    def _out(self, name):
        self.count += 1
        return "%s/%02d-%s.out" % (ROOT, self.count, name)

    def run(self, exe, args=(), cwd=ROOT, timeout=WAIT):
        """Runs a Windows program to its end; (exit status, output). The
        output goes through a file: Wine's helpers would hold a pipe open."""
        out = self._out(os.path.basename(exe))
        rc, _ = self.lab.run("cd %s && %s %s %s %s >%s 2>&1"
                             % (cwd, self.env(), WINE, exe, " ".join(str(a) for a in args), out), timeout)
        return rc, (self.lab.read(out) or b"").decode(errors="replace")

    def start(self, exe, cwd):
        return self.lab.spawn("cd %s && exec %s %s %s" % (cwd, self.env(), WINE, exe),
                              log=self._out(os.path.basename(exe)))

    def probe(self, *args):
        rc, out = self.run(self.exe(self.tests, "tests/wine/tarvik-probe.exe"), args)
        values = {"rc": rc, "lines": out.splitlines()}
        for line in out.splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                values[key.strip()] = value.rstrip("\r")
        return values

    def read_until(self, condition, what, timeout=WAIT):
        """Reads the window until condition(values) holds; the last reading."""
        end = time.monotonic() + timeout
        while True:
            values = self.probe("read")
            if condition(values) or time.monotonic() > end:
                return values
            time.sleep(0.2)


class Win32OnARealKernel(OneBoot):
    work_prefix = "tarvik-lab-win32-"
    lab_options = {"cpu": CPU}
    xvfb = server = None

    @classmethod
    def prepare(cls):
        cls.wine = GuestWine(cls.lab, ARGS.windows_build, ARGS.windows_tests_build)
        cls.lab.run_ok("mkdir -p %s" % PREFIX)
        # The checkout keeps its path in the guest, so the host's Xvfb
        # helper serves there too; the Xvfb ends when it is stopped.
        cls.xvfb = cls.lab.spawn("exec python3 %s --display %s --timeout %d -- sleep infinity"
                                 % (XVFB_HELPER, DISPLAY, WAIT), log=ROOT + "/xvfb.log")
        cls.lab.wait_for_path("/tmp/.X11-unix/X" + DISPLAY[1:], WAIT)
        # One wineserver for the whole boot (-p: it stays when the last
        # program ends), so each program does not start Wine's services
        # anew.
        cls.server = cls.lab.spawn("exec %s %s -f -p" % (cls.wine.env(), WINESERVER), log=ROOT + "/wineserver.log")
        start = time.monotonic()
        rc, out = cls.wine.run("wineboot", ["-i"], timeout=600)
        if rc != 0:
            raise LabError("wineboot -i: exit status %s\n%s" % (rc, out))
        cls.lab.write(ROOT + "/tests.reg", REGISTRY.replace("\n", "\r\n"))
        rc, out = cls.wine.run("reg", ["import", "'Z:%s'" % (ROOT + "/tests.reg").replace("/", "\\")])
        if rc != 0:
            raise LabError("reg import: exit status %s\n%s" % (rc, out))
        log("win32 prefix ready in %.1f s" % (time.monotonic() - start))
        cls.lab.wait_for_path(DEVICE, WAIT)

    @classmethod
    def finish(cls):
        try:
            if cls.server is not None:
                cls.lab.run("%s %s -k" % (cls.wine.env(), WINESERVER))
                cls.server.stop()
            if cls.xvfb is not None:
                cls.xvfb.stop()
        except LabError as e:
            log("tidying the guest:", e)

    def setUp(self):
        self.started = time.monotonic()

    def tearDown(self):
        log("%s: %.1f s" % (self.id().rsplit(".", 1)[-1], time.monotonic() - self.started))

    # -- the scenarios ------------------------------------------------------------------

    def test_1_core_tests_on_the_x87_unit(self):
        rc, out = self.wine.run(self.wine.exe(self.wine.tests, "tests/core_tests.exe"), timeout=600)
        self.assertEqual(rc, 0, out[-6000:])
        # The relay's remainder is where wider x87 registers show.
        for name in ("PointerRelay.SumsOnAWholePixelMoveAtOnce", "PointerRelay.NoMotionIsLostOrInvented"):
            self.assertIn("[       OK ] " + name, out)

    def test_2_release_exe_on_the_ftdi_adapter(self):
        wine, sim = self.wine, self.sim
        run_dir = ROOT + "/tarvik"
        self.lab.run_ok("mkdir -p %s && printf '[COM]\\nport=1\\n' >%s/config.ini && ln -sfn %s %s/dosdevices/com1"
                       % (run_dir, run_dir, DEVICE, PREFIX))
        sim.step("silence hold")
        tarvik = wine.start(wine.exe(wine.release, "tarvik.exe"), run_dir)
        try:
            self.assertEqual(wine.probe("wait-window", int(WAIT * 1000))["rc"], 0,
                             "no main window; tarvik.exe said:\n" + tarvik.output())

            # Layout, and the silent line: 32-bit structures through user32 and comctl32.
            v = wine.read_until(lambda v: v.get("label1") == "HW not connected?", "the first tick")
            self.assertEqual({k: v.get(k) for k in ("label1", "panel", "left", "middle", "right")},
                             {"label1": "HW not connected?", "panel": "", "left": "0", "middle": "0", "right": "0"})
            # The probe holds the window against the layout table it was built with.
            layout = wine.probe("layout")
            self.assertEqual(layout.get("layout"), "ok", "\n".join(layout["lines"]))
            self.assertGreater(sim.polls(), 0, "no poll reached the adapter")

            # The status texts for the adapter's replies.
            rows = [
                ("n hold", "PS/2 device not found ...", ""),
                ("i hold", "PS/2 M$ Intellimouse mouse found ...", "PS/2 M$ intelimouse"),
                ("m hold", "Standard PS/2 mouse found ...", "Standard PS/2 mouse"),
            ]
            for step, label, panel in rows:
                with self.subTest(step=step):
                    sim.step(step)
                    v = wine.read_until(lambda v: (v.get("label1"), v.get("panel")) == (label, panel), step)
                    self.assertEqual((v.get("label1"), v.get("panel")), (label, panel))

            # Motion at sensitivity 2.0 (the scroll bar at 40): dx 3 is 6 px
            # right, dy -2 is 4 px down (dy is away from the user).
            self.assertEqual(wine.probe("setcursor", 500, 400)["rc"], 0)
            sim.step("motion dx=3 dy=-2", "motion hold")
            v = wine.read_until(lambda v: v.get("label1") == "x=506, y=404", "the motion")
            self.assertEqual((v.get("label1"), v.get("panel"), v.get("cursor")),
                             ("x=506, y=404", "Standard PS/2 mouse", "506,404"))

            # The left button held, on the indicator and on the desktop.
            sim.step("motion buttons=0x01 hold")
            v = wine.read_until(lambda v: v.get("left") == "1", "the left button")
            self.assertEqual((v.get("left"), v.get("middle"), v.get("right")), ("1", "0", "0"))
            self.assertEqual(wine.probe("keys")["lbutton"], "1", "GetAsyncKeyState does not show the left button")

            # Closing with the button held: exit code 0, the button let go,
            # no poll afterwards.
            self.assertEqual(wine.probe("close")["rc"], 0)
            self.assertEqual(tarvik.wait(WAIT), 0, "tarvik.exe said:\n" + tarvik.output())
            polls = sim.polls()
            self.assertEqual(wine.probe("keys")["lbutton"], "0", "closing left the left button held")
            time.sleep(1)
            self.assertEqual(sim.polls(), polls, "polled after the window closed")
        finally:
            if tarvik.poll() is None:
                tarvik.stop()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-build", required=True, help="the windows-x86 preset's build directory")
    parser.add_argument("--windows-tests-build", required=True,
                        help="the windows-x86-tests preset's build directory")
    parser.add_argument("--sim", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.windows_build = os.path.abspath(ARGS.windows_build)
    ARGS.windows_tests_build = os.path.abspath(ARGS.windows_tests_build)
    ARGS.sim = os.path.abspath(ARGS.sim)
    for build, preset, relative in ((ARGS.windows_build, "windows-x86", "tarvik.exe"),
                                    (ARGS.windows_tests_build, "windows-x86-tests", "tests/core_tests.exe"),
                                    (ARGS.windows_tests_build, "windows-x86-tests", "tests/wine/tarvik-probe.exe")):
        if not os.path.exists(os.path.join(build, relative)):
            print("SKIP: %s missing: build the %s preset" % (os.path.join(build, relative), preset))
            return SKIP
    if not os.path.exists(WINE):
        print("SKIP: no 32-bit Wine at %s (wine32:i386; scripts/install-deps.sh installs it)" % WINE)
        return SKIP
    return run_scenarios(rest, ARGS.sim)


if __name__ == "__main__":
    sys.exit(main())
