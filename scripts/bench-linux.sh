#!/usr/bin/env bash
# Benchmark of the Linux program (prints figures; asserts nothing).
#
#   bash scripts/bench-linux.sh [--poll-ms N]
#
# Builds the release program, then under its own Xvfb (scripts/bench_linux.py):
#  1. runs tarvik for ~20 s at its 10 ms (config.ini without poll_ms) against
#     the simulator answering every poll with motion, and prints polls per
#     second against the ideal 100 (a 10 ms timer on the clock), the median
#     poll spacing, the adapter's reply time, the time from the reply leaving
#     the simulator to the pointer motion reaching an X client (median, p99),
#     CPU % of one core and per poll, context switches per tick and peak RSS;
#  2. with --poll-ms N (1 to 9): the same at poll_ms=N, against 1000/N polls
#     a second, then its CPU per poll, share of a core and peak RSS beside
#     those of run 1;
#  3. runs it ~5 s against a silent line and prints the poll spacing;
#  4. runs tarvik-profiled (the same window with the tick profiler of
#     tests/bench/TickProfile.h) ~10 s with motion, and prints where a tick's
#     CPU and time go: poll, inject, position, show, repaint, the event loop,
#     Qt's other threads, and the timer's lateness;
#  5. then scripts/bench-lab.sh (with the same --poll-ms): polls per second on
#     a real kernel, through the emulated FTDI USB-serial adapter (skipped
#     with TARVIK_BENCH_LAB=0).
# Runs 3 and 4 poll every N ms when --poll-ms is given.
#
#   TARVIK_BUILD_DIR              build directory (default build/linux-release)
#   TARVIK_BENCH_SECONDS          length of the motion run (default 20)
#   TARVIK_BENCH_PROFILE_SECONDS  length of tarvik-profiled's run (default 10; 0 skips it)
#   TARVIK_BENCH_LAB              0 skips scripts/bench-lab.sh (default 1)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_options "[--poll-ms N]" "$@"

build_targets "$release_build" linux-release tarvik tarvik-profiled tarvik-adapter-sim x11-probe
python3 scripts/bench_linux.py "${bench_args[@]}" "$release_build" "${TARVIK_BENCH_SECONDS:-20}" "${TARVIK_BENCH_PROFILE_SECONDS:-10}"

if [ "${TARVIK_BENCH_LAB:-1}" != 0 ]; then
  bash scripts/bench-lab.sh "${bench_args[@]}"
fi
