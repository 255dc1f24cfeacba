#!/usr/bin/env python3
"""tarvik --flash and tarvik --check against simulated boards as bought
(tarvik-adapter-sim --board uno|nano-old: the boot code alone in the flash,
or with --firmware FILE.hex another firmware behind it), through Tarvik's own
uploader with nothing else installed; and against lines with no board at
all: the scripted simulator (an adapter that answers polls only) and a bare
pty that says nothing or answers every byte with the wrong one. Candidates
for a port not named come from a made-up sysfs tree (TARVIK_SERIAL_ROOT)
whose /dev entries lead to the simulator's pty.

usage: e2e_flash_linux.py --tarvik BIN --sim BIN --elf ELF TEST
Exit code 0 pass, 1 fail, 77 skip (no arduino-core-avr).
"""
import fcntl
import os
import re
import signal
import subprocess
import sys
import threading
import time

from support.adapter_sim import AdapterSim
from support.checks import Failure, check, wait_for
from support.session import Session, run_test

here = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(here, "..", "..", "..")
OLD_FIRMWARE = os.path.join(here, "..", "fixtures", "tarvik-adapter-0.1.hex")
HELLO_FIRMWARE = os.path.join(here, "..", "fixtures", "tarvik-adapter-0.2.hex")
BOOT_CODE = "/usr/share/arduino/hardware/arduino/avr/bootloaders"


def shipped_version():
    """The firmware version this tree builds, as Wire.h says."""
    with open(os.path.join(ROOT, "wire", "Wire.h")) as f:
        text = f.read()
    major = re.search(r"kFirmwareMajor = (\d+);", text).group(1)
    minor = re.search(r"kFirmwareMinor = (\d+);", text).group(1)
    return "%s.%s" % (major, minor)


class BarePty:
    """A pty with nothing that knows any protocol behind it: silent, or
    answering each byte with "Z" (a device that speaks something else)."""

    def __init__(self, link, answer=None):
        self.master, slave = os.openpty()
        os.symlink(os.ttyname(slave), link)
        os.close(slave)
        self.answer = answer
        self.got = bytearray()
        self.running = True
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while self.running:
            try:
                data = os.read(self.master, 64)
            except OSError:  # no one has the other end open
                time.sleep(0.01)
                continue
            self.got += data
            if self.answer:
                os.write(self.master, self.answer * len(data))

    def close(self):
        self.running = False


class FlashSession(Session):
    prefix = "tarvik-flash-"

    def __init__(self, args):
        super().__init__(args)
        self.bare = None

    def __exit__(self, *exc):
        if self.bare:
            self.bare.close()
        return super().__exit__(*exc)

    def board(self, *args):
        """A fresh simulator at self.link: --board NAME [--firmware FILE],
        --firmware ELF, or none (the scripted adapter)."""
        self.unplug()
        self.sim = AdapterSim(self.args.sim, self.dir, link=self.link, args=list(args))

    def bare_pty(self, answer=None):
        self.unplug()
        self.bare = BarePty(self.link, answer)

    def unplug(self):
        if self.sim:
            self.sim.stop()
            self.sim = None
        if self.bare:
            self.bare.close()
            os.remove(self.link)
            self.bare = None

    def resets(self):
        """How often the board was reset by an open of its line."""
        return sum(1 for line in self.sim_log_lines() if line.split()[1:] == ["reset", "pin"])

    def tarvik(self, *args, env=None, timeout=120):
        p = subprocess.run([self.args.tarvik] + list(args), capture_output=True, text=True, timeout=timeout,
                           env=dict(os.environ, **(env or {})))
        return p.returncode, p.stdout, p.stderr

    def sys_tree(self, ttys):
        """A made-up root with USB serial ttys, each (name, vendor, product):
        sysfs as the kernel shows them, and root/dev/<name> a link to the
        simulator's pty."""
        root = os.path.join(self.dir, "root-%d" % len(ttys))
        os.makedirs(os.path.join(root, "sys", "class", "tty"))
        os.makedirs(os.path.join(root, "dev"))
        for n, (name, vendor, product) in enumerate(ttys, 1):
            usb = os.path.join(root, "sys", "devices", "pci0000:00", "usb1", "1-%d" % n)
            interface = os.path.join(usb, "1-%d:1.0" % n)
            tty = os.path.join(interface, name, "tty", name)
            os.makedirs(tty)
            for attr, value in (("idVendor", vendor), ("idProduct", product)):
                with open(os.path.join(usb, attr), "w") as f:
                    f.write(value + "\n")
            os.symlink("../../../" + name, os.path.join(tty, "device"))
            os.symlink(tty, os.path.join(root, "sys", "class", "tty", name))
            os.symlink(self.link, os.path.join(root, "dev", name))
        return root


