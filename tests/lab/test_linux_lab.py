#!/usr/bin/env python3
"""The Linux program on a real kernel, with a USB FTDI adapter and uinput.

One boot of the lab (machine.py) serves every scenario, in order:
  1. motion, wheel and buttons arrive at the virtual mouse's /dev/input/eventN
     with the values the relay computes, each report as one frame (one
     SYN_REPORT), as from a real mouse;
  2. the line on ftdi_sio: speed, 8 data bits, no parity, RTS raised, DTR
     lowered, exclusive, low latency (the FTDI latency timer reads 1 ms);
  3. a second Tarvik on the same adapter gets the start-up error while the
     first goes on polling;
  4. closing Tarvik puts the latency timer back and frees the port;
  5. the adapter pulled out while the left button is held, and plugged back
     in: the button is released, and relaying resumes on /dev/ttyUSB0 through
     the same virtual mouse;
  6. the uinput sink's own tests that need a real /dev/uinput.

Tarvik runs in the guest under QT_QPA_PLATFORM=offscreen with the uinput sink;
the simulator plays the adapter on the host, at the far end of the FTDI chip.

usage: test_linux_lab.py --tarvik BIN --sim BIN --sink-tests BIN [unittest options]
Exit code 0 pass, 1 fail, 77 skip (no qemu, or no kernel to be had).
"""
import json
import os
import sys

from lab.guest_devices import DEVICE, DIALOUT, LATENCY_TIMER, NOBODY, TOOLS, WAIT, MouseEvents
from lab.machine import OneBoot, lab_arguments, run_scenarios

OPEN_FAILED = ("Can't open specified COM port! It does not exists or it's blocked by "
               "another application.")

ARGS = None


class GuestTarvik:
    """One tarvik in the guest, in a working directory of its own."""

    count = 0

    def __init__(self, lab, user=None):
        """user: (uid, gid) to run as instead of root."""
        GuestTarvik.count += 1
        self.lab = lab
        self.dir = "/tmp/tarvik-%d" % GuestTarvik.count
        lab.run_ok("mkdir -m 777 -p %s && printf '[COM]\\nport=1\\ndevice=%s\\n' > %s/config.ini"
                  % (self.dir, DEVICE, self.dir))
        become = "setpriv --reuid=%d --regid=%d --clear-groups " % user if user else ""
        self.proc = lab.spawn("cd %s && exec %senv HOME=%s XDG_RUNTIME_DIR=%s QT_QPA_PLATFORM=offscreen "
                              "TARVIK_ECHO=1 TARVIK_SINK=uinput ASAN_OPTIONS=detect_leaks=0 %s"
                              % (self.dir, become, self.dir, self.dir, ARGS.tarvik), log=self.dir + "/output")

    def output(self):
        return self.proc.output()

    def line_state(self):
        return json.loads(self.lab.run_ok("python3 %s line %d %s" % (TOOLS, self.proc.pid, DEVICE)))

    def stop(self):
        return self.proc.stop()


