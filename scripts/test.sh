#!/usr/bin/env bash
# Installs what is missing, builds the adapter's firmware (avr: its tests run
# it in simavr), the Windows programs (64-bit for the tests, 32-bit for
# release, and 32-bit once more with its tests) and the Linux program, each
# build failing on any compiler warning (the presets'
# CMAKE_COMPILE_WARNING_AS_ERROR), and runs every test: the core
# under ASan/UBSan, the fuzzers, the Linux program under Xvfb and on a real
# kernel under qemu (ctest label vm: uinput and an emulated FTDI adapter; the
# 32-bit Windows build under 32-bit Wine there), and the Windows program and
# core tests under wine64. Then builds the packages (the .debs from
# linux-release, the zip from windows-x86) and checks them, installing and
# removing the .debs (scripts/check-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
for preset in avr windows-x64 windows-x86 windows-x86-tests linux linux-release; do
  echo "== build $preset"
  mkdir -p build
  log="build/$preset.log"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } >"$log" 2>&1; then
    grep -E -B2 -A8 'error|Error' "$log" | tail -n 80
    echo "build of $preset failed; the whole log is $log" >&2
    exit 1
  fi
done

echo "== test"
ctest --preset linux -j "$jobs"

echo "== packages"
for preset in linux-release windows-x86; do
  log="build/$preset-package.log"
  if ! cmake --build --preset "$preset" --target package >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "packaging $preset failed; the whole log is $log" >&2
    exit 1
  fi
done
bash scripts/check-packages.sh
