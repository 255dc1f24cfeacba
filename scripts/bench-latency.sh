#!/usr/bin/env bash
# Benchmark (prints figures; asserts nothing): the time from a mouse movement
# to the pointer moving on the screen, through the whole chain: the real
# firmware in simavr at wall-clock speed behind the simulator's pty, tarvik
# polling it, XTest, an Xvfb of its own. Median, p99 and max over 1,000
# movements at random moments (tarvik started anew 20 times, each at its own
# phase against the mouse's samples), and the same split into its parts
# (waiting for the poll, the reply on the wire, the host's tick), then the polls
# per second and the line speed the polls ran at. See scripts/bench_latency.py.
#
#   bash scripts/bench-latency.sh [--poll-ms N] [--baud N]
#
#   --poll-ms N          tarvik's poll interval, 1 to 10 ms (config.ini's
#                        poll_ms; default: not set, 10 ms)
#   --baud N             the speed the line is opened at (config.ini's
#                        baud_rate; default: not set, 115200). The fast line
#                        is tarvik's and the firmware's own business, when
#                        both offer it.
#
#   TARVIK_BUILD_DIR     release build directory (default build/linux-release)
#   TARVIK_ADAPTER_ELF   the firmware (default: the avr preset's, built here first)
#   TARVIK_BENCH_MOVES   movements (default 1000)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_options "[--poll-ms N] [--baud N]" "$@"

build_firmware
build_targets "$release_build" linux-release tarvik tarvik-adapter-sim x11-probe
python3 scripts/bench_latency.py "${bench_args[@]}" "$release_build" "$adapter_elf" "${TARVIK_BENCH_MOVES:-1000}"
