#!/usr/bin/env python3
"""The Linux program through the emulated FTDI adapter (prints figures; asserts nothing).

    bench_lab.py [--poll-ms N] [--firmware ELF] BUILD_DIR SECONDS

Boots the lab (tests/lab), runs BUILD_DIR's tarvik in the guest on
/dev/ttyUSB0 with the uinput sink (poll_ms=N in its config.ini with
--poll-ms) and the simulator on the host end of the FTDI chip answering every
poll with motion (with --firmware: running the adapter's firmware ELF, a
mouse at rest, so that the handshake and the fast line are the real ones),
and prints the boot time, tarvik's start-up, polls per
second over SECONDS against those of its interval, the poll interval, the
FTDI latency timer and the line speed ftdi_sio set (the guest's termios of
ttyUSB0) at the start and the end of the measured run. scripts/bench-lab.sh says
what the figures mean under emulation.
"""
import os
import shutil
import sys
import tempfile
import time

from bench_figures import config_text, median, options, percentile, read_log
from lab.errors import LabUnavailable
from lab.machine import Lab
from support.adapter_sim import AdapterSim


def polls(log):
    """Monotonic times of the polls the simulator logged."""
    return [at for at, words in read_log(log) if words == ["poll"]]


def main():
    parser = options(__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("seconds", type=float)
    parser.add_argument("--firmware", metavar="ELF", help="the adapter's firmware behind the chip")
    args = parser.parse_args()
    build, seconds = args.build, args.seconds
    poll_ms = args.poll_ms or 10
    tarvik = os.path.join(build, "src/app/qt/tarvik")
    sim = os.path.join(build, "tools/tarvik-adapter-sim")
    work = tempfile.mkdtemp(prefix="tarvik-bench-lab-")
    try:
        lab = Lab()
        lab.start()
    except LabUnavailable as e:
        print("lab benchmark skipped:", e)
        sys.exit(0)
    s = None
    try:
        if args.firmware:
            s = AdapterSim(sim, work, tty=lab.adapter_pty, control=False, args=["--firmware", args.firmware])
        else:
            n = int((seconds + 30) * 1100 / poll_ms)
            s = AdapterSim(sim, work, tty=lab.adapter_pty, control=False,
                           script=["m *3"] + ["motion dx=5", "motion dx=-5"] * (n // 2))
        log = s.log_path
        lab.wait_for_path("/dev/ttyUSB0")
        config = config_text(args.poll_ms, device="/dev/ttyUSB0").replace("\n", "\\n")
        lab.run_ok("mkdir -p /tmp/bench && printf '%s' > /tmp/bench/config.ini" % config)
        started = time.monotonic()
        t = lab.spawn("cd /tmp/bench && exec env QT_QPA_PLATFORM=offscreen TARVIK_SINK=uinput " + tarvik)
        lab.wait_for(lambda: polls(log), "the first poll", 120, interval=0.05)
        startup = polls(log)[0] - started
        time.sleep(3)  # the first ticks are not measured
        latency = lab.run_ok("cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer").strip()
        # stty opens the port beside tarvik and only reads its settings.
        speed = lambda: lab.run_ok("stty -F /dev/ttyUSB0 speed").strip()
        speed_first = speed()
        t0 = time.monotonic()
        time.sleep(seconds)
        t1 = time.monotonic()
        speed_last = speed()
        t.stop()
        measured = [p for p in polls(log) if t0 <= p <= t1]
        intervals = [(b - a) * 1000 for a, b in zip(measured, measured[1:])]
        print("Tarvik benchmark through the emulated FTDI adapter (release build, qemu without KVM)")
        print("  guest boot          %.1f s (kernel %s)" % (lab.boot_seconds, lab.kernel_version))
        print("  tarvik start-up     %.1f s to its first poll" % startup)
        print("  latency_timer       %s ms while tarvik holds ttyUSB0" % latency)
        print("  line speed          %s bit/s at the start, %s bit/s at the end, as ftdi_sio took it "
              "(stty -F /dev/ttyUSB0 speed)" % (speed_first, speed_last))
        print("%s, %.0f s:" % ("the firmware, a mouse at rest" if args.firmware else "answering line", seconds))
        print("  polls/s             %.1f (ideal %.0f: a %d ms timer and an instant adapter)"
              % (len(measured) / (t1 - t0), 1000 / poll_ms, poll_ms))
        if intervals:
            print("  poll interval       median %.2f ms, p99 %.2f ms"
                  % (median(intervals), percentile(intervals, 0.99)))
    finally:
        if s is not None:
            s.stop()
        lab.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
