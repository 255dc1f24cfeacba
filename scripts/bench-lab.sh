#!/usr/bin/env bash
# Benchmark of the Linux program through the emulated FTDI adapter (prints
# figures; asserts nothing).
#
# scripts/bench_lab.py boots the lab (tests/lab: Debian's kernel under qemu,
# software emulation), runs the release tarvik in the guest on /dev/ttyUSB0 (ftdi_sio) with the
# uinput sink, and the simulator on the host end of the FTDI chip answering
# every poll with motion. Prints the boot time, tarvik's start-up time in the
# guest, polls per second against the ideal 100/s (1000/N with --poll-ms N),
# the poll interval, the FTDI latency timer and the line speed ftdi_sio set
# while tarvik holds the port. For information only: under
# emulation every USB transfer costs far more than on real hardware, and
# qemu's FT232 does not hold replies back for its latency timer as a real one
# does.
#
#   bash scripts/bench-lab.sh [--poll-ms N] [--firmware]
#
#   --poll-ms N           tarvik's poll interval, 1 to 10 ms (config.ini's
#                         poll_ms; default: not set, 10 ms)
#   --firmware            the adapter's firmware behind the chip instead of
#                         the scripted answerer (a mouse at rest): the real
#                         handshake, and the fast line when tarvik asks for it
#   TARVIK_ADAPTER_ELF    with --firmware: the firmware (default: the avr
#                         preset's, built here first)
#   TARVIK_BUILD_DIR      build directory (default build/linux-release)
#   TARVIK_BENCH_SECONDS  length of the measured run (default 20)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_options "[--poll-ms N] [--firmware]" "$@"

build_targets "$release_build" linux-release tarvik tarvik-adapter-sim
elf=()
if [ -n "$firmware" ]; then
  build_firmware
  elf=(--firmware "$adapter_elf")
fi

exec python3 scripts/bench_lab.py "${bench_args[@]}" "${elf[@]}" "$release_build" "${TARVIK_BENCH_SECONDS:-20}"
