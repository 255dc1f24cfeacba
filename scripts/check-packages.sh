#!/usr/bin/env bash
# Checks the packages that the linux-release and windows-x86 builds made:
#
#   - the Windows zip holds tarvik.exe (32-bit), config.ini, README.txt,
#     LICENSE.txt (the texts with CRLF line ends), the adapter guide as
#     adapter.html with its picture, and the adapter's firmware: the .hex and
#     the Arduino sketch, the same files as the avr preset's
#     build/avr/firmware/TarvikAdapter (so does the tarvik .deb);
#   - lintian finds no error in any .deb (its warnings are printed), and
#     dpkg-shlibdeps gave the program its library dependencies;
#   - tarvik holds no udev rule (it grants no user a new right); the rule that
#     opens /dev/uinput to the user at the seat is tarvik-uinput-access's;
#   - as root: the three .debs install with dpkg -i; the installed tarvik gives
#     its version, its unit passes systemd-analyze verify and its sandbox
#     systemd-analyze security (exposure 2.0 at most), and it runs end to end
#     against the installed simulator (the window under Xvfb moving the
#     pointer; --no-window as far as this machine's /dev/uinput lets it; the
#     window against the adapter's firmware, built by the avr preset, run by
#     the installed simulator's --firmware); then
#     dpkg -r removes them and nothing of them is left: no file or directory
#     the packages brought, and no path named after tarvik anywhere under
#     /usr, /etc, /var or /opt;
#   - tarvik.service under a real systemd, in the lab's guest (tests/lab,
#     test_service_lab.py): it relays the adapter's mouse inside its sandbox,
#     an upgrade restarts it, no uinput stops it for good, and
#     tarvik-uinput-access gives and takes back the seat user's access.
#     Skipped, saying so, where the lab cannot boot (no qemu or kernel).
#
# Without root the install part is skipped, saying so. Needs the X probe of
# the end-to-end test from the linux or the linux-release build.
#
# usage: scripts/check-packages.sh [--debs]
#   --debs  the .debs alone: no windows-x86 build, so no zip to check
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$tarvik_root

fail() {
  echo "check-packages: FAIL: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(Tarvik VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
arch=$(dpkg --print-architecture)
deb_main="build/linux-release/tarvik_${version}_${arch}.deb"
deb_sim="build/linux-release/tarvik-adapter-sim_${version}_${arch}.deb"
deb_access="build/linux-release/tarvik-uinput-access_${version}_all.deb"
debs=("$deb_main" "$deb_sim" "$deb_access")
packages=(tarvik tarvik-adapter-sim tarvik-uinput-access)
zip="build/windows-x86/tarvik-${version}-windows-i686.zip"
elf="build/avr/firmware/tarvik-adapter.elf"
sketch="build/avr/firmware/TarvikAdapter"
[ -f "$sketch/TarvikAdapter.ino" ] || fail "no Arduino sketch in $sketch: cmake --build --preset avr"
case "${1:-}" in
  --debs) zip= ;;
  "") ;;
  *) echo "usage: $0 [--debs]" >&2; exit 2 ;;
esac
probe=build/linux/tests/support/x11-probe
[ -x "$probe" ] || probe=build/linux-release/tests/support/x11-probe
for f in "${debs[@]}" $zip; do
  [ -f "$f" ] || fail "$f is missing; build it with: cmake --build --preset linux-release --target package" \
                      "and cmake --build --preset windows-x86 --target package"
done

if [ -z "$zip" ]; then
  echo "== SKIPPED: the Windows zip (--debs)" >&2
else
echo "== the Windows zip: $zip"
python3 - "$zip" "$version" packaging/config.ini "$sketch" <<'EOF'
import os, sys, zipfile
path, version, sample, sketch = sys.argv[1:]
top = "tarvik-%s-windows-i686/" % version
z = zipfile.ZipFile(path)
names = sorted(n for n in z.namelist() if not n.endswith("/"))
sketch_files = {os.path.relpath(os.path.join(d, f), os.path.dirname(sketch))
                for d, _, files in os.walk(sketch) for f in files}
