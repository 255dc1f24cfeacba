# Sourced by the scripts: moves to the checkout's root and gives them the
# release build directory, building a few targets, a wait that ends with a
# message, and an Xvfb of their own.
#
#   TARVIK_BUILD_DIR   release build directory, absolute or relative to the
#                      checkout (default build/linux-release)

tarvik_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$tarvik_root"

# The build directories are absolute from here on, whatever the scripts cd to.
release_build=$(realpath -m "${TARVIK_BUILD_DIR:-build/linux-release}")

# build_targets DIR PRESET TARGET...: configures DIR with PRESET the first time
# and builds TARGETs there. On failure the end of the log is shown and the
# script stops.
build_targets() {
  local dir=$1 preset=$2
  shift 2
  mkdir -p "$dir"
  local log="$dir/script-build.log"
  if ! { { [ -f "$dir/build.ninja" ] || cmake --preset "$preset" -B "$dir"; } &&
         cmake --build "$dir" --target "$@"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$(basename "$0"): building $* in $dir failed; the whole log is $log" >&2
    exit 1
  fi
}

# build_firmware: sets adapter_elf to the adapter's firmware: TARVIK_ADAPTER_ELF
# when set, else the avr preset's build, built here first.
build_firmware() {
  adapter_elf=${TARVIK_ADAPTER_ELF:-}
  if [ -n "$adapter_elf" ]; then
    return
  fi
  mkdir -p build/avr
  local log=build/avr/script-build.log
  if ! { cmake --preset avr && cmake --build --preset avr; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$(basename "$0"): building the firmware (avr preset) failed; the whole log is $log" >&2
    exit 1
  fi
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
