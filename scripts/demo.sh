#!/usr/bin/env bash
# Builds the release program and runs it against the adapter simulator's demo
# scene (the pointer draws a slow circle; nothing is ever clicked).
#
# With a desktop (DISPLAY set) the window stays until you close it. Without
# one the program runs under its own Xvfb for a few seconds, prints the status
# line as it changes (every 20th position, all other changes), saves a
# screenshot of the window as a PNG, prints its path and ends.
#
# --firmware: the adapter's real firmware (the avr preset, built too) draws the
# circle, in simavr behind the simulator's pty, with a PS/2 mouse on its pins.
#
#   TARVIK_BUILD_DIR   build directory (default build/linux-release)
#   TARVIK_DEMO_SECONDS  how long the headless run lasts (default 6)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=$release_build
seconds=${TARVIK_DEMO_SECONDS:-6}
firmware=()
if [ -z "${TARVIK_OWN_XVFB:-}" ]; then
  if [ "${1:-}" = --firmware ]; then
    bash scripts/install-deps.sh demo firmware
  else
    bash scripts/install-deps.sh demo
  fi
  build_targets "$build" linux-release tarvik tarvik-adapter-sim x11-probe
  [ -n "${DISPLAY:-}" ] || rerun_under_xvfb "$@"
fi
if [ "${1:-}" = --firmware ]; then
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

echo "tarvik: $tarvik (config $work/config.ini)"
cd "$work"
if [ "$headless" = 0 ]; then
  TARVIK_ECHO=1 "$tarvik" | awk '!/^label: x=/ || n++ % 20 == 0 { print; fflush() }'
  exit 0
fi

TARVIK_ECHO=1 "$tarvik" > >(awk '!/^label: x=/ || n++ % 20 == 0 { print; fflush() }') &
tpid=$!
pids+=($tpid)
sleep "$seconds"
shot=$build/demo-screenshot.png
read -r width height < <("$build/tests/support/x11-probe" form1-size)
import -window root -crop "${width}x${height}+0+0" +repage "$shot"
kill -TERM "$tpid"
wait "$tpid" || true
echo "screenshot: $shot"
