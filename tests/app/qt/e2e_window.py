#!/usr/bin/env python3
"""End-to-end tests of the real tarvik program on Linux.

Each test starts its own Xvfb and its own adapter simulator on a pty, writes a
config.ini naming the simulator's link in a temporary working directory, runs
tarvik there with TARVIK_ECHO=1 (every change the window shows comes out on
stdout) and TARVIK_SINK=xtest (unset where the test is about the default
choice), and reads the pointer and buttons back from the X server with
x11-probe. Everything started is killed at the end, also on
failure.

usage: e2e_window.py --tarvik BIN --sim BIN --probe BIN TEST
Exit code 0 pass, 1 fail, 77 skip (no Xvfb).
"""
import os
import signal
import subprocess
import sys
import time

from support.checks import check, skip, wait_for
from support.session import run_test
from support.x_session import XSession
from support.xvfb import installed

LOST = "Adapter unplugged? Waiting ..."
OPEN_FAILED = ("Can't open specified COM port! It does not exists or it's blocked by "
               "another application.")


# -- the tests ---------------------------------------------------------------------

def test_status_texts(s):
    t = s.tarvik()
    n = t.expect("label: HW not connected?")  # the simulator starts silent
    check(s.speed_set(115200), "line speed never set")
    check(s.windows() == [("normal", 0, 0, *s.form1_size())], "window: %r" % s.windows())

    rows = [
        ("n hold", ["label: PS/2 device not found ..."]),
        ("d hold", ["label: Some PS/2 device found ..."]),
        ("k hold", ["label: PS/2 keyboard found?"]),
        ("m hold", ["label: Standard PS/2 mouse found ...", "panel: Standard PS/2 mouse"]),
        ("i hold", ["label: PS/2 M$ Intellimouse mouse found ...", "panel: PS/2 M$ intelimouse"]),
        ("silence hold", ["label: HW not connected?", "panel: "]),
        ("motion type=i dx=1", ["panel: PS/2 M$ Intellimouse"]),
        ("m hold", ["panel: Standard PS/2 mouse"]),
    ]
    for step, expected in rows:
        s.step(step)
        for line in expected:
            t.expect(line, n)
        n = len(t.seen())

    # An unrecognised code changes nothing while polling goes on.
    s.step("code 0xE1 hold")
    before = s.polls()
    wait_for(lambda: s.polls() >= before + 20, "polls during 0xE1")
    check(t.seen()[n:] == [], "0xE1 changed %r" % t.seen()[n:])


def test_pointer_and_buttons(s):
    t = s.tarvik()
    n = t.expect("label: HW not connected?")
    s.probe("warp", "500", "400")
    # dy -2 is away from the user: up the screen. Factor 2 at position 40.
    # Each report is followed by the same buttons on every poll, as a mouse
    # that is held still: a silent adapter would have its buttons let go.
    s.step("motion dx=3 dy=-2 buttons=0x01")
    s.step("motion buttons=0x01 hold")
    n = t.expect("label: x=506, y=404", n)
    t.expect("left: 1")
    check(s.pointer() == (506, 404), "pointer at %r" % (s.pointer(),))
    check(s.buttons() == "left=1 middle=0 right=0", s.buttons())

    s.step("motion dx=-5 dy=5 buttons=0x06")  # left up, right and middle down
    s.step("motion buttons=0x06 hold")
    n = t.expect("label: x=496, y=394", n)
    for line in ("left: 0", "right: 1", "middle: 1"):
        t.expect(line)
    check(s.buttons() == "left=0 middle=1 right=1", s.buttons())

    s.step("motion buttons=0x00")
    t.expect("right: 0", n)
    t.expect("middle: 0", n)
    check(s.buttons() == "left=0 middle=0 right=0", s.buttons())


