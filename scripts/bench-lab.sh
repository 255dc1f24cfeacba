#!/usr/bin/env bash
# Benchmark of the Linux program through the emulated FTDI adapter (prints
# figures; asserts nothing).
#
# scripts/bench_lab.py boots the lab (tests/lab: Debian's kernel under qemu,
# software emulation), runs the release tarvik in the guest on /dev/ttyUSB0 (ftdi_sio) with the
# uinput sink, and the simulator on the host end of the FTDI chip answering
# every poll with motion. Prints the boot time, tarvik's start-up time in the
# guest, polls per second against the ideal 100/s, the poll interval and the
# FTDI latency timer while tarvik holds the port. For information only: under
# emulation every USB transfer costs far more than on real hardware, and
# qemu's FT232 does not hold replies back for its latency timer as a real one
# does.
#
#   TARVIK_BUILD_DIR      build directory (default build/linux-release)
#   TARVIK_BENCH_SECONDS  length of the measured run (default 20)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_targets "$release_build" linux-release tarvik tarvik-adapter-sim

exec python3 scripts/bench_lab.py "$release_build" "${TARVIK_BENCH_SECONDS:-20}"