want = sorted([top + n for n in ("README.txt", "config.ini", "LICENSE.txt", "adapter.html", "adapter-wiring.svg",
                                  "tarvik-adapter.hex", "tarvik.exe")] +
              [top + n for n in sketch_files])
if names != want:
    sys.exit("zip holds %r, not %r" % (names, want))
for n in sketch_files:
    if z.read(top + n) != open(os.path.join(os.path.dirname(sketch), n), "rb").read():
        sys.exit("the zip's %s differs from the avr preset's" % n)
exe = z.read(top + "tarvik.exe")
pe = int.from_bytes(exe[0x3C:0x40], "little")
if exe[:2] != b"MZ" or exe[pe:pe + 4] != b"PE\0\0" or exe[pe + 4:pe + 6] != b"\x4c\x01":
    sys.exit("tarvik.exe is not a 32-bit x86 Windows program")
for name in ("README.txt", "config.ini", "LICENSE.txt"):
    text = z.read(top + name)
    if not text.endswith(b"\r\n") or text.count(b"\n") != text.count(b"\r\n"):
        sys.exit(name + " does not have CRLF line ends throughout")
if z.read(top + "config.ini").replace(b"\r\n", b"\n") != open(sample, "rb").read():
    sys.exit("config.ini differs from packaging/config.ini")
if not z.read(top + "README.txt").startswith(("Tarvik %s for Windows\r\n" % version).encode()):
    sys.exit("README.txt does not start with the title and version")
if not z.read(top + "LICENSE.txt").startswith(b"MIT License\r\n"):
    sys.exit("LICENSE.txt is not the MIT licence")
# The guide as a page: the wiring table, the picture beside it, the
# troubleshooting table that README.txt points to, and Markdown turned into HTML.
page = z.read(top + "adapter.html").decode("utf-8")
for part in ('<img alt="Wiring', 'src="adapter-wiring.svg"', 'id="when-nothing-moves"', "<table>", "<td>D4 (PD4)"):
    if part not in page:
        sys.exit("adapter.html lacks %r" % part)
if "](" in page or "\n## " in page:
    sys.exit("adapter.html holds Markdown that was not turned into HTML")
for i in z.infolist():
    print("  %8d  %s" % (i.file_size, i.filename))
EOF
fi

echo "== lintian"
lintian --no-cfg --fail-on error --display-level '>=warning' "${debs[@]}" 2>&1 |
  grep -v 'running with root privileges' || true
lintian --no-cfg --fail-on error "${debs[@]}" >/dev/null 2>&1 || fail "lintian reports errors"
echo "  no errors"

echo "== contents"
depends=$(dpkg-deb -f "$deb_main" Depends)
echo "  tarvik Depends: $depends"
for lib in libqt6widgets6 libevdev2 libxtst6 libwayland-client0 libc6 qt6-base-abi; do
  [[ "$depends" == *"$lib"* ]] || fail "tarvik does not depend on $lib"
done
recommends=$(dpkg-deb -f "$deb_main" Recommends)
echo "  tarvik Recommends: $recommends"
[[ "$recommends" == *qt6-wayland* ]] || fail "tarvik does not recommend qt6-wayland (the window on Wayland)"
[[ "$recommends" == *avrdude* ]] || fail "tarvik does not recommend avrdude (tarvik --flash)"
main_files=$(dpkg-deb -c "$deb_main" | awk '{print substr($6, 2)}')
for path in /usr/bin/tarvik /usr/lib/modules-load.d/tarvik.conf /usr/lib/systemd/system/tarvik.service \
            /usr/share/applications/tarvik.desktop \
            /usr/share/icons/hicolor/scalable/apps/tarvik.svg /usr/share/icons/hicolor/48x48/apps/tarvik.png \
            /usr/share/man/man1/tarvik.1.gz /usr/share/doc/tarvik/config.ini /usr/share/doc/tarvik/copyright \
            /usr/share/tarvik/firmware/tarvik-adapter.hex /usr/share/doc/tarvik/adapter.md; do
  grep -qx "$path" <<<"$main_files" || fail "tarvik lacks $path"
