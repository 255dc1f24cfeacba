#!/usr/bin/env python3
"""tarvik.service as the package installs it, under systemd on a real kernel.

The lab (machine.py) boots with systemd as init on the host's root under the
guest's own overlay, so the packages the guest installs stay in the guest.
The service runs with its whole sandbox (no capabilities, no devices but the
serial ports and uinput, the system call filter), the FTDI adapter behind
ftdi_sio named in config.ini by its /dev/serial/by-id link. One boot serves
the scenarios, in order:
  1. the service finds the mouse, a motion report with the left button
     reaches the virtual mouse, and the line is set up in full (exclusive,
     low latency through TIOCSSERIAL);
  2. installing the package again, as an upgrade does, restarts the running
     service;
  3. a /dev/uinput it may not open (mode 000, which root without
     CAP_DAC_OVERRIDE does not get past) ends the run with status 1, and
     systemd leaves it stopped;
  4. tarvik-uinput-access tags /dev/uinput for the user at the seat, and
     removing it takes the access back at once. With no logind in the lab,
     the seat user's grant is written as udev's uaccess builtin writes it, an
     ACL entry for that user.

usage: test_service_lab.py --debs DIR --sim BIN [unittest options]
  DIR holds tarvik_<version>_<arch>.deb and tarvik-uinput-access_<version>_all.deb.
Exit code 0 pass, 1 fail, 77 skip (no qemu, or no kernel to be had).
"""
import glob
import os
import sys
import time

from lab.guest_devices import DEVICE, NOBODY, TOOLS, WAIT, MouseEvents
from lab.machine import OneBoot, lab_arguments, run_scenarios

ARGS = None
UINPUT = "/dev/uinput"


class ServiceUnderSystemd(OneBoot):
    work_prefix = "tarvik-lab-service-"
    lab_options = {"init": "systemd"}
    mouse = None

    @classmethod
    def prepare(cls):
        cls.lab.run_ok("systemctl is-system-running --wait || true", timeout=300)
        # man-db's index, rebuilt after each dpkg, takes minutes under emulation.
        cls.lab.run_ok("rm -f /var/lib/man-db/auto-update")
        cls.lab.run_ok("dpkg -i " + ARGS.deb_main, timeout=300)
        links = cls.lab.wait_for(lambda: cls.lab.run("ls /dev/serial/by-id/ 2>/dev/null")[1].split(), "a by-id link",
                                 WAIT)
        cls.lab.run_ok("mkdir -p /etc/tarvik && printf '[COM]\\ndevice=/dev/serial/by-id/%s\\n' > "
                      "/etc/tarvik/config.ini" % links[0])

    @classmethod
    def finish(cls):
        if cls.mouse is not None:
            cls.mouse.stop()

    def show(self, *names):
        out = self.lab.run_ok("systemctl show tarvik.service -p " + ",".join(names))
        return dict(line.split("=", 1) for line in out.splitlines())

    def journal(self):
        return self.lab.run_ok("journalctl -u tarvik.service -o cat --no-pager").splitlines()

    def wait_active(self, what):
        try:
            return self.lab.wait_for(lambda: (lambda s: s["ActiveState"] == "active" and s["MainPID"] != "0"
                                              and s)(self.show("ActiveState", "MainPID")), what, WAIT)
        except Exception:
            raise AssertionError("%s; the journal:\n%s" % (what, "\n".join(self.journal()[-20:])))

    def expect_in_journal(self, line, after=0):
        return self.lab.wait_for_line(self.journal, line, after,
                                      lambda: "the journal:\n%s" % "\n".join(self.journal()[-20:]), WAIT)

    def test_1_runs_in_its_sandbox(self):
        self.sim.step("m hold")
        self.lab.run_ok("systemctl start tarvik.service")
        pid = int(self.wait_active("the service running")["MainPID"])
        self.expect_in_journal("panel: Standard PS/2 mouse")
        type(self).mouse = MouseEvents(self.lab)
        self.sim.step("motion dx=3 dy=-2 buttons=0x01", "m hold")
        self.assertEqual(self.mouse.frames(1), [[("REL_X", 6), ("REL_Y", 4), ("BTN_LEFT", 1)]])
        state = self.lab.run_ok("python3 %s line %d %s" % (TOOLS, pid, DEVICE))
        for field in ('"ispeed": 115200', '"low_latency": true', '"exclusive": true'):
            self.assertIn(field, state)
        status = self.lab.run_ok("grep -E '^(CapEff|CapBnd|NoNewPrivs|Seccomp):' /proc/%d/status" % pid)
        self.assertIn("CapBnd:\t0000000000000000", status)
        self.assertIn("Seccomp:\t2", status)

    def test_2_upgrade_restarts_it(self):
        before = self.show("MainPID")["MainPID"]
        self.lab.run_ok("dpkg -i " + ARGS.deb_main, timeout=300)
        after = self.wait_active("the service running after the upgrade")["MainPID"]
        self.assertNotEqual(after, before, "the upgrade left the old process running")
        self.expect_in_journal("panel: Standard PS/2 mouse", len(self.journal()) - 5)

    def test_3_no_uinput_is_not_retried(self):
        self.lab.run_ok("systemctl stop tarvik.service && chmod 000 " + UINPUT)
        try:
            self.lab.run_ok("systemctl reset-failed tarvik.service; systemctl start tarvik.service || true")
            self.lab.wait_for(lambda: self.show("ActiveState")["ActiveState"] == "failed", "the run to fail", WAIT)
            time.sleep(7)  # past RestartSec=5
            s = self.show("ActiveState", "ExecMainStatus", "NRestarts")
            self.assertEqual((s["ActiveState"], s["ExecMainStatus"], s["NRestarts"]), ("failed", "1", "0"),
                             "\n".join(self.journal()[-10:]))
        finally:
            self.lab.run_ok("chmod 600 " + UINPUT)

    def test_4_uinput_access_given_and_taken_back(self):
        def tagged():
            return "uaccess" in self.lab.run_ok("udevadm info -q property %s | grep '^CURRENT_TAGS=' || true"
                                               % UINPUT)

        def nobody_may_write():
            return self.lab.run("setpriv --reuid=%d --regid=%d --clear-groups test -w %s"
                                % (NOBODY, NOBODY, UINPUT))[0] == 0

        self.assertFalse(tagged(), "uinput tagged before tarvik-uinput-access")
        self.lab.run_ok("dpkg -i " + ARGS.deb_access, timeout=300)
        self.lab.wait_for(tagged, "the uaccess tag on %s" % UINPUT, WAIT)
        self.lab.run_ok("python3 %s grant %s %d" % (TOOLS, UINPUT, NOBODY))
        self.assertTrue(nobody_may_write(), "the seat user's grant did not take")
        self.lab.run_ok("dpkg -r tarvik-uinput-access", timeout=300)
        self.assertFalse(nobody_may_write(), "the seat user may still write to %s" % UINPUT)
        self.assertFalse(tagged(), "%s still tagged uaccess" % UINPUT)
        self.lab.run_ok("test ! -e /run/udev/static_node-tags/uaccess/uinput")


def main():
    global ARGS
    ARGS, rest = lab_arguments("--debs", "--sim")
    ARGS.deb_main, = glob.glob(os.path.join(ARGS.debs, "tarvik_*.deb"))
    ARGS.deb_access, = glob.glob(os.path.join(ARGS.debs, "tarvik-uinput-access_*_all.deb"))
    return run_scenarios(rest, ARGS.sim)


if __name__ == "__main__":
    sys.exit(main())
