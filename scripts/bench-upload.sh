#!/usr/bin/env bash
# Benchmark of writing the firmware through a bought board's boot code (prints
# figures, asserts nothing): Tarvik's own uploader (tarvik-upload-tool) and
# avrdude (-c arduino, which verifies what it wrote), each writing and
# verifying the shipped firmware on a blank simulated board
# (tarvik-adapter-sim --board uno|nano-old, a fresh one for every run),
# TARVIK_BENCH_RUNS times each (default 3). The uploader's seconds run from
# the open of the port to its last answer and include finding the boot code
# (an old Nano is tried at 115200 bit/s first, to no answer); avrdude's are
# the whole process, told the board's speed.
#
#   TARVIK_BENCH_UPLOAD_BUILD  release build with the tool and the simulator
#                              (default build/bench-upload: linux-release
#                              with TARVIK_TESTS on, built here first)
#   TARVIK_BENCH_RUNS          runs of each program on each board (default 3)
#   TARVIK_ADAPTER_ELF         the firmware (default: build/avr, built here
#                              first); the .hex beside it is what is written
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_firmware
hex="${adapter_elf%.elf}.hex"
build=$(realpath -m "${TARVIK_BENCH_UPLOAD_BUILD:-build/bench-upload}")
mkdir -p "$build"
log="$build/script-build.log"
if ! { { [ -f "$build/build.ninja" ] || cmake --preset linux-release -B "$build" -D TARVIK_TESTS=ON; } &&
       cmake --build "$build" --target tarvik-upload-tool tarvik-adapter-sim; } >"$log" 2>&1; then
  build_failed "$log" "tarvik-upload-tool and tarvik-adapter-sim in $build"
fi
if ! command -v avrdude >/dev/null; then
  echo "$(basename "$0"): avrdude is not installed (scripts/install-deps.sh)" >&2
  exit 1
fi
tool="$build/tests/board/upload/tarvik-upload-tool"
sim="$build/tools/tarvik-adapter-sim"

runs=${TARVIK_BENCH_RUNS:-3}
work=$(mktemp -d)
sim_pid=''
stop_board() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=''
  fi
}
trap 'stop_board; rm -rf "$work"' EXIT

# plug BOARD: a blank board as bought at $work/board.
plug() {
  stop_board
  "$sim" --board "$1" --link "$work/board" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  wait_for_link "$work/board" "tarvik-adapter-sim --board $1" 10 "$work/sim.out"
}

echo "Writing and verifying $(basename "$hex") (a hex file of $(stat -c %s "$hex") bytes) on a blank simulated board," \
  "$runs runs each (load: $(cut -d' ' -f1-3 /proc/loadavg)):"
for board in uno nano-old; do
  speed=115200
  [ "$board" = nano-old ] && speed=57600
  ours=() theirs=()
  for run in $(seq "$runs"); do
    plug "$board"
    if ! out=$("$tool" "$work/board" "$hex"); then
      echo "$(basename "$0"): tarvik-upload-tool on $board failed: $out" >&2
      exit 1
    fi
    seconds=$(sed -n 's/^seconds //p' <<<"$out")
    ours+=("$(sed 's/.*total=//' <<<"$seconds")")
    echo "  $board run $run, ours:    $seconds"

    plug "$board"
    start=$(date +%s.%N)
    if ! avrdude -q -q -p atmega328p -c arduino -P "$work/board" -b "$speed" -U "flash:w:$hex:i" \
        >"$work/avrdude.log" 2>&1; then
      sed 's/^/  /' "$work/avrdude.log" >&2
      echo "$(basename "$0"): avrdude on $board failed" >&2
      exit 1
    fi
    theirs+=("$(echo "$(date +%s.%N) - $start" | bc)")
    printf '  %s run %d, avrdude: total=%.3f\n' "$board" "$run" "${theirs[-1]}"
  done
  printf '  %s at %d bit/s: ours %ss, avrdude %ss\n' "$board" "$speed" \
    "$(printf '%.2f ' "${ours[@]}")" "$(printf '%.2f ' "${theirs[@]}")"
done
stop_board
