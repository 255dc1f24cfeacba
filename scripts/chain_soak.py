#!/usr/bin/env python3
"""The whole chain for a long while (prints figures; asserts nothing).

    chain_soak.py [--wine] [--seconds N] [--seed N] --sim BIN --elf ELF
                  (--tarvik BIN --probe BIN | --exe EXE --win-probe EXE)

The real tarvik under its own Xvfb (XTest sink), or with --wine the real
tarvik.exe under wine64 in a fresh prefix, polls the adapter's real firmware,
run in simavr at wall-clock speed behind tarvik-adapter-sim --firmware. A
random hand (its seed printed; --seed repeats a run) works the PS/2 side
through the simulator's control FIFO: it moves the mouse, clicks (quick
clicks, pressed and released between two polls, and slow ones, some with a
drag), turns the wheel, and between stretches of that it disturbs the line:
pulls the mouse out and plugs one back (now and then with a button held),
gives it another personality, or switches a KVM away and back.

Printed:
  - each stretch: the pointer's travel on the desktop against the sums of
    the mouse's packets (the factor 2.0 tarvik starts at, halved at the full
    resolution it agrees on with the firmware: exact), the
    wheel's notches seen against the packets', and the button presses and
    releases the hand made against those the desktop saw, in order;
  - after each pull: the buttons the desktop still holds (none expected);
  - tarvik's resident memory, open descriptors and CPU at the start, every
    10 minutes and at the end;
  - at the end: polls made and left unanswered, and the poll grid's cadence,
    all from the simulator's log.

Each stretch starts with the pointer warped to the middle of a box clear of
the screen's edges and of tarvik's window, and every move is chosen from the
position the sums so far give, so that the pointer stays inside the box.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from bench_figures import median, percentile
from support.adapter_sim import AdapterSim
from support.checks import Failure, wait_for
from support.xvfb import Xvfb

FACTOR = 1  # tarvik starts at 2.0, at the full resolution it agrees on with the firmware: 1 px a count
# Where the pointer is kept (x0, y0, x1, y1): clear of the 1024x768 screen's
# edges and of tarvik's window in the top-left corner.
BOX = (420, 300, 960, 700)
CENTRE = ((BOX[0] + BOX[2]) // 2, (BOX[1] + BOX[3]) // 2)
SETTLE = 5.0  # seconds after a disturbance before the next stretch starts
REST = 0.6    # the last of them without a move
SETTLE_MOVES = 30  # the hand's moves in the rest of them
DRAIN = 0.6   # seconds after a stretch's last step before the pointer is read
RESOURCES_EVERY = 600.0
COM = 5       # the Wine form's port
BUTTONS = ("left", "right", "middle")
PERSONALITIES = ("plain", "no-ack", "two-acks", "late", "deaf", "refuses-fe", "refuses-fc", "slow-clock",
                 "fast-clock", "slow-self-test")
KVM_WAYS = ("standard", "announced", "silent")


# --- the simulator's log, read as it grows -------------------------------------

class SimLog:
    """Reads the simulator's event log from where it left off: counts polls,
    unanswered ones and the gaps between polls, and collects the mouse's
    packets, each with the monotonic time of its log line."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.base = None
        self.partial = ""
        self.polls = 0
        self.unanswered = 0
        self.awaiting = False   # a poll not yet answered
        self.last_poll = None
        self.gaps = []          # ms between consecutive polls
        self.first_poll = None
        self.packets = []       # (monotonic, dx, dy, wheel, buttons)
        self.last_nothing = 0.0  # the last "n" (no PS/2 device) the adapter answered

    def read(self):
        try:
            with open(self.path) as f:
                f.seek(self.offset)
                text = f.read()
                self.offset = f.tell()
        except FileNotFoundError:
            return
        text = self.partial + text
        lines = text.split("\n")
        self.partial = lines.pop()
        for line in lines:
            self._line(line.split())

    def _line(self, words):
        if len(words) < 2:
            return
        if words[1] == "start":
            self.base = float(words[2].split("=")[1])
            return
        at = self.base + float(words[0])
        kind = words[1]
        if kind == "poll":
            self.polls += 1
            if self.awaiting:
                self.unanswered += 1
            self.awaiting = True
            if self.last_poll is not None:
                self.gaps.append((at - self.last_poll) * 1000)
            else:
                self.first_poll = at
            self.last_poll = at
        elif kind == "reply":
            self.awaiting = False
            if words[2:] == ["6E"]:
                self.last_nothing = at
        elif kind == "packet":
            f = dict(w.split("=", 1) for w in words[2:])
            self.packets.append((at, int(f["dx"]), int(f["dy"]), int(f["wheel"]), int(f["buttons"])))

    def packets_between(self, start, end):
        """The packets logged in (start, end]; older ones are dropped."""
        got = [p for p in self.packets if start < p[0] <= end]
        self.packets = [p for p in self.packets if p[0] > end]
        return got


