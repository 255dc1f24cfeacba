#!/usr/bin/env bash
# Benchmark of the first seconds on a bought board (prints figures, asserts
# only that each run passes): the firmware e2e tests board_uno and
# board_nano_old (tests/firmware/e2e), TARVIK_BENCH_RUNS times each (default
# 5). Each run flashes a board as bought with avrdude, then opens it with the
# release tarvik under Xvfb twice; for every open the time from the open
# (the board's reset) to each status text. Printed per board and text:
# median and worst over all opens.
#
# The simulated board runs at wall-clock speed; what differs from a real
# board is in docs/adapter.md ("What you will see").
#
#   TARVIK_BUILD_DIR    build directory (default build/linux-release)
#   TARVIK_BENCH_RUNS   runs of each board's test (default 5)
#   TARVIK_ADAPTER_ELF  the firmware (default: build/avr, built here first;
#                       its .hex beside it is what avrdude flashes)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_firmware
build_targets "$release_build" linux-release tarvik tarvik-adapter-sim x11-probe

runs=${TARVIK_BENCH_RUNS:-5}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for test in board_uno board_nano_old; do
  for _ in $(seq "$runs"); do
    if ! python3 tests/firmware/e2e/e2e_firmware_linux.py --tarvik "$release_build/src/app/qt/tarvik" \
        --sim "$release_build/tools/tarvik-adapter-sim" --probe "$release_build/tests/support/x11-probe" \
        --elf "$adapter_elf" "$test" >>"$out" 2>&1; then
      tail -n 20 "$out" >&2
      echo "$(basename "$0"): $test failed" >&2
      exit 1
    fi
  done
done

echo "From the open of a freshly reset board to each status text ($runs runs, 2 opens each; load: $(cut -d' ' -f1-3 /proc/loadavg)):"
python3 - "$out" <<'EOF'
import re
import statistics
import sys

seen = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\S+) open \d+: (.*)$", line.strip())
    if not m:
        continue
    for text, seconds in re.findall(r"'([^']*)' ([0-9.]+) s", m.group(2)):
        seen.setdefault(m.group(1), {}).setdefault(text, []).append(float(seconds))
for board, texts in seen.items():
    print("  %s:" % board)
    for text, times in texts.items():
        print("    %-32s median %.3f s  worst %.3f s  (%d opens)"
              % ('"%s"' % text, statistics.median(times), max(times), len(times)))
EOF
