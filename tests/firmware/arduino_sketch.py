#!/usr/bin/env python3
"""The Arduino IDE's sketch, built as the IDE builds it, run in simavr.

Debian's arduino-builder (the build tool of the Arduino IDE 1.8) compiles the
sketch folder TarvikAdapter/ for one board with Debian's arduino-core-avr.
The ELF that comes out must have no warning from the sketch's own files, the
same interrupt handlers as tarvik-adapter.elf (none of the Arduino core's:
its main(), timer 0 and Serial stay out), and must pass every scenario of the
firmware's simavr tests (FirmwareSim.* and Firmware/*; the device model's own
tests, Ps2Model.*, run no firmware).

usage: arduino_sketch.py --sketch DIR --elf REFERENCE_ELF --sim-tests BIN
                         --build DIR {uno,nano}
Exit code 0 pass, 1 fail, 77 skip (no arduino-builder or arduino-core-avr).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

from support.checks import Failure, check, skip

HARDWARE = "/usr/share/arduino/hardware"
BUILDER = "/usr/share/arduino-builder"  # its platform.txt: where ctags is
# The boards of the IDE's Tools menu. The Nano as most clones come: the old
# bootloader (only the upload speed differs from the new one).
BOARDS = {"uno": "arduino:avr:uno", "nano": "arduino:avr:nano:cpu=atmega328old"}
# Debian 12's arduino-core-avr 1.8.7 expects the IDE's own avr-gcc 7.3: with
# Debian's 5.4, <float.h> gives C++ no DECIMAL_DIG and the core's WString.cpp
# does not compile, whatever the sketch. Give it the compiler's own value.
DEBIAN_CORE_FIX = "compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__"


def vectors(elf):
    """The interrupt vectors the ELF defines a handler for."""
    out = subprocess.run(["avr-nm", "--defined-only", elf], capture_output=True, text=True, check=True).stdout
    return sorted(m.group(1) for m in re.finditer(r" T (__vector_\d+)$", out, re.M))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sketch", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--sim-tests", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("board", choices=sorted(BOARDS))
    args = parser.parse_args()

    if not shutil.which("arduino-builder") or not os.path.isdir(HARDWARE + "/arduino/avr"):
        skip("no arduino-builder or arduino-core-avr (scripts/install-deps.sh installs them)")
    ino = os.path.join(args.sketch, "TarvikAdapter.ino")
    check(os.path.isfile(ino), "no sketch at %s: build the avr preset first" % ino)

    # arduino-builder keeps the objects of the sketch's files from the last
    # build and links them all: a firmware file renamed since would be
    # linked twice, under both names.
    shutil.rmtree(os.path.join(args.build, "sketch"), ignore_errors=True)
    os.makedirs(args.build, exist_ok=True)
    build = subprocess.run(
        ["arduino-builder", "-compile", "-hardware", HARDWARE, "-hardware", BUILDER, "-tools", BUILDER,
         "-fqbn", BOARDS[args.board], "-build-path", os.path.abspath(args.build), "-warnings", "all",
         "-prefs=" + DEBIAN_CORE_FIX, ino],
        capture_output=True, text=True)
    print(build.stdout + build.stderr)
    check(build.returncode == 0, "arduino-builder failed for the %s" % args.board)
    # The core's own files warn with -Wall; the sketch's must not.
    ours = [line for line in (build.stdout + build.stderr).splitlines()
            if "warning:" in line and "/sketch/" in line]
    check(not ours, "warnings in the sketch's files:\n" + "\n".join(ours))

    elf = os.path.join(args.build, "TarvikAdapter.ino.elf")
    check(vectors(elf) == vectors(args.elf),
          "interrupt handlers: the sketch has %s, tarvik-adapter.elf %s" % (vectors(elf), vectors(args.elf)))

    tests = subprocess.run([args.sim_tests, "--gtest_filter=FirmwareSim.*:Firmware/*", "--gtest_brief=1"],
                           env=dict(os.environ, TARVIK_ADAPTER_ELF=os.path.abspath(elf)),
                           capture_output=True, text=True)
    print(tests.stdout[-4000:] + tests.stderr[-4000:])
    check(tests.returncode == 0, "the sketch's ELF failed the firmware's simavr scenarios")


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print("FAIL:", e)
        sys.exit(1)
    print("PASS")
