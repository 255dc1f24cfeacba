#!/usr/bin/env bash
# Benchmark of the Linux program (prints figures; asserts nothing).
#
# Builds the release program, then under its own Xvfb:
#  1. runs tarvik for ~20 s against the simulator answering every poll with
#     motion, and prints polls per second against the ideal
#     1000 / (10 + cycle ms), the time from the reply leaving the simulator to
#     the pointer motion reaching an X client (median, p99), CPU % of one core
#     and peak RSS;
#  2. runs it ~5 s against a silent line and prints the cycle length;
#  3. then scripts/bench-lab.sh: polls per second on a real kernel, through
#     the emulated FTDI USB-serial adapter (skipped with TARVIK_BENCH_LAB=0).
#
#   TARVIK_BUILD_DIR    build directory (default build/linux-release)
#   TARVIK_BENCH_SECONDS  length of the motion run (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TARVIK_BUILD_DIR:-build/linux-release}
cmake --preset linux-release -B "$build" >/dev/null
# x11-probe: the X client that watches the pointer.
cmake --build "$build" --target tarvik tarvik-adapter-sim x11-probe >/dev/null

python3 - "$PWD/$build" "${TARVIK_BENCH_SECONDS:-20}" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

build, seconds = sys.argv[1], float(sys.argv[2])
tarvik = os.path.join(build, "src/app/qt/tarvik")
sim = os.path.join(build, "tools/tarvik-adapter-sim")
probe = os.path.join(build, "tests/linux/x11-probe")
work = tempfile.mkdtemp(prefix="tarvik-bench-")
procs = []

def start(cmd, **kw):
    p = subprocess.Popen(cmd, **kw)
    procs.append(p)
    return p

def percentile(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(q * (len(s) - 1))))]

def read_log(path):
    """(start monotonic, [(monotonic time, event words)])."""
    events, base = [], None
    with open(path) as f:
        for line in f:
            t, *words = line.split()
            if words and words[0] == "start":
                base = float(words[1].split("=")[1])
                continue
            events.append((base + float(t), words))
    return events

def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")

def run(script_lines, duration, watch):
    """Runs tarvik against a simulator playing script_lines; returns figures."""
    run_dir = tempfile.mkdtemp(dir=work)
    link, log, script = (os.path.join(run_dir, n) for n in ("tty", "sim.log", "script"))
    with open(script, "w") as f:
        f.write("\n".join(script_lines) + "\n")
    with open(os.path.join(run_dir, "config.ini"), "w") as f:
        f.write("[COM]\ndevice=%s\n" % link)
    s = start([sim, "--link", link, "--log", log, "--script", script], stdout=subprocess.PIPE)
    s.stdout.readline()
    while not os.path.islink(link):
        time.sleep(0.05)
    subprocess.run([probe, "warp", "600", "400"], check=True)
    w = start([probe, "watch-motion", str(duration + 4)], stdout=subprocess.PIPE, text=True) if watch else None
    time.sleep(0.3)
    t = start([tarvik], cwd=run_dir, env=dict(os.environ, TARVIK_SINK="xtest"),
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(2)  # start-up and first ticks are not measured
    t0, c0 = time.monotonic(), cpu_seconds(t.pid)
    time.sleep(duration)
    t1, c1 = time.monotonic(), cpu_seconds(t.pid)
    rss = peak_rss_mb(t.pid)
    t.terminate(); t.wait()
    s.terminate(); s.wait()
    motions = []
    if w:
        w.terminate()
        motions = [float(l.split()[0]) for l in w.stdout.read().splitlines() if l.strip()]
    events = read_log(log)
    polls = [at for at, words in events if words[0] == "poll" and t0 <= at <= t1]
    # The simulator logs a poll as it arrives and a reply right after writing
    # it. For each answered poll: the adapter's answer time (poll -> reply),
    # and from the reply to the first pointer motion an X client sees.
    answer_ms, latencies, poll_to_motion_ms = [], [], []
    mi = 0
    last_poll = None
    for at, words in events:
        if words[0] == "poll":
            last_poll = at
        elif words[0] == "reply" and words[1] != "none" and t0 <= at <= t1 and last_poll is not None:
            answer_ms.append((at - last_poll) * 1000)
            while mi < len(motions) and motions[mi] < at:
                mi += 1
            if mi < len(motions) and motions[mi] - at < 0.010:  # before the next poll
                latencies.append((motions[mi] - at) * 1000)
                poll_to_motion_ms.append((motions[mi] - last_poll) * 1000)
    intervals = [(b - a) * 1000 for a, b in zip(polls, polls[1:])]
    median = lambda v: statistics.median(v) if v else None
    return dict(polls_per_s=len(polls) / (t1 - t0), interval_ms=statistics.median(intervals),
                answer_ms=median(answer_ms), poll_to_motion_ms=median(poll_to_motion_ms),
                cpu=100 * (c1 - c0) / (t1 - t0), rss=rss, latencies=latencies, motions=len(motions))

try:
    r, wfd = os.pipe()
    start(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
          pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wfd)
    os.environ["DISPLAY"] = ":" + os.fdopen(r).readline().strip()

    # dx ±5 at factor 2: the pointer steps 10 px right and back, away from the window.
    n = int(seconds * 110) + 2000
    motion = run(["motion dx=5", "motion dx=-5"] * (n // 2), seconds, watch=True)
    silent = run(["silence hold"], 5, watch=False)

    rate = motion["polls_per_s"]
    print("Tarvik benchmark (release build, Xvfb, simulator on a pty, XTest sink)")
    print("answering line, %.0f s:" % seconds)
    print("  polls/s             %.1f (median poll interval %.2f ms)" % (rate, motion["interval_ms"]))
    for what, cycle in (("adapter answer", motion["answer_ms"]),
                        ("poll -> injected motion", motion["poll_to_motion_ms"])):
        if cycle is not None:
            ideal = 1000 / (10 + cycle)
            print("  ideal %-21s 1000/(10 + %.2f ms) = %.1f/s -> %.1f %%" % (what, cycle, ideal, 100 * rate / ideal))
    lat = motion["latencies"]
    if lat:
        print("  reply -> X motion   median %.2f ms, p99 %.2f ms (%d events)"
              % (statistics.median(lat), percentile(lat, 0.99), len(lat)))
    else:
        print("  reply -> X motion   not observed")
    print("  CPU                 %.2f %% of one core" % motion["cpu"])
    print("  peak RSS            %.1f MB" % motion["rss"])
    print("silent line, 5 s:")
    print("  polls/s             %.2f" % silent["polls_per_s"])
    print("  cycle length        %.1f ms (poll interval %.1f ms - 10 ms timer)"
          % (silent["interval_ms"] - 10, silent["interval_ms"]))
    print("  CPU                 %.2f %% of one core" % silent["cpu"])
finally:
    for p in reversed(procs):
        if p.poll() is None:
            p.kill()
        p.wait()
    shutil.rmtree(work, ignore_errors=True)
PY

if [ "${TARVIK_BENCH_LAB:-1}" != 0 ]; then
  bash scripts/bench-lab.sh
fi
