#!/usr/bin/env bash
# Cadence of the Windows program under Wine (scripts/bench_wine.py):
# tarvik.exe (windows-x64 build) polls the adapter simulator, which answers
# every poll with a motion report, for about 20 s. Prints polls per second
# against the ideal 100 (a tick every 10 ms on the clock; 1000/N with
# --poll-ms N), the poll interval and the cycle length (poll -> reply), all
# from the simulator's log.
#
#   bash scripts/bench-wine.sh [--poll-ms N]
#
#   --poll-ms N  tarvik.exe's poll interval, 1 to 10 ms (config.ini's
#                poll_ms; default: not set, 10 ms)
#
# Informational only: Wine is not Windows. tarvik.exe raises the timer
# resolution to 1 ms for its lifetime (timeBeginPeriod) and starts Timer1
# with the delay to the next slot of its grid after every tick: a one-shot
# multimedia timer (timeSetEvent), or for a delay of 1 ms or none a periodic
# 1 ms one. What this prints is Wine's own multimedia timer and message
# delivery on a shared machine.
#
#   TARVIK_WINDOWS_BUILD_DIR  windows-x64 build directory (default build/windows-x64)
#   TARVIK_BUILD_DIR          Linux build directory with the simulator (default build/linux-release)
#   TARVIK_BENCH_SECONDS      length of the run (default 20)
#   TARVIK_BENCH_KEEP         1 keeps the Wine prefix and the logs, and says where
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_options "[--poll-ms N]" "$@"
win_build=$(realpath -m "${TARVIK_WINDOWS_BUILD_DIR:-build/windows-x64}")

# Only the two programs this needs, then the run itself on an Xvfb of its own.
if [ -z "${TARVIK_OWN_XVFB:-}" ]; then
  build_targets "$win_build" windows-x64 tarvik
  build_targets "$release_build" linux-release tarvik-adapter-sim
  rerun_under_xvfb "$@"
fi

exec python3 scripts/bench_wine.py "${bench_args[@]}" "$win_build/tarvik.exe" "$release_build/tools/tarvik-adapter-sim" \
  "${TARVIK_BENCH_SECONDS:-20}"
