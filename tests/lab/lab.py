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
`spawn` (a background process), `read` and `write` (guest files).

    with Lab() as lab:
        rc, out = lab.run("cat /proc/version")
        sim = subprocess.Popen([SIM, "--tty", lab.adapter_pty, ...])
        lab.wait_for_path("/dev/ttyUSB0")
        lab.unplug(); lab.plug()

Command line: `lab.py prepare` fetches and unpacks the kernel into the cache
(scripts/install-deps.sh runs it); `lab.py ready` says whether one is there;
`lab.py shell` boots and runs the shell commands it reads from stdin, for a
look around.

Environment: TARVIK_LAB_CACHE (default /var/cache/tarvik-lab) is where
kernels are kept; TARVIK_LAB_KEEP=1 keeps the run directory (console log, QMP
socket) for a look afterwards.
"""
import base64
import ctypes
import glob
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import unittest
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
AGENT = os.path.join(HERE, "guest_agent.py")
QEMU = "qemu-system-x86_64"
BUSYBOX = "/bin/busybox"
DEFAULT_CACHE = "/var/cache/tarvik-lab"

# What the init loads before it mounts the host's root; each with what it
# needs, from modules.dep. The rest of the kernel's modules can be modprobed
# in the guest later.
BOOT_MODULES = ["virtio_pci", "9pnet_virtio", "9p", "overlay", "virtio_console", "xhci_pci", "ftdi_sio", "uinput",
                "evdev"]

AGENT_PORT_NAME = "tarvik.lab"
ADAPTER_ID = "ser0"
ADAPTER_CHARDEV = "adapter"
ADAPTER_PORT = "1"  # the xHCI root hub's first socket


class LabError(Exception):
    pass


class LabUnavailable(LabError):
    """qemu or the kernel cannot be had here: tests skip."""


def _log(*args):
    print("lab:", *args, file=sys.stderr, flush=True)


def _die_with_parent():
    """In a child before exec: the kernel kills it when the lab's process
    ends, however it ends, so no qemu is left running after a killed test."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


# -- the kernel ------------------------------------------------------------------

def cache_dir():
    return os.environ.get("TARVIK_LAB_CACHE", DEFAULT_CACHE)


def cached_kernels(cache=None):
    """Versions ready in the cache, newest first."""
    cache = cache or cache_dir()
    ready = [os.path.basename(os.path.dirname(p)) for p in glob.glob(os.path.join(cache, "*", ".ready"))]
    return sorted(ready, reverse=True)


def kernel_package():
    """The linux-image-<version>-amd64 package that linux-image-amd64 names."""
    def depends():
        out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True)
        for line in out.stdout.splitlines():
            words = line.split()
            if len(words) == 2 and words[0] == "Depends:" and words[1].startswith("linux-image-"):
                return words[1]
        return None
    name = depends()
    if name is None and os.geteuid() == 0:
        subprocess.run(["apt-get", "update", "-qq"], check=False)
        name = depends()
    if name is None:
        raise LabUnavailable("apt-cache does not know linux-image-amd64 (run apt-get update)")
    return name


