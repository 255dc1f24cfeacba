#!/usr/bin/env python3
"""Benchmark of the Linux program under its own Xvfb (prints figures; asserts nothing).

    bench_linux.py [--poll-ms N] BUILD_DIR [SECONDS [PROFILE_SECONDS]]

BUILD_DIR holds a release build of tarvik, tarvik-profiled, tarvik-adapter-sim
and x11-probe (scripts/bench-linux.sh makes them). Runs, each against the
simulator on a pty with the XTest sink:

 1. SECONDS (default 20) against a line that answers every poll with motion,
    with a config.ini that does not set poll_ms (the 10 ms of the described
    program): polls per second against the 100 of a 10 ms timer on the
    clock, the poll spacing, the adapter's reply time, the time from the
    reply to the pointer motion an X client sees, CPU % of one core and CPU
    per poll, context switches per tick and peak RSS;
 2. with --poll-ms N (N below 10), the same again at poll_ms=N, and the two
    side by side: CPU per poll, the share of a core and peak RSS at N ms
    against 10 ms, on the same machine a minute apart;
 3. 5 s against a silent line (at N ms when given): the poll spacing (a read
    time-out each, followed at once by the next poll);
 4. PROFILE_SECONDS (default 10; 0 skips) again with motion (at N ms when
    given), through tarvik-profiled (the same window with the tick profiler
    of tests/bench/TickProfile.h): where a tick's CPU and time go, phase by
    phase, as it reports them at exit. The profile's own clock reads cost a
    little, so the CPU of runs 1 and 2 is the one to quote.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from bench_figures import median, options, percentile, read_log, write_config
from support.adapter_sim import AdapterSim
from support.xvfb import Xvfb

DEFAULT_POLL_MS = 10  # without poll_ms in config.ini
PHASES = ("poll", "inject", "position", "show", "repaint")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def context_switches(pid):
    """Voluntary and involuntary switches of all the process's threads."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def parse_profile(path):
    """The program's tick-profile lines: ({key: value}, {phase: {key: value}})."""
    overall, phases = {}, {}
    with open(path) as f:
        for line in f:
            if not line.startswith("tick-profile "):
                continue
            fields = dict(word.split("=", 1) for word in line.split()[1:])
            if "phase" in fields:
                name = fields.pop("phase")
                phases[name] = {k: float(v) for k, v in fields.items()}
            else:
                overall = {k: float(v) for k, v in fields.items()}
    return overall, phases