done
packaged_sketch=$(grep '^/usr/share/tarvik/firmware/TarvikAdapter/.*[^/]$' <<<"$main_files" |
                  sed 's|^/usr/share/tarvik/firmware/||' | sort)
built_sketch=$(cd "$(dirname "$sketch")" && find TarvikAdapter -type f | sort)
[ "$packaged_sketch" = "$built_sketch" ] ||
  fail "tarvik's Arduino sketch holds [$(echo $packaged_sketch)], not [$(echo $built_sketch)]"
sim_depends=$(dpkg-deb -f "$deb_sim" Depends)
echo "  tarvik-adapter-sim Depends: $sim_depends"
# --firmware runs the adapter's firmware in simavr.
for lib in libsimavr2 libc6; do
  [[ "$sim_depends" == *"$lib"* ]] || fail "tarvik-adapter-sim does not depend on $lib"
done
sim_files=$(dpkg-deb -c "$deb_sim" | awk '{print substr($6, 2)}')
grep -qx /usr/bin/tarvik-adapter-sim <<<"$sim_files" || fail "tarvik-adapter-sim lacks its program"
if grep -q '^/usr/bin/tarvik-adapter-sim$' <<<"$main_files"; then
  fail "the simulator is in the tarvik package"
fi
if grep -q '^/usr/lib/udev/' <<<"$main_files"; then
  fail "tarvik holds a udev rule: $(grep '^/usr/lib/udev/' <<<"$main_files" | paste -sd' ')"
fi
access_rules=$(dpkg-deb -c "$deb_access" | awk '{print substr($6, 2)}' | grep '^/usr/lib/udev/rules.d/.' || true)
[ "$access_rules" = /usr/lib/udev/rules.d/70-tarvik-uinput.rules ] ||
  fail "tarvik-uinput-access holds the rules '$access_rules', not 70-tarvik-uinput.rules alone"
echo "  all in place"

if [ "$(id -u)" -ne 0 ]; then
  echo "== SKIPPED: installing with dpkg -i needs root" >&2
  exit 0
fi

echo "== dpkg -i"
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^.i'; then
    fail "$p is already installed here; remove it first (dpkg -r $p)"
  fi
done

# dpkg, waiting up to five minutes while another dpkg or apt holds its lock
# (this machine is shared).
dpkg_waiting() {
  local log=$1
  shift
  for _ in $(seq 60); do
    if dpkg "$@" >"$log" 2>&1; then
      return 0
    fi
    grep -q 'lock' "$log" || return 1
    sleep 5
  done
  return 1
}

scratch=$(mktemp -d /tmp/tarvik-pkg-check-XXXXXX)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg_waiting "$scratch/cleanup.log" -r "${packages[@]}" || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Everything the packages bring, and everything named after them, before.
pkg_paths=$(for d in "${debs[@]}"; do dpkg-deb -c "$d"; done | awk '{p = substr($6, 2); sub("/$", "", p); print p}' |
             grep -v '^$' | sort -u)
named() { { find /usr /etc /var /opt -xdev -iname '*tarvik*' 2>/dev/null || true; } | sort; }
exists() {
  while read -r p; do
    if [ -e "$p" ] || [ -L "$p" ]; then echo "$p"; fi
  done <<<"$pkg_paths"
}
named >"$scratch/named.before"
exists >"$scratch/exists.before"

installed=1
dpkg_waiting "$scratch/dpkg-i.log" -i "${debs[@]}" || { cat "$scratch/dpkg-i.log"; fail "dpkg -i"; }
echo "  installed: $(dpkg-query -W -f='${Package} ${Version}\n' "${packages[@]}" | paste -sd, -)"

