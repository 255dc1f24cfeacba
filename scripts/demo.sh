#!/usr/bin/env bash
# Builds the release program and runs it against the adapter simulator's demo
# scene (the pointer draws a slow circle; nothing is ever clicked).
#
# With a desktop (DISPLAY set) the window stays until you close it. Without
# one the program runs under its own Xvfb for a few seconds, prints the status
# line as it changes (every 20th position, all other changes), saves a
# screenshot of the window as a PNG, prints its path and ends.
#
#   TARVIK_BUILD_DIR   build directory (default build/linux-release)
#   TARVIK_DEMO_SECONDS  how long the headless run lasts (default 6)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TARVIK_BUILD_DIR:-build/linux-release}
seconds=${TARVIK_DEMO_SECONDS:-6}
bash scripts/install-deps.sh
cmake --preset linux-release -B "$build" >/dev/null
cmake --build "$build" --target tarvik tarvik-adapter-sim >/dev/null

tarvik=$PWD/$build/src/app/qt/tarvik
sim=$PWD/$build/tools/tarvik-adapter-sim
work=$(mktemp -d -t tarvik-demo-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset 9>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(head -n1 "$work/display")
  echo "Xvfb on $DISPLAY"
fi

"$sim" --demo --link "$work/ttyADAPTER" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -L "$work/ttyADAPTER" ] && break; sleep 0.1; done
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
shot=$OLDPWD/$build/demo-screenshot.png
import -window root -crop 191x147+0+0 +repage "$shot"
kill -TERM "$tpid"
wait "$tpid" || true
echo "screenshot: $shot"
