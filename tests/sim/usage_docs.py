#!/usr/bin/env python3
"""The simulator's usage text (tarvik-adapter-sim --help, tools/sim/Options.cpp)
is the one description of its options and its scripts; the manual page and
the README's section on the simulator are checked against it:

- the manual page's synopsis names every option, and the page names no other;
- the README's section names no option the simulator lacks, and every line of
  its example scripts starts with a reply or a PS/2 step the usage describes;
- so do the manual page's quoted example steps.

usage: usage_docs.py --sim BIN --man PAGE.1 --readme README.md
"""
import argparse
import re
import subprocess
import sys


def section(text, start, end):
    """The lines of text from the line starting with start up to the one
    starting with end (not included)."""
    lines = text.splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith(start))
    last = next((i for i in range(first + 1, len(lines)) if lines[i].startswith(end)), len(lines))
    return lines[first:last]


def usage_words(usage):
    """The options, the reply words and the PS/2 steps the usage describes."""
    options = set()
    for line in section(usage, "Options:", "Script:"):
        m = re.match(r"  (--[a-z][a-z-]*)", line)
        if m:
            options.add(m.group(1))
    replies = set()
    for line in section(usage, "  Replies:", "  A <byte>"):
        if re.match(r"    [a-z]", line):
            head = re.split(r"\s{3,}", line.strip())[0]
            replies.update(w for w in head.split() if not w.startswith(("<", "[")))
    steps = set()
    for line in section(usage, "PS/2 script", "Boards"):
        m = re.match(r"  ([a-z]+)\b", line)
        if m:
            steps.add(m.group(1))
    return options, replies, steps


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--readme", required=True)
    args = parser.parse_args()

    usage = subprocess.run([args.sim, "--help"], check=True, capture_output=True, text=True).stdout
    options, replies, steps = usage_words(usage)
    assert options and replies and steps, "the usage text's sections were not found"
    faults = []

    # roff writes a dash as \-.
    man = open(args.man, encoding="utf-8").read().replace("\\-", "-")
    synopsis = "\n".join(section(man, ".SH SYNOPSIS", ".SH DESCRIPTION"))
    for option in sorted(options - {"--help"}):
        if option not in synopsis:
            faults.append(f"manual page: the synopsis lacks {option}")
    for option in sorted(set(re.findall(r"--[a-z][a-z-]*", man)) - options):
        faults.append(f"manual page: {option} is no option of the simulator")
    for example in re.findall(r'^\.BR "([^"]+)"', man, re.M) + re.findall(r"^\.BR ([a-z]+) *$", man, re.M):
        word = example.split()[0]
        if word in ("avrdude", "tarvik", "arduino-core-avr", "avr-gcc", "-c"):
            continue
        if word not in replies | steps:
            faults.append(f"manual page: the example {example!r} is no step the usage describes")

    readme = open(args.readme, encoding="utf-8").read()
    sim_section = section(readme, "## The adapter simulator", "## Tests")
    for span in re.findall(r"`([^`]+)`", "\n".join(sim_section)):
        if span.startswith(("bash ", "avrdude")):
            continue
        for option in re.findall(r"(?<![\w-])--[a-z][a-z-]*", span):
            if option not in options:
                faults.append(f"README: {option} (in `{span}`) is no option of the simulator")
    for line in sim_section:
        if line.startswith("    ") and line.strip():
            word = line.split()[0]
            if word not in replies | steps:
                faults.append(f"README: the example line {line.strip()!r} starts with no step the usage describes")

    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
