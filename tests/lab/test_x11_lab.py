#!/usr/bin/env python3
"""The Linux program on a real X server, with udev and libinput, under qemu.

One boot of the lab (machine.py) with udev running and Xorg on :2 (the dummy
video driver, 1024x768, input hot-plugged through udev and libinput, as on a
desktop) serves every scenario, in order:
  1. the default choice on X11 (TARVIK_SINK unset, /dev/uinput writable) is
     XTest: at the scroll bar's positions 40, 20 and 10 a report of dx 10
     moves the pointer exactly 20, 10 and 5 px, the status line shows the
     place after the move, and no virtual mouse is made;
  2. uinput forced on X11: once Tarvik has set its own device to libinput's
     flat profile at speed 0, the same three moves are as exact, and the
     status line shows the place after each;
  3. no X server (Xorg stopped, no DISPLAY): uinput is chosen, the virtual
     mouse gets dx 10 at 2.0 as REL_X 20, and the status line says the
     position is not known.

Tarvik runs in the guest as root (so /dev/uinput is writable) with
TARVIK_ECHO=1, in a working directory of its own; the simulator plays the
adapter on the host, at the far end of the emulated FTDI chip; x11-probe reads
and drives the display in the guest.

usage: test_x11_lab.py --tarvik BIN --sim BIN --probe BIN [unittest options]
Exit code 0 pass, 1 fail, 77 skip (no qemu, no kernel, or no Xorg to run).
"""
import shlex
import sys

from lab.errors import LabError
from lab.guest_devices import DEVICE, MOUSE, WAIT, MouseEvents
from lab.machine import OneBoot, lab_arguments, run_scenarios

DISPLAY = ":2"
XORG_PIECES = ["/usr/lib/xorg/Xorg", "/usr/lib/xorg/modules/drivers/dummy_drv.so",
               "/usr/lib/xorg/modules/input/libinput_drv.so", "/lib/systemd/systemd-udevd"]
POSITION_UNKNOWN = "Pointer position not available on this desktop"
# The scroll bar spans x 8..182 at y 59..75 of the window, which sits at 0,0
# with no window manager; its left arrow is at the left end.
LEFT_ARROW = (12, 67)
# Scroll-bar position, and the pixels a report of dx 10 moves at it.
SENSITIVITIES = [(40, 20), (20, 10), (10, 5)]
START = (512, 384)

ARGS = None


class GuestTarvik:
    """One tarvik in the guest, in a working directory of its own."""

    count = 0

    def __init__(self, lab, env):
        GuestTarvik.count += 1
        self.lab = lab
        self.dir = "/tmp/tarvik-x11-%d" % GuestTarvik.count
        lab.run_ok("mkdir -p %s && printf '[COM]\\nport=1\\ndevice=%s\\n' > %s/config.ini"
                  % (self.dir, DEVICE, self.dir))
        env = dict(env, HOME=self.dir, XDG_RUNTIME_DIR=self.dir, TARVIK_ECHO="1", ASAN_OPTIONS="detect_leaks=0")
        settings = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in sorted(env.items()))
        self.proc = lab.spawn("cd %s && exec env %s %s" % (self.dir, settings, ARGS.tarvik),
                              log=self.dir + "/output")

    def lines(self):
        return self.proc.output().splitlines()

    def _first(self, pick, after, what):
        """Waits for the first printed line at an index >= after that pick
        takes (returns other than None); (what pick returned, index past it)."""
        def found():
            lines = self.lines()
            for i in range(after, len(lines)):
                value = pick(lines[i])
                if value is not None:
                    return value, i + 1
            if self.proc.poll() is not None:
                raise AssertionError("tarvik ended (%s) before %s:\n%s" % (self.proc.poll(), what, self.proc.output()))
            return None
        try:
            return self.lab.wait_for(found, what, WAIT)
        except LabError:
            raise AssertionError("never saw %s; tarvik printed %r" % (what, self.lines()[after:]))

    def expect(self, line, after=0):
        """Waits for line at an index >= after; returns the index past it."""
        return self._first(lambda l: True if l == line else None, after, repr(line))[1]

    def next_label(self, after):
        """The first status line's text at an index >= after, and the index past it."""
        return self._first(lambda l: l[len("label: "):] if l.startswith("label: ") else None, after,
                           "a status line")

    def stop(self):
        return self.proc.stop()


