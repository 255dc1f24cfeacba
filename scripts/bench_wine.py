#!/usr/bin/env python3
"""Cadence of the Windows program under Wine (prints figures; asserts nothing).

    bench_wine.py [--poll-ms N] TARVIK_EXE SIM SECONDS

tarvik.exe (the windows-x64 build) polls the simulator at COM5 of a throwaway
Wine prefix, every poll answered with a motion report, for SECONDS (with
poll_ms=N in its config.ini when --poll-ms is given); then the polls per
second against those of its interval, the poll interval and the cycle length
(poll -> reply), all from the simulator's log. Runs on the display it is given
(scripts/bench-wine.sh starts an Xvfb of its own). TARVIK_BENCH_KEEP=1 keeps
the work directory (the prefix, the logs) and says where it is.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from bench_figures import median, options, percentile, read_log, write_config
from support.adapter_sim import AdapterSim

SETTLED = 20  # polls of the start-up, not measured


def main():
    parser = options(__doc__.split("\n\n")[0])
    parser.add_argument("exe")
    parser.add_argument("sim")
    parser.add_argument("seconds", type=float)
    args = parser.parse_args()
    exe, sim, seconds = args.exe, args.sim, args.seconds
    ideal = 1000 / (args.poll_ms or 10)
    wine64 = shutil.which("wine64") or "/usr/lib/wine/wine64"
    wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    work = tempfile.mkdtemp(prefix="tarvik-bench-wine-")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree=;mshtml=")
    s = tarvik = None
    try:
        print("== Wine prefix (about 10 s)", flush=True)
        with open(os.path.join(work, "wineboot.out"), "wb") as out:
            subprocess.run([wine64, "wineboot", "-i"], env=env, stdout=out, stderr=subprocess.STDOUT, check=True)
        s = AdapterSim(sim, work, link=os.path.join(env["WINEPREFIX"], "dosdevices/com5"),
                       script=["motion dx=0 dy=0 type=m hold"], control=False)
        run = os.path.join(work, "run")
        os.mkdir(run)
        write_config(os.path.join(run, "config.ini"), args.poll_ms, port=5)

        print("== tarvik.exe polling for %.0f s" % seconds, flush=True)
        # Output to a file: Wine's helpers inherit it and outlive the program.
        with open(os.path.join(work, "tarvik.out"), "wb") as out:
            tarvik = subprocess.Popen([wine64, exe], cwd=run, env=env, stdout=out, stderr=subprocess.STDOUT)
        time.sleep(seconds)
        tarvik.kill()
        tarvik.wait()
        subprocess.run([wineserver, "-k"], env=env)
        s.stop()

        polls, cycles, last_poll = [], [], None
        for at, words in read_log(s.log_path):
            if words[:1] == ["poll"]:
                polls.append(at)
                last_poll = at
            elif words[:1] == ["reply"] and words[1:2] != ["none"] and last_poll is not None:
                cycles.append((at - last_poll) * 1000)
                last_poll = None
        if len(polls) < 50:
            sys.exit("too few polls (%d): did tarvik.exe start?" % len(polls))
        polls = polls[SETTLED:]
        span = polls[-1] - polls[0]
        rate = (len(polls) - 1) / span
        gaps = [(b - a) * 1000 for a, b in zip(polls, polls[1:])]
        print("polls: %d in %.1f s" % (len(polls), span))
        print("cadence: %.1f polls/s (ideal %.0f/s, %.0f%% of ideal)" % (rate, ideal, 100 * rate / ideal))
        print("poll interval ms: median %.2f, p95 %.2f, max %.2f"
              % (median(gaps), percentile(gaps, 0.95), max(gaps)))
        print("cycle ms (poll -> reply on the line, median): %.2f" % median(cycles))
    finally:
        if tarvik is not None and tarvik.poll() is None:
            tarvik.kill()
        subprocess.run([wineserver, "-k"], env=env, stderr=subprocess.DEVNULL)
        if s is not None:
            s.kill()
        if os.environ.get("TARVIK_BENCH_KEEP"):
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
