#!/usr/bin/env bash
# Cadence of the Windows program under Wine: tarvik.exe (windows-x64 build)
# polls the adapter simulator, which answers every poll with a motion report,
# for about 20 s. Prints polls per second against the ideal 1000 / (10 + cycle
# ms) and the cycle length, both from the simulator's log.
#
# Informational only: Wine is not Windows. On Windows a 10 ms SetTimer fires
# on the system tick, 15.6 ms by default; tarvik.exe raises the timer
# resolution to 1 ms for its lifetime (timeBeginPeriod), so that there the
# pause between polls is 10 ms too. Wine has no such tick: what this prints is
# Wine's own timer and message delivery on a shared machine.
#
#   WIN_BUILD  windows-x64 build directory (default build/windows-x64)
#   SIM_BUILD  Linux build directory with the simulator (default build/linux-release)
#   SECONDS_TO_RUN  length of the run (default 20)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
win_build=$(realpath -m "${WIN_BUILD:-build/windows-x64}")
sim_build=$(realpath -m "${SIM_BUILD:-build/linux-release}")
duration=${SECONDS_TO_RUN:-20}
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# Only the two programs this needs, then the run itself on an Xvfb of its own.
if [ -z "${TARVIK_OWN_XVFB:-}" ]; then
  build_targets "$win_build" windows-x64 tarvik
  build_targets "$sim_build" linux-release tarvik-adapter-sim
  rerun_under_xvfb "$@"
fi
sim=$sim_build/tools/tarvik-adapter-sim

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-bench-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree=;mshtml='
sim_pid='' tarvik_pid=''
cleanup() {
  [ -n "$tarvik_pid" ] && kill "$tarvik_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

echo "== Wine prefix (about 10 s)"
mkdir -p "$WINEPREFIX"
"$wine64" wineboot -i >"$work/wineboot.out" 2>&1

printf 'motion dx=0 dy=0 type=m hold\n' >"$work/script"
"$sim" --link "$WINEPREFIX/dosdevices/com5" --log "$work/sim.log" --script "$work/script" >"$work/sim.out" 2>&1 &
sim_pid=$!
wait_for_link "$WINEPREFIX/dosdevices/com5" "the adapter simulator" 10 "$work/sim.out"
mkdir -p "$work/run" && printf '[COM]\nport=5\n' >"$work/run/config.ini"

echo "== tarvik.exe polling for ${duration} s"
(cd "$work/run" && exec "$wine64" "$win_build/tarvik.exe" >"$work/tarvik.out" 2>&1) &
tarvik_pid=$!
sleep "$duration"
kill "$tarvik_pid" 2>/dev/null || true
"$wineserver" -k 2>/dev/null || true
tarvik_pid=''

python3 - "$work/sim.log" <<'PY'
import statistics, sys
polls, cycles, last_poll = [], [], None
for line in open(sys.argv[1]):
    t, event = line.split(" ", 1)
    t = float(t)
    if event.startswith("poll"):
        polls.append(t)
        last_poll = t
    elif event.startswith("reply ") and last_poll is not None and not event.startswith("reply none"):
        cycles.append((t - last_poll) * 1000)
        last_poll = None
if len(polls) < 50:
    sys.exit("too few polls (%d): did tarvik.exe start?" % len(polls))
polls = polls[20:]  # start-up settled
span = polls[-1] - polls[0]
rate = (len(polls) - 1) / span
gaps = sorted((b - a) * 1000 for a, b in zip(polls, polls[1:]))
cycle = statistics.median(cycles)
ideal = 1000 / (10 + cycle)
print("polls: %d in %.1f s" % (len(polls), span))
print("cadence: %.1f polls/s (ideal 1000/(10+%.2f) = %.1f/s, %.0f%% of ideal)" % (rate, cycle, ideal, 100 * rate / ideal))
print("poll interval ms: median %.2f, p95 %.2f, max %.2f" % (statistics.median(gaps), gaps[int(0.95 * len(gaps))], gaps[-1]))
print("cycle ms (poll -> reply on the line, median): %.2f" % cycle)
PY