def prepare_kernel(cache=None):
    """Fetches and unpacks Debian's kernel into the cache unless one is there;
    returns its version (e.g. 6.1.0-58-amd64)."""
    cache = cache or cache_dir()
    ready = cached_kernels(cache)
    if ready:
        return ready[0]
    package = kernel_package()
    version = package[len("linux-image-"):]
    os.makedirs(cache, exist_ok=True)
    work = tempfile.mkdtemp(prefix="fetch-", dir=cache)
    try:
        _log("fetching", package)
        subprocess.run(["apt-get", "download", "-o", "APT::Sandbox::User=root", package], cwd=work,
                       check=True, stdout=subprocess.DEVNULL)
        deb, = glob.glob(os.path.join(work, "*.deb"))
        root = os.path.join(work, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        os.unlink(deb)
        moddir = os.path.join(root, "lib/modules", version)
        if not os.path.isdir(moddir) or not os.path.exists(os.path.join(root, "boot", "vmlinuz-" + version)):
            raise LabError("%s holds no kernel %s" % (package, version))
        subprocess.run(["depmod", "-b", root, version], check=True)
        open(os.path.join(root, ".ready"), "w").close()
        target = os.path.join(cache, version)
        shutil.rmtree(target, ignore_errors=True)
        os.rename(root, target)
        # The guest reads the modules over 9p as whoever the tests run as.
        os.chmod(target, 0o755)
        os.chmod(cache, 0o755)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    _log("kernel", version, "ready in", cache)
    return version


def find_kernel():
    """(version, kernel root dir); fetches the kernel when none is cached."""
    if shutil.which(QEMU) is None:
        raise LabUnavailable("%s is not installed (package qemu-system-x86)" % QEMU)
    if not os.path.exists(BUSYBOX):
        raise LabUnavailable("%s is missing (package busybox-static)" % BUSYBOX)
    cache = cache_dir()
    if not cached_kernels(cache):
        try:
            prepare_kernel(cache)
        except (OSError, subprocess.CalledProcessError, LabError) as e:
            raise LabUnavailable("no kernel in %s and fetching one failed: %s (run scripts/install-deps.sh)"
                                 % (cache, e))
    version = cached_kernels(cache)[0]
    return version, os.path.join(cache, version)


# -- the initramfs ---------------------------------------------------------------

def module_closure(kroot, version, names):
    """The module files for names and all they depend on, dependencies first."""
    moddir = os.path.join(kroot, "lib/modules", version)
    deps, by_name = {}, {}
    with open(os.path.join(moddir, "modules.dep")) as f:
        for line in f:
            path, _, rest = line.partition(":")
            deps[path] = rest.split()
            by_name[os.path.basename(path).split(".ko")[0].replace("-", "_")] = path
    order = []

    def visit(path):
        if path in order:
            return
        for d in deps[path]:
            visit(d)
        order.append(path)

    for name in names:
        path = by_name.get(name.replace("-", "_"))
        if path is None:
            raise LabError("the kernel has no module %s" % name)
        visit(path)
    return [os.path.join(moddir, p) for p in order]


INIT = r"""#!/bin/busybox sh
# The lab guest's init: load the few modules, mount the host's root read-only,
# make the writable places, and run the command loop chrooted into it.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules.list); do
  insmod "/modules/$m" || echo "lab-init: insmod $m failed"
done
arg() { sed -n "s/.*\<$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
KVER=$(uname -r) KROOT=$(arg lab.kroot) AGENT=$(arg lab.agent) PORTNAME=$(arg lab.port) CHECKOUT=$(arg lab.checkout)
INIT=$(arg lab.init)
# The host's root, read-only, under a tmpfs overlay: the guest may write
# anywhere, and what it writes stays in the guest.
mkdir -p /lower /rw /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose host /lower || {
  echo "lab-init: cannot mount the host's root"; poweroff -f; }
mount -t tmpfs -o mode=755 rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work root /host || {
  echo "lab-init: cannot mount the overlay"; poweroff -f; }
mount -t tmpfs -o mode=755 run /host/run
mkdir -p /host/run/host-tmp
mount --bind /lower/tmp /host/run/host-tmp
mount -t tmpfs -o mode=1777 tmp /host/tmp
# A checkout under the host's /tmp keeps its path in the guest.
case "$CHECKOUT" in /tmp/*) mkdir -p "/host$CHECKOUT" && mount --bind "/lower$CHECKOUT" "/host$CHECKOUT";; esac
mount -t tmpfs -o mode=1777 vartmp /host/var/tmp
# The guest kernel's modules where kmod looks for them.
mkdir -p /host/lib/modules/$KVER
mount --bind "/lower$KROOT/lib/modules/$KVER" "/host/lib/modules/$KVER"
mount --move /proc /host/proc
mount --move /sys /host/sys
mount --move /dev /host/dev
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /host/dev/pts
mount -t tmpfs -o mode=1777 shm /host/dev/shm
for p in /host/sys/class/virtio-ports/*; do
  [ "$(cat "$p/name" 2>/dev/null)" = "$PORTNAME" ] && PORT=/dev/$(basename "$p")
done
ENV="PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/lab-home LANG=C.UTF-8 XDG_RUNTIME_DIR=/run/lab-runtime"
if [ "$INIT" = systemd ]; then
  # systemd as PID 1 on the same root: the basic system (journald, udevd,
  # modules-load, tmpfiles) and the command loop as a service, nothing more.
  mkdir -p /host/etc/systemd/system
  printf '[Unit]\nDescription=The lab: the basic system and the command loop\nRequires=basic.target lab-agent.service\nAfter=basic.target\nAllowIsolate=yes\n' \
    > /host/etc/systemd/system/lab.target
  printf '[Unit]\nDescription=The lab command loop\nAfter=basic.target\n[Service]\nEnvironment=%s\nExecStart=/usr/bin/python3 %s %s\n' \
    "$ENV" "$AGENT" "$PORT" > /host/etc/systemd/system/lab-agent.service
  # The host's root may be a container image's: systemd would take the guest
  # for a container (and read no kernel command line), and the image's
  # policy-rc.d would keep maintainer scripts from starting services.
  rm -f /host/.dockerenv /host/run/.containerenv /host/usr/sbin/policy-rc.d
  echo "lab-init: systemd, $(cut -d" " -f1 /host/proc/uptime) s after boot"
  exec switch_root /host /lib/systemd/systemd --unit=lab.target
fi
echo "lab-init: command loop on $PORT, $(cut -d" " -f1 /host/proc/uptime) s after boot"
chroot /host /usr/bin/env -i $ENV /usr/bin/python3 "$AGENT" "$PORT"
echo "lab-init: the command loop ended ($?)"
poweroff -f
"""


def _cpio_newc(entries):
    """An uncompressed newc archive: entries are (name, mode, data)."""
    out = bytearray()

    def add(name, mode, data, ino):
        name_b = name.encode() + b"\0"
        header = "070701" + "".join("%08X" % v for v in (
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_b), 0))
        out.extend(header.encode() + name_b)
        out.extend(b"\0" * (-len(out) % 4))
        out.extend(data)
        out.extend(b"\0" * (-len(out) % 4))

    for ino, (name, mode, data) in enumerate(entries, 1):
        add(name, mode, data, ino)
    add("TRAILER!!!", 0, b"", 0)
    return bytes(out)


