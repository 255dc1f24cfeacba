#!/usr/bin/env python3
"""config.ini's keys, where a user reads them: tarvik --help (its list under
"config.ini ..."), the manual page's CONFIGURATION section, the sample
config.ini and the README's table. Each must name the same keys, so that a
key added in one place and forgotten in another fails here.

usage: config_keys.py --tarvik BIN --man TARVIK.1 --sample CONFIG.INI --readme README.md
Exit code 0 pass, 1 fail.
"""
import argparse
import os
import re
import subprocess
import sys


def help_keys(tarvik):
    """The keys of the --help list whose heading starts with "config.ini"."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    out = subprocess.run([tarvik, "--help"], capture_output=True, text=True, check=True, env=env).stdout
    keys, inside = set(), False
    for line in out.splitlines():
        if not line.startswith(" "):
            inside = line.startswith("config.ini") and line.endswith(":")
        elif inside and not line.startswith("   "):
            keys.add(line.split()[0].split("=")[0])
    return keys


def man_keys(path):
    """The tags of the .TP paragraphs under .SH CONFIGURATION."""
    lines = open(path, encoding="utf-8").read().replace("\\-", "-").splitlines()
    keys, inside = set(), False
    for before, line in zip(lines, lines[1:]):
        if line.startswith(".SH "):
            inside = line[4:].strip('"') == "CONFIGURATION"
        elif inside and before == ".TP":
            keys.add((line.split(" ", 1)[1] if line.startswith(".") else line).split()[0])
    return keys


def sample_keys(path):
    """The keys the sample sets or shows commented out (";key=value"); the
    comments that explain them start with "; "."""
    return set(re.findall(r"^;?([A-Za-z_]+)\s*=", open(path, encoding="utf-8").read(), re.M))


def readme_keys(path):
    """The first column of the table in the README's section "## config.ini"."""
    keys, inside = set(), False
    for line in open(path, encoding="utf-8"):
        if line.startswith("## "):
            inside = line.strip() == "## config.ini"
        elif inside:
            m = re.match(r"\| `([A-Za-z_]+)` \|", line)
            if m:
                keys.add(m.group(1))
    return keys


def main():
    parser = argparse.ArgumentParser()
    for option in ("--tarvik", "--man", "--sample", "--readme"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    found = {
        "tarvik --help": help_keys(args.tarvik),
        "the manual page": man_keys(args.man),
        "the sample config.ini": sample_keys(args.sample),
        "the README's table": readme_keys(args.readme),
    }
    faults = ["%s names no key at all" % where for where, keys in found.items() if not keys]
    every = set().union(*found.values())
    for where, keys in found.items():
        if keys and keys != every:
            faults.append("%s lacks %s" % (where, ", ".join(sorted(every - keys))))
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print("config.ini keys, the same in all four: " + ", ".join(sorted(every)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