def check_run(what, result, status, *texts):
    rc, out, err = result
    check(rc == status and all(t in out + err for t in texts),
          "%s: exit %d (wanted %d), wanted %r in:\n%s%s" % (what, rc, status, texts, out, err[-3000:]))


def test_flash_blank(s):
    """A blank board of each kind: --flash, with no program on $PATH, finds
    its boot code at its speed, writes and verifies the shipped firmware, and
    the hello confirms it; --check then finds the adapter and its mouse."""
    version = shipped_version()
    for board, speed, boot in (("uno", 115200, "optiboot"), ("nano-old", 57600, "ATmegaBOOT")):
        s.board("--board", board)
        flashed = s.tarvik("--flash", s.link, env={"PATH": "/nonexistent"})
        check_run(board + " --flash", flashed, 0,
                  "Boot code found at %d bit/s; writing " % speed, "\n  writing    " + "#" * 50 + "\n",
                  "\n  reading    " + "#" * 50 + "\n", "Wrote and verified ", " through %s " % boot,
                  "Answer: a Tarvik adapter, firmware %s (protocol 1)\n" % version,
                  "Done: %s is ready for Tarvik (config.ini: device=%s)\n" % (s.link, s.link))
        print(next(line for line in flashed[1].splitlines() if line.startswith("Wrote ")))
        check_run(board + " --check", s.tarvik("--check", s.link), 0,
                  "Answer: a Tarvik adapter, firmware %s" % version, "Device: a standard PS/2 mouse")


def test_flash_old_firmware(s):
    """A board with firmware 0.1: --check says it answers polls only and how
    to flash it; --flash puts this Tarvik's firmware on, and the hello says so."""
    version = shipped_version()
    s.board("--board", "nano-old", "--firmware", OLD_FIRMWARE)
    check_run("--check", s.tarvik("--check", s.link), 0,
              "Answer: an adapter that answers polls only, no hello: Tarvik firmware 0.1 or another adapter",
              "tarvik --flash " + s.link, "Device: a standard PS/2 mouse")
    check_run("--flash", s.tarvik("--flash", s.link), 0, "Answer: a Tarvik adapter, firmware %s" % version)
    check_run("--check again", s.tarvik("--check", s.link), 0, "Answer: a Tarvik adapter, firmware %s" % version)


def test_flash_older_hello(s):
    """A board with firmware 0.2, whose hello says it is older than this
    Tarvik's: --check says so, --flash brings it up to date; --hex writes
    another firmware and confirms whatever answers."""
    version = shipped_version()
    s.board("--board", "uno", "--firmware", HELLO_FIRMWARE)
    check_run("--check", s.tarvik("--check", s.link), 0,
              "Answer: a Tarvik adapter, firmware 0.2 (protocol 1), older than the firmware %s this Tarvik ships: "
              "update it with tarvik --flash %s\n" % (version, s.link))
    check_run("--flash", s.tarvik("--flash", s.link), 0, "Answer: a Tarvik adapter, firmware %s (protocol 1)\n" % version)
    check_run("--flash --hex 0.1", s.tarvik("--flash", s.link, "--hex", OLD_FIRMWARE), 0,
              "Answer: an adapter that answers polls only", "Done: ")


def test_two_boards(s):
    """Unnamed, the port is the one USB serial port there is, named as
    --list-ports names it; with two, both are listed and neither touched."""
    s.board("--board", "uno")
    one = s.sys_tree([("ttyACM0", "2341", "0043")])
    check_run("one board", s.tarvik("--check", env={"TARVIK_SERIAL_ROOT": one}), 12,
              "Port: /dev/ttyACM0: Arduino Uno, USB 2341:0043\n", "Answer: an Arduino boot code at 115200 bit/s")
    resets = s.resets()
    two = s.sys_tree([("ttyACM0", "2341", "0043"), ("ttyUSB0", "1a86", "7523")])
    for action in ("--flash", "--check"):
        check_run("two boards " + action, s.tarvik(action, env={"TARVIK_SERIAL_ROOT": two}), 5,
                  "2 USB serial ports could be the board; nothing was touched",
                  "  /dev/ttyACM0  Arduino Uno, USB 2341:0043\n", "  /dev/ttyUSB0  CH340, USB 1a86:7523")
    check(s.resets() == resets, "a port was opened with two boards present")