def build_initramfs(path, kroot, version, modules):
    files = module_closure(kroot, version, modules)
    entries = [(d, stat.S_IFDIR | 0o755, b"") for d in ("bin", "dev", "proc", "sys", "modules")]
    with open(BUSYBOX, "rb") as f:
        entries.append(("bin/busybox", stat.S_IFREG | 0o755, f.read()))
    entries.append(("init", stat.S_IFREG | 0o755, INIT.encode()))
    names = []
    for p in files:
        with open(p, "rb") as f:
            entries.append(("modules/" + os.path.basename(p), stat.S_IFREG | 0o644, f.read()))
        names.append(os.path.basename(p))
    entries.append(("modules.list", stat.S_IFREG | 0o644, ("\n".join(names) + "\n").encode()))
    with open(path, "wb") as f:
        f.write(_cpio_newc(entries))


# -- QMP -------------------------------------------------------------------------

class Qmp:
    """qemu's machine protocol on a unix socket: commands and their events."""

    def __init__(self, path, timeout=30):
        self.sock = socket.socket(socket.AF_UNIX)
        end = time.monotonic() + timeout
        while True:
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > end:
                    raise LabError("no QMP socket at " + path)
                time.sleep(0.05)
        self.file = self.sock.makefile("rb")
        self.events = []
        self._read()  # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise LabError("qemu closed its QMP socket")
        return json.loads(line)

    def command(self, name, **arguments):
        msg = {"execute": name}
        if arguments:
            msg["arguments"] = arguments
        self.sock.sendall(json.dumps(msg).encode() + b"\n")
        while True:
            reply = self._read()
            if "event" in reply:
                self.events.append(reply)
            elif "error" in reply:
                raise LabError("QMP %s: %s" % (name, reply["error"].get("desc")))
            elif "return" in reply:
                return reply["return"]

    def wait_event(self, name, timeout=30, **data):
        """Waits for an event whose data holds data; returns it."""
        self.sock.settimeout(timeout)
        try:
            while True:
                for i, ev in enumerate(self.events):
                    if ev["event"] == name and all(ev.get("data", {}).get(k) == v for k, v in data.items()):
                        return self.events.pop(i)
                self.events.append(self._read())
        except socket.timeout:
            raise LabError("no QMP event %s within %s s" % (name, timeout))
        finally:
            self.sock.settimeout(None)

    def close(self):
        self.file.close()
        self.sock.close()


# -- the lab ---------------------------------------------------------------------

class GuestProcess:
    """A process started with Lab.spawn; its output goes to a guest file."""

    def __init__(self, lab, pid, log):
        self.lab, self.pid, self.log = lab, pid, log

    def output(self):
        data = self.lab.read(self.log)
        return (data or b"").decode(errors="replace")

    def poll(self):
        return self.lab._request("wait", pid=self.pid, timeout=0)["rc"]

    def wait(self, timeout=30):
        return self.lab._request("wait", pid=self.pid, timeout=timeout, io_timeout=timeout + 30)["rc"]

    def signal(self, sig=15):
        self.lab._request("signal", pid=self.pid, sig=sig)

    def stop(self, timeout=30):
        """SIGTERM, then SIGKILL after timeout; returns the exit status."""
        if self.poll() is None:
            self.signal(15)
            if self.wait(timeout) is None:
                self.signal(9)
                return self.wait(10)
        return self.poll()


