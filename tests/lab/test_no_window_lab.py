#!/usr/bin/env python3
"""tarvik --no-window on a real kernel (the lab), as the service runs it
(no_window.py): started in / with --config-dir, no display, no Qt platform,
stderr to a file, the FTDI adapter behind ftdi_sio and the virtual mouse on
uinput.

One boot serves the scenarios, in order:
  1. the status lines come out on stderr, one per change, and motion and the
     left button reach the virtual mouse's /dev/input/eventN;
  2. the line is set up as the window sets it (speed, RTS up, DTR down,
     exclusive, low latency);
  3. the adapter pulled out with the button held: the button is released, the
     run waits ("Adapter unplugged? Waiting ...") and goes on through the same
     virtual mouse once the adapter is plugged back in;
  4. SIGTERM with the button held: released, port closed (the FTDI latency
     timer back as it was, no more polls), the virtual mouse gone, exit 0;
  5. an ordinary user without access to /dev/uinput: the uinput message on
     stderr and exit status 1;
  6. with udev running, --list-ports names the adapter's chip by its USB IDs
     and product string, and gives its /dev/serial/by-id name as its
     config.ini line;
  7. speeds as ftdi_sio takes them: one beyond the chip is refused at
     start-up (exit 3), one without a Bnnn name (250000) is set, and each run
     leaves the line's settings as it found them.

usage: test_no_window_lab.py --tarvik BIN --sim BIN [unittest options]
Exit code 0 pass, 1 fail, 77 skip (no qemu, or no kernel to be had).
"""
import sys
import time

from lab.guest_devices import DEVICE, DIALOUT, LATENCY_TIMER, NOBODY, TOOLS, WAIT, MouseEvents
from lab.machine import OneBoot, lab_arguments, run_scenarios
from lab.no_window import CONFIG_DIR, Headless

LOST = "Adapter unplugged? Waiting ..."
QEMU_FTDI = 'FTDI FT232R, USB 0403:6001 "QEMU USB SERIAL"'
STOPPED = "stopped: held buttons released, port closed"

ARGS = None


