#!/usr/bin/env python3
"""The Linux program on a real Wayland compositor, under qemu.

One boot of the lab (machine.py) with a display adapter (qemu's standard VGA,
driven by the kernel's bochs-drm), udev, and weston on it: the DRM backend,
libinput on the guest's input devices, desktop-shell, no XWayland. weston is
started with libinput's flat profile at speed 0 for the scenarios 1 to 5, so a
move comes out exactly as Tarvik sends it; scenario 6 starts it once more with
libinput's defaults, as a desktop has them. In order:
  1. tarvik with its window, started as a Wayland desktop starts a program
     (no DISPLAY, no QT_QPA_PLATFORM): its one display connection is to
     weston's socket, there is no X server to fall back on, and weston's own
     screenshot (weston-screenshooter) shows the window;
  2. the status line after a move says that the position is not known (a
     Wayland client cannot read the pointer's place on the screen), and the
     screenshot shows it;
  3. the frame Qt draws on weston offers a maximise button: the virtual mouse
     presses it, weston hears the window ask to be maximised and at once not
     to be (weston's protocol log), configures no maximised size, tarvik goes
     on showing new frames, and the screenshot shows the window where it
     was, at its size;
  4. its virtual mouse drives weston's pointer: weston-eventdemo, a Wayland
     client, sees each report's move exactly (right direction and size), the
     left, right and middle buttons pressed and released in order, and one
     wheel notch as one discrete step;
  5. tarvik --no-window under the same weston moves the pointer the same way;
  6. with libinput's default (adaptive) profile, larger reports move the
     pointer further, in the same direction: the sizes are printed.

Tarvik runs in the guest as root (for /dev/uinput) with TARVIK_ECHO=1; the
simulator plays the adapter on the host, at the far end of the emulated FTDI
chip. The screenshots are kept in the --artifacts directory.

usage: test_wayland_lab.py --tarvik BIN --sim BIN --artifacts DIR [unittest options]
Exit code 0 pass, 1 fail, 77 skip (no qemu, no kernel, or no weston to run).
"""
import os
import re
import shlex
import subprocess
import sys
import time

from lab.errors import LabError
from lab.guest import WAYLAND_ENV, WAYLAND_RUNTIME_DIR, WAYLAND_SOCKET
from lab.guest_devices import DEVICE, MOUSE, WAIT
from lab.machine import OneBoot, lab_arguments, run_scenarios

WESTON_PIECES = ["/usr/bin/weston", "/usr/bin/weston-eventdemo", "/usr/bin/weston-screenshooter",
                 "/lib/systemd/systemd-udevd"]
FLAT = "accel-profile=flat\naccel-speed=0\n"
MOUSE_FOUND = "Standard PS/2 mouse found ..."
POSITION_UNKNOWN = "Pointer position not available on this desktop"
# Weston's output on qemu's VGA (its preferred mode), and the colour of
# Tarvik's window (Qt's default palette) on weston's blue background.
SCREEN = (1280, 800)
WINDOW_COLOUR = "srgb(239,239,239)"
CLIENT_AREA = 191 * 147
# Qt's own frame on weston (qtwayland's default decoration): 3 pixels at the
# sides and bottom and a title bar of 30, in the window's colour; its maximise
# button is 18 pixels square, its centre this far from the frame's corner.
FRAME = (191 + 6, 147 + 33)
MAXIMISE_BUTTON = (157, 15)
BUTTONS = {"left": "272", "right": "273", "middle": "274"}  # BTN_LEFT.. as weston-eventdemo prints them

ARGS = None


def artifact(name):
    os.makedirs(ARGS.artifacts, exist_ok=True)
    return os.path.join(ARGS.artifacts, name)