class Bench:
    def __init__(self, build):
        self.tarvik = os.path.join(build, "src/app/qt/tarvik")
        self.tarvik_profiled = os.path.join(build, "tests/bench/tarvik-profiled")
        self.sim = os.path.join(build, "tools/tarvik-adapter-sim")
        self.probe = os.path.join(build, "tests/support/x11-probe")
        self.work = tempfile.mkdtemp(prefix="tarvik-bench-")
        self.procs = []
        self.sims = []

    def start(self, cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        self.procs.append(p)
        return p

    def start_sim(self, run_dir, link, script_lines, args=()):
        """The adapter simulator playing script_lines at link; ends with the bench."""
        sim = AdapterSim(self.sim, run_dir, link=link, script=script_lines, control=False, args=args)
        self.sims.append(sim)
        return sim

    def close(self):
        for sim in self.sims:
            sim.kill()
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(self.work, ignore_errors=True)
        if getattr(self, "xvfb", None):
            self.xvfb.stop()

    def start_xvfb(self):
        self.xvfb = Xvfb()
        os.environ["DISPLAY"] = self.xvfb.start()

    def run(self, script_lines, duration, watch=False, profile=False, poll_ms=None):
        """Runs tarvik against a simulator playing script_lines, poll_ms in its
        config.ini when given; returns figures."""
        run_dir = tempfile.mkdtemp(dir=self.work)
        link, err = os.path.join(run_dir, "tty"), os.path.join(run_dir, "stderr")
        write_config(os.path.join(run_dir, "config.ini"), poll_ms, device=link)
        period = (poll_ms or DEFAULT_POLL_MS) / 1000
        s = self.start_sim(run_dir, link, script_lines)
        log = s.log_path
        subprocess.run([self.probe, "warp", "600", "400"], check=True)
        w = None
        if watch:
            w = self.start([self.probe, "watch-motion", str(duration + 4)], stdout=subprocess.PIPE, text=True)
        time.sleep(0.3)
        env = dict(os.environ, TARVIK_SINK="xtest")
        program = self.tarvik_profiled if profile else self.tarvik
        with open(err, "w") as errfile:
            t = self.start([program], cwd=run_dir, env=env, stdout=subprocess.DEVNULL, stderr=errfile)
        time.sleep(2)  # start-up and first ticks are not measured
        t0, c0, x0 = time.monotonic(), cpu_seconds(t.pid), context_switches(t.pid)
        time.sleep(duration)
        t1, c1, x1 = time.monotonic(), cpu_seconds(t.pid), context_switches(t.pid)
        rss = peak_rss_mb(t.pid)
        t.terminate()
        t.wait()
        s.stop()
        motions = []
        if w:
            w.terminate()
            motions = [float(l.split()[0]) for l in w.stdout.read().splitlines() if l.strip()]
        events = read_log(log)
        polls = [at for at, words in events if words[0] == "poll" and t0 <= at <= t1]
        # The simulator logs a poll as it arrives and a reply right after
        # writing it. For each answered poll: the adapter's reply time (poll ->
        # reply), and from the reply to the first pointer motion an X client
        # sees.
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
                if mi < len(motions) and motions[mi] - at < period:  # before the next poll
                    latencies.append((motions[mi] - at) * 1000)
                    poll_to_motion_ms.append((motions[mi] - last_poll) * 1000)
        intervals = [(b - a) * 1000 for a, b in zip(polls, polls[1:])]
        return dict(poll_ms=poll_ms or DEFAULT_POLL_MS, polls_per_s=len(polls) / (t1 - t0), interval_ms=median(intervals),
                    answer_ms=median(answer_ms), poll_to_motion_ms=median(poll_to_motion_ms),
                    cpu=100 * (c1 - c0) / (t1 - t0), switches_per_tick=(x1 - x0) / max(1, len(polls)),
                    rss=rss, latencies=latencies, profile=parse_profile(err) if profile else None)


def print_profile(overall, phases):
    ticks = overall.get("ticks", 0)
    if not ticks or not phases:
        print("  no profile reported")
        return
    seconds = overall["seconds"]
    per_tick = lambda us: us / ticks
    print("  %d ticks in %.1f s (%.1f/s); CPU %.2f %% of one core with the profile's own cost"
          % (ticks, seconds, ticks / seconds, overall["process_cpu_us"] / seconds / 1e4))
    print("  %-10s %8s %12s %13s %15s" % ("phase", "per tick", "CPU us/tick", "wall us/tick", "median wall us"))
    accounted = 0.0
    for name in PHASES:
        p = phases.get(name)
        if not p:
            continue
        accounted += p["cpu_us"]
        print("  %-10s %8.2f %12.1f %13.1f %15.1f" % (name, p["events"] / ticks, per_tick(p["cpu_us"]),
                                                     per_tick(p["wall_us"]), p["wall_median_us"]))
    thread, process = overall["thread_cpu_us"], overall["process_cpu_us"]
    print("  %-10s %8s %12.1f %13s %15s" % ("loop", "", per_tick(thread - accounted), "", ""))
    print("  %-10s %8s %12.1f %13s %15s" % ("threads", "", per_tick(process - thread), "", ""))
    print("  (loop: the rest of the UI thread: event loop, timer, posted events; threads: Qt's others)")
    tick, late = phases.get("tick"), phases.get("late")
    if tick:
        print("  whole tick  median wall %.1f us, mean CPU %.1f us" % (tick["wall_median_us"], per_tick(tick["cpu_us"])))
    if late:
        print("  timer       median %.1f us later than it was due" % late["wall_median_us"])


def print_motion(motion, seconds):
    rate, poll_ms = motion["polls_per_s"], motion["poll_ms"]
    ideal = 1000 / poll_ms
    print("answering line, motion on every tick, %.0f s, poll every %d ms:" % (seconds, poll_ms))
    print("  polls/s             %.1f = %.3f of %.0f (median poll spacing %.2f ms)"
          % (rate, rate / ideal, ideal, motion["interval_ms"]))
    if motion["answer_ms"] is not None:
        print("  adapter reply       median %.3f ms" % motion["answer_ms"])
    if motion["poll_to_motion_ms"] is not None:
        print("  poll -> injected    median %.2f ms" % motion["poll_to_motion_ms"])
    lat = motion["latencies"]
    if lat:
        print("  reply -> X motion   median %.2f ms, p99 %.2f ms (%d events)"
              % (median(lat), percentile(lat, 0.99), len(lat)))
    else:
        print("  reply -> X motion   not observed")
    print("  CPU                 %.2f %% of one core, %.1f us per poll" % (motion["cpu"], per_poll_us(motion)))
    print("  context switches    %.1f per tick" % motion["switches_per_tick"])
    print("  peak RSS            %.1f MB" % motion["rss"])


def per_poll_us(motion):
    return motion["cpu"] * 10000 / motion["polls_per_s"] if motion["polls_per_s"] else float("nan")


def print_against(fast, floor):
    """The chosen interval's cost beside the 10 ms one's."""
    a, b = per_poll_us(fast), per_poll_us(floor)
    print("%d ms against %d ms:" % (fast["poll_ms"], floor["poll_ms"]))
    print("  CPU per poll        %.1f us against %.1f us (%.2f times)" % (a, b, a / b if b else float("nan")))
    print("  share of one core   %.2f %% against %.2f %%" % (fast["cpu"], floor["cpu"]))
    print("  peak RSS            %.1f MB against %.1f MB" % (fast["rss"], floor["rss"]))


def main():
    parser = options(__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("seconds", nargs="?", type=float, default=20)
    parser.add_argument("profile_seconds", nargs="?", type=float, default=10)
    args = parser.parse_args()
    seconds, profile_seconds = args.seconds, args.profile_seconds
    chosen = args.poll_ms if args.poll_ms and args.poll_ms != DEFAULT_POLL_MS else None
    bench = Bench(args.build)
    try:
        bench.start_xvfb()
        # dx ±5 at factor 2: the pointer steps 10 px right and back, away from
        # the window; every tick moves it. One step per poll, start-up
        # included.
        def motion_script(s, poll_ms):
            n = int((s + 4) * 1100 / (poll_ms or DEFAULT_POLL_MS)) + 2000
            return ["motion dx=5", "motion dx=-5"] * (n // 2)

        floor = bench.run(motion_script(seconds, None), seconds, watch=True)
        fast = bench.run(motion_script(seconds, chosen), seconds, watch=True, poll_ms=chosen) if chosen else None
        silent = bench.run(["silence hold"], 5, poll_ms=chosen)
        profiled = (bench.run(motion_script(profile_seconds, chosen), profile_seconds, profile=True, poll_ms=chosen)
                    if profile_seconds > 0 else None)

        print("Tarvik benchmark (release build, Xvfb, simulator on a pty, XTest sink)")
        print_motion(floor, seconds)
        if fast:
            print_motion(fast, seconds)
            print_against(fast, floor)
        print("silent line, 5 s%s:" % (", poll every %d ms" % chosen if chosen else ""))
        print("  polls/s             %.2f" % silent["polls_per_s"])
        print("  poll spacing        %.1f ms (the read time-out, then the next poll at once)" % silent["interval_ms"])
        print("  CPU                 %.2f %% of one core" % silent["cpu"])
        if profiled:
            print("where a tick goes (tarvik-profiled, %.0f s, motion on every tick%s):"
                  % (profile_seconds, ", poll every %d ms" % chosen if chosen else ""))
            print_profile(*profiled["profile"])
    finally:
        bench.close()


if __name__ == "__main__":
    main()
