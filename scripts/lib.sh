# Sourced by the scripts: moves to the checkout's root and gives them the
# release build directory, building a preset or a few targets, a wait that
# ends with a message, and an Xvfb of their own. Python started from here
# imports the test drivers' packages (tests/support, tests/lab) and writes no
# bytecode into the source tree.
#
#   TARVIK_BUILD_DIR   release build directory, absolute or relative to the
#                      checkout (default build/linux-release)
#   TARVIK_ADAPTER_ELF the firmware build_firmware gives (default: the avr
#                      preset's, built first)

tarvik_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$tarvik_root"
export PYTHONPATH="$tarvik_root/tests" PYTHONDONTWRITEBYTECODE=1

# The build directories are absolute from here on, whatever the scripts cd to.
release_build=$(realpath -m "${TARVIK_BUILD_DIR:-build/linux-release}")

# build_failed LOG WHAT: shows the errors in LOG (or its end, if it names
# none) and stops the script saying that building WHAT failed.
build_failed() {
  local log=$1 what=$2
  if grep -q -E 'error|Error' "$log"; then
    grep -E -B2 -A8 'error|Error' "$log" | tail -n 80 >&2
  else
    tail -n 40 "$log" >&2
  fi
  echo "$(basename "$0"): building $what failed; the whole log is $log" >&2
  exit 1
}

# build_preset PRESET [ARG...]: configures and builds PRESET in build/PRESET,
# ARGs going to cmake --build (-j N, --target T), its log in
# build/PRESET/script-build.log. On failure the script stops (build_failed).
build_preset() {
  local preset=$1
  shift
  mkdir -p "build/$preset"
  local log="build/$preset/script-build.log"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" "$@"; } >"$log" 2>&1; then
    build_failed "$log" "the $preset preset${*:+ ($*)}"
  fi
}

# build_targets DIR PRESET TARGET...: configures DIR with PRESET the first time
# and builds TARGETs there. On failure the script stops (build_failed).
build_targets() {
  local dir=$1 preset=$2
  shift 2
  mkdir -p "$dir"
  local log="$dir/script-build.log"
  if ! { { [ -f "$dir/build.ninja" ] || cmake --preset "$preset" -B "$dir"; } &&
         cmake --build "$dir" --target "$@"; } >"$log" 2>&1; then
    build_failed "$log" "$* in $dir"
  fi
}

# build_firmware: sets adapter_elf to the adapter's firmware: TARVIK_ADAPTER_ELF
# when set, else the avr preset's build, built here first.
build_firmware() {
  adapter_elf=${TARVIK_ADAPTER_ELF:-}
  if [ -n "$adapter_elf" ]; then
    return
  fi
  build_preset avr
  adapter_elf="$tarvik_root/build/avr/firmware/tarvik-adapter.elf"
}

# wait_for_link PATH WHAT [SECONDS [LOG]]: waits until the symlink PATH is
# there; otherwise stops the script saying so, with LOG (what WHAT printed).
wait_for_link() {
  local path=$1 what=$2 seconds=${3:-10} log=${4:-}
  local tries=$((seconds * 10))
  until [ -L "$path" ]; do
    if [ "$tries" -le 0 ]; then
      echo "$(basename "$0"): $what did not make $path within $seconds s" >&2
      if [ -n "$log" ] && [ -s "$log" ]; then sed 's/^/  /' "$log" >&2; fi
      exit 1
    fi
    tries=$((tries - 1))
    sleep 0.1
  done
}

# rerun_under_xvfb ARG...: runs this script again with ARGs under an Xvfb of
# its own (tests/support/xvfb.py finds a free display, waits for it and ends it
# with the script). The second run sees TARVIK_OWN_XVFB=1.
rerun_under_xvfb() {
  TARVIK_OWN_XVFB=1 exec python3 "$tarvik_root/tests/support/xvfb.py" -- \
    bash "$tarvik_root/scripts/$(basename "$0")" "$@"
}

# bench_options USAGE ARG...: the benchmarks' options, into poll_ms, baud and
# firmware (empty when not given: config.ini then says nothing and tarvik
# keeps its 10 ms and 115200 bit/s). --poll-ms N: tarvik's poll interval, 1 to
# 10 ms; --baud N, only where USAGE names it: the speed the line is opened at
# (the fast line is the programs' own business: the figures say where it
# ended); --firmware, only where USAGE names it: firmware=1. bench_args holds
# --poll-ms and --baud again, for the python modules. Anything else stops the
# script with USAGE.
bench_options() {
  local usage=$1
  shift
  poll_ms='' baud='' firmware=''
  while [ $# -gt 0 ]; do
    case "$1:$usage" in
      --firmware:*--firmware*) firmware=1 && shift && continue ;;
      --poll-ms:*) poll_ms=${2:-} ;;
      --baud:*--baud*) baud=${2:-} ;;
      *) set -- '' ;;  # no option of this script
    esac
    if [ -z "${2:-}" ]; then
      echo "usage: $(basename "$0") $usage" >&2
      exit 2
    fi
    shift 2
  done
  if [ -n "$poll_ms" ] && ! [[ $poll_ms =~ ^([1-9]|10)$ ]]; then
    echo "$(basename "$0"): --poll-ms takes 1 to 10, not $poll_ms" >&2
    exit 2
  fi
  if [ -n "$baud" ] && ! [[ $baud =~ ^[1-9][0-9]*$ ]]; then
    echo "$(basename "$0"): --baud takes a speed in bit/s, not $baud" >&2
    exit 2
  fi
  bench_args=(${poll_ms:+--poll-ms "$poll_ms"} ${baud:+--baud "$baud"})
}