# --- the desktops ---------------------------------------------------------------

class X11Desktop:
    """tarvik on an Xvfb of its own, seen through x11-probe."""

    name = "tarvik (Qt, XTest) under Xvfb"

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.xvfb = Xvfb()
        self.display = self.xvfb.start()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.probe("accel-off")
        self.watch = None
        self.watch_path = os.path.join(work, "buttons.txt")
        self.proc = None

    def probe(self, *args):
        return subprocess.run([self.args.probe, *map(str, args)], capture_output=True, text=True, timeout=60,
                              env=self.env).stdout

    def link(self):
        return os.path.join(self.work, "ttyADAPTER")

    def start_tarvik(self, link):
        run = os.path.join(self.work, "run")
        os.makedirs(run, exist_ok=True)
        with open(os.path.join(run, "config.ini"), "w") as f:
            f.write("[COM]\nport=1\ndevice=%s\n" % link)
        with open(os.path.join(self.work, "tarvik.out"), "wb") as out:
            self.proc = subprocess.Popen([self.args.tarvik], cwd=run, stdout=out, stderr=subprocess.STDOUT,
                                         env=dict(self.env, TARVIK_SINK="xtest", QT_QPA_PLATFORM="xcb"))
        return self.proc.pid

    def start_watch(self, seconds):
        with open(self.watch_path, "w") as out:
            self.watch = subprocess.Popen([self.args.probe, "watch-buttons", str(seconds)], stdout=out,
                                          stderr=subprocess.STDOUT, env=self.env)
        wait_for(lambda: "watching" in self._watch_lines(), "x11-probe watching the buttons")

    def _watch_lines(self):
        with open(self.watch_path) as f:
            return f.read().splitlines()

    def events(self):
        """The button events seen so far: ("press"|"release", "left"|"right"|
        "middle") for the buttons, ("wheel", notches) for the wheel (> 0
        toward the user)."""
        out = []
        for line in self._watch_lines():
            words = line.split()
            if len(words) != 2 or words[0] not in ("press", "release"):
                continue
            n = int(words[1])
            if n in (1, 2, 3):
                out.append((words[0], {1: "left", 2: "middle", 3: "right"}[n]))
            elif n in (4, 5) and words[0] == "press":
                out.append(("wheel", 1 if n == 5 else -1))
        return out

    def warp(self, x, y):
        self.probe("warp", x, y)

    def pointer(self):
        x, y = self.probe("pos").split()
        return int(x), int(y)

    def held(self):
        """The buttons the desktop holds down now, by name."""
        fields = dict(w.split("=") for w in self.probe("buttons").split())
        return [b for b in BUTTONS if fields.get(b) == "1"]

    def window(self):
        return " ".join(line.split(" ", 1)[1] for line in self.probe("windows").splitlines()
                        if line.endswith(" Tarvik"))

    def stop(self):
        for p in (self.proc, self.watch):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.xvfb.stop()