# Xorg on the dummy video driver: a 1024x768 screen in memory, with input
# devices hot-plugged through udev and driven by libinput, as on a desktop.
XORG_CONFIG = """Section "ServerFlags"
    Option "AutoAddDevices" "on"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 16384
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 28.0-80.0
    VertRefresh 48.0-75.0
    Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1024x768"
    EndSubSection
EndSection
"""

# udev inside the chroot acts only when told the chroot is meant.
UDEV_ENV = "SYSTEMD_IGNORE_CHROOT=1"


class Lab:
    """One booted guest. Use as a context manager, or start() and close().
    cpu is qemu's -cpu (e.g. "max,smap=off")."""

    def __init__(self, memory_mb=2048, cpus=2, modules=BOOT_MODULES, boot_timeout=180, cpu="max", init=None):
        self.memory_mb, self.cpus, self.cpu, self.init = memory_mb, cpus, cpu, init
        self.modules = list(modules)
        self.boot_timeout = boot_timeout
        self.dir = None
        self.proc = None
        self.qmp = None
        self.agent = None
        self.adapter_pty = None
        self.kernel_version = None
        self.boot_seconds = None
        self._next_id = 0
        self._spawned = 0

    # -- lifecycle ---------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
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
        ] + self._adapter_device_args()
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
            _log("guest up %.1f s after its boot" % hello.get("uptime", -1))
            if not hello.get("ready"):
                raise LabError("the guest said %r" % hello)
            self.agent.settimeout(None)
        except (LabError, OSError) as e:
            self.close()
            raise LabError("boot failed: %s; console: %s" % (e, self.console_tail()))
        self.boot_seconds = time.monotonic() - start
        _log("booted %s in %.1f s" % (version, self.boot_seconds))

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
                _log("kept", self.dir)
            else:
                shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def console_tail(self, lines=30):
        try:
            with open(self.console_log, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except (OSError, AttributeError):
            return ""

    # -- commands in the guest ------------------------------------------------------

    def _read_agent(self):
        line = self.agent_file.readline()
        if not line:
            raise LabError("the guest's command loop went away")
        return json.loads(line)

    def _request(self, op, io_timeout=None, **fields):
        self._next_id += 1
        fields.update(op=op, id=self._next_id)
        self.agent.sendall(json.dumps(fields).encode() + b"\n")
        self.agent.settimeout(io_timeout or fields.get("timeout", 0) + 60)
        try:
            while True:
                reply = self._read_agent()
                if reply.get("id") == self._next_id:
                    break
        except socket.timeout:
            raise LabError("the guest did not answer %s within %s s" % (op, self.agent.gettimeout()))
        finally:
            self.agent.settimeout(None)
        if "error" in reply:
            raise LabError("guest %s: %s" % (op, reply["error"]))
        return reply

    def run(self, cmd, timeout=60):
        """Runs a shell command in the guest; (exit status, stdout and stderr)."""
        r = self._request("run", cmd=cmd, timeout=timeout)
        if r["timed_out"]:
            raise LabError("guest command timed out after %s s: %s\n%s" % (timeout, cmd, r["out"]))
        return r["rc"], r["out"]

    def check(self, cmd, timeout=60):
        """Runs a command that must succeed; its output."""
        rc, out = self.run(cmd, timeout)
        if rc != 0:
            raise LabError("guest command failed (%s): %s\n%s" % (rc, cmd, out))
        return out

    def spawn(self, cmd, log=None):
        """Starts a background shell command; its output goes to log."""
        if log is None:
            self._spawned += 1
            log = "/tmp/lab-spawn-%d.log" % self._spawned
        pid = self._request("spawn", cmd=cmd, log=log)["pid"]
        return GuestProcess(self, pid, log)

    def read(self, path):
        """A guest file's bytes, or None when it does not exist."""
        data = self._request("read", path=path)["data"]
        return None if data is None else base64.b64decode(data)

    def write(self, path, data, mode=0o644):
        if isinstance(data, str):
            data = data.encode()
        self._request("write", path=path, data=base64.b64encode(data).decode(), mode=mode)

    def wait_for(self, predicate, what, timeout=30, interval=0.1):
        end = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > end:
                raise LabError("timed out after %s s waiting for %s" % (timeout, what))
            time.sleep(interval)

    def wait_for_path(self, path, timeout=30):
        return self.wait_for(lambda: self.run("test -e " + path)[0] == 0, path, timeout)

    # -- a desktop: udev and an X server ------------------------------------------------

    def start_udev(self, timeout=120):
        """Starts udevd and replays the devices there are, as a booting system
        does: from then on device nodes get their owners and properties,
        missing modules are loaded, and an X server hears of input devices as
        they come and go."""
        self.check("%s /lib/systemd/systemd-udevd --daemon" % UDEV_ENV)
        # "add", not the default "change": owners and modes are set on add.
        self.check("%s udevadm trigger --type=all --action=add && %s udevadm settle --timeout=%d"
                   % (UDEV_ENV, UDEV_ENV, timeout), timeout + 30)

    def start_xorg(self, display=":2", timeout=120):
        """Starts Xorg on display with the dummy video driver (1024x768) and
        libinput for input; call start_udev first. Returns once the server
        takes clients, as a GuestProcess whose output is the server's log."""
        number = display.lstrip(":")
        config, ready = "/tmp/lab-xorg-%s.conf" % number, "/tmp/lab-xorg-%s.ready" % number
        self.write(config, XORG_CONFIG)
        # -displayfd: the server writes its display number once it listens.
        xorg = self.spawn("exec Xorg %s -config %s -noreset -nolisten tcp -displayfd 3 3>%s"
                          % (display, config, ready), log="/tmp/lab-xorg-%s.log" % number)

        def up():
            if xorg.poll() is not None:
                raise LabError("Xorg %s ended with %s" % (display, xorg.poll()))
            return (self.read(ready) or b"").strip() == number.encode()
        try:
            self.wait_for(up, "Xorg on " + display, timeout, interval=0.2)
        except LabError as e:
            if xorg.poll() is None:
                xorg.stop()
            raise LabError("%s\n%s" % (e, xorg.output()[-3000:]))
        return xorg

    # -- the adapter -----------------------------------------------------------------

    def _adapter_device_args(self):
        # always-plugged: the USB chip stays attached whether or not anything
        # holds the pty, as a real adapter stays plugged in while the mouse
        # adapter behind it restarts.
        return ["-device", self._adapter_device()]

    def _adapter_device(self):
        return "usb-serial,id=%s,chardev=%s,always-plugged=on,bus=xhci.0,port=%s" % (
            ADAPTER_ID, ADAPTER_CHARDEV, ADAPTER_PORT)

    def unplug(self):
        """Pulls the FTDI adapter out; returns once qemu has removed it."""
        self.qmp.command("device_del", id=ADAPTER_ID)
        self.qmp.wait_event("DEVICE_DELETED", device=ADAPTER_ID)

    def plug(self, port=ADAPTER_PORT):
        """Plugs the FTDI adapter back in: into the socket it came from, unless
        another root-hub port ("1".."4") is named."""
        self.qmp.command("device_add", driver="usb-serial", id=ADAPTER_ID, chardev=ADAPTER_CHARDEV,
                         bus="xhci.0", port=port, **{"always-plugged": True})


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
    print("usage: lab.py prepare | ready | shell", file=sys.stderr)
    return 2



class HostSim:
    """tarvik-adapter-sim on the host end of the FTDI chip."""

    def __init__(self, sim, tty, work, args=()):
        self.log = os.path.join(work, "sim.log")
        control = os.path.join(work, "control")
        with open(os.path.join(work, "sim.err"), "wb") as err:
            self.proc = subprocess.Popen([sim, "--tty", tty, "--log", self.log, "--control", control, *args],
                                         stdout=subprocess.PIPE, stderr=err)
        first = self.proc.stdout.readline().decode()
        if not first.startswith("tty: "):
            raise RuntimeError("the simulator said %r" % first)
        while not os.path.exists(control):
            time.sleep(0.05)
        self.control = os.open(control, os.O_WRONLY | os.O_NONBLOCK)

    def step(self, *lines):
        os.write(self.control, "".join(line + "\n" for line in lines).encode())

    def polls(self):
        with open(self.log) as f:
            return sum(1 for line in f if line.split()[1:2] == ["poll"])

    def close(self):
        os.close(self.control)
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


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
            cls.sim = HostSim(cls.sim_binary, cls.lab.adapter_pty, cls.work, cls.sim_args)
            cls.prepare()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.finish()
        finally:
            if cls.sim is not None:
                cls.sim.close()
            cls.lab.close()
            shutil.rmtree(cls.work, ignore_errors=True)


def run_scenarios(rest, sim):
    """The end of every lab test file's main(): exit status 77 (skip) when the
    lab has no kernel, else runs the calling file's unittest scenarios
    verbosely (rest: the command line's unparsed arguments; sim: the
    simulator's binary, for OneBoot) and returns 0 or 1."""
    OneBoot.sim_binary = sim
    try:
        find_kernel()
    except LabUnavailable as e:
        print("SKIP:", e)
        return 77
    program = unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1

if __name__ == "__main__":
    sys.exit(main(sys.argv))
