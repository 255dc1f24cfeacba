#!/usr/bin/env bash
# Benchmark of tarvik --no-window's loop (prints figures): the release build's
# loop against the simulator's demo circle for TARVIK_BENCH_SECONDS (default
# 10), injecting into a sink that does nothing. Polls per second, the gaps
# between polls and the CPU used.
#
#   bash scripts/bench-headless.sh [--poll-ms N]
#
#   --poll-ms N           the loop's poll interval, 1 to 10 ms (config.ini's
#                         poll_ms; default: not set, 10 ms)
#   TARVIK_BUILD_DIR      build directory (default build/linux-release)
#   TARVIK_BENCH_SECONDS  length of the run (default 10)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_options "[--poll-ms N]" "$@"

build_targets "$release_build" linux-release headless_cadence tarvik-adapter-sim
"$release_build/tests/bench/headless_cadence" "$release_build/tools/tarvik-adapter-sim" "${TARVIK_BENCH_SECONDS:-10}" \
  ${poll_ms:+"$poll_ms"}
