#!/usr/bin/env python3
"""How long a mouse movement takes to reach the screen (prints figures; asserts nothing).

    bench_latency.py [--poll-ms N] [--baud N] BUILD_DIR ELF [MOVES]

BUILD_DIR holds a release build of tarvik, tarvik-adapter-sim and x11-probe;
ELF is the adapter's firmware. Under its own Xvfb, tarvik (XTest sink) polls
the real firmware running in simavr at wall-clock speed behind the simulator's
pty; the PS/2 mouse moves MOVES times (default 1000), each at a random moment
15-45 ms after the last, while tarvik is started anew 20 times (the phase
between its polls and the mouse's 5 ms samples is its own each time, as a
real mouse's clock drifts against the host's). --poll-ms and --baud go into
tarvik's config.ini as poll_ms and baud_rate (without them: 10 ms, 115200);
whether the line then switches to the fast speed is for tarvik and the
firmware to settle, and the figures end with the speed the line ran at, as
the simulator saw tarvik set it for each poll; movements count from each
start's first poll at the speed it settled on, and the time to get there is
given apart. For each movement: from the end of its PS/2 packet on the wire
(simulated time, which the simulator holds to the wall clock) to the first
pointer motion an X client sees after it, split into

  wait for the poll   packet end -> the host's poll whose reply carries it
  reply on the wire   that poll -> its 9-byte reply written out
  host's tick         reply -> the pointer motion on the X server

The simulator catches the board up to the wall clock at least every
millisecond, so a packet's end is logged up to about that much late; the
offset used is the smallest seen between a packet's end and its line in the
simulator's log.
"""
import os
import random
import subprocess
import sys
import tempfile
import time

from bench_figures import line_speeds, median, options, percentile, read_log, write_config
from bench_linux import Bench


SESSIONS = 20  # runs of tarvik, each at its own phase against the mouse's samples


def figures(name, values):
    if not values:
        print("  %-22s no samples" % name)
        return
    print("  %-22s median %6.2f ms   p99 %6.2f ms   max %6.2f ms   (%d)"
          % (name, median(values), percentile(values, 0.99), max(values), len(values)))


