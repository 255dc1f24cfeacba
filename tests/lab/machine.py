#!/usr/bin/env python3
"""The hardware lab: Debian's own kernel under qemu, with a USB FTDI adapter.

A `Lab` boots Debian's kernel (fetched with `apt-get download`, unpacked, never
installed) under qemu-system-x86_64 with software emulation. The guest mounts
the host's whole root read-only over 9p and chroots into it, so it runs the
very binaries just built on the host. It has uinput and evdev, and an xHCI
controller with qemu's usb-serial device, an FTDI FT232 that the kernel's own
ftdi_sio drives as /dev/ttyUSB0. The FT232's far end is a host pty
(`Lab.adapter_pty`), where tarvik-adapter-sim --tty plays the adapter. The
adapter is pulled out and plugged back in over QMP, as a user would.

In the guest: / is the host's root under a tmpfs overlay (the guest may write
anywhere; the host is never touched); /tmp, /run and /var/tmp are empty tmpfs; the host's /tmp is at /run/host-tmp (read-only); /dev, /dev/pts,
/dev/shm, /proc and /sys are mounted; /lib/modules/<kernel> holds the guest
kernel's modules, so modprobe (and udev, when a test starts it) can load more.
Commands run as root, through a small command loop on a virtio-serial port
(guest_agent.py): `run` (wait for a command's exit status and output),
`run_ok` (the same, for a command that must succeed), `spawn` (a background
process), `read` and `write` (guest files); see guest.py.

Here: the Lab, the base of the test files (OneBoot, run_scenarios) and the
command line. Beside it: kernel.py (the kernel and its cache), initramfs.py
(the guest's init), qmp.py (qemu's machine protocol), guest.py (commands in
the guest, udev and Xorg there), errors.py.

    with Lab() as lab:
        rc, out = lab.run("cat /proc/version")
        sim = AdapterSim(SIM, work, tty=lab.adapter_pty)
        lab.wait_for_path("/dev/ttyUSB0")
        lab.unplug(); lab.plug()

Command line (PYTHONPATH=tests python3 tests/lab/machine.py ...): `prepare`
fetches and unpacks the kernel into the cache (scripts/install-deps.sh runs
it); `ready` says whether one is there; `shell` boots and runs the shell commands it reads from stdin, for a
look around.

Environment: TARVIK_LAB_CACHE (default /var/cache/tarvik-lab) is where
kernels are kept; TARVIK_LAB_KEEP=1 keeps the run directory (console log, QMP
socket) for a look afterwards.
"""
import argparse
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from lab.errors import LabError, LabUnavailable, lab_log
from lab.guest import Guest
from lab.guest_devices import LATENCY_TIMER, MOUSE
from lab.initramfs import BOOT_MODULES, build_initramfs
from lab.kernel import QEMU, cache_dir, cached_kernels, find_kernel, prepare_kernel
from lab.qmp import Qmp
from support.adapter_sim import AdapterSim

HERE = os.path.dirname(os.path.abspath(__file__))

AGENT = os.path.join(HERE, "guest_agent.py")
AGENT_PORT_NAME = "tarvik.lab"
ADAPTER_ID = "ser0"
ADAPTER_CHARDEV = "adapter"
ADAPTER_PORT = "1"  # the xHCI root hub's first socket


def _adapter_device(port=ADAPTER_PORT):
    """qemu's FTDI chip as the lab plugs it in, a device's properties for
    device_add. always-plugged: the USB chip stays attached whether or not
    anything holds the pty, as a real adapter stays plugged in while the
    mouse adapter behind it restarts."""
    return {"driver": "usb-serial", "id": ADAPTER_ID, "chardev": ADAPTER_CHARDEV, "always-plugged": True,
            "bus": "xhci.0", "port": port}


def _device_option(properties):
    """The same properties as qemu's -device option."""
    values = {k: ("on" if v is True else v) for k, v in properties.items() if k != "driver"}
    return ",".join([properties["driver"]] + ["%s=%s" % kv for kv in values.items()])