def test_sensitivity(s):
    t = s.tarvik()
    n = t.expect("label: HW not connected?")
    s.step("n hold")  # short ticks, so clicks are taken at once
    t.expect("label: PS/2 device not found ...")
    # The scroll bar spans x 8..182 at y 59..75 of the window at 0,0; its
    # arrows sit at the two ends.
    for _ in range(20):
        s.probe("click", "12", "67")
    t.expect("dxysens: 20")
    for _ in range(2):
        s.probe("click", "178", "67")
    t.expect("dxysens: 22")
    for _ in range(2):
        s.probe("click", "12", "67")
    n = t.expect("dxysens: 20")

    s.probe("warp", "500", "400")
    s.step("motion dx=3 dy=0")  # factor 1.0: exactly 3 pixels
    t.expect("label: x=503, y=400", n)
    check(s.pointer() == (503, 400), "pointer at %r" % (s.pointer(),))


def test_default_sink_exact_motion(s):
    """Without TARVIK_SINK, on X11: XTest, whatever /dev/uinput allows. A report
    of dx 10 moves the pointer exactly 10 x the factor, and Label1 shows the
    place after the move, at three sensitivities."""
    t = s.tarvik(env={"TARVIK_SINK": None})
    n = t.expect("label: HW not connected?")
    s.step("n hold")  # short ticks, so clicks are taken at once
    n = t.expect("label: PS/2 device not found ...", n)
    x = 512
    for clicks, position, pixels in ((0, 40, 20), (20, 20, 10), (10, 10, 5)):
        for _ in range(clicks):
            s.probe("click", "12", "67")  # the scroll bar's left arrow
        n = t.expect("dxysens: %d" % position, n) if clicks else n
        s.probe("warp", str(x), "384")
        s.step("motion dx=10")
        s.step("n hold")
        n = t.expect("label: x=%d, y=384" % (x + pixels), n)
        check(s.pointer() == (x + pixels, 384), "pointer at %r" % (s.pointer(),))
    # XTest needs no device of Tarvik's own.
    probe = subprocess.run([s.args.probe, "libinput-accel", "Tarvik PS/2 adapter mouse"],
                           capture_output=True, env=dict(os.environ, DISPLAY=s.display))
    check(probe.returncode == 1, "a uinput mouse was made: %r" % probe.stdout)


def closing(how):
    def test(s):
        # Closing the window, or any of the signals that end the run (SIGHUP:
        # the terminal that started it closed).
        ways = ["window"] if how == "window" else [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT]
        for way in ways:
            s.step("silence hold")
            t = s.tarvik()
            t.expect("label: HW not connected?")
            s.step("motion buttons=0x05 hold")  # left and middle held, every poll
            t.expect("left: 1")
            t.expect("middle: 1")
            check(s.buttons() == "left=1 middle=1 right=0", s.buttons())
            if way == "window":
                s.probe("close", "Tarvik")
            else:
                t.proc.send_signal(way)
            check(t.exit_code() == 0, "%s: exit code %r" % (way, t.proc.returncode))
            check(s.buttons() == "left=0 middle=0 right=0", "%s: still held after close: %s" % (way, s.buttons()))
            after = s.polls()
            time.sleep(1.0)
            check(s.polls() == after, "%s: the simulator saw %d polls after close" % (way, s.polls() - after))
    return test


def test_absurd_reports(s):
    """Reports no PS/2 mouse sends: moves beyond what one XTest request
    carries (16 bits) still take the pointer the right way, to the screen's
    edge; a wheel of 32767 notches at every poll leaves polling at its pace."""
    t = s.tarvik()
    n = t.expect("label: HW not connected?")
    # Factor 2.0; the screen is 1024 x 768; positive dy is up the screen.
    for step, place in (("motion dx=32767", (1023, 400)), ("motion dx=16384", (1023, 400)),
                        ("motion dx=-32768", (0, 400)), ("motion dy=-32768", (500, 767))):
        s.probe("warp", "500", "400")
        s.step(step)
        s.step("n hold")
        n = t.expect("label: x=%d, y=%d" % place, n)
        check(s.pointer() == place, "%s: pointer at %r" % (step, s.pointer()))
    s.step("motion wheel=32767 hold")
    t.expect("panel: Standard PS/2 mouse", n)
    before = s.polls()
    wait_for(lambda: s.polls() >= before + 20, "20 polls while every report turns the wheel 32767 notches",
             timeout=10)


