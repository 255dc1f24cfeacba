"""What the benchmarks read and how they sum it up: the simulator's log as
(monotonic time, event words), and the median and percentiles of a sample."""
import statistics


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