class X11OnARealKernel(OneBoot):
    work_prefix = "tarvik-lab-x11-"

    @classmethod
    def prepare(cls):
        cls.lab.start_udev()
        cls.xorg = cls.lab.start_xorg(DISPLAY)
        cls.lab.wait_for_path(DEVICE, WAIT)

    # -- in the guest -------------------------------------------------------------------

    def probe(self, *args):
        """x11-probe on the X server: (exit status, output)."""
        return self.lab.run("DISPLAY=%s %s %s" % (DISPLAY, ARGS.probe, " ".join(shlex.quote(a) for a in args)))

    def probe_ok(self, *args):
        rc, out = self.probe(*args)
        self.assertEqual(rc, 0, "x11-probe %s: %s" % (" ".join(args), out))
        return out

    def pointer(self):
        x, y = self.probe_ok("pos").split()
        return int(x), int(y)

    def tarvik_on_x(self, sink):
        """A tarvik on the X server, its window mapped, the adapter answering
        "no device" (short ticks: a click is taken at once); the index past
        what it has printed."""
        env = {"DISPLAY": DISPLAY, "QT_QPA_PLATFORM": "xcb"}
        if sink:
            env["TARVIK_SINK"] = sink
        self.sim.step("n hold")
        tarvik = GuestTarvik(self.lab, env)
        n = tarvik.expect("label: PS/2 device not found ...")

        def mapped():
            rows = [line.split(" ", 6) for line in self.probe_ok("windows").splitlines()]
            return [r[1:6] for r in rows if r[6:] == ["Tarvik"]]
        try:
            windows = self.lab.wait_for(mapped, "Tarvik's window", WAIT)
        except LabError as e:
            raise AssertionError("%s; tarvik printed:\n%s" % (e, tarvik.proc.output()))
        self.assertEqual(windows, [["0", "0", *self.probe_ok("form1-size").split(), "normal"]])
        return tarvik, n

    def click_down(self, tarvik, position, target):
        """Clicks the scroll bar's left arrow until the window shows target.
        One click at a time, each waited for in the guest: a press the window
        has not taken when the next comes could repeat."""
        script = """
for p in $(seq %d -1 %d); do
  DISPLAY=%s %s click %d %d || exit 1
  t=0
  until grep -qx "dxysens: $p" %s/output; do
    t=$((t + 1)); [ $t -le %d ] || { echo "no dxysens: $p"; exit 1; }; sleep 0.05
  done
done""" % (position - 1, target, DISPLAY, ARGS.probe, LEFT_ARROW[0], LEFT_ARROW[1], tarvik.dir, int(WAIT * 20))
        rc, out = self.lab.run(script, timeout=WAIT * 3)
        self.assertEqual(rc, 0, "%s; tarvik printed %r" % (out.strip(), tarvik.lines()))

    def three_sensitivities(self, tarvik, n):
        """At each sensitivity: dx 10 from START moves the pointer exactly,
        and the status line shows where it went."""
        position = 40
        for target, pixels in SENSITIVITIES:
            with self.subTest(position=target):
                if position > target:
                    self.click_down(tarvik, position, target)
                    position = target
                    n = tarvik.expect("dxysens: %d" % position, n)
                self.probe_ok("warp", *map(str, START))
                self.sim.step("motion dx=10", "n hold")
                x, y = START[0] + pixels, START[1]
                label, n = tarvik.next_label(n)  # the place the report left it at
                # The guest is emulated: on a loaded host a poll can go
                # unanswered in time before the report's (HW not connected?).
                while label == "HW not connected?":
                    label, n = tarvik.next_label(n)
                n = tarvik.expect("label: PS/2 device not found ...", n)
                self.assertEqual((label, self.pointer()), ("x=%d, y=%d" % (x, y), (x, y)))

    # -- the scenarios ------------------------------------------------------------------

    def test_1_default_on_x11_is_xtest_and_exact(self):
        self.assertEqual(self.lab.run("test -w /dev/uinput")[0], 0, "/dev/uinput is not writable")
        tarvik, n = self.tarvik_on_x(None)
        try:
            self.three_sensitivities(tarvik, n)
            rc, out = self.probe("libinput-accel", MOUSE)
            self.assertEqual(rc, 1, "a virtual mouse was made: " + out)
        finally:
            self.assertEqual(tarvik.stop(), 0, tarvik.proc.output())

    def test_2_uinput_forced_on_x11_is_flat_and_exact(self):
        tarvik, n = self.tarvik_on_x("uinput")
        try:
            # The X server picks the device up later than start-up waits for
            # it under emulation; Tarvik sets it up at the next report.
            self.sim.step("motion hold")
            try:
                accel = self.lab.wait_for(
                    lambda: [l for l in self.probe("libinput-accel", MOUSE)[1].splitlines()
                             if l.endswith(" flat 0.000000")],
                    "the virtual mouse set flat", WAIT, interval=0.5)
            except LabError as e:
                raise AssertionError("%s; x11-probe says %r; tarvik printed:\n%s"
                                     % (e, self.probe("libinput-accel", MOUSE)[1], tarvik.proc.output()))
            self.assertEqual(len(accel), 1, accel)
            self.sim.step("n hold")
            n = tarvik.expect("label: PS/2 device not found ...", n)
            self.three_sensitivities(tarvik, n)
        finally:
            self.assertEqual(tarvik.stop(), 0, tarvik.proc.output())

    def test_3_no_x_server_chooses_uinput(self):
        self.assertEqual(self.xorg.stop(), 0, self.xorg.output()[-3000:])
        self.sim.step("n hold")
        tarvik = GuestTarvik(self.lab, {"QT_QPA_PLATFORM": "offscreen"})
        try:
            n = tarvik.expect("label: PS/2 device not found ...")
            mouse = MouseEvents(self.lab)
            try:
                self.assertIn('N: Name="%s"' % MOUSE, self.lab.run_ok("cat /proc/bus/input/devices"))
                self.sim.step("motion dx=10", "n hold")  # at 40: factor 2.0
                self.assertEqual(mouse.frames(1), [[("REL_X", 20)]])
                self.assertEqual(tarvik.next_label(n)[0], POSITION_UNKNOWN)
            finally:
                mouse.stop()
        finally:
            self.assertEqual(tarvik.stop(), 0, tarvik.proc.output())


def main():
    global ARGS
    ARGS, rest = lab_arguments("--tarvik", "--sim", "--probe")
    return run_scenarios(rest, ARGS.sim, needs=XORG_PIECES)


if __name__ == "__main__":
    sys.exit(main())