class LinuxOnARealKernel(OneBoot):
    work_prefix = "tarvik-lab-test-"

    @classmethod
    def prepare(cls):
        cls.lab.wait_for_path(DEVICE, WAIT)
        cls.latency_before = cls.lab.run_ok("cat " + LATENCY_TIMER).strip()
        cls.tarvik = GuestTarvik(cls.lab)
        cls.wait_for_polls(5)
        cls.mouse = MouseEvents(cls.lab)

    @classmethod
    def wait_for_polls(cls, count, timeout=WAIT, tarvik=None):
        before = cls.sim.polls()
        try:
            cls.lab.wait_for(lambda: cls.sim.polls() >= before + count, "%d polls" % count, timeout)
        except Exception as e:
            raise AssertionError("%s\ntarvik said: %s\nguest log: %s" % (
                e, (tarvik or cls.tarvik).output(), cls.lab.run_ok("dmesg | tail -n 20")))

    # -- the scenarios ------------------------------------------------------------------

    def test_1_motion_wheel_and_buttons_reach_the_virtual_mouse(self):
        # Factor 2.0 (the scroll bar at 40). dy is away from the user: up the
        # screen, so REL_Y is its negation; a wheel unit away from the user is
        # -120 in hi-res units and one notch down. Each report is one frame:
        # its events in the relay's order (move, wheel, buttons), then one
        # SYN_REPORT; the "m" replies between reports make none.
        rows = [
            ("motion dx=3 dy=-2 buttons=0x01",
             [("REL_X", 6), ("REL_Y", 4), ("BTN_LEFT", 1)]),
            ("motion dx=-5 dy=5 wheel=1 buttons=0x06",
             [("REL_X", -10), ("REL_Y", -10), ("REL_WHEEL_HI_RES", -120), ("REL_WHEEL", -1),
              ("BTN_LEFT", 0), ("BTN_RIGHT", 1), ("BTN_MIDDLE", 1)]),
            ("motion wheel=-2 buttons=0x00",
             [("REL_WHEEL_HI_RES", 240), ("REL_WHEEL", 2), ("BTN_RIGHT", 0), ("BTN_MIDDLE", 0)]),
            ("motion dx=1 dy=0",  # 2 px; no wheel, no buttons
             [("REL_X", 2)]),
        ]
        for step, expected in rows:
            with self.subTest(step=step):
                self.sim.step(step, "m hold")
                self.assertEqual(self.mouse.frames(1), [expected])

    def test_2_line_settings_on_a_real_tty_driver(self):
        state = self.tarvik.line_state()
        self.assertEqual(state, {
            "ispeed": 115200, "ospeed": 115200, "data_bits": 8, "parity": False, "raw": True,
            "rts": True, "dtr": False, "low_latency": True, "exclusive": True,
        })
        self.assertEqual(self.lab.run_ok("cat " + LATENCY_TIMER).strip(), "1")

    def test_3_a_second_tarvik_is_refused_and_the_first_keeps_polling(self):
        # The second runs as an ordinary user with the access a desktop's udev
        # gives (group dialout). Root would get through the exclusive flag to
        # the driver's open, which raises DTR and RTS on the first's line
        # before the lock refuses it.
        self.lab.run_ok("chgrp %d %s && chmod 660 %s" % (DIALOUT, DEVICE, DEVICE))
        self.lab.run_ok("setpriv --reuid=%d --regid=%d --clear-groups test -r %s -a -w %s"
                       % (NOBODY, DIALOUT, DEVICE, DEVICE))  # refused for being second, not for access
        second = GuestTarvik(self.lab, user=(NOBODY, DIALOUT))
        try:
            self.lab.wait_for(lambda: OPEN_FAILED in second.output(), "the start-up error", WAIT)
            self.assertEqual(second.output().count(OPEN_FAILED), 1, second.output())
            self.assertNotIn("label:", second.output())
        finally:
            second.stop()  # it waits in its message box
        self.assertIsNone(self.tarvik.proc.poll(), "the first tarvik ended:\n" + self.tarvik.output())
        state = self.tarvik.line_state()
        self.assertEqual((state["rts"], state["dtr"]), (True, False), "the refused open changed the modem lines")
        self.wait_for_polls(20)
        self.sim.step("motion dx=2 dy=1", "m hold")
        self.assertEqual(self.mouse.frames(1), [[("REL_X", 4), ("REL_Y", -2)]])

    def test_4_closing_puts_the_line_back(self):
        self.assertEqual(self.tarvik.stop(), 0, self.tarvik.output())
        self.assert_let_go(self.mouse, self.latency_before, "after closing")

    def test_5_adapter_pulled_out_and_plugged_back_in(self):
        tarvik = GuestTarvik(self.lab)
        try:
            self.wait_for_polls(5, tarvik=tarvik)
            mouse = MouseEvents(self.lab)
            self.sim.step("motion buttons=0x01 hold")
            self.assertEqual(mouse.frames(1), [[("BTN_LEFT", 1)]])

            # Each check goes on after a failure, so one run shows all that
            # is wrong.
            self.lab.unplug()
            with self.subTest("released"):
                self.assertEqual(mouse.frames(1, 1.5, "the left button's release after the adapter was pulled out"),
                                 [[("BTN_LEFT", 0)]])
            self.sim.step("motion dx=1 hold")
            self.lab.plug()
            with self.subTest("relaying again"):
                self.assertEqual(mouse.frames(1, 5, "relayed motion after the adapter was plugged back in"),
                                 [[("REL_X", 2)]])
            with self.subTest("on " + DEVICE):
                held = self.lab.run_ok("readlink /proc/%d/fd/* | grep tty; ls /dev/ttyUSB*" % tarvik.proc.pid)
                self.assertEqual(held.split(), [DEVICE, DEVICE], "tarvik holds, and the guest has:\n" + held)
            with self.subTest("the same virtual mouse"):
                self.assertEqual(self.lab.run_ok("readlink -f /sys/class/input/%s/device"
                                                % os.path.basename(mouse.node)).strip(), mouse.sysfs)
        finally:
            tarvik.stop()

    def test_6_the_uinput_sinks_own_tests_on_a_real_uinput(self):
        # On the host /dev/uinput is missing, so these skip there.
        rc, out = self.lab.run("ASAN_OPTIONS=detect_leaks=0 %s --gtest_filter='UinputSink.Create*'"
                               % ARGS.sink_tests, timeout=120)
        self.assertEqual(rc, 0, out)
        self.assertIn("[  PASSED  ] 1 test", out)
        self.assertIn("[  SKIPPED ] 1 test", out)  # the one for a machine without uinput
        self.assertIn("UinputSink.CreateSaysWhyNotWhereUinputCannotBeUsed", out.split("[  SKIPPED ]")[-1])


def main():
    global ARGS
    ARGS, rest = lab_arguments("--tarvik", "--sim", "--sink-tests")
    return run_scenarios(rest, ARGS.sim)


if __name__ == "__main__":
    sys.exit(main())