class NoWindowOnARealKernel(OneBoot):
    work_prefix = "tarvik-lab-no-window-"
    tarvik = None

    @classmethod
    def prepare(cls):
        cls.lab.wait_for_path(DEVICE, WAIT)
        cls.latency_before = cls.lab.run_ok("cat " + LATENCY_TIMER).strip()
        cls.lab.run_ok("mkdir -p %s && printf '[COM]\\nport=1\\ndevice=%s\\n' > %s/config.ini"
                      % (CONFIG_DIR, DEVICE, CONFIG_DIR))
        cls.tarvik = Headless(cls.lab, ARGS.tarvik)
        cls.mouse = MouseEvents(cls.lab)
        cls.seen = 0

    @classmethod
    def finish(cls):
        if cls.tarvik is not None:
            cls.tarvik.proc.stop()

    def test_1_status_lines_and_input(self):
        t = self.tarvik
        n = t.expect("polling %s at 115200 bit/s, no window" % DEVICE)
        n = t.expect("label: HW not connected?", n)  # the simulator starts silent
        self.sim.step("m hold")
        n = t.expect("label: Standard PS/2 mouse found ...", n)
        n = t.expect("panel: Standard PS/2 mouse", n)
        self.sim.step("motion dx=3 dy=-2 buttons=0x01", "m hold")
        self.assertEqual(self.mouse.frames(1), [[("REL_X", 6), ("REL_Y", 4), ("BTN_LEFT", 1)]])
        n = t.expect("label: Pointer position not available on this desktop", n)
        n = t.expect("label: Standard PS/2 mouse found ...", n)  # the "m" after the motion
        polls = self.sim.polls()
        time.sleep(1)
        self.assertGreater(self.sim.polls(), polls + 10, "not polling")
        self.assertEqual(t.lines()[n:], [], "lines without a change")
        type(self).seen = n

    def test_2_line_set_up_as_the_window_sets_it(self):
        state = self.lab.run_ok("python3 %s line %d %s" % (TOOLS, self.tarvik.proc.pid, DEVICE))
        self.assertIn('"ispeed": 115200', state)
        for field in ('"rts": true', '"dtr": false', '"low_latency": true', '"exclusive": true'):
            self.assertIn(field, state)

    def test_3_adapter_pulled_out_and_plugged_back_in(self):
        t = self.tarvik
        self.lab.unplug()
        with self.subTest("released"):
            self.assertEqual(self.mouse.frames(1, 1.5, "the release after the adapter was pulled out"),
                             [[("BTN_LEFT", 0)]])
        n = t.expect("label: " + LOST, self.seen)
        time.sleep(1.5)
        self.assertIsNone(t.proc.poll(), "the run ended without its adapter:\n%s" % "\n".join(t.lines()))
        self.sim.step("motion dx=1 buttons=0x01", "m hold")
        self.lab.plug()
        with self.subTest("relaying again"):
            self.assertEqual(self.mouse.frames(1, 10, "relayed input after the adapter came back"),
                             [[("REL_X", 2), ("BTN_LEFT", 1)]])
        type(self).seen = n

    def test_4_sigterm_releases_and_closes(self):
        t = self.tarvik
        t.proc.signal(15)
        self.assertEqual(t.proc.wait(WAIT), 0, "\n".join(t.lines()))
        self.assertEqual(self.mouse.frames(1, 5, "the release on SIGTERM"), [[("BTN_LEFT", 0)]])
        self.assertEqual(t.lines()[-1], STOPPED)
        self.assert_let_go(self.mouse, self.latency_before, "after SIGTERM")

    def test_5_no_uinput_for_this_user(self):
        self.lab.run_ok("chgrp %d %s && chmod 660 %s && chmod 600 /dev/uinput" % (DIALOUT, DEVICE, DEVICE))
        t = Headless(self.lab, ARGS.tarvik, user=(NOBODY, DIALOUT))
        self.assertEqual(t.proc.wait(WAIT), 1, "\n".join(t.lines()))
        self.assertEqual(len(t.lines()), 1, t.lines())
        self.assertTrue(t.lines()[0].startswith(
            "Tarvik cannot act as the mouse without a window: /dev/uinput is not writable"),
            t.lines())

    def test_6_list_ports_names_the_adapter_and_its_by_id_line(self):
        # udev refuses to act in a chroot unless told otherwise.
        self.lab.run_ok("export SYSTEMD_IGNORE_CHROOT=1; /lib/systemd/systemd-udevd --daemon && "
                       "udevadm trigger && udevadm settle -t 60", timeout=120)
        link = self.lab.run_ok("ls /dev/serial/by-id/").split()
        self.assertEqual(len(link), 1, link)
        self.assertEqual(self.lab.run_ok("readlink -f /dev/serial/by-id/" + link[0]).strip(), DEVICE)
        listed = [l.strip() for l in self.lab.run_ok(ARGS.tarvik + " --list-ports").splitlines()]
        # qemu's usb-serial is an FT232R by its IDs, and names itself.
        self.assertIn("%s  %s" % (DEVICE, QEMU_FTDI), listed)
        entry = listed.index("%s  %s" % (DEVICE, QEMU_FTDI))
        self.assertEqual(listed[entry + 1], "device=/dev/serial/by-id/" + link[0], listed)


    def test_7_speeds_as_the_ftdi_driver_takes_them(self):
        # The line as found; each run must leave it so.
        found = self.lab.run_ok("stty -F %s -g" % DEVICE).strip()
        config = "printf '[COM]\\nport=1\\nbaud_rate=%d\\ndevice=%s\\n' > " + CONFIG_DIR + "/config.ini"

        # Beyond what the chip makes: ftdi_sio keeps 9600 and says so.
        self.lab.run_ok(config % (7000000, DEVICE))
        t = Headless(self.lab, ARGS.tarvik)
        self.assertEqual(t.proc.wait(WAIT), 3, "\n".join(t.lines()))
        self.assertEqual(t.lines(), ["Tarvik: Can't set the COM port to 7000000 bit/s: its driver does not take "
                                     "that speed (baud_rate in config.ini)."])
        self.assertEqual(self.lab.run_ok("stty -F %s -g" % DEVICE).strip(), found, "the line after the refusal")

        # A speed with no Bnnn name that the chip makes exactly (3 MHz / 12).
        # The simulator is silent, whatever the scenarios before left it at.
        self.sim.step("silence hold")
        self.lab.run_ok(config % (250000, DEVICE))
        t = Headless(self.lab, ARGS.tarvik)
        n = t.expect("polling %s at 250000 bit/s, no window" % DEVICE)
        t.expect("label: HW not connected?", n)
        speed = self.lab.run_ok(
            "python3 -c \"import fcntl, os, struct; fd = os.open('%s', os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK); "
            "print(struct.unpack_from('I', fcntl.ioctl(fd, 0x802C542A, bytes(44)), 40)[0])\"" % DEVICE)  # TCGETS2
        self.assertEqual(speed.strip(), "250000")
        t.proc.signal(15)
        self.assertEqual(t.proc.wait(WAIT), 0, "\n".join(t.lines()))
        self.assertEqual(self.lab.run_ok("stty -F %s -g" % DEVICE).strip(), found, "the line after the run")


def main():
    global ARGS
    ARGS, rest = lab_arguments("--tarvik", "--sim")
    return run_scenarios(rest, ARGS.sim)


if __name__ == "__main__":
    sys.exit(main())
