#!/usr/bin/env python3
"""Checks the 32-bit release tarvik.exe against packaging/windows-imports.txt.

- every function the exe imports is in the list;
- every listed function is in Windows NT 4.0 and in Windows 98 (the lowest
  versions the README promises);
- the timer-resolution calls and the multimedia timer are imported (Timer1's
  10 ms grid depends on them);
- the PE header asks for subsystem version 4.0 at most (the loader of Windows
  95 and NT 4.0 refuses anything newer);
- the exe carries no symbols.

Exit status: 0 when all hold, 1 when one does not, 77 when the exe or objdump
is missing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
LOWEST_NT = (4, 0)
LOWEST_9X = "98"
ORDER_9X = ["95", "98", "ME"]
REQUIRED = ["WINMM.DLL!timeBeginPeriod", "WINMM.DLL!timeEndPeriod", "WINMM.DLL!timeSetEvent"]


def key(name):
    dll, function = name.split("!", 1)
    return dll.lower() + "!" + function


def imports(objdump, exe):
    """DLL!Function for every function the exe imports by name."""
    out = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    names, dll = [], None
    for line in out.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1)
            continue
        m = re.match(r"\t[0-9a-f]+\t +\d+ +(\S+)$", line)
        if m and dll:
            names.append(dll + "!" + m.group(1))
    subsystem = re.search(r"MajorSubsystemVersion\s+(\d+)\s+MinorSubsystemVersion\s+(\d+)", out)
    return names, (int(subsystem.group(1)), int(subsystem.group(2))) if subsystem else None


def allowlist(path):
    """key -> (name, first NT version, first 9x version) from the list file."""
    entries, problems = {}, []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            m = re.fullmatch(r"NT(\d+)\.(\d+)", fields[1]) if len(fields) >= 3 else None
            if not m or fields[2] not in ORDER_9X + ["-"]:
                problems.append("%s:%d: want 'DLL!Function NTx.y 95|98|ME|-', got %r" % (path, number, line))
                continue
            entries[key(fields[0])] = (fields[0], (int(m.group(1)), int(m.group(2))), fields[2])
    return entries, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--list", required=True)
    args = parser.parse_args()
    objdump = shutil.which(args.objdump) or (args.objdump if os.path.exists(args.objdump) else None)
    if not objdump:
        print("SKIP: %s not found" % args.objdump)
        return SKIP
    if not os.path.exists(args.exe):
        print("SKIP: %s missing: build the windows-x86 preset" % args.exe)
        return SKIP

    names, subsystem = imports(objdump, args.exe)
    listed, failures = allowlist(args.list)
    if not names:
        failures.append("no imports read from %s" % args.exe)
    for name in names:
        entry = listed.get(key(name))
        if not entry:
            failures.append("%s is imported but not in %s" % (name, args.list))
            continue
        _, nt, nine_x = entry
        if nt > LOWEST_NT:
            failures.append("%s first came with NT %d.%d: the exe would not load on NT %d.%d"
                            % (name, nt[0], nt[1], LOWEST_NT[0], LOWEST_NT[1]))
        if nine_x == "-" or ORDER_9X.index(nine_x) > ORDER_9X.index(LOWEST_9X):
            failures.append("%s is not in Windows %s (first: %s)" % (name, LOWEST_9X, nine_x))
    imported = {key(n) for n in names}
    for name in REQUIRED:
        if key(name) not in imported:
            failures.append("%s is not imported" % name)
    if subsystem is None or subsystem > (4, 0):
        failures.append("subsystem version %s: Windows 95 and NT 4.0 load 4.0 at most" % (subsystem,))
    symbols = subprocess.run([objdump, "-t", args.exe], check=True, capture_output=True, text=True).stdout
    if "no symbols" not in symbols:
        failures.append("the exe carries a symbol table: the release build is not stripped")

    unused = sorted(entry[0] for k, entry in listed.items() if k not in imported)
    print("%d imports from %d DLLs; subsystem version %s"
          % (len(names), len({n.split("!")[0].lower() for n in names}), subsystem))
    if unused:
        print("listed but no longer imported (may be dropped from the list): " + ", ".join(unused))
    for failure in failures:
        print("FAIL  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