def test_adapter_hangup_and_return(s):
    t = s.tarvik()
    n = t.expect("label: HW not connected?")
    s.step("motion buttons=0x01 hold")  # a drag in progress
    t.expect("left: 1", n)
    check(s.buttons() == "left=1 middle=0 right=0", s.buttons())
    descriptors = len(os.listdir("/proc/%d/fd" % t.proc.pid))

    s.stop_sim()
    n = t.expect("label: " + LOST, n)
    t.expect("left: 0")
    check(s.buttons() == "left=0 middle=0 right=0", "still held after the loss: " + s.buttons())
    time.sleep(1.5)  # a few attempts to open the missing port
    check(t.proc.poll() is None, "tarvik ended while waiting for its port")

    s.start_sim()  # back at the same path
    s.probe("warp", "500", "400")
    s.step("motion dx=2 buttons=0x01")
    s.step("motion buttons=0x01 hold")
    t.expect("left: 1", n)
    t.expect("label: x=504, y=400", n)
    check(s.buttons() == "left=1 middle=0 right=0", s.buttons())
    check(len(os.listdir("/proc/%d/fd" % t.proc.pid)) == descriptors,
          "open descriptors went from %d to %d" % (descriptors,
                                                     len(os.listdir("/proc/%d/fd" % t.proc.pid))))
    s.probe("close", "Tarvik")
    check(t.exit_code() == 0, "exit code %r" % t.proc.returncode)
    check(s.buttons() == "left=0 middle=0 right=0", "still held after close: " + s.buttons())


def start_error(kind):
    def test(s):
        device = s.link
        holder = None
        env = None
        expected_code = 0
        message = OPEN_FAILED
        if kind == "busy":
            holder = os.open(s.link, os.O_RDWR | os.O_NOCTTY)
            import fcntl
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        elif kind == "missing":
            device = os.path.join(s.dir, "no-such-tty")
        elif kind == "no-sink":
            if os.path.exists("/dev/uinput"):
                skip("/dev/uinput exists here, so a uinput sink would start")
            env = {"TARVIK_SINK": "uinput"}
            expected_code = 1
            message = "Tarvik cannot act as the mouse on this desktop."
        try:
            t = s.tarvik(device, env)
            wait_for(lambda: message in t.stderr(), "the message on stderr")
            wins = wait_for(lambda: s.windows(), "the error box")
            time.sleep(0.5)  # no second box, no main window coming after it
            wins = s.windows()
            check(len(wins) == 1 and wins[0][0] == "dialog", "windows titled Tarvik: %r" % wins)
            check(t.stderr().count(message) == 1, "stderr: %r" % t.stderr())
            check(t.seen() == [], "the window showed %r" % t.seen())
            s.probe("close", "Tarvik")
            check(t.exit_code() == expected_code, "exit code %r" % t.proc.returncode)
            check(s.polls() == 0, "polled although start-up failed")
        finally:
            if holder is not None:
                os.close(holder)
    return test


TESTS = {
    "status_texts": test_status_texts,
    "pointer_and_buttons": test_pointer_and_buttons,
    "sensitivity": test_sensitivity,
    "default_sink_exact_motion": test_default_sink_exact_motion,
    "close_window_releases_buttons": closing("window"),
    "signals_release_buttons": closing("signals"),
    "adapter_hangup_and_return": test_adapter_hangup_and_return,
    "absurd_reports": test_absurd_reports,
    "port_busy": start_error("busy"),
    "port_missing": start_error("missing"),
    "no_pointer_sink": start_error("no-sink"),
}


def add_arguments(parser):
    parser.add_argument("--probe", required=True)


if __name__ == "__main__":
    sys.exit(run_test(TESTS, XSession, add_arguments,
                      ready=lambda args: None if installed() else "Xvfb is not installed"))
