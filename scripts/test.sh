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
source "$(dirname "$0")/lib.sh"

bash scripts/install-deps.sh

jobs=$(nproc)
for preset in avr windows-x64 windows-x86 windows-x86-tests linux linux-release; do
  echo "== build $preset"
  build_preset "$preset" -j "$jobs"
done

echo "== test"
ctest --preset linux -j "$jobs"

echo "== packages"
for preset in linux-release windows-x86; do
  build_targets "build/$preset" "$preset" package
done
bash scripts/check-packages.sh
