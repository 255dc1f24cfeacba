#!/usr/bin/env bash
# Builds the release program and the adapter's firmware and runs the program
# against the firmware in the adapter simulator, on the demo scene: the
# firmware runs in simavr behind the simulator's pty, with a PS/2 mouse on its
# pins that draws a slow circle (nothing is ever clicked). The program meets
# the adapter as a user of the shipped firmware does: the hello, the
# firmware's version and what it offers, the mouse found, then the circle.
#
# With a desktop (DISPLAY set) the window stays until you close it. Without
# one the program runs under its own Xvfb for a few seconds, prints the status
# line as it changes (every 20th position, all other changes), saves a
# screenshot of the window as a PNG, prints its path and ends.
#
#   bash scripts/demo.sh [--scripted]
#
#   --scripted   the simulator's scripted answerer draws the circle instead
#                (it answers polls only, as firmware 0.1 did); the firmware is
#                not built. (--firmware, the default, is taken too.)
#
#   TARVIK_BUILD_DIR     build directory (default build/linux-release)
#   TARVIK_ADAPTER_ELF   the firmware to run (default: the avr preset's, built first)
#   TARVIK_DEMO_SECONDS  how long the headless run lasts (default 6)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=$release_build
seconds=${TARVIK_DEMO_SECONDS:-6}
scripted=0
case "${1:-}" in
  "" | --firmware) ;;
  --scripted) scripted=1 ;;
  *) echo "usage: $(basename "$0") [--scripted]" >&2; exit 2 ;;
esac
if [ -z "${TARVIK_OWN_XVFB:-}" ]; then
  bash scripts/install-deps.sh demo
  build_targets "$build" linux-release tarvik tarvik-adapter-sim x11-probe
  [ -n "${DISPLAY:-}" ] || rerun_under_xvfb "$@"
fi
firmware=()
if [ "$scripted" = 0 ]; then
  build_firmware
  firmware=(--firmware "$adapter_elf")
fi

tarvik=$build/src/app/qt/tarvik
sim=$build/tools/tarvik-adapter-sim
work=$(mktemp -d -t tarvik-demo-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

headless=0
if [ -n "${TARVIK_OWN_XVFB:-}" ]; then
  headless=1
  echo "Xvfb on $DISPLAY"
fi

"$sim" --demo "${firmware[@]}" --link "$work/ttyADAPTER" >"$work/sim.out" 2>&1 &
pids+=($!)
wait_for_link "$work/ttyADAPTER" "the adapter simulator" 10 "$work/sim.out"
printf '[COM]\ndevice=%s\nbaud_rate=115200\n' "$work/ttyADAPTER" >"$work/config.ini"

# Every change but the positions, and every 20th position, as it comes (mawk
# would read a block at a time and print in bursts).
shown() {
  local n=0 line
  while IFS= read -r line; do
    if [[ $line != "label: x="* ]] || ((n++ % 20 == 0)); then
      printf '%s\n' "$line"
    fi
  done
}

echo "tarvik: $tarvik (config $work/config.ini)"
cd "$work"
if [ "$headless" = 0 ]; then
  TARVIK_ECHO=1 "$tarvik" | shown
  exit 0
fi

TARVIK_ECHO=1 "$tarvik" > >(shown) &
tpid=$!
pids+=($tpid)
sleep "$seconds"
shot=$build/demo-screenshot.png
read -r width height < <("$build/tests/support/x11-probe" form1-size)
import -window root -crop "${width}x${height}+0+0" +repage "$shot"
kill -TERM "$tpid"
wait "$tpid" || true
echo "screenshot: $shot"
