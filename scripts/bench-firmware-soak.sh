#!/usr/bin/env bash
# The firmware's long run (prints figures, asserts nothing): the real ELF in
# simavr for TARVIK_SOAK_SECONDS of simulated time (default 3600) with a
# random hand, the mouse's personality and a disturbance changing every 2-5
# minutes (a plug, a pull, a KVM switch's returns, a silent replacement, a
# pinched line, clock glitches, a main loop that hangs). One line per
# episode: how long the adapter took to find the mouse again and whether the
# undisturbed stretch after it reached the host exactly; then polls
# unanswered, the worst reply latency, the longest time to find the device
# again and the clicks lost. Simulated time runs about 40 times faster than
# the wall clock here.
#
#   TARVIK_BUILD_DIR    build directory for the bench program (default build/linux-release)
#   TARVIK_ADAPTER_ELF  the firmware (default: build/avr, built here first)
#   TARVIK_SOAK_SECONDS simulated time (default 3600)
#   TARVIK_SOAK_SEED    the random hand's seed (default 1)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_firmware
build_targets "$release_build" linux-release tarvik-board-bench

"$release_build/tests/bench/tarvik-board-bench" --soak "$adapter_elf" "${TARVIK_SOAK_SECONDS:-3600}" "${TARVIK_SOAK_SEED:-1}"