class WineDesktop:
    """tarvik.exe under wine64 in a fresh prefix on an Xvfb of its own, seen
    through tarvik-probe.exe."""

    name = "tarvik.exe (Win32) under wine64 and Xvfb"

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.wine64 = shutil.which("wine64") or "/usr/lib/wine/wine64"
        self.wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        self.prefix = os.path.join(work, "prefix")
        self.xvfb = Xvfb()
        self.display = self.xvfb.start()
        self.env = dict(os.environ, DISPLAY=self.display, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree=;mshtml=", WINEARCH="win64")
        self.serial = 0
        self.proc = None
        self.watch = None
        self.watch_path = None
        self.run(["wineboot", "-i"], timeout=300)
        # Exact pixels: no pointer acceleration on relative moves; no window
        # manager on Xvfb, so Wine draws the frames itself.
        for name in ("MouseSpeed", "MouseThreshold1", "MouseThreshold2"):
            self.run(["reg", "add", "HKCU\\Control Panel\\Mouse", "/v", name, "/t", "REG_SZ", "/d", "0", "/f"])
        self.run(["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/t", "REG_SZ", "/d", "N",
                  "/f"])

    def _out(self, name):
        # Files, not pipes: Wine's helpers inherit the output and outlive it.
        self.serial += 1
        return os.path.join(self.work, "%03d-%s.out" % (self.serial % 1000, name))

    def start(self, cmd, name, cwd=None):
        path = self._out(name)
        with open(path, "wb") as out:
            p = subprocess.Popen([self.wine64, *cmd], cwd=cwd or self.work, env=self.env, stdout=out,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        p.out_path = path
        return p

    def run(self, cmd, timeout=60, name="wine"):
        p = self.start(cmd, name)
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        with open(p.out_path, errors="replace") as f:
            text = f.read()
        os.remove(p.out_path)
        return text

    def probe(self, *args):
        text = self.run([self.args.win_probe, *map(str, args)], name="probe")
        return dict(line.rstrip("\r").split("=", 1) for line in text.splitlines() if "=" in line)

    def link(self):
        return os.path.join(self.prefix, "dosdevices", "com%d" % COM)

    def start_tarvik(self, link):
        run = os.path.join(self.work, "run")
        os.makedirs(run, exist_ok=True)
        with open(os.path.join(run, "config.ini"), "w") as f:
            f.write("[COM]\nport=%d\n" % COM)
        self.proc = self.start([self.args.exe], "tarvik", cwd=run)
        self.probe("wait-window", 60000)
        return self.proc.pid

    def start_watch(self, seconds):
        self.watch = self.start([self.args.win_probe, "watch", str(int(seconds * 1000))], "watch")
        self.watch_path = self.watch.out_path
        wait_for(lambda: "watching=1" in open(self.watch_path, errors="replace").read(), "the mouse hook", 60)

    def events(self):
        out = []
        names = {"l": "left", "r": "right", "m": "middle"}
        with open(self.watch_path, errors="replace") as f:
            for line in f:
                if not line.startswith("event="):
                    continue
                e = line[6:].strip()
                if e.endswith("buttondown") or e.endswith("buttonup"):
                    out.append(("press" if e.endswith("down") else "release", names[e[0]]))
                elif e.startswith("wheel ") and e != "wheel 0":
                    # Windows' delta is positive away from the user.
                    out.append(("wheel", -int(e.split()[1]) / 120))
        return out

    def warp(self, x, y):
        self.probe("setcursor", x, y)

    def pointer(self):
        x, y = self.probe("read").get("cursor", "-1,-1").split(",")
        return int(x), int(y)

    def held(self):
        keys = self.probe("keys")
        return [b for b in BUTTONS if keys.get(b[0] + "button") == "1"]

    def window(self):
        v = self.probe("read")
        return "at %s, %s" % (v.get("window"), v.get("window_size"))

    def stop(self):
        for p in (self.proc, self.watch):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        subprocess.run([self.wineserver, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        self.xvfb.stop()


# --- the host's resources ---------------------------------------------------------

class Resources:
    """Resident memory, open descriptors and CPU of one process."""

    def __init__(self, pid):
        self.pid = pid
        self.last = None  # (monotonic, cpu seconds)

    def line(self, label):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                rss = next((int(l.split()[1]) for l in f if l.startswith("VmRSS:")), 0)
            fds = len(os.listdir("/proc/%d/fd" % self.pid))
            with open("/proc/%d/stat" % self.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (FileNotFoundError, ProcessLookupError):
            return "  resources %-9s the process is gone" % label
        now = time.monotonic()
        since = ""
        if self.last:
            span = now - self.last[0]
            since = ", %.2f %% of a core over the last %.0f s" % (100 * (cpu - self.last[1]) / span, span)
        self.last = (now, cpu)
        return "  resources %-9s RSS %7.1f MB   descriptors %3d   CPU %7.2f s%s" % (label, rss / 1024, fds, cpu,
                                                                                  since)


# --- the hand ---------------------------------------------------------------------

class Hand:
    """Drives the PS/2 side through the simulator's FIFO and remembers what it
    did in the current stretch."""

    def __init__(self, sim, rng):
        self.sim = sim
        self.rng = rng
        self.kind = "mouse"   # the simulator starts with a standard mouse plugged in
        self.personality = "plain"
        self.reset()

    def reset(self):
        self.dx = self.dy = self.wheel = 0
        self.sent = []   # ("press"|"release", button), in order
        self.held = set()

    def step(self, *lines):
        self.sim.step(*lines)

    def move(self):
        """A move chosen so that the pointer stays in BOX."""
        big = self.rng.random() < 0.05
        span = 255 if big else 40
        x = CENTRE[0] + FACTOR * self.dx
        y = CENTRE[1] - FACTOR * self.dy
        for _ in range(20):
            dx = self.rng.randint(-span, span)
            dy = self.rng.randint(-span, span)
            if BOX[0] <= x + FACTOR * dx <= BOX[2] and BOX[1] <= y - FACTOR * dy <= BOX[3]:
                break
        else:
            # Back towards the middle.
            dx = (CENTRE[0] - x) // (2 * FACTOR)
            dy = (y - CENTRE[1]) // (2 * FACTOR)
        self.step("move dx=%d dy=%d" % (dx, dy))
        self.dx += dx
        self.dy += dy

    def turn_wheel(self):
        n = self.rng.choice((-3, -2, -1, 1, 2, 3))
        self.step("wheel %d" % n)
        self.wheel += n

    def press(self, button):
        self.step("press " + button)
        self.sent.append(("press", button))
        self.held.add(button)

    def release(self, button):
        self.step("release " + button)
        self.sent.append(("release", button))
        self.held.discard(button)

    def quick_click(self):
        """Pressed and released at once: two PS/2 packets, both between two
        polls."""
        button = self.rng.choice(BUTTONS)
        if button in self.held:
            return
        self.step("click " + button)
        self.sent += [("press", button), ("release", button)]

    def act(self):
        """One thing the hand does in a stretch, with the pause after it."""
        r = self.rng.random()
        if r < 0.60:
            self.move()
        elif r < 0.70:
            self.turn_wheel()
        elif r < 0.80:
            self.quick_click()
        elif r < 0.90:
            button = self.rng.choice(BUTTONS)
            if button in self.held:
                self.release(button)
            elif not self.held:
                self.press(button)   # a slow click, or a drag with the moves that follow
        else:
            for button in sorted(self.held):
                self.release(button)
        time.sleep(self.rng.uniform(0.02, 0.25))

    def let_go(self):
        for button in sorted(self.held):
            self.release(button)


def disturbances(rng):
    """What happens between two stretches: a name and whether it is a pull."""
    r = rng.random()
    if r < 0.40:
        return "pull", True
    if r < 0.65:
        return "personality", False
    return "kvm", False


def run(args):
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="tarvik-chain-soak-")
    desktop = sim = None
    try:
        desktop = (WineDesktop if args.wine else X11Desktop)(args, work)
        link = desktop.link()
        sim = AdapterSim(args.sim, work, link=link, args=["--firmware", args.elf])
        log = SimLog(sim.log_path)
        pid = desktop.start_tarvik(link)
        desktop.start_watch(args.seconds + 120)
        print("Chain soak: %s polling the real firmware in simavr (tarvik-adapter-sim --firmware), "
              "%d s, seed %d" % (desktop.name, args.seconds, args.seed))
        print("  tarvik's window: %s; the pointer is kept in x %d..%d, y %d..%d" % (
            desktop.window() or "?", BOX[0], BOX[2], BOX[1], BOX[3]))
        resources = Resources(pid)
        with open("/proc/%d/comm" % pid) as f:
            print("  tarvik's process: pid %d (%s)" % (pid, f.read().strip()))
        time.sleep(3)  # the firmware finds the mouse
        start = time.monotonic()
        end = start + args.seconds
        print(resources.line("start"), flush=True)
        next_resources = start + RESOURCES_EVERY
        hand = Hand(sim, rng)

        print("  %-3s %7s %-32s %6s  %-20s %-20s %-11s %s" % (
            "#", "at s", "before it", "length", "device dx,dy (px)", "pointer dx,dy (px)", "wheel d/h",
            "buttons sent/seen"))
        totals = dict(stretches=0, exact=0, wheel_exact=0, sent=0, seen=0, in_order=0, pulls=0, held_after=0)
        index = 0
        before = "start"
        while time.monotonic() < end - 2 * SETTLE:
            # An undisturbed stretch from the middle of the box.
            desktop.warp(*CENTRE)
            time.sleep(0.2)
            origin = desktop.pointer()
            log.read()
            stretch_start = time.monotonic()
            events_before = len(desktop.events())
            hand.reset()
            # Counted in the hand's doings, not in seconds, so that a seed
            # gives the same steps however the machine keeps time.
            for _ in range(rng.randint(100, 400)):
                if time.monotonic() >= end - SETTLE:
                    break
                hand.act()
            hand.let_go()
            time.sleep(DRAIN)
            stretch_stop = time.monotonic()
            where = desktop.pointer()
            log.read()
            packets = log.packets_between(stretch_start, stretch_stop)
            seen = desktop.events()[events_before:]
            pdx = sum(p[1] for p in packets)
            pdy = sum(p[2] for p in packets)
            pwheel = sum(p[3] for p in packets)
            device = (FACTOR * pdx, -FACTOR * pdy)
            travel = (where[0] - origin[0], where[1] - origin[1])
            seen_buttons = [e for e in seen if e[0] != "wheel"]
            seen_wheel = sum(e[1] for e in seen if e[0] == "wheel")
            exact = device == travel
            in_order = seen_buttons == hand.sent
            index += 1
            totals["stretches"] += 1
            totals["exact"] += exact
            totals["wheel_exact"] += pwheel == seen_wheel
            totals["sent"] += len(hand.sent)
            totals["seen"] += len(seen_buttons)
            totals["in_order"] += in_order
            note = ""
            if (pdx, pdy, pwheel) != (hand.dx, hand.dy, hand.wheel if hand.kind == "wheel" else 0):
                note += "  (hand: %d,%d wheel %d)" % (FACTOR * hand.dx, -FACTOR * hand.dy, hand.wheel)
            print("  %-3d %7.1f %-32s %5.1fs  %-20s %-20s %-11s %d/%d %s%s%s" % (
                index, stretch_start - start, before, stretch_stop - stretch_start, "%d,%d" % device,
                "%d,%d" % travel, "%g/%g" % (pwheel, seen_wheel), len(hand.sent), len(seen_buttons),
                "in order" if in_order else "NOT in order", "" if exact else "  TRAVEL DIFFERS", note), flush=True)
            if not in_order:
                print("        sent %s" % hand.sent)
                print("        seen %s" % seen_buttons)

            if time.monotonic() >= next_resources:
                print(resources.line("%.0f min" % ((time.monotonic() - start) / 60)), flush=True)
                next_resources += RESOURCES_EVERY
            if time.monotonic() >= end - 2 * SETTLE:
                break

            # A disturbance, then time for the firmware to find the mouse again.
            what, pull = disturbances(rng)
            if what == "pull":
                holding = rng.choice((None,) + BUTTONS)
                if holding:
                    hand.step("press " + holding)
                    time.sleep(0.3)
                pulled = time.monotonic()
                hand.step("unplug")
                # The buttons are read once the adapter has told the host
                # that nothing is plugged in.
                def noticed():
                    log.read()
                    return log.last_nothing > pulled
                try:
                    wait_for(noticed, "the adapter's 'n'", 10)
                    after = "the adapter said n %.2f s after the pull" % (log.last_nothing - pulled)
                except Failure:
                    after = "the adapter did not say n within 10 s"
                time.sleep(0.1)
                held = desktop.held()
                totals["pulls"] += 1
                totals["held_after"] += bool(held)
                kind = rng.choice(("mouse", "wheel"))
                time.sleep(rng.uniform(0.0, 2.0))
                hand.step("plug " + kind)
                hand.kind = kind
                before = "pulled%s, %s back" % (" (%s held)" % holding if holding else "", kind)
                print("        after the pull: %s; buttons held then %s" % (after, ", ".join(held) if held else "none"))
            elif what == "personality":
                hand.personality = rng.choice(PERSONALITIES)
                hand.step("personality " + hand.personality)
                # A new personality matters from the next detection on: now
                # and then the mouse is plugged anew with it.
                if rng.random() < 0.5:
                    hand.kind = rng.choice(("mouse", "wheel"))
                    hand.step("plug " + hand.kind)
                    before = "personality %s, %s plugged" % (hand.personality, hand.kind)
                else:
                    before = "personality %s" % hand.personality
            else:
                way = rng.choice(KVM_WAYS)
                hand.step("kvm " + way)
                before = "kvm %s (%s)" % (way, hand.personality)
            # The hand goes on moving meanwhile, as a user's would: a KVM
            # that left the mouse streaming short packets is noticed by
            # the packets that no longer fit. It rests before the stretch.
            hand.reset()
            settled = time.monotonic() + SETTLE - REST
            for _ in range(SETTLE_MOVES):
                hand.move() if rng.random() < 0.8 else hand.turn_wheel()
                time.sleep(max(0.0, min(rng.uniform(0.02, 0.25), settled - time.monotonic())))
            time.sleep(max(0.0, settled - time.monotonic()) + REST)

        stop = time.monotonic()
        print(resources.line("end"))
        log.read()
        print_totals(totals, log, stop - start)
    finally:
        if sim:
            sim.kill()
        if desktop:
            desktop.stop()
        shutil.rmtree(work, ignore_errors=True)


def print_totals(t, log, seconds):
    print("Totals over %.0f s:" % seconds)
    print("  stretches %d: pointer travel exact in %d, wheel notches as sent in %d" % (
        t["stretches"], t["exact"], t["wheel_exact"]))
    print("  button presses and releases: %d sent, %d seen, in order in %d of %d stretches" % (
        t["sent"], t["seen"], t["in_order"], t["stretches"]))
    print("  pulls %d: buttons still held after %d" % (t["pulls"], t["held_after"]))
    span = (log.last_poll - log.first_poll) if log.polls > 1 else 0
    print("  polls %d, unanswered %d (a poll followed by the next without a reply between)" % (
        log.polls, log.unanswered))
    if log.gaps:
        g = log.gaps
        late = sum(1 for v in g if v > 15)
        print("  cadence: %.2f polls/s over %.0f s; poll spacing median %.2f ms, p1 %.2f, p99 %.2f, max %.2f; "
              "%d gaps over 15 ms (a slot of the 10 ms grid missed)" % (
                  (len(g)) / span if span else 0, span, median(g), percentile(g, 0.01), percentile(g, 0.99), max(g),
                  late))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wine", action="store_true", help="tarvik.exe under wine64")
    parser.add_argument("--seconds", type=int, default=None, help="length (default 3600; 600 with --wine)")
    parser.add_argument("--seed", type=int, default=None, help="the hand's seed (default: a fresh one)")
    parser.add_argument("--sim", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--tarvik")
    parser.add_argument("--probe")
    parser.add_argument("--exe")
    parser.add_argument("--win-probe")
    args = parser.parse_args()
    if args.seconds is None:
        args.seconds = 600 if args.wine else 3600
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 2**31)
    # Ended from outside: everything started here ends with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("chain_soak: ended by SIGTERM"))
    run(args)


if __name__ == "__main__":
    main()