def _die_with_parent():
    """In a child before exec: the kernel kills it when the lab's process
    ends, however it ends, so no qemu is left running after a killed test."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Lab(Guest):
    """One booted guest. Use as a context manager, or start() and close().
    cpu is qemu's -cpu (e.g. "max,smap=off"); devices are more of qemu's
    -device options (e.g. "VGA": a display adapter for a compositor)."""

    def __init__(self, memory_mb=2048, cpus=2, modules=BOOT_MODULES, boot_timeout=180, cpu="max", init=None,
                 devices=()):
        self.memory_mb, self.cpus, self.cpu, self.init = memory_mb, cpus, cpu, init
        self.devices = list(devices)
        self.modules = list(modules)
        self.boot_timeout = boot_timeout
        self.dir = None
        self.proc = None
        self.qmp = None
        self.agent = None
        self.adapter_pty = None
        self.kernel_version = None
        self.boot_seconds = None

    # -- lifecycle ---------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        # A guest that never says hello (seen once in many boots on a loaded
        # machine, with nothing on its console) gets one more boot before the
        # test fails: what is under test only runs once the guest is up.
        try:
            self._boot()
        except LabError as e:
            if "timed out" not in str(e):
                raise
            lab_log("the guest did not come up (%s); booting it once more" % e)
            self._boot()

    def _boot(self):
        version, kroot = find_kernel()
        self.kernel_version = version
        self.dir = tempfile.mkdtemp(prefix="tarvik-lab-")
        initramfs = os.path.join(self.dir, "initramfs.cpio")
        build_initramfs(initramfs, kroot, version, self.modules)
        self.console_log = os.path.join(self.dir, "console.log")
        qmp_path = os.path.join(self.dir, "qmp.sock")
        agent_path = os.path.join(self.dir, "agent.sock")
        cmdline = " ".join([
            "console=ttyS0", "panic=-1", "loglevel=4",
            "lab.agent=" + AGENT, "lab.checkout=" + os.path.dirname(os.path.dirname(HERE)), "lab.port=" + AGENT_PORT_NAME, "lab.kroot=" + kroot,
        ] + (["lab.init=systemd", "fstab=no"] if self.init == "systemd" else []))
        args = [
            QEMU, "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-machine", "pc", "-accel", "tcg", "-cpu", self.cpu,
            "-m", str(self.memory_mb), "-smp", str(self.cpus),
            "-kernel", os.path.join(kroot, "boot", "vmlinuz-" + version),
            "-initrd", initramfs, "-append", cmdline,
            "-serial", "file:" + self.console_log,
            "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
            "-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap",
            "-device", "virtio-serial-pci",
            "-chardev", "socket,id=agent,path=%s,server=on,wait=off" % agent_path,
            "-device", "virtserialport,chardev=agent,name=" + AGENT_PORT_NAME,
            "-device", "qemu-xhci,id=xhci",
            "-chardev", "pty,id=" + ADAPTER_CHARDEV,
            "-device", _device_option(_adapter_device()),
        ] + [a for d in self.devices for a in ("-device", d)]
        start = time.monotonic()
        with open(os.path.join(self.dir, "qemu.out"), "wb") as out:
            self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                         preexec_fn=_die_with_parent)
        try:
            self.qmp = Qmp(qmp_path)
            for c in self.qmp.command("query-chardev"):
                if c["label"] == ADAPTER_CHARDEV:
                    self.adapter_pty = c["filename"].split(":", 1)[1]
            self.agent = socket.socket(socket.AF_UNIX)
            self.agent.connect(agent_path)
            self.agent_file = self.agent.makefile("rb")
            self.agent.settimeout(self.boot_timeout)
            hello = self._read_agent()
            lab_log("guest up %.1f s after its boot" % hello.get("uptime", -1))
            if not hello.get("ready"):
                raise LabError("the guest said %r" % hello)
            self.agent.settimeout(None)
        except (LabError, OSError) as e:
            # What the guest and qemu said, before close() takes the folder away.
            console, qemu_out = self.console_tail(), self._qemu_output()
            self.close()
            raise LabError("boot failed: %s; console: %s; qemu: %s" % (e, console, qemu_out))
        self.boot_seconds = time.monotonic() - start
        lab_log("booted %s in %.1f s" % (version, self.boot_seconds))

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                if self.qmp:
                    self.qmp.command("quit")
                self.proc.wait(timeout=10)
            except Exception:
                self.proc.kill()
                self.proc.wait()
        for c in (self.qmp, getattr(self, "agent_file", None), self.agent):
            if c:
                try:
                    c.close()
                except OSError:
                    pass
        self.qmp = self.agent = None
        if self.dir:
            if os.environ.get("TARVIK_LAB_KEEP") == "1":
                lab_log("kept", self.dir)
            else:
                shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def _qemu_output(self):
        try:
            with open(os.path.join(self.dir, "qemu.out"), errors="replace") as f:
                return f.read()[-2000:]
        except (OSError, TypeError):
            return ""

    def console_tail(self, lines=30):
        try:
            with open(self.console_log, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except (OSError, AttributeError):
            return ""

    # -- the adapter -----------------------------------------------------------------

    def unplug(self):
        """Pulls the FTDI adapter out; returns once qemu has removed it."""
        self.qmp.command("device_del", id=ADAPTER_ID)
        self.qmp.wait_event("DEVICE_DELETED", device=ADAPTER_ID)

    def plug(self, port=ADAPTER_PORT):
        """Plugs the FTDI adapter back in: into the socket it came from, unless
        another root-hub port ("1".."4") is named."""
        self.qmp.command("device_add", **_adapter_device(port))


class OneBoot(unittest.TestCase):
    """Scenarios that share one boot of the lab, run in order: the lab itself,
    the simulator on the host end of the FTDI chip (cls.sim) and a scratch
    directory on the host (cls.work). A test file puts what its scenarios
    need in prepare() and the undoing of it in finish(); a failed start-up is
    undone as the end of the scenarios is. run_scenarios names the simulator."""

    work_prefix = "tarvik-lab-"
    lab_options = {}
    sim_binary = None
    sim_args = ()  # more of the simulator's options (--firmware ELF)
    sim = None

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def finish(cls):
        pass

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix=cls.work_prefix)
        cls.lab = Lab(**cls.lab_options)
        try:
            cls.lab.start()
            cls.sim = AdapterSim(cls.sim_binary, cls.work, tty=cls.lab.adapter_pty, args=cls.sim_args)
            cls.prepare()
        except BaseException:
            cls.tearDownClass()
            raise

    def assert_let_go(self, mouse, latency_before, when):
        """After tarvik has closed the adapter (when: "after closing"): the
        FTDI latency timer as it was before (latency_before), no more polls,
        and the virtual mouse (mouse, a MouseEvents) gone."""
        self.assertEqual(self.lab.run_ok("cat " + LATENCY_TIMER).strip(), latency_before)
        polls = self.sim.polls()
        time.sleep(1)
        self.assertEqual(self.sim.polls(), polls, "polled " + when)
        mouse.stop()
        self.assertNotIn(MOUSE, self.lab.run_ok("cat /proc/bus/input/devices"))

    # Set when qemu itself was found dead at the end of a class's scenarios:
    # (its exit status, the end of its output).
    qemu_died = None

    @classmethod
    def tearDownClass(cls):
        try:
            cls.finish()
        finally:
            if cls.sim is not None:
                cls.sim.stop()
            proc = getattr(cls.lab, "proc", None)
            if proc is not None and proc.poll() is not None:
                OneBoot.qemu_died = (proc.returncode, cls.lab._qemu_output())
            cls.lab.close()
            shutil.rmtree(cls.work, ignore_errors=True)


def lab_arguments(*paths):
    """A lab test file's command line: the options named (each a path, all
    required, made absolute), and what is left for unittest."""
    parser = argparse.ArgumentParser()
    for option in paths:
        parser.add_argument(option, required=True)
    args, rest = parser.parse_known_args()
    for name, value in vars(args).items():
        setattr(args, name, os.path.abspath(value))
    return args, rest


def run_scenarios(rest, sim, needs=()):
    """The end of every lab test file's main(): exit status 77 (skip) when the
    lab has no kernel, or the host lacks one of needs (programs or files the
    guest runs from the host's root), else runs the calling file's unittest
    scenarios verbosely (rest: the command line's unparsed arguments; sim:
    the simulator's binary, for OneBoot) and returns 0 or 1."""
    OneBoot.sim_binary = sim
    missing = [p for p in needs if not os.path.exists(p)]
    if missing:
        print("SKIP: %s missing (run scripts/install-deps.sh)" % ", ".join(missing))
        return 77
    try:
        find_kernel()
    except LabUnavailable as e:
        print("SKIP:", e)
        return 77
    program = unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest, exit=False)
    if not program.result.wasSuccessful() and OneBoot.qemu_died is not None:
        # The emulator crashed under the scenarios (seen once: qemu gone on a
        # device_del of the emulated adapter on a loaded machine). That says
        # nothing of the programs under test: they all run once more, on a
        # fresh boot, and only that run counts.
        status, output = OneBoot.qemu_died
        print("lab: qemu died (exit status %s) under the scenarios; its output: %s\n"
              "lab: running them all once more on a fresh boot" % (status, output.strip() or "(none)"), flush=True)
        OneBoot.qemu_died = None
        program = unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


def _shell():
    with Lab() as lab:
        print("booted %s in %.1f s; adapter pty %s" % (lab.kernel_version, lab.boot_seconds, lab.adapter_pty))
        for line in sys.stdin:
            if line.strip():
                rc, out = lab.run(line, timeout=600)
                sys.stdout.write(out)
                print("[exit %d]" % rc, flush=True)


def main(argv):
    if argv[1:] == ["prepare"]:
        print(prepare_kernel())
        return 0
    if argv[1:] == ["ready"]:
        ready = cached_kernels()
        print(ready[0] if ready else "no kernel in " + cache_dir())
        return 0 if ready else 1
    if argv[1:] == ["shell"]:
        _shell()
        return 0
    print("usage: machine.py prepare | ready | shell", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