def main():
    parser = options(__doc__.split("\n\n")[0], baud=True)
    parser.add_argument("build")
    parser.add_argument("elf")
    parser.add_argument("moves", nargs="?", type=int, default=1000)
    args = parser.parse_args()
    build, elf, moves = args.build, os.path.abspath(args.elf), args.moves
    rng = random.Random(1)

    bench = Bench(build)
    try:
        bench.start_xvfb()
        run_dir = tempfile.mkdtemp(dir=bench.work)
        sessions = []  # (started, stopped) of each run of tarvik
        link = os.path.join(run_dir, "tty")
        log = os.path.join(run_dir, "sim.log")
        lines = ["wait 2500"]  # the firmware finds the mouse; tarvik starts
        for i in range(moves):
            lines += ["move dx=%d" % (3 if i % 2 == 0 else -3), "wait %d" % rng.randint(15, 45)]
        write_config(os.path.join(run_dir, "config.ini"), args.poll_ms, args.baud, device=link)
        duration = 2.5 + moves * 0.030 + 2
        sim = bench.start_sim(run_dir, link, lines, args=["--firmware", elf])
        subprocess.run([bench.probe, "warp", "600", "400"], check=True)
        watch = bench.start([bench.probe, "watch-motion", str(duration + 2)], stdout=subprocess.PIPE, text=True)
        time.sleep(0.3)
        # tarvik polls on its grid and the simulated mouse samples on its
        # own 5 ms one, both exact: within one run of tarvik the phase between
        # them, and so the wait for the poll, hardly changes. A real mouse's
        # clock drifts against the host's; here tarvik is started anew for
        # each of SESSIONS stretches of the run, each at a phase of its own.
        end = time.monotonic() + duration
        for i in range(SESSIONS):
            started = time.monotonic()
            tarvik = bench.start([bench.tarvik], cwd=run_dir, env=dict(os.environ, TARVIK_SINK="xtest"),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(max(0.0, (end - time.monotonic()) / (SESSIONS - i)))
            sessions.append((started, time.monotonic()))
            tarvik.terminate()
            tarvik.wait()
        sim.stop()
        watch.terminate()
        motions = [float(l.split()[0]) for l in watch.stdout.read().splitlines() if l.strip()]
    finally:
        events = read_log(log) if os.path.exists(log) else []
        bench.close()

    packets = []  # (simulated end, time of its log line)
    polls, replies = [], []  # times; replies as (time, is motion)
    for at, words in events:
        if words[0] == "packet":
            packets.append((float(words[1].split("=")[1]), at))
        elif words[0] == "poll":
            polls.append(at)
        elif words[0] == "reply" and words[1] != "none":
            # A report with motion in it: after a movement the firmware goes
            # on answering "a" without motion for a while.
            moved = words[1] == "61" and len(words) >= 10 and any(int(b, 16) for b in words[3:9])
            replies.append((at, moved))
    if not packets:
        sys.exit("bench_latency: the simulator logged no packets")
    offset = min(logged - end for end, logged in packets)

    # Only movements while a tarvik polls at the speed it settled on: from
    # its first poll after its set-up (the open's speed, then the switch to
    # the fast line when the two ends agree on it: its first two speed
    # changes) to its end. A user's tarvik switches once a run, this one at
    # each of its SESSIONS starts: the switch's time is given apart. A fall
    # back later on stays inside the window.
    changes = [at for at, words in events if words[0] == "speed"]
    windows, settling = [], []
    for started, stopped in sessions:
        first = next((p for p in polls if started <= p <= stopped), None)
        setup = [c for c in changes if started <= c < stopped][:2]
        settled = next((p for p in polls if (setup or [started])[-1] <= p <= stopped), None)
        if first is not None and settled is not None:
            windows.append((settled, stopped - 0.1))
            settling.append((settled - first) * 1000)

    total, wait, wire, tick = [], [], [], []
    pi = ri = mi = 0
    for end, _ in packets[1:]:  # the first is the mouse's detection
        at = offset + end
        if not any(a <= at <= b for a, b in windows):
            continue
        # The first reply after the packet that carries motion, and the poll
        # it answered.
        while ri < len(replies) and (replies[ri][0] < at or not replies[ri][1]):
            ri += 1
        while mi < len(motions) and motions[mi] < at:
            mi += 1
        if ri >= len(replies) or mi >= len(motions):
            break
        reply, motion = replies[ri][0], motions[mi]
        while pi + 1 < len(polls) and polls[pi + 1] < reply:
            pi += 1
        if pi >= len(polls) or polls[pi] > reply:
            continue
        poll = polls[pi]
        if poll < at or motion < reply or motion - at > 0.100:
            continue  # not this packet's motion (tarvik not started yet, or a lost poll)
        total.append((motion - at) * 1000)
        wait.append((poll - at) * 1000)
        wire.append((reply - poll) * 1000)
        tick.append((motion - reply) * 1000)

    print("mouse movement -> pointer moved on the X server, %d movements "
          "(real firmware in simavr, tarvik with XTest under Xvfb), poll_ms %s, baud_rate %s:"
          % (len(total), args.poll_ms or "not set (10)", args.baud or "not set (115200)"))
    figures("total", total)
    figures("wait for the poll", wait)
    figures("reply on the wire", wire)
    figures("host's tick", tick)
    # Polls per second while a tarvik polls, not across its restarts.
    counted = sum(sum(1 for p in polls if a <= p <= b) - 1 for a, b in windows)
    span = sum(b - a for a, b in windows)
    polls_per_s = counted / span if span > 0 else 0
    print("  polls/s %.1f (period %.2f ms)" % (polls_per_s, 1000 / polls_per_s if polls_per_s else 0))
    print("  line speed %s" % line_speeds(events, windows))
    if settling:
        print("  first poll -> first poll at that speed: median %.0f ms, max %.0f ms (%d starts)"
              % (median(settling), max(settling), len(settling)))


if __name__ == "__main__":
    main()
