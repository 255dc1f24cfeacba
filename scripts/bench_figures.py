"""What the benchmarks write and read and how they sum it up: tarvik's
config.ini and the options that go into it, the simulator's log as (monotonic
time, event words), and the median and percentiles of a sample."""
import argparse
import statistics


def options(description, baud=False):
    """An argument parser with the benchmarks' --poll-ms (and --baud)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--poll-ms", type=int, choices=range(1, 11), metavar="N",
                        help="tarvik's poll interval in ms (default: config.ini says nothing, 10)")
    if baud:
        parser.add_argument("--baud", type=int, metavar="N",
                            help="the speed the line is opened at (default: config.ini says nothing, 115200)")
    return parser


def config_text(poll_ms=None, baud=None, **com):
    """tarvik's config.ini: [COM] with the keys given (device=..., port=...),
    and poll_ms and baud_rate only when given, so that without them tarvik
    runs as it always has."""
    if poll_ms is not None:
        com["poll_ms"] = poll_ms
    if baud is not None:
        com["baud_rate"] = baud
    return "[COM]\n" + "".join("%s=%s\n" % kv for kv in com.items())


def write_config(path, poll_ms=None, baud=None, **com):
    """config_text() into the file at path."""
    with open(path, "w") as f:
        f.write(config_text(poll_ms, baud, **com))


def read_log(path):
    """[(monotonic time, event words)] from the simulator's log."""
    events, base = [], None
    with open(path) as f:
        for line in f:
            t, *words = line.split()
            if words and words[0] == "start":
                base = float(words[1].split("=")[1])
                continue
            events.append((base + float(t), words))
    return events


def median(values):
    return statistics.median(values) if values else None


def percentile(values, q):
    """The sample at quantile q (0.99: p99) of values, the nearest rank."""
    s = sorted(values)
    return s[min(len(s) - 1, int(round(q * (len(s) - 1))))]


def line_speeds(events, windows):
    """How the polls inside windows ([(start, end)] in monotonic time) went
    by line speed: a text like "1000000 bit/s (99.9 % of 9,100 polls), 115200
    bit/s (0.1 %)", each poll at the speed the simulator last logged before it
    ("speed N": tarvik sets its speed on open and puts the old one back on
    close)."""
    speed, counts = None, {}
    for at, words in events:
        if words[0] == "speed" and len(words) > 1:
            speed = int(words[1])
        elif words[0] == "poll" and any(a <= at <= b for a, b in windows):
            counts[speed] = counts.get(speed, 0) + 1
    total = sum(counts.values())
    if not total:
        return "no polls"
    parts = []
    for i, (value, n) in enumerate(sorted(counts.items(), key=lambda kv: -kv[1])):
        name = "%d bit/s" % value if value is not None else "speed not logged"
        share = "%.1f %%" % (100.0 * n / total)
        parts.append("%s (%s%s)" % (name, share, " of {:,} polls".format(total) if i == 0 else ""))
    return ", ".join(parts)
