#!/usr/bin/env bash
# Cadence of the Windows program under Wine: tarvik.exe (windows-x64 build)
# polls the adapter simulator, which answers every poll with a motion report,
# for about 20 s. Prints polls per second against the ideal 100 (a tick every
# 10 ms on the clock), the poll interval and the cycle length (poll -> reply),
# all from the simulator's log.
#
# Informational only: Wine is not Windows. tarvik.exe raises the timer
# resolution to 1 ms for its lifetime (timeBeginPeriod) and starts Timer1, a
# one-shot multimedia timer (timeSetEvent), with the delay to the next 10 ms
# slot after every tick. What this prints is Wine's own multimedia timer and
# message delivery on a shared machine.
#
#   WIN_BUILD  windows-x64 build directory (default build/windows-x64)
#   SIM_BUILD  Linux build directory with the simulator (default build/linux-release)
#   SECONDS_TO_RUN  length of the run (default 20)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
win_build=$(realpath -m "${WIN_BUILD:-build/windows-x64}")
sim_build=$(realpath -m "${SIM_BUILD:-build/linux-release}")

# Only the two programs this needs, then the run itself on an Xvfb of its own.
if [ -z "${TARVIK_OWN_XVFB:-}" ]; then
  build_targets "$win_build" windows-x64 tarvik
  build_targets "$sim_build" linux-release tarvik-adapter-sim
  rerun_under_xvfb "$@"
fi

exec python3 - "$win_build/tarvik.exe" "$sim_build/tools/tarvik-adapter-sim" "${SECONDS_TO_RUN:-20}" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

exe, sim, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.getcwd(), "scripts"))
sys.path.insert(0, os.path.join(os.getcwd(), "tests/support"))
from adapter_sim import AdapterSim
from bench_linux import read_log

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
    with open(os.path.join(run, "config.ini"), "w") as f:
        f.write("[COM]\nport=5\n")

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
    polls = polls[20:]  # start-up settled
    span = polls[-1] - polls[0]
    rate = (len(polls) - 1) / span
    gaps = sorted((b - a) * 1000 for a, b in zip(polls, polls[1:]))
    print("polls: %d in %.1f s" % (len(polls), span))
    print("cadence: %.1f polls/s (ideal 100/s, %.0f%% of ideal)" % (rate, rate))
    print("poll interval ms: median %.2f, p95 %.2f, max %.2f" % (statistics.median(gaps),
                                                                 gaps[int(0.95 * len(gaps))], gaps[-1]))
    print("cycle ms (poll -> reply on the line, median): %.2f" % statistics.median(cycles))
finally:
    if tarvik is not None and tarvik.poll() is None:
        tarvik.kill()
    subprocess.run([wineserver, "-k"], env=env, stderr=subprocess.DEVNULL)
    if s is not None:
        s.kill()
    if os.environ.get("KEEP_WORK"):
        print("kept", work)
    else:
        shutil.rmtree(work, ignore_errors=True)
PY