echo "== the installed program"
[ "$(command -v tarvik)" = /usr/bin/tarvik ] || fail "tarvik is not /usr/bin/tarvik on the PATH"
got=$(/usr/bin/tarvik --version)
[ "$got" = "tarvik $version" ] || fail "tarvik --version said '$got'"
echo "  tarvik --version: $got"
systemd-analyze verify --man=no /usr/lib/systemd/system/tarvik.service || fail "systemd-analyze verify tarvik.service"
echo "  tarvik.service: systemd-analyze verify passes"
# The sandbox: exposure 2.0 at most (the threshold is in tenths).
unit=/usr/lib/systemd/system/tarvik.service
systemd-analyze security --offline=yes --threshold=20 --no-pager "$unit" >"$scratch/security.txt" 2>&1 ||
  { cat "$scratch/security.txt"; fail "tarvik.service is exposed beyond 2.0"; }
echo "  tarvik.service: $(grep -o 'exposure level.*' "$scratch/security.txt")"

echo "== end to end: the installed tarvik against the installed simulator"
[ -x "$probe" ] || fail "$probe is missing; build the linux or linux-release preset first"
python3 tests/app/qt/e2e_window.py --tarvik /usr/bin/tarvik --sim /usr/bin/tarvik-adapter-sim \
  --probe "$root/$probe" pointer_and_buttons || fail "the installed window against the simulator"
python3 tests/app/linux/e2e_cli.py --tarvik /usr/bin/tarvik --sim /usr/bin/tarvik-adapter-sim \
  --version "$version" no_window || fail "the installed tarvik --no-window against the simulator"
[ -f "$elf" ] || fail "$elf is missing; build the avr preset first"
python3 tests/firmware/e2e/e2e_firmware_linux.py --tarvik /usr/bin/tarvik --sim /usr/bin/tarvik-adapter-sim \
  --probe "$root/$probe" --elf "$root/$elf" motion_exact || fail "the installed window against the firmware"
# --flash finds the firmware where the package put it.
python3 tests/firmware/e2e/e2e_flash_linux.py --tarvik /usr/bin/tarvik --sim /usr/bin/tarvik-adapter-sim \
  --elf "$root/$elf" flash_blank >"$scratch/flash.txt" 2>&1 || { cat "$scratch/flash.txt"; fail "the installed tarvik --flash"; }
grep -q "^Wrote and verified .* through optiboot" "$scratch/flash.txt" ||
  { cat "$scratch/flash.txt"; fail "the installed tarvik --flash did not write the installed firmware"; }
echo "  tarvik --flash: the installed firmware onto a simulated Uno and an old Nano"

echo "== dpkg -r"
dpkg_waiting "$scratch/dpkg-r.log" -r "${packages[@]}" || { cat "$scratch/dpkg-r.log"; fail "dpkg -r"; }
installed=0
for p in "${packages[@]}"; do
  state=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  case "$state" in "" | "un "*) ;; *) fail "$p is left in dpkg state '$state' after dpkg -r" ;; esac
done
named >"$scratch/named.after"
exists >"$scratch/exists.after"
diff -u "$scratch/exists.before" "$scratch/exists.after" || fail "dpkg -r left (or took) paths of the packages"
diff -u "$scratch/named.before" "$scratch/named.after" || fail "dpkg -r left paths named after tarvik"
echo "  removed; nothing left behind ($(wc -l <<<"$pkg_paths") package paths and $(wc -l <"$scratch/named.after") tarvik-named paths as before)"

echo "== tarvik.service under systemd, in the lab"
status=0
python3 tests/lab/test_service_lab.py --debs build/linux-release \
  --sim build/linux-release/tools/tarvik-adapter-sim >"$scratch/lab.log" 2>&1 || status=$?
case "$status" in
  0) grep -E '^test_|^Ran ' "$scratch/lab.log" | sed 's/^/  /' ;;
  77) echo "== SKIPPED: $(grep -m1 '^SKIP' "$scratch/lab.log")" >&2 ;;
  *) cat "$scratch/lab.log"; fail "tarvik.service under systemd" ;;
esac
echo "check-packages: PASS"
