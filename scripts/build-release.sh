#!/usr/bin/env bash
# Makes what users get, on a Debian 12 machine, as root the first time (it
# installs what the build needs: scripts/install-deps.sh release):
#
#   build/release/tarvik_<version>_amd64.deb               the Linux program
#   build/release/tarvik-uinput-access_<version>_all.deb   /dev/uinput for the seat
#   build/release/tarvik-adapter-sim_<version>_amd64.deb   the adapter simulator
#   build/release/tarvik-<version>-windows-i686.zip        the Windows program
#
# Both packagings build the adapter's firmware with the avr preset on the way
# (cmake/FirmwareForPackages.cmake); the .debs come from the linux-release
# preset, the zip from windows-x86. Nothing is tested here: scripts/test.sh
# builds the same packages and checks them (scripts/check-packages.sh).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bash scripts/install-deps.sh release

for preset in linux-release windows-x86; do
  echo "== $preset: package"
  build_targets "build/$preset" "$preset" package
done

out=build/release
rm -rf "$out"
mkdir -p "$out"
cp build/linux-release/*.deb build/windows-x86/tarvik-*-windows-i686.zip "$out/"
echo "== in $out/:"
ls -l "$out"