def test_no_boot_code(s):
    """Lines with no boot code behind them: --flash writes nothing and says
    so; nothing is left waiting."""
    rows = [
        ("a bare pty", lambda: s.bare_pty()),
        ("a modem-like pty answering every byte", lambda: s.bare_pty(b"Z")),
        ("an adapter that answers polls only", lambda: s.board() or s.step("m hold")),
    ]
    for name, plug in rows:
        plug()
        check_run(name, s.tarvik("--flash", s.link), 7, "tarvik: no boot code answers on " + s.link,
                  "nothing was written")
        if s.bare:
            check(b"\x30\x20" in s.bare.got and set(s.bare.got) <= {0x30, 0x20},
                  "%s heard %r: more than the get-sync" % (name, bytes(s.bare.got[:40])))


# A sketch such as a board may come with: it says "Z" at 115200 bit/s over
# and over, and knows no poll.
SKETCH = r"""
#include <avr/io.h>
int main(void)
{
    UCSR0A = 1 << U2X0;
    UBRR0 = 16;
    UCSR0B = 1 << TXEN0;
    for (;;) {
        while (!(UCSR0A & (1 << UDRE0))) {
        }
        UDR0 = 'Z';
    }
}
"""


def sketch_hex(s):
    """SKETCH built for the board, as a .hex for the simulator's --firmware."""
    source, elf, hex_path = (os.path.join(s.dir, "sketch" + ext) for ext in (".c", ".elf", ".hex"))
    with open(source, "w") as f:
        f.write(SKETCH)
    subprocess.run(["avr-gcc", "-mmcu=atmega328p", "-Os", "-o", elf, source], check=True)
    subprocess.run(["avr-objcopy", "-O", "ihex", "-R", ".eeprom", elf, hex_path], check=True)
    return hex_path


def test_check_answers(s):
    """--check on each kind of line: what it says, and its exit status."""
    version = shipped_version()
    rows = [
        ("the adapter's firmware", lambda: s.board("--firmware", s.args.elf), 0,
         ["Answer: a Tarvik adapter, firmware %s (protocol 1)\n" % version, "Device: a standard PS/2 mouse"]),
        ("a TrackPoint on the adapter", lambda: s.board("--firmware", s.args.elf) or s.step("plug trackpoint"), 0,
         ["Device: a standard PS/2 mouse, ID 0x00, a TrackPoint by IBM, firmware 0x0E\n"]),
        ("an adapter that answers polls only", lambda: s.board() or s.step("m hold"), 0,
         ["Answer: an adapter that answers polls only"]),
        ("a blank Uno", lambda: s.board("--board", "uno"), 12,
         ["Answer: an Arduino boot code at 115200 bit/s, with no adapter firmware behind it: flash it with "
          "tarvik --flash " + s.link]),
        ("a blank old Nano", lambda: s.board("--board", "nano-old"), 12,
         ["Answer: an Arduino boot code at 57600 bit/s"]),
        ("an Uno that runs another sketch", lambda: s.board("--board", "uno", "--firmware", sketch_hex(s)), 12,
         ["Answer: an Arduino boot code at 115200 bit/s, with no adapter firmware behind it (what runs after it "
          "sent 0x5A 0x5A"]),
        ("wrong bytes", lambda: s.bare_pty(b"Z"), 13,
         ["Answer: bytes that are no adapter's answer: 0x5A", "the wrong port"]),
        ("nothing", lambda: s.bare_pty(), 14,
         ["Sent: polls (\"s\")", "Answer: nothing, neither to the polls nor to a boot code's get-sync"]),
    ]
    for name, plug, status, texts in rows:
        plug()
        check_run(name, s.tarvik("--check", s.link), status, "Port: " + s.link + "\n", *texts)


