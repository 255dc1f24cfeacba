#!/usr/bin/env python3
"""The real tarvik on Linux against the adapter's real firmware.

The Linux end-to-end session (tests/support/x_session.py: Xvfb, tarvik with
TARVIK_SINK=xtest and TARVIK_ECHO=1, x11-probe) with the simulator running
the firmware in simavr (tarvik-adapter-sim --firmware ELF): the steps sent
through its FIFO happen at the PS/2 socket, and every reply tarvik gets is
the firmware's.

The board_* tests start from a bought board instead (tarvik-adapter-sim
--board, nothing but its boot code in the flash): the real avrdude flashes
tarvik-adapter.hex (beside the ELF) with the command line docs/adapter.md
gives for that board, only the port differs; then tarvik opens the line,
the board resets into its boot code, which hands over to what avrdude wrote.
They print when each status text came after tarvik's open.

usage: e2e_firmware_linux.py --tarvik BIN --sim BIN --probe BIN --elf ELF TEST
TARVIK_ADAPTER_ELF in the environment runs another firmware than --elf.
Exit code 0 pass, 1 fail (also without the firmware), 77 skip (no Xvfb; for
the board tests also no avrdude or arduino-core-avr).
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from support.checks import Failure, check, wait_for
from support.session import Lines, run_test, write_config
from support.x_session import Tarvik, XSession
from support.xvfb import installed

here = os.path.dirname(os.path.abspath(__file__))

MOUSE = "label: Standard PS/2 mouse found ..."
WHEEL = "label: PS/2 M$ Intellimouse mouse found ..."
KEYBOARD = "label: PS/2 keyboard found?"
OTHER = "label: Some PS/2 device found ..."
NOTHING = "label: PS/2 device not found ..."
REPORT = "a"
# A motion report's first byte: "a", or "A" while the replies show the session.
REPORTS = (b"a", b"A")


# The boards the board tests flash: the simulator's --board name, and the
# port in docs/adapter.md's avrdude command line for it.
BOARDS = {"board_uno": ("uno", "/dev/ttyACM0"), "board_nano_old": ("nano-old", "/dev/ttyUSB0")}
DOCS = os.path.join(here, "..", "..", "..", "docs", "adapter.md")
BOOT_CODE = "/usr/share/arduino/hardware/arduino/avr/bootloaders"


class FirmwareSession(XSession):
    def sim_args(self):
        if self.args.test in BOARDS:
            return ["--board", BOARDS[self.args.test][0]]
        if self.args.test == "hello_cost_polls_only":
            return []   # the scripted answerer: polls alone, as firmware 0.1
        return ["--firmware", self.args.elf]

    def steps(self, *lines):
        for line in lines:
            self.step(line)

    def replies(self):
        """The firmware's replies in the simulator's log: (time, bytes)."""
        out = []
        for line in self.sim_log_lines():
            words = line.split()
            if words[1:2] == ["reply"]:
                out.append((float(words[0]), bytes(int(w, 16) for w in words[2:])))
        return out

    def step_time(self, text):
        """When the simulator did the step logged as text (the last time)."""
        times = [float(line.split()[0]) for line in self.sim_log_lines() if line.split(None, 1)[1:] == ["step " + text]]
        check(times, "the simulator never did %r" % text)
        return times[-1]

    def watch_buttons(self):
        """x11-probe watching the X server's button events; returns a
        function that reads the ones seen so far."""
        path = os.path.join(self.dir, "buttons-%d" % len(self.procs))
        with open(path, "w") as out:
            self.start([self.args.probe, "watch-buttons", "600"], stdout=out,
                       env=dict(os.environ, DISPLAY=self.display))

        def seen():
            with open(path) as f:
                return f.read().splitlines()
        wait_for(lambda: "watching" in seen(), "x11-probe watching the buttons")
        return lambda: seen()[1:]


def report_sum(replies):
    """dx, dy and wheel summed over the motion reports."""
    total = [0, 0, 0]
    for _, r in replies:
        if r[:1] in REPORTS and len(r) == 9:
            for i, at in enumerate((2, 4, 6)):
                total[i] += int.from_bytes(r[at:at + 2], "little", signed=True)
    return tuple(total)


def test_motion_exact(s):
    """Moves of the mouse, each its own PS/2 packet, land on the desktop
    exactly: tarvik turns full resolution on, so a count is worth half the
    factor 2.0 the scroll bar starts at: one pixel. dy > 0 is up."""
    t = s.tarvik()
    n = t.expect(MOUSE)
    s.sim.wait_session_set_up()
    s.probe("warp", "600", "400")
    # Each on its own poll; the pointer stays on the 1024x768 screen throughout.
    moves = [(10, -5), (-200, 37), (255, 100), (-256, -129), (-1, -1), (-3, 2)]
    for dx, dy in moves:
        s.steps("move dx=%d dy=%d" % (dx, dy), "wait 150")
    dx, dy = sum(m[0] for m in moves), sum(m[1] for m in moves)
    where = (600 + dx, 400 - dy)
    t.expect("label: x=%d, y=%d" % where, n)
    check(s.pointer() == where, "pointer at %r, not %r" % (s.pointer(), where))
    check(report_sum(s.replies()) == (dx, dy, 0), "the reports add up to %r" % (report_sum(s.replies()),))
    dxs = [int.from_bytes(r[2:4], "little", signed=True) for _, r in s.replies() if r[:1] in REPORTS]
    check(-200 in dxs and -256 in dxs, "reports of -200 and -256 counts: dx were %r" % dxs)


def click_between_polls(log_lines):
    """Whether the log shows a left click whose press and release packets
    both reached the adapter between the same two polls (each packet is
    logged once the simulated board has passed its end, before any poll that
    comes after it)."""
    pressed_since_poll = False
    for line in log_lines:
        words = line.split()
        if words[1:2] == ["poll"]:
            pressed_since_poll = False
        elif words[1:2] == ["packet"]:
            fields = dict(w.split("=", 1) for w in words[2:])
            if pressed_since_poll and fields["buttons"] == "0":
                return True
            pressed_since_poll = fields["buttons"] == "1"
    return False


def test_wheel_and_buttons(s):
    """A wheel mouse is found and named; the wheel both ways, the three
    buttons one after the other, and a click pressed and released between two
    polls reach X in order."""
    t = s.tarvik()
    before = t.expect(MOUSE)
    s.step("plug wheel")
    t.expect(WHEEL, before)
    t.expect("panel: PS/2 M$ intelimouse", before)
    events = s.watch_buttons()
    # Toward the user is down the page: X's button 5. The waits keep the two
    # turns in reports of their own even when a poll comes late.
    s.steps("wheel 2", "wait 150", "wheel -1", "wait 150",
            "press left", "press right", "press middle")
    wait_for(lambda: s.buttons() == "left=1 middle=1 right=1", "all three buttons held in X")
    s.steps("release left", "release right", "release middle")
    expected = ["press 5", "release 5", "press 5", "release 5", "press 4", "release 4",
                "press 1", "press 3", "press 2", "release 1", "release 3", "release 2"]
    try:
        wait_for(lambda: len(events()) >= len(expected), "the button events")
    except Failure:
        pass
    check(events() == expected, "X saw %r" % events())

    # A click's two packets go 5 ms apart, so about every second one falls
    # between two polls; the firmware then holds the release for the next
    # report. Clicked until one did.
    clicks = 0
    while clicks < 20 and not click_between_polls(s.sim_log_lines()):
        clicks += 1
        s.step("click left")
        try:
            wait_for(lambda: len(events()) >= len(expected) + 2 * clicks, "the click in X")
        except Failure:
            break
    check(click_between_polls(s.sim_log_lines()), "none of %d clicks came between two polls" % clicks)
    print("a click between two polls at click %d" % clicks)
    check(events() == expected + ["press 1", "release 1"] * clicks, "X saw %r" % events()[len(expected):])
    check(s.buttons() == "left=0 middle=0 right=0", s.buttons())


def test_devices(s):
    """What is plugged in, as tarvik names it: the firmware detects each anew."""
    t = s.tarvik()
    n = t.expect(MOUSE)
    for step, label in (("plug keyboard", KEYBOARD), ("plug other", OTHER), ("plug nothing", NOTHING),
                        ("plug wheel", WHEEL), ("plug mouse", MOUSE)):
        s.step(step)
        n = t.expect(label, n)


def test_unplug_mid_drag(s):
    """The mouse pulled out with the left button held: X lets go of the button,
    the adapter says "no device" within 2 s; plugged back, it is found again
    and drags again."""
    t = s.tarvik()
    n = t.expect(MOUSE)
    s.sim.wait_session_set_up()
    s.probe("warp", "500", "400")
    s.steps("press left", "move dx=20")   # 20 counts: 20 px at full resolution
    n = t.expect("label: x=520, y=400", n)
    check(s.buttons() == "left=1 middle=0 right=0", "dragging: " + s.buttons())

    s.step("unplug")
    n = t.expect(NOTHING, n)
    t.expect("left: 0")
    check(s.buttons() == "left=0 middle=0 right=0", "still held after the mouse went: " + s.buttons())
    pulled = s.step_time("plug nothing")
    gone = next((at for at, r in s.replies() if at > pulled and r == b"n"), None)
    check(gone is not None and gone - pulled <= 2.0,
          "the first 'n' came %s s after the mouse was pulled out" % (None if gone is None else round(gone - pulled, 3)))
    print("'n' %.3f s after the mouse was pulled out" % (gone - pulled))

    s.step("plug mouse")
    n = t.expect(MOUSE, n)
    s.steps("press left", "move dx=-10")
    t.expect("label: x=510, y=400", n)
    t.expect("left: 1", n)
    check(s.buttons() == "left=1 middle=0 right=0", "dragging again: " + s.buttons())


def hand_steps(s):
    """How many hand steps the simulator has done."""
    return sum(1 for line in s.sim_log_lines() if line.split()[1:3] == ["step", "hand"])


def hand_moves(s, *lines):
    """Sends the steps and waits until the simulator has done their hand
    steps, and a little more for the last reports to reach X."""
    before = hand_steps(s)
    s.steps(*lines)
    hands = sum(1 for line in lines if line.startswith("hand "))
    wait_for(lambda: hand_steps(s) >= before + hands, "the simulator's %d hand steps" % hands, 30)
    time.sleep(0.5)


def test_stopped_host(s):
    """tarvik stopped (SIGSTOP) for 1, 2 and 10 s while full resolution is on,
    the hand going on slowly meanwhile: after each stop the same hand
    movement (80 eighths of a millimetre) moves the pointer as far as before,
    80 px (1 px a count at 8 counts/mm and the factor 1.0 the scroll bar's 2.0
    becomes). The adapter's session ended during the longer stops, and the
    resolution changes with the next one: the mouse may forget what the hand
    did in its last few ms then (a step or three of the hand's, 2 px each)."""
    t = s.tarvik()
    t.expect(MOUSE)
    s.sim.wait_session_set_up()
    s.probe("warp", "300", "600")

    def moved():
        x0, y0 = s.pointer()
        hand_moves(s, *(["hand dx=2", "wait 8"] * 40))
        x1, y1 = s.pointer()
        return x1 - x0, y1 - y0

    first = moved()
    check(first == (80, 0), "before any stop the pointer moved %r" % (first,))
    for seconds in (1, 2, 10):
        s.steps(*(["hand dy=1", "wait 20"] * 50))
        os.kill(t.proc.pid, signal.SIGSTOP)
        time.sleep(seconds)
        os.kill(t.proc.pid, signal.SIGCONT)
        hand_moves(s)
        after = moved()
        print("stopped %d s: the pointer moved %r" % (seconds, after))
        check(74 <= after[0] <= 80 and after[1] == 0,
              "after a stop of %d s the pointer moved %r for the hand's 80 eighths" % (seconds, after))


def test_lost_replies(s):
    """A drag at 200 and at 100 reports a second, three of its replies lost
    on the line: X sees one press and one release, and the pointer moves as
    far as the hand (300 eighths of a millimetre: 300 px); the adapter's
    session goes on, and the mouse is not reset."""
    t = s.tarvik()
    n = t.expect(MOUSE)
    s.sim.wait_session_set_up()
    hellos = sum(1 for line in s.sim_log_lines() if line.split()[1:] == ["rx", "68"])
    for personality, rate in (("plain", 200), ("rate-100", 100)):
        s.steps("personality " + personality, "plug wheel")
        n = t.expect(WHEEL, n)
        s.sim.wait_session_set_up()
        time.sleep(0.3)
        events = s.watch_buttons()
        s.probe("warp", "200", "300")
        x0 = s.pointer()[0]
        lost = sum(1 for line in s.sim_log_lines() if line.split()[1:2] == ["lost"])
        drag = ["hand dx=1", "wait 5"]
        hand_moves(s, "press left", *(drag * 40), "lose 3", *(drag * 260), "wait 100", "release left")
        wait_for(lambda: len(events()) >= 2, "the drag's press and release in X")
        time.sleep(0.3)
        lost = sum(1 for line in s.sim_log_lines() if line.split()[1:2] == ["lost"]) - lost
        travel = s.pointer()[0] - x0
        print("%d reports a second: %d replies lost; X saw %r; the pointer moved %d" % (rate, lost, events(), travel))
        check(lost == 3, "%d replies lost, not 3" % lost)
        check(events() == ["press 1", "release 1"], "X saw %r" % events())
        check(travel == 300, "the pointer moved %d for the hand's 300 eighths" % travel)
    now = sum(1 for line in s.sim_log_lines() if line.split()[1:] == ["rx", "68"])
    check(now == hellos, "%d more hellos: the session started again" % (now - hellos))


def test_features_while_moving(s):
    """tarvik starts while the hand moves the mouse steadily (1/8 mm every 10
    ms): the session's full resolution comes on in the middle of it, and the
    pointer moves a pixel for every eighth the hand moved after tarvik's
    first poll, at 4 counts/mm and at 8."""
    s.probe("warp", "100", "400")
    lines = ["hand dx=1", "wait 10"] * 400
    s.steps(*lines)
    time.sleep(0.5)
    t = s.tarvik()
    t.expect(MOUSE)
    wait_for(lambda: hand_steps(s) >= 400, "the simulator's 400 hand steps", 30)
    time.sleep(0.5)
    log = [line.split() for line in s.sim_log_lines()]
    first_poll = next(float(w[0]) for w in log if w[1:2] == ["poll"])
    after = sum(1 for w in log if w[1:3] == ["step", "hand"] and float(w[0]) > first_poll)
    travel = s.pointer()[0] - 100
    print("the hand moved %d eighths after tarvik's first poll; the pointer %d px" % (after, travel))
    check(s.sim.features_asked(), "tarvik asked for no features")
    # At the edges: the packet before the first poll, the count the change of
    # resolution forgets.
    check(abs(travel - after) <= 4, "the pointer moved %d px for the hand's %d eighths" % (travel, after))


def test_extra_buttons(s):
    """With extra_buttons=1 tarvik asks for them and the firmware turns them
    on: a tilt-wheel mouse plugged in gets the Explorer and tilt knocks, and
    its back and forward buttons and its wheel tilted both ways reach X as
    buttons 8, 9, 6 and 7."""
    work = write_config(tempfile.mkdtemp(dir=s.dir, prefix="work-"), s.link)
    with open(os.path.join(work, "config.ini"), "a") as f:
        f.write("extra_buttons=1\n")
    t = Tarvik(s, work, None)
    n = t.expect(MOUSE)
    s.step("plug tilt")
    t.expect(WHEEL, n)
    events = s.watch_buttons()
    # Tilted to the left (hwheel > 0) is X's button 6. The waits keep each
    # turn in a report of its own: a report turns its wheels before its buttons.
    s.steps("press back", "release back", "press forward", "release forward", "wait 150",
            "hwheel 1", "wait 150", "hwheel -2")
    expected = ["press 8", "release 8", "press 9", "release 9", "press 6", "release 6",
                "press 7", "release 7", "press 7", "release 7"]
    try:
        wait_for(lambda: len(events()) >= len(expected), "the button events")
    except Failure:
        pass
    check(events() == expected, "X saw %r" % events())
    notice = [line for line in t.stderr().splitlines() if line.startswith("adapter: ")]
    turned_on = notice[0].split("; on: ", 1)[1:] if len(notice) == 1 else []
    check(turned_on and "full resolution" in turned_on[0] and "extra buttons" in turned_on[0],
          "tarvik said %r" % notice)
    check(any(r[:1] in (b"b", b"B") for _, r in s.replies()), "no extended report in the simulator's log")
    print(notice[0])


def test_trackpoint_scroll(s):
    """A TrackPoint plugged in while tarvik runs with middle_scroll=auto (the
    default): the firmware finds it by its secondary ID, tarvik names it and
    scrolls with its middle button. Held while the stick moves, X gets wheel
    buttons (4: away from the user) and neither the middle button nor a
    move; a quick press is a middle click. Pulled out in the middle of a
    scroll, nothing is held and no scroll runs once it is back. A wheel mouse
    in its place presses the middle button and drags with it, and scrolls by
    its wheel, as it always did."""
    t = s.tarvik()
    n = t.expect(MOUSE)
    s.sim.wait_session_set_up()
    s.step("plug trackpoint")
    wait_for(lambda: "; TrackPoint: IBM, firmware 0x0E" in t.stderr(), "tarvik naming the TrackPoint")
    check(t.seen()[-1] != WHEEL, "a TrackPoint is a standard mouse")
    s.probe("warp", "500", "400")
    events = s.watch_buttons()

    # Held past the hold time, then moved away from the user: 80 px of
    # motion at the full resolution's one pixel a count, a notch each 15.
    s.steps("press middle", "wait 300", "move dy=40", "wait 60", "move dy=40", "wait 150")
    wait_for(lambda: events().count("release 4") >= 4, "the scroll in X")
    check(s.buttons() == "left=0 middle=0 right=0", "held in X while scrolling: " + s.buttons())
    check(s.pointer() == (500, 400), "the pointer moved to %r while scrolling" % (s.pointer(),))
    s.steps("release middle", "wait 100", "click middle")
    wait_for(lambda: "release 2" in events(), "the middle click")
    scrolled = events()
    check(set(scrolled[:-2]) == {"press 4", "release 4"} and scrolled[-2:] == ["press 2", "release 2"],
          "X saw %r" % scrolled)

    # Pulled out in the middle of a scroll toward the user.
    s.steps("press middle", "wait 300", "move dy=-40", "wait 100")
    wait_for(lambda: "press 5" in events(), "the scroll toward the user")
    s.step("unplug")
    n = t.expect(NOTHING, n)
    middle = [line for line in t.seen() if line.startswith("middle: ")]
    check(middle[-1:] == ["middle: 0"], "the middle indicator after the pull: %r" % middle)
    s.step("plug trackpoint")
    n = t.expect(MOUSE, n)
    pulled = len(events())
    at = s.pointer()
    s.steps("move dx=30", "wait 150")
    n = t.expect("label: x=%d, y=%d" % (at[0] + 30, at[1]), n)
    check(s.buttons() == "left=0 middle=0 right=0", "held after the stick came back: " + s.buttons())
    check(events()[pulled:] == [] and "press 2" not in events()[len(scrolled):],
          "after the pull X saw %r" % events()[len(scrolled):])

    # A wheel mouse: the middle button is pressed, drags and is let go.
    s.step("unplug")
    n = t.expect(NOTHING, n)
    s.step("plug wheel")
    n = t.expect(WHEEL, n)
    s.steps("press middle", "move dx=-20", "wait 150")
    wait_for(lambda: s.buttons() == "left=0 middle=1 right=0", "the wheel mouse's middle button held in X")
    n = t.expect("label: x=%d, y=%d" % (at[0] + 10, at[1]), n)
    s.steps("release middle", "wait 150", "wheel -1")
    wait_for(lambda: events()[-2:] == ["press 4", "release 4"], "the wheel in X")
    check(events()[pulled:] == ["press 2", "release 2", "press 4", "release 4"],
          "the wheel mouse gave X %r" % events()[pulled:])
    print("scrolled %d notches away and %d toward the user with the TrackPoint"
          % (scrolled.count("press 4"), events()[:pulled].count("press 5")))


def test_hello_cost(s):
    """What the hello costs at the open, at wall clock on a pty, from the
    simulator's log: from the first poll that was answered to the poll after
    the handshake, against this firmware (two frames) and against an adapter
    that answers polls alone (the short wait for an answer that never
    comes). Printed; bounded only loosely: the polls go on."""
    if s.args.test == "hello_cost_polls_only":
        s.step("m hold")   # every poll answered: a standard mouse
    t = s.tarvik()
    t.expect(MOUSE)
    time.sleep(1.0)
    log = [line.split() for line in s.sim_log_lines()]
    first_answer = hello = after = None
    last_poll = None
    for words in log:
        at, what = float(words[0]), words[1:]
        if what == ["poll"]:
            last_poll = at
            if hello is not None and after is None:
                after = at
        elif what[:1] == ["reply"] and what[1:] != ["none"] and first_answer is None:
            first_answer = last_poll
        elif what == ["rx", "68"] and hello is None:
            hello = at
    check(None not in (first_answer, hello, after),
          "no answered poll, hello and poll after it in the log: %r %r %r" % (first_answer, hello, after))
    notice = [line for line in t.stderr().splitlines() if line.startswith("adapter: ")]
    print("%s: hello %.1f ms after the first answered poll, the next poll %.1f ms after it (%s)"
          % (s.args.test, (hello - first_answer) * 1e3, (after - first_answer) * 1e3, notice))
    check(after - first_answer < 1.0, "the polls stopped for %.3f s" % (after - first_answer))


def docs_avrdude_line(port):
    """The avrdude command line docs/adapter.md gives for the board on port."""
    with open(DOCS) as f:
        lines = [line.strip() for line in f if line.strip().startswith("avrdude ") and " -P %s " % port in line]
    check(len(lines) == 1, "docs/adapter.md has %d avrdude lines for %s" % (len(lines), port))
    return shlex.split(lines[0])


class TimedTarvik(Lines):
    """tarvik as XSession.tarvik() starts it, with each stdout line's
    CLOCK_MONOTONIC time as it came."""

    def __init__(self, s):
        self.times = []
        work = write_config(tempfile.mkdtemp(dir=s.dir, prefix="work-"), s.link)
        with open(os.path.join(work, "stderr"), "wb") as err:
            proc = s.start([s.args.tarvik], cwd=work, env=s.env(), stdout=subprocess.PIPE, stderr=err)
        super().__init__(proc, proc.stdout)

    def _read(self, pipe):
        for raw in pipe:
            with self.lock:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.times.append(time.monotonic())

    def timed(self):
        with self.lock:
            return list(zip(self.times, self.lines))


def test_board(s):
    """A board as bought: avrdude at the other board's speed gets the answer
    the guide tells the user to look for; at the right one it flashes the
    board through its boot code with the guide's command line and verifies;
    tarvik then opens the line, the board resets, its boot code hands over,
    and the mouse is found, twice. The polls that reach the boot code change
    nothing: avrdude then finds the flash as it wrote it."""
    board, docs_port = BOARDS[s.args.test]
    other_port = next(port for _, port in BOARDS.values() if port != docs_port)
    cmd, wrong = docs_avrdude_line(docs_port), docs_avrdude_line(other_port)
    for line in (cmd, wrong):
        line[line.index("-P") + 1] = s.link
    # Run where the .hex lies, as the guide's relative name wants.
    hex_path = os.path.splitext(s.args.elf)[0] + ".hex"
    check(os.path.exists(hex_path), "no %s beside the ELF: build the avr preset" % hex_path)
    shutil.copy(hex_path, s.dir)

    # One attempt to get in sync, not avrdude's ten.
    failed = subprocess.run(wrong + ["-x", "attempts=1"], cwd=s.dir, capture_output=True, text=True, timeout=120)
    check(failed.returncode != 0 and "not in sync" in failed.stderr,
          "avrdude at the wrong speed ended %d:\n%s" % (failed.returncode, failed.stderr[-2000:]))
    flashed = subprocess.run(cmd, cwd=s.dir, capture_output=True, text=True, timeout=120)
    print("$", " ".join(cmd))
    check(flashed.returncode == 0 and "bytes of flash verified" in flashed.stderr,
          "avrdude ended %d:\n%s" % (flashed.returncode, flashed.stderr[-2000:]))
    opens = len(opened_at(s))
    check(opens == 2, "avrdude's two opens reset the board %d times" % opens)

    figures = []
    for run in (1, 2):
        t = TimedTarvik(s)
        t.expect(MOUSE)
        wait_for(lambda: len(opened_at(s)) == opens + 1, "the board's reset on tarvik's open")
        opens += 1
        start = opened_at(s)[-1]
        labels = [(at - start, line[len("label: "):]) for at, line in t.timed() if line.startswith("label: ")]
        check(labels[-1][1] == MOUSE[len("label: "):], "labels: %r" % labels)
        figures.append(labels)
        t.proc.terminate()
        t.exit_code()
    verify = cmd[:-1] + [cmd[-1].replace("flash:w:", "flash:v:")]
    verified = subprocess.run(verify, cwd=s.dir, capture_output=True, text=True, timeout=120)
    check(verified.returncode == 0 and "bytes of flash verified" in verified.stderr,
          "after tarvik's polls avrdude ended %d:\n%s" % (verified.returncode, verified.stderr[-2000:]))
    for run, labels in enumerate(figures, 1):
        print("%s open %d: " % (board, run) + ", ".join("%r %.3f s" % (text, at) for at, text in labels))


def opened_at(s):
    """The times (CLOCK_MONOTONIC) of the board's resets on an open of its
    line, from the simulator's log."""
    lines = s.sim_log_lines()
    check(lines and lines[0].split()[1] == "start", "no simulator log")
    origin = float(lines[0].split("monotonic=")[1])
    return [origin + float(line.split()[0]) for line in lines if line.split()[1:] == ["reset", "pin"]]


def read_lines(path):
    with open(path) as f:
        return f.read().splitlines()


def test_trace(s):
    """tarvik --trace FILE with the window: a wheel mouse of each personality,
    plugged in while tarvik runs, leaves its PS/2 bytes in the file under a
    header that names this Tarvik, the port and the firmware; the PS/2 script
    derived from each file (tarvik-trace-personality) is the personality and
    the kind that made it. (A late device shows only when a command meets a
    packet under way; the set-up's commands meet none: tests/script has it.)"""
    # A refused knock hides the wheel: such a wheel mouse answers as a
    # standard mouse with the quirk does, and is derived as one. The kind
    # derived is the one the trace shows, the wheel's ID 03 or not: a no-ack
    # mouse's knock is at times answered by nothing (None: either way).
    for personality, wheel in (("plain", True), ("no-ack", None), ("two-acks", True), ("refuses-fe", False),
                               ("refuses-fc", False), ("slow-self-test", True)):
        t = s.tarvik(args=["--trace", "trace.txt"])
        path = os.path.join(t.work, "trace.txt")
        wait_for(lambda: os.path.exists(path) and any("on: " in l and "trace" in l for l in read_lines(path)),
                 "the session with the trace on in %s" % path)

        def set_ups():
            return sum(l.endswith("set resolution") for l in read_lines(path))
        before = set_ups()
        s.steps("personality " + personality, "plug wheel")
        wait_for(lambda: set_ups() > before, "the set-up of the mouse of %s in the trace" % personality)
        time.sleep(0.3)  # the acknowledgements and packets after the ID
        t.proc.terminate()
        check(t.exit_code() == 0, "tarvik ended with %r" % t.exit_code())
        lines = read_lines(path)
        header = [l for l in lines if l.startswith("#")]
        check(header[1] == "# tarvik " + s.args.version, "the version line: %r" % header[1])
        check(header[2].startswith("# port " + s.link), "the port line: %r" % header[2])
        check(any(l.startswith("# adapter: Tarvik firmware ") for l in header), "no firmware line in %r" % header)
        bytes_ = [l.split() for l in lines if not l.startswith("#")]
        check(["->", "F2", "get", "ID"] in [b[1:5] for b in bytes_], "no Get ID in the trace")
        check(all(b[1] in ("->", "<-") for b in bytes_), "a byte line of no direction in %r" % bytes_)
        wheel_seen = any(l.endswith("ID 03: wheel mouse") for l in lines)
        if wheel is not None:
            check(wheel_seen == wheel, "%s: the wheel's ID %s" % (personality, "missing" if wheel else "seen"))
        kind = "wheel" if wheel_seen else "mouse"
        script = subprocess.run([s.args.trace_personality, path], capture_output=True, text=True, timeout=10)
        steps = [l for l in script.stdout.splitlines() if not l.startswith("#")]
        wanted = ["personality " + personality, "plug " + kind]
        if personality == "slow-self-test":
            # Seen once on a loaded machine: the trace's times ran short over
            # the set-up (a 750 ms self-test read as 478 ms), under the
            # derivation's 500 ms. The trace must still show a self-test
            # slower than the by-the-book 300 ms.
            took = [int(m.group(1)) for m in re.finditer(r"self-test: AA (\d+) ms", script.stdout)]
            check(took and max(took) > 300, "slow-self-test: no slow self-test in %r" % script.stdout)
            if max(took) < 500:
                print("slow-self-test: the self-test read %d ms (made 750 ms)" % max(took))
                wanted = ["personality plain", "plug " + kind]
        check(steps == wanted, "%s derived as %r from:\n%s" % (personality, script.stdout, "\n".join(lines)))
        print("%s: %d bytes traced, derived %r" % (personality, len(bytes_), steps))


TESTS = {
    "stopped_host": test_stopped_host,
    "lost_replies": test_lost_replies,
    "features_while_moving": test_features_while_moving,
    "trace": test_trace,
    "board_uno": test_board,
    "board_nano_old": test_board,
    "motion_exact": test_motion_exact,
    "wheel_and_buttons": test_wheel_and_buttons,
    "devices": test_devices,
    "extra_buttons": test_extra_buttons,
    "hello_cost_firmware": test_hello_cost,
    "hello_cost_polls_only": test_hello_cost,
    "unplug_mid_drag": test_unplug_mid_drag,
    "trackpoint_scroll": test_trackpoint_scroll,
}


def add_arguments(parser):
    parser.add_argument("--probe", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--version", default="")
    parser.add_argument("--trace-personality", default="tarvik-trace-personality")


def ready(args):
    # Like the firmware's simavr tests: TARVIK_ADAPTER_ELF runs another build.
    args.elf = os.environ.get("TARVIK_ADAPTER_ELF") or args.elf
    if not installed():
        return "Xvfb is not installed"
    if args.test in BOARDS and not (shutil.which("avrdude") and os.path.isdir(BOOT_CODE)):
        return "avrdude or arduino-core-avr is not installed (scripts/install-deps.sh)"
    if not os.path.exists(args.elf):
        print("FAIL: no firmware at %s: build the avr preset first "
              "(cmake --preset avr && cmake --build --preset avr)" % args.elf)
        sys.exit(1)
    return None


if __name__ == "__main__":
    sys.exit(run_test(TESTS, FirmwareSession, add_arguments, ready))