class GuestTarvik:
    """One tarvik in the guest, in a working directory of its own, in the
    Wayland session's environment."""

    count = 0

    def __init__(self, lab, *options):
        GuestTarvik.count += 1
        self.lab = lab
        self.dir = "/tmp/tarvik-wayland-%d" % GuestTarvik.count
        lab.run_ok("mkdir -p %s && printf '[COM]\\nport=1\\ndevice=%s\\n' > %s/config.ini"
                   % (self.dir, DEVICE, self.dir))
        env = dict(WAYLAND_ENV, HOME=self.dir, TARVIK_ECHO="1", ASAN_OPTIONS="detect_leaks=0")
        settings = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in sorted(env.items()))
        # --no-window writes its status lines on stderr, the window on stdout.
        self.proc = lab.spawn("cd %s && exec env -u DISPLAY -u QT_QPA_PLATFORM %s %s %s 2>&1"
                              % (self.dir, settings, ARGS.tarvik, " ".join(options)), log=self.dir + "/output")

    def lines(self):
        return self.proc.output().splitlines()

    def expect(self, line, after=0):
        """Waits for line at an index >= after; returns the index past it."""
        def found():
            lines = self.lines()
            hit = next((i + 1 for i in range(after, len(lines)) if lines[i] == line), None)
            if hit is None and self.proc.poll() is not None:
                raise AssertionError("tarvik ended (%s) before %r:\n%s" % (self.proc.poll(), line, self.proc.output()))
            return hit
        try:
            return self.lab.wait_for(found, repr(line), WAIT)
        except LabError:
            raise AssertionError("never saw %r; tarvik printed %r" % (line, self.lines()[after:]))

    def stop(self):
        return self.proc.stop()


class EventDemo:
    """weston-eventdemo with a window as large as the screen, so that the
    pointer is over it wherever it goes: the pointer's motion, buttons and
    wheel as a Wayland client hears them."""

    def __init__(self, lab, sim):
        self.lab, self.sim = lab, sim
        env = " ".join("%s=%s" % kv for kv in sorted(WAYLAND_ENV.items()))
        self.proc = lab.spawn("exec env %s stdbuf -oL weston-eventdemo --width=%d --height=%d "
                              "--log-motion --log-button --log-axis" % ((env,) + SCREEN))
        self.taken = 0
        self.wait_for_pointer()

    def wait_for_pointer(self):
        """The pointer enters the window with its first move (a new window's,
        or the first after a new mouse came): keeps moving it until the
        client hears motion. From then on every move is heard."""
        self.catch_up()
        end = time.monotonic() + WAIT
        while not [e for e in self.events()[self.taken:] if e[0] == "motion"]:
            if time.monotonic() > end or self.proc.poll() is not None:
                raise AssertionError("weston-eventdemo heard no motion: %r" % self.proc.output())
            self.sim.step("motion dx=1", "m hold")
            time.sleep(1.0)
        # A move sent before the one heard may still come, late under load.
        heard = None
        while heard != len(self.events()):
            heard = len(self.events())
            time.sleep(1.0)
        self.catch_up()

    def events(self):
        """What it printed, one tuple of words per event, frames left out."""
        return [tuple(re.split(r"[ ,:]+", line.strip())) for line in self.proc.output().splitlines()
                if line.strip() and line.strip() != "pointer frame"]

    def position(self):
        """(x, y) of the last motion heard, or None."""
        motion = [e for e in self.events() if e[0] == "motion"]
        return (float(motion[-1][4]), float(motion[-1][6])) if motion else None

    def take(self, count, what, timeout=WAIT):
        """The next count events after those taken."""
        try:
            new = self.lab.wait_for(lambda: self.events()[self.taken:][:count]
                                    if len(self.events()) >= self.taken + count else None, what, timeout)
        except LabError:
            raise AssertionError("%s: weston-eventdemo heard %r" % (what, self.events()[self.taken:]))
        self.taken += count
        return new

    def catch_up(self):
        """Takes what it has heard so far as seen."""
        self.taken = len(self.events())

    def stop(self):
        self.proc.stop()


