#!/usr/bin/env bash
# Soak benchmark of the whole chain (prints figures; asserts nothing; not in
# ctest): the real tarvik under an Xvfb of its own polling the adapter's real
# firmware in simavr at wall-clock speed behind tarvik-adapter-sim --firmware,
# while a random hand moves, clicks, turns the wheel, pulls the mouse out and
# plugs it back, changes its personality and switches a KVM. Prints each
# undisturbed stretch's pointer travel against the mouse's packets, the
# button presses and releases sent and seen in order, the buttons held after
# each pull, tarvik's memory, descriptors and CPU every 10 minutes, and the
# polls made, unanswered and their cadence. See scripts/chain_soak.py.
#
#   bench-chain-soak.sh [--wine] [--seconds N] [--seed N]
#
# --seconds: the length (default 3600; with --wine 600). --seed: the hand's
# seed, printed at the start (default: a fresh one). --wine: tarvik.exe of the
# windows-x64 build under wine64 in a fresh prefix.
#
#   TARVIK_BUILD_DIR     release build directory (default build/linux-release)
#   TARVIK_WINDOWS_BUILD_DIR  windows-x64 build directory (default build/windows-x64)
#   TARVIK_ADAPTER_ELF   the firmware (default: the avr preset's, built here first)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

win_build=$(realpath -m "${TARVIK_WINDOWS_BUILD_DIR:-build/windows-x64}")
wine=0
for arg in "$@"; do
  if [ "$arg" = --wine ]; then wine=1; fi
done

build_firmware
build_targets "$release_build" linux-release tarvik tarvik-adapter-sim x11-probe
programs=(--tarvik "$release_build/src/app/qt/tarvik" --probe "$release_build/tests/support/x11-probe")
if [ "$wine" = 1 ]; then
  build_targets "$win_build" windows-x64 tarvik tarvik-probe
  programs=(--exe "$win_build/tarvik.exe" --win-probe "$win_build/tests/wine/tarvik-probe.exe")
fi
exec python3 scripts/chain_soak.py --sim "$release_build/tools/tarvik-adapter-sim" --elf "$adapter_elf" \
  "${programs[@]}" "$@"
