#!/usr/bin/env bash
# Benchmark of the Linux program through the emulated FTDI adapter (prints
# figures; asserts nothing).
#
# Boots the lab (tests/lab: Debian's kernel under qemu, software emulation),
# runs the release tarvik in the guest on /dev/ttyUSB0 (ftdi_sio) with the
# uinput sink, and the simulator on the host end of the FTDI chip answering
# every poll with motion. Prints the boot time, tarvik's start-up time in the
# guest, polls per second against the ideal 100/s, the poll interval and the
# FTDI latency timer while tarvik holds the port. For information only: under
# emulation every USB transfer costs far more than on real hardware, and
# qemu's FT232 does not hold replies back for its latency timer as a real one
# does.
#
#   TARVIK_BUILD_DIR      build directory (default build/linux-release)
#   TARVIK_BENCH_SECONDS  length of the measured run (default 20)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_targets "$release_build" linux-release tarvik tarvik-adapter-sim

exec python3 - "$release_build" "${TARVIK_BENCH_SECONDS:-20}" <<'PY'
import os, shutil, statistics, sys, tempfile, time

build, seconds = sys.argv[1], float(sys.argv[2])
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.getcwd(), "tests/lab"))
sys.path.insert(0, os.path.join(os.getcwd(), "scripts"))
sys.path.insert(0, os.path.join(os.getcwd(), "tests/support"))
from adapter_sim import AdapterSim
from lab import Lab, LabUnavailable
from bench_linux import read_log

tarvik = os.path.join(build, "src/app/qt/tarvik")
sim = os.path.join(build, "tools/tarvik-adapter-sim")
work = tempfile.mkdtemp(prefix="tarvik-bench-lab-")


def polls(log):
    """Monotonic times of the polls the simulator logged."""
    return [at for at, words in read_log(log) if words == ["poll"]]


def percentile(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(q * (len(s) - 1))))]


try:
    lab = Lab()
    lab.start()
except LabUnavailable as e:
    print("lab benchmark skipped:", e)
    sys.exit(0)
s = None
try:
    n = int((seconds + 30) * 110)
    s = AdapterSim(sim, work, tty=lab.adapter_pty, script=["m *3"] + ["motion dx=5", "motion dx=-5"] * (n // 2),
                   control=False)
    log = s.log_path
    lab.wait_for_path("/dev/ttyUSB0")
    lab.run_ok("mkdir -p /tmp/bench && printf '[COM]\\ndevice=/dev/ttyUSB0\\n' > /tmp/bench/config.ini")
    started = time.monotonic()
    t = lab.spawn("cd /tmp/bench && exec env QT_QPA_PLATFORM=offscreen TARVIK_SINK=uinput " + tarvik)
    lab.wait_for(lambda: polls(log), "the first poll", 120, interval=0.05)
    startup = polls(log)[0] - started
    time.sleep(3)  # the first ticks are not measured
    latency = lab.run_ok("cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer").strip()
    t0 = time.monotonic()
    time.sleep(seconds)
    t1 = time.monotonic()
    t.stop()
    measured = [p for p in polls(log) if t0 <= p <= t1]
    intervals = [(b - a) * 1000 for a, b in zip(measured, measured[1:])]
    print("Tarvik benchmark through the emulated FTDI adapter (release build, qemu without KVM)")
    print("  guest boot          %.1f s (kernel %s)" % (lab.boot_seconds, lab.kernel_version))
    print("  tarvik start-up     %.1f s to its first poll" % startup)
    print("  latency_timer       %s ms while tarvik holds ttyUSB0" % latency)
    print("answering line, %.0f s:" % seconds)
    print("  polls/s             %.1f (ideal 100: a 10 ms timer and an instant adapter)"
          % (len(measured) / (t1 - t0)))
    if intervals:
        print("  poll interval       median %.2f ms, p99 %.2f ms"
              % (statistics.median(intervals), percentile(intervals, 0.99)))
finally:
    if s is not None:
        s.stop()
    lab.close()
    shutil.rmtree(work, ignore_errors=True)
PY
