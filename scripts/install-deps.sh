#!/usr/bin/env bash
# Installs, as root, the Debian 12 packages Tarvik needs to build and test.
# Idempotent and quiet: apt-get update runs once, and only when something is missing.
#
# usage: scripts/install-deps.sh [demo [firmware] | release]
#
# With "demo", only what scripts/demo.sh needs: the Linux release build (the
# simulator links simavr), the AVR toolchain for the adapter's firmware it
# runs, and an Xvfb to show it on ("demo firmware" says the same). With
# "release", what scripts/build-release.sh needs to make what users get: the
# Linux release build, the AVR toolchain, the 32-bit Windows compiler, the
# Debian packaging tools and python3-markdown (the adapter guide's page in
# the Windows zip). Without, everything the tests need as well: clang and the fuzzers, mingw-w64 and
# Wine, the AVR toolchain, avrdude, the Arduino boards' boot code and the
# Arduino IDE's build tool (the firmware's sketch), the packaging tools, and
# the lab (qemu, Debian's kernel, 32-bit Wine, Xorg, weston).
#
#   TARVIK_LAB_CACHE  where the lab keeps its kernel (default /var/cache/tarvik-lab;
#                     without root, the kernel is fetched only where this is set)
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev qt6-base-private-dev libwayland-dev wayland-protocols libxtst-dev libx11-dev libxi-dev libevdev-dev
  libsimavr-dev libelf-dev
)
demo_packages=("${build_packages[@]}" xvfb imagemagick)
# The packages: the Windows zip's exe, the .debs (dpkg-shlibdeps; CPack finds
# the programs it asks about with file) and the zip's adapter.html.
release_packages=(g++-mingw-w64-i686 dpkg-dev file python3-markdown)
test_packages=(
  clang libclang-rt-14-dev
  googletest
  g++-mingw-w64-x86-64
  wine64
  x11-utils
  qt6-wayland
  qemu-system-x86 busybox-static kmod
  lintian systemd
  xserver-xorg-core xserver-xorg-input-libinput xserver-xorg-video-dummy udev
  weston iproute2
  simavr
  avrdude arduino-builder arduino-core-avr
)

# The adapter's firmware (avr preset): the tests, and the demo.
firmware_packages=(gcc-avr binutils-avr avr-libc)

case "${1:-} ${2:-}" in
  "demo " | "demo firmware") packages=("${demo_packages[@]}" "${firmware_packages[@]}") ;;
  "release ") packages=("${build_packages[@]}" "${firmware_packages[@]}" "${release_packages[@]}") ;;
  " ") packages=("${demo_packages[@]}" "${firmware_packages[@]}" "${release_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [demo [firmware] | release]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

case "${1:-}" in demo | release) exit 0 ;; esac

# The lab's kernel (tests/lab): Debian's own, fetched with apt-get download and
# unpacked into /var/cache/tarvik-lab, never installed. Kept once fetched.
tests="$(dirname "$0")/../tests"
lab() { PYTHONPATH="$tests" PYTHONDONTWRITEBYTECODE=1 python3 "$tests/lab/machine.py" "$@"; }
if ! lab ready >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ] && [ -z "${TARVIK_LAB_CACHE:-}" ]; then
    echo "install-deps: the lab has no kernel yet and fetching it needs root; the vm tests skip until then" >&2
  else
    lab prepare >/dev/null
  fi
fi

# 32-bit Wine, for the 32-bit Windows build in the lab (tests/lab): this
# machine's kernel may not run i386 code, but the lab's guest kernel does. Only
# where the lab can run: an x86_64 host with qemu and the lab's kernel.
if [ "$(uname -m)" = x86_64 ] && lab ready >/dev/null 2>&1 \
    && ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: wine32:i386 is missing and installing it needs root; the 32-bit lab tests skip until then" >&2
  else
    echo "install-deps: installing wine32:i386"
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
    fi
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
  fi
fi
