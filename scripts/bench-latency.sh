#!/usr/bin/env bash
# Benchmark (prints figures; asserts nothing): the time from a mouse movement
# to the pointer moving on the screen, through the whole chain: the real
# firmware in simavr at wall-clock speed behind the simulator's pty, tarvik
# polling it, XTest, an Xvfb of its own. Median, p99 and max over 1,000
# movements at random moments (tarvik started anew 20 times, each at its own
# phase against the mouse's samples), and the same split into its parts (waiting for
# the poll, the reply on the wire, the host's tick). See scripts/bench_latency.py.
#
#   TARVIK_BUILD_DIR     release build directory (default build/linux-release)
#   TARVIK_ADAPTER_ELF   the firmware (default: the avr preset's, built here first)
#   TARVIK_BENCH_MOVES   movements (default 1000)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_firmware
build_targets "$release_build" linux-release tarvik tarvik-adapter-sim x11-probe
python3 scripts/bench_latency.py "$release_build" "$adapter_elf" "${TARVIK_BENCH_MOVES:-1000}"
