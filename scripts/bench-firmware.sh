#!/usr/bin/env bash
# Benchmark of the adapter's firmware (prints figures, asserts nothing): the
# real ELF in simavr with a wheel mouse on its PS/2 pins and the host polling
# every 9-11 ms from inside the simulation, for TARVIK_BENCH_SECONDS of
# simulated time (default 60). In simulated time:
#   the poll's stop bit to the first reply byte (median, worst),
#   the end of a PS/2 packet on the wire to the start of the "a" reply that
#   carries it (median, worst; polls at random phases, so up to a poll period),
# then the share of time the AVR sleeps and the flash and RAM the firmware
# uses. simavr hands a received byte to the firmware 6 us after its stop bit
# ends (silicon: in the middle of the stop bit), so the first figure is about
# 10 us longer than on a real board.
#
#   TARVIK_BUILD_DIR    build directory for the bench program (default build/linux-release)
#   TARVIK_ADAPTER_ELF  the firmware (default: build/avr, built here first)
#   TARVIK_BENCH_SECONDS simulated time (default 60)
#   TARVIK_BENCH_SEED   the seed of the polls' random phases (default 1)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_firmware
build_targets "$release_build" linux-release tarvik-board-bench

"$release_build/tests/bench/tarvik-board-bench" "$adapter_elf" "${TARVIK_BENCH_SECONDS:-60}" "${TARVIK_BENCH_SEED:-1}"
echo "Flash and RAM ($adapter_elf):"
avr-size --format=avr --mcu=atmega328p "$adapter_elf" | sed -n 's/^\(Program\|Data\):/  &/p'
