#!/usr/bin/env python3
"""The whole chain on a real kernel: the adapter's real firmware in simavr on
the host, behind the emulated FTDI USB-serial adapter (ftdi_sio) of the lab,
and tarvik --no-window in the guest injecting through uinput.
The firmware finds the mouse it powers up with; a movement and a press of the
left button on the PS/2 side reach the virtual mouse's /dev/input/eventN.
With extra_buttons=1, a tilt-wheel mouse's back and forward buttons and its
horizontal wheel do too. A TrackPoint plugged in is found by its secondary
ID, and its middle button held while it moves scrolls (middle_scroll=auto):
the wheel's events, no button, no move.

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
        cls.lab.run_ok("mkdir -p %s && printf '[COM]\\ndevice=%s\\nextra_buttons=1\\n' > %s/config.ini" % (CONFIG_DIR, DEVICE, CONFIG_DIR))
        cls.tarvik = Headless(cls.lab, cls.tarvik_binary)
        cls.mouse = MouseEvents(cls.lab)

    @classmethod
    def finish(cls):
        if cls.tarvik is not None:
            cls.tarvik.proc.stop()

    def test_motion_and_a_button_through_the_firmware(self):
        self.tarvik.expect("label: Standard PS/2 mouse found ...")
        self.sim.wait_session_set_up()
        self.sim.step("move dx=3 dy=-2", "wait 200", "press left")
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
        # At full resolution a count is half the factor 2.0: one pixel. The
        # adapter's +dy is up.
        self.assertEqual(moved, {"REL_X": 3, "REL_Y": 2})
        self.sim.step("release left")
        self.assertIn(("BTN_LEFT", 0), [e for f in self.mouse.frames(1, WAIT, "the release") for e in f])

    def test_tilt_wheel_mouse_back_forward_and_hwheel(self):
        self.sim.step("plug tilt")
        self.tarvik.expect("label: PS/2 M$ Intellimouse mouse found ...")
        self.sim.step("press back", "release back", "press forward", "release forward", "wait 200", "hwheel 1")
        wanted = [("BTN_SIDE", 1), ("BTN_SIDE", 0), ("BTN_EXTRA", 1), ("BTN_EXTRA", 0), ("REL_HWHEEL", -1)]
        seen = []
        end = time.monotonic() + WAIT
        while len(seen) < len(wanted):
            frame = self.mouse.frames(1, max(0.0, end - time.monotonic()), "back, forward and the tilt")[0]
            seen += [e for e in frame if e[0] in ("BTN_SIDE", "BTN_EXTRA", "REL_HWHEEL")]
        # Tilted to the left is REL_HWHEEL -1, as the kernel's psmouse says it.
        self.assertEqual(seen, wanted)

    def test_trackpoint_held_middle_scrolls(self):
        self.sim.step("unplug")
        at = self.tarvik.expect("label: PS/2 device not found ...")
        self.sim.step("plug trackpoint")
        self.tarvik.lab.wait_for(lambda: any("; TrackPoint: IBM, firmware 0x0E" in l for l in self.tarvik.lines()[at:]),
                                 "tarvik naming the TrackPoint", WAIT)
        # Held past the hold time, then 80 counts away from the user: a
        # notch each 15 pixels at one pixel a count.
        self.sim.step("press middle", "wait 300", "move dy=40", "wait 60", "move dy=40", "wait 150", "release middle")
        notches, seen = 0, []
        end = time.monotonic() + WAIT
        while notches < 4:
            frame = self.mouse.frames(1, max(0.0, end - time.monotonic()), "the scroll")[0]
            seen += frame
            notches += sum(v for c, v in frame if c == "REL_WHEEL")
        self.assertEqual([e for e in seen if e[0] not in ("REL_WHEEL", "REL_WHEEL_HI_RES") and e[1] != 0], [],
                         "a button or a move while scrolling")
        self.assertTrue(all(v > 0 for c, v in seen if c in ("REL_WHEEL", "REL_WHEEL_HI_RES")), seen)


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
