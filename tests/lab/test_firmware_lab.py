#!/usr/bin/env python3
"""The whole chain on a real kernel: the adapter's real firmware in simavr on
the host, behind the emulated FTDI USB-serial adapter (ftdi_sio) of the lab,
and tarvik --no-window in the guest injecting through uinput.
The firmware finds the mouse it powers up with; a movement and a press of the
left button on the PS/2 side reach the virtual mouse's /dev/input/eventN.

usage: test_firmware_lab.py --tarvik BIN --sim BIN --firmware ELF [unittest options]
Exit code 0 pass, 1 fail, 77 skip (no qemu, or no kernel to be had).
"""
import os
import sys
import time

from lab.guest_devices import DEVICE, WAIT, MouseEvents
from lab.machine import OneBoot, lab_arguments, run_scenarios
from lab.no_window import CONFIG_DIR, Headless


class FirmwareOnARealKernel(OneBoot):
    work_prefix = "tarvik-lab-firmware-"
    tarvik_binary = None
    tarvik = None

    @classmethod
    def prepare(cls):
        cls.lab.wait_for_path(DEVICE, WAIT)
        cls.lab.run_ok("mkdir -p %s && printf '[COM]\\ndevice=%s\\n' > %s/config.ini" % (CONFIG_DIR, DEVICE, CONFIG_DIR))
        cls.tarvik = Headless(cls.lab, cls.tarvik_binary)
        cls.mouse = MouseEvents(cls.lab)

    @classmethod
    def finish(cls):
        if cls.tarvik is not None:
            cls.tarvik.proc.stop()

    def test_motion_and_a_button_through_the_firmware(self):
        self.tarvik.expect("label: Standard PS/2 mouse found ...")
        # Tarvik's hello and features have the firmware set the mouse up again
        # at full resolution: the hand waits for that.
        self.sim.step("wait 1500", "move dx=3 dy=-2", "wait 200", "press left")
        # Reports without motion may come between: sum what comes until the press.
        moved = {"REL_X": 0, "REL_Y": 0}
        end = time.monotonic() + WAIT
        while True:
            frame = self.mouse.frames(1, max(0.0, end - time.monotonic()), "the movement and the press")[0]
            for code, value in frame:
                if code in moved:
                    moved[code] += value
            if ("BTN_LEFT", 1) in frame:
                break
        self.assertEqual(moved, {"REL_X": 3, "REL_Y": 2})  # 2.0 at full resolution; +dy is up
        self.sim.step("release left")
        self.assertIn(("BTN_LEFT", 0), [e for f in self.mouse.frames(1, WAIT, "the release") for e in f])


def main():
    args, rest = lab_arguments("--tarvik", "--sim", "--firmware")
    if not os.path.exists(args.firmware):
        print("the firmware %s is missing: build the avr preset first" % args.firmware)
        return 1
    FirmwareOnARealKernel.tarvik_binary = args.tarvik
    FirmwareOnARealKernel.sim_args = ("--firmware", args.firmware)
    return run_scenarios(rest, args.sim)


if __name__ == "__main__":
    sys.exit(main())
