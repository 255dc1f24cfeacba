#!/usr/bin/env bash
# Benchmark of a new user's first minutes with a blank board (prints figures,
# asserts nothing beyond each run passing): the simulated Uno and old Nano as
# bought (tarvik-adapter-sim --board, their boot code alone in the flash),
# TARVIK_BENCH_RUNS times each (default 3), each time a fresh board.
#
#   Windows under Wine: tarvik.exe --flash COM5 (the firmware built in), then
#     tarvik.exe's window on port=5 until it says "Standard PS/2 mouse found
#     ..." (tests/wine/wine_driver.py first-hour, in a throwaway prefix)
#   Linux: tarvik --flash PORT, then the release tarvik's window under the
#     same Xvfb with TARVIK_ECHO=1 until it prints that label
#
# Each run prints seconds from the flash's start to its end and to the text.
#
#   TARVIK_WINDOWS_BUILD_DIR  windows-x64 build directory (default build/windows-x64)
#   TARVIK_BUILD_DIR          Linux release build directory (default build/linux-release)
#   TARVIK_BENCH_RUNS         runs on each board (default 3)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
win_build=$(realpath -m "${TARVIK_WINDOWS_BUILD_DIR:-build/windows-x64}")
runs=${TARVIK_BENCH_RUNS:-3}

if [ -z "${TARVIK_OWN_XVFB:-}" ]; then
  build_firmware
  build_targets "$win_build" windows-x64 tarvik tarvik-probe
  build_targets "$release_build" linux-release tarvik tarvik-adapter-sim
  rerun_under_xvfb "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "A blank board to \"Standard PS/2 mouse found ...\" ($runs runs each; load: $(cut -d' ' -f1-3 /proc/loadavg)):"
wine_tool() { command -v "$1" || echo "/usr/lib/wine/$1"; }
driver=(python3 tests/wine/wine_driver.py --prefix "$work/prefix" --work "$work/wine" --windows-build "$win_build"
        --wine64="$(wine_tool wine64)" --wineserver="$(wine_tool wineserver)"
        --sim "$release_build/tools/tarvik-adapter-sim" --runs "$runs")
"${driver[@]}" setup >"$work/setup.log" 2>&1 || { cat "$work/setup.log" >&2; exit 1; }
if ! "${driver[@]}" first-hour >"$work/wine.log" 2>&1; then
  tail -n 30 "$work/wine.log" >&2
  echo "$(basename "$0"): the Wine runs failed" >&2
  exit 1
fi
grep -E '^wine ' "$work/wine.log"
"${driver[@]}" cleanup >/dev/null 2>&1 || true

python3 - "$release_build/src/app/qt/tarvik" "$release_build/tools/tarvik-adapter-sim" "$runs" "$work" <<'PY'
import os
import subprocess
import sys
import time

from support.adapter_sim import AdapterSim
from support.checks import wait_for

tarvik, sim_binary, runs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
link = os.path.join(work, "board")
for board in ("uno", "nano-old"):
    times = []
    for n in range(1, runs + 1):
        sim = AdapterSim(sim_binary, work, link=link, args=["--board", board], name="linux-%s-%d" % (board, n))
        try:
            start = time.monotonic()
            subprocess.run([tarvik, "--flash", link], check=True, stdout=subprocess.DEVNULL)
            flashed = time.monotonic() - start
            cwd = os.path.join(work, "linux-%s-%d.d" % (board, n))
            os.makedirs(cwd)
            with open(os.path.join(cwd, "config.ini"), "w") as f:
                f.write("[COM]\ndevice=%s\n" % link)
            out_path = os.path.join(cwd, "out")
            with open(out_path, "w") as out:
                window = subprocess.Popen([tarvik], cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                          env=dict(os.environ, TARVIK_ECHO="1"))
            try:
                wait_for(lambda: "label: Standard PS/2 mouse found ..." in open(out_path).read(), "the mouse found")
                found = time.monotonic() - start
            finally:
                window.terminate()
                window.wait()
        finally:
            sim.stop()
        times.append((flashed, found))
        print("linux %s run %d: flashed %.2f s, found %.2f s" % (board, n, flashed, found), flush=True)
    print("linux %s median: flashed %.2f s, found %.2f s" % (
        board, sorted(t[0] for t in times)[runs // 2], sorted(t[1] for t in times)[runs // 2]), flush=True)
PY