class WaylandOnARealKernel(OneBoot):
    work_prefix = "tarvik-lab-wayland-"
    lab_options = {"devices": ["VGA"]}
    tarvik = eventdemo = None

    @classmethod
    def prepare(cls):
        cls.lab.run_ok("modprobe bochs && modprobe unix_diag")  # the display adapter; ss's view of sockets
        cls.lab.start_udev()
        cls.lab.wait_for_path("/dev/dri/card0", WAIT)
        start = time.monotonic()
        cls.weston = cls.lab.start_weston(FLAT)
        print("weston up in %.1f s" % (time.monotonic() - start), flush=True)
        cls.lab.wait_for_path(DEVICE, WAIT)
        cls.sim.step("m hold")

    @classmethod
    def finish(cls):
        for p in (cls.eventdemo, cls.tarvik):
            if p is not None:
                p.stop()

    # -- in the guest -------------------------------------------------------------------

    def screenshot(self, name):
        """weston's own screenshot of the whole screen, kept as an artifact;
        its path on the host."""
        shots = "/tmp/shots-" + name
        env = " ".join("%s=%s" % kv for kv in sorted(WAYLAND_ENV.items()))
        self.lab.run_ok("mkdir -p %s && cd %s && env %s weston-screenshooter" % (shots, shots, env), timeout=WAIT)
        (png,) = self.lab.run_ok("ls %s/*.png" % shots).split()
        path = artifact(name + ".png")
        with open(path, "wb") as f:
            f.write(self.lab.read(png))
        return path

    def window_box(self, png):
        """(x, y, width, height) of what has the colour of Tarvik's window."""
        out = subprocess.run(["convert", png, "-fill", "black", "+opaque", WINDOW_COLOUR, "-fill", "white",
                              "-opaque", WINDOW_COLOUR, "-format", "%@", "info:"],
                             capture_output=True, text=True, check=True).stdout
        w, h, x, y = map(int, re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", out.strip()).groups())
        return x, y, w, h

    def point_at(self, x, y):
        """Puts weston's pointer at (x, y) of the screen: pushed into the top
        left corner first (weston keeps it on the screen), then moved in
        reports it takes exactly (the flat profile, the scroll bar's 2.0). A
        report lost to a poll answered too late starts it over."""
        steps = ["motion dx=-400 dy=400"] * 3
        for axis, left in (("dx", x // 2), ("dy", -(y // 2))):
            while left:
                part = max(-150, min(150, left))
                steps.append("motion %s=%d" % (axis, part))
                left -= part
        for attempt in range(3):
            n = len(self.tarvik.lines())
            self.sim.step(*steps, "m hold")
            time.sleep(3.0)
            self.tarvik.expect("label: " + MOUSE_FOUND, n)
            if "label: HW not connected?" not in self.tarvik.lines()[n:]:
                return
            print("pointing: a poll answered too late, pointed again", flush=True)
        raise AssertionError("could not point at %d, %d: %r" % (x, y, self.tarvik.lines()[n:]))

    def window_pixels(self, png):
        """How many pixels of the screenshot have the colour of Tarvik's window."""
        out = subprocess.run(["convert", png, "-fill", "black", "+opaque", WINDOW_COLOUR, "-fill", "white",
                              "-opaque", WINDOW_COLOUR, "-format", "%[fx:round(mean*w*h)]", "info:"],
                             capture_output=True, text=True, check=True).stdout
        return int(out)

    def send(self, what, count, *steps):
        """Sends steps to the adapter (then "m hold"); the next count events
        the client hears. Under emulation on a loaded host a poll can be
        answered too late (Tarvik shows "HW not connected?") and its report
        is then lost: the steps are sent again, twice at most."""
        for attempt in range(3):
            n = len(self.tarvik.lines())
            self.sim.step(*steps, "m hold")
            try:
                return self.eventdemo.take(count, what, timeout=WAIT / 3)
            except AssertionError as e:
                if attempt == 2 or "label: HW not connected?" not in self.tarvik.lines()[n:]:
                    raise AssertionError("%s; tarvik printed %r" % (e, self.tarvik.lines()[n:]))
                print("%s: a poll answered too late, sent again" % what, flush=True)

    def move(self, step):
        """The pointer's move, as the client hears it, for one report."""
        before = self.eventdemo.position()
        (event,) = self.send(step, 1, step)
        self.assertEqual(event[0], "motion", event)
        after = self.eventdemo.position()
        return after[0] - before[0], after[1] - before[1]

    def label_after(self, step, n):
        """The status line's text that step leads to, after index n. Under
        emulation on a loaded host a poll can go unanswered in time (HW not
        connected?): that one is passed over."""
        self.sim.step(step)
        lines = self.lab.wait_for(lambda: [l for l in self.tarvik.lines()[n:]
                                           if l.startswith("label: ") and l != "label: HW not connected?"],
                                  "a status line after " + step, WAIT)
        return lines[0][len("label: "):]

    # -- the scenarios ------------------------------------------------------------------

    def test_1_window_is_native_wayland(self):
        cls = type(self)
        cls.tarvik = GuestTarvik(self.lab)
        self.tarvik.expect("label: " + MOUSE_FOUND)
        # Its display connection: a socket whose peer is weston's.
        # ss -x: type, state, queues, local address and inode, peer's address
        # and inode, users.
        sockets = [l.split() for l in self.lab.run_ok("ss -xp").splitlines()]
        named = {w[5]: w[4] for w in sockets if len(w) > 7 and w[4] != "*"}
        mine = [w for w in sockets if any('"tarvik",pid=%d,' % self.tarvik.proc.pid in x for x in w[8:])]
        self.assertEqual([named[w[7]] for w in mine if w[7] in named],
                         ["%s/%s" % (WAYLAND_RUNTIME_DIR, WAYLAND_SOCKET)], mine)
        rc, out = self.lab.run("pgrep -a Xwayland || ls /tmp/.X11-unix/")
        self.assertNotEqual(rc, 0, "an X server to fall back on: " + out)
        shot = self.screenshot("wayland-window")
        # The window: half its client area at least, in its colour.
        self.assertGreater(self.window_pixels(shot), CLIENT_AREA // 2, shot)

    def test_2_status_line_says_the_position_is_not_known(self):
        n = len(self.tarvik.lines())
        self.assertEqual(self.label_after("motion hold", n), POSITION_UNKNOWN)
        shot = self.screenshot("wayland-window-after-motion")
        self.sim.step("m hold")
        self.tarvik.expect("label: " + MOUSE_FOUND, n)
        self.assertGreater(self.window_pixels(shot), CLIENT_AREA // 2, shot)

    def test_3_the_frames_maximise_button_changes_nothing(self):
        before = self.screenshot("wayland-frame-before-maximise")
        frame = self.window_box(before)
        self.assertEqual(frame[2:], FRAME, before)
        env = " ".join("%s=%s" % kv for kv in sorted(WAYLAND_ENV.items()))
        protocol = self.lab.spawn("exec env %s weston-debug proto" % env)

        def asked():
            """What tarvik asked of weston about being maximised."""
            return [m for m in re.findall(r" rq xdg_toplevel@\d+\.(\w+)\(", protocol.output())
                    if m in ("set_maximized", "unset_maximized")]
        try:
            self.lab.wait_for(lambda: protocol.output(), "weston's protocol log", WAIT)
            self.point_at(frame[0] + MAXIMISE_BUTTON[0], frame[1] + MAXIMISE_BUTTON[1])
            n = len(self.tarvik.lines())
            self.sim.step("motion buttons=1", "motion buttons=0", "m hold")
            self.tarvik.expect("left: 0", self.tarvik.expect("left: 1", n))
            try:
                self.lab.wait_for(asked, "the press to reach the maximise button", WAIT)
            except LabError:
                raise AssertionError("the press reached no maximise button; weston's protocol log ends %s"
                                     % protocol.output()[-3000:])
            # weston takes the state of a configure with the window's next
            # frame, and ends a client whose maximised frame is not the size
            # it configured: a move repaints the status line twice.
            n = len(self.tarvik.lines())
            self.assertEqual(self.label_after("motion dx=1", n), POSITION_UNKNOWN)
            self.sim.step("m hold")
            self.tarvik.expect("label: " + MOUSE_FOUND, n)
            time.sleep(3.0)  # weston has placed the window as it ends up
            after = self.screenshot("wayland-frame-after-maximise")
            print("frame before the press %s, after %s; tarvik asked %s"
                  % (frame, self.window_box(after), asked()), flush=True)
            self.assertEqual(self.window_box(after), frame, after)
            self.assertEqual(asked(), ["set_maximized", "unset_maximized"])
            # Withdrawn at once: weston never configured the maximised size.
            since = protocol.output().split(".set_maximized()", 1)[1]
            self.assertNotIn(".configure(%d, %d," % SCREEN, since)
        finally:
            with open(artifact("wayland-frame-protocol.log"), "w") as f:
                f.write(protocol.output())
            protocol.stop()

    def test_4_the_virtual_mouse_drives_westons_pointer(self):
        cls = type(self)
        cls.eventdemo = EventDemo(self.lab, self.sim)
        # At the scroll bar's 40 (factor 2.0); dy is away from the user, up
        # the screen.
        for step, move in [("motion dx=10", (20, 0)), ("motion dy=-7", (0, 14)),
                           ("motion dx=-3 dy=5", (-6, -10)), ("motion dx=25 dy=-25", (50, 50))]:
            with self.subTest(step=step):
                self.assertEqual(self.move(step), move)
        for button, bit in [("left", 1), ("right", 2), ("middle", 4)]:
            with self.subTest(button=button):
                heard = [(e[0], e[4], e[6])
                         for e in self.send(button, 2, "motion buttons=%d" % bit, "motion buttons=0")]
                self.assertEqual(heard, [("button", BUTTONS[button], "pressed"),
                                         ("button", BUTTONS[button], "released")])
        # One notch, one discrete step: towards the user is down the page
        # (positive on Wayland), away from the user up.
        for wheel, discrete in [(1, "1"), (-1, "-1")]:
            with self.subTest(wheel=wheel):
                heard = self.send("the wheel", 3, "motion wheel=%d" % wheel)
                self.assertEqual([heard[0][:3], heard[1][:6]],
                                 [("axis", "source", "wheel"), ("axis", "discrete", "axis", "0", "value", discrete)])
                self.assertEqual(heard[2][0:2], ("axis", "time"), heard)

    def test_5_without_a_window_the_pointer_moves_the_same(self):
        cls = type(self)
        self.assertEqual(self.tarvik.stop(), 0, self.tarvik.proc.output())
        cls.tarvik = GuestTarvik(self.lab, "--no-window")
        self.tarvik.expect("label: " + MOUSE_FOUND)
        # A new virtual mouse: weston takes it, and the client's pointer
        # enters its window again with the first move.
        self.lab.wait_for(lambda: self.weston.output().count(MOUSE + ": device is a pointer") >= 2,
                          "weston to take the new virtual mouse", WAIT)
        self.eventdemo.wait_for_pointer()
        for step, move in [("motion dx=10", (20, 0)), ("motion dx=-3 dy=5", (-6, -10))]:
            with self.subTest(step=step):
                self.assertEqual(self.move(step), move)
        self.assertEqual([(e[0], e[4], e[6]) for e in self.send("the left button", 2, "motion buttons=1",
                                                                 "motion buttons=0")],
                         [("button", BUTTONS["left"], "pressed"), ("button", BUTTONS["left"], "released")])

    def test_6_default_acceleration_is_monotonic(self):
        cls = type(self)
        self.eventdemo.stop()
        cls.eventdemo = None
        self.weston.stop()
        cls.weston = self.lab.start_weston()  # libinput's defaults; tarvik --no-window goes on
        self.lab.wait_for(lambda: MOUSE in self.weston.output(), "weston to take the virtual mouse", WAIT)
        cls.eventdemo = EventDemo(self.lab, self.sim)
        moves = []
        for dx in (1, 2, 4, 8, 16, 32):
            time.sleep(1.0)  # each report a movement of its own
            moves.append(self.move("motion dx=%d" % dx))
        print("adaptive profile: sent %s px, pointer moved %s px"
              % ([2 * dx for dx in (1, 2, 4, 8, 16, 32)], [round(x, 2) for x, _ in moves]), flush=True)
        xs = [x for x, _ in moves]
        self.assertTrue(all(x > 0 for x in xs), moves)
        self.assertEqual(xs, sorted(xs), moves)
        self.assertLess(xs[0], xs[-1], moves)
        self.assertEqual([y for _, y in moves], [0] * len(moves))


def main():
    global ARGS
    ARGS, rest = lab_arguments("--tarvik", "--sim", "--artifacts")
    return run_scenarios(rest, ARGS.sim, needs=WESTON_PIECES)


if __name__ == "__main__":
    sys.exit(main())