def test_refusals(s):
    """Each refusal ends with one line and its status, and writes nothing: a
    file that is no firmware, has a wrong check sum or does not fit below the
    boot code, a port another program holds. The board then still flashes."""
    s.board("--board", "uno")
    junk = os.path.join(s.dir, "junk.hex")
    with open(junk, "w") as f:
        f.write("this is no hex file\n")
    damaged = os.path.join(s.dir, "damaged.hex")
    with open(damaged, "w") as f:
        f.write(":020000000C945F\n:00000001FF\n")
    big = os.path.join(s.dir, "big.hex")  # 16 bytes at 0x7E00: optiboot's own place
    with open(big, "w") as f:
        f.write(":107E0000" + "00" * 16 + "%02X\n" % ((0x100 - (0x10 + 0x7E)) % 0x100) + ":00000001FF\n")
    check_run("no hex", s.tarvik("--flash", s.link, "--hex", junk), 8,
              "tarvik: %s is no Intel hex firmware for an ATmega328P (line 1: not a record); nothing was written"
              % junk)
    check_run("a wrong check sum", s.tarvik("--flash", s.link, "--hex", damaged), 8,
              "tarvik: %s is no Intel hex firmware for an ATmega328P (line 1: its check sum does not match); "
              "nothing was written" % damaged)
    check(s.resets() == 0, "the port was opened before the file was checked")
    check_run("too big", s.tarvik("--flash", s.link, "--hex", big), 8,
              "holds 32272 bytes, more than the 32256 below this board's boot code; nothing was written")

    with open(s.link, "rb", buffering=0) as held:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)  # as Tarvik locks it
        for action in ("--flash", "--check"):
            check_run("held " + action, s.tarvik(action, s.link), 6, "cannot be opened: another program holds it")
    check_run("then", s.tarvik("--check", s.link), 12, "Answer: an Arduino boot code at 115200 bit/s")


def flash_until_written(s, pages):
    """tarvik --flash started on the board at s.link, once it has written
    about pages pages (its bar's marks); the process and its output so far."""
    p = s.start([s.args.tarvik, "--flash", s.link], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = bytearray(), bytearray()
    for pipe, into in ((p.stdout, out), (p.stderr, err)):
        threading.Thread(target=lambda pipe=pipe, into=into: [into.extend(c) for c in iter(lambda: pipe.read1(256), b"")],
                         daemon=True).start()
    wait_for(lambda: re.search(rb"  writing    #{%d}" % pages, out), "the uploader writing")
    return p, out, err


def test_cut_mid_write(s):
    """A write cut part-way: the boot code stopping (the simulated board held
    still) and the line lost (the board pulled out). Each ends in one line
    and status 10, the boot code intact; a second --flash then writes the
    board and the hello confirms it."""
    rows = [
        ("the boot code stops answering", lambda: os.kill(s.sim.proc.pid, signal.SIGSTOP),
         "the boot code stopped answering while writing page "),
        ("the line lost", lambda: s.sim.stop(), "the line was lost while writing page "),
    ]
    for name, cut, said in rows:
        s.board("--board", "uno")
        p, out, err = flash_until_written(s, 10)
        cut()
        rc = p.wait(timeout=60)
        time.sleep(0.2)
        text = err.decode(errors="replace")
        check(rc == 10 and re.search(r"^tarvik: %s\d+ of \d+ \(0x[0-9A-F]{4}\); the boot code is intact: upload "
                                     r"again with tarvik --flash %s\n\Z" % (said, re.escape(s.link)), text, re.M),
              "%s: exit %d:\n%s%s" % (name, rc, out.decode(errors="replace"), text[-2000:]))
        if s.sim.proc.poll() is None:
            os.kill(s.sim.proc.pid, signal.SIGCONT)
            time.sleep(0.5)  # the simulated board runs through the time it stood still
        else:
            s.board("--board", "uno")  # plugged in again: its boot code as it was
        check_run(name + ", then again", s.tarvik("--flash", s.link), 0, "Wrote and verified ",
                  "Answer: a Tarvik adapter, firmware %s" % shipped_version())


TESTS = {
    "flash_blank": test_flash_blank,
    "flash_old_firmware": test_flash_old_firmware,
    "flash_older_hello": test_flash_older_hello,
    "two_boards": test_two_boards,
    "no_boot_code": test_no_boot_code,
    "check_answers": test_check_answers,
    "refusals": test_refusals,
    "cut_mid_write": test_cut_mid_write,
}


def add_arguments(parser):
    parser.add_argument("--elf", required=True)


def ready(args):
    args.elf = os.environ.get("TARVIK_ADAPTER_ELF") or args.elf
    if not os.path.isdir(BOOT_CODE):
        return "arduino-core-avr is not installed (scripts/install-deps.sh)"
    if not os.path.exists(os.path.splitext(args.elf)[0] + ".hex"):
        print("FAIL: no firmware at %s: build the avr preset first" % args.elf)
        sys.exit(1)
    return None


if __name__ == "__main__":
    sys.exit(run_test(TESTS, FlashSession, add_arguments, ready))
