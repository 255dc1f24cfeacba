"""The lab guest's initramfs: busybox, the few modules the init loads, and the
init, which mounts the host's root read-only under a tmpfs overlay and runs
the command loop (guest_agent.py) chrooted into it, or systemd on it.
"""
import os
import stat

from lab.errors import LabError
from lab.kernel import BUSYBOX

# What the init loads before it mounts the host's root; each with what it
# needs, from modules.dep. The rest of the kernel's modules can be modprobed
# in the guest later.
BOOT_MODULES = ["virtio_pci", "9pnet_virtio", "9p", "overlay", "virtio_console", "xhci_pci", "ftdi_sio", "uinput",
                "evdev"]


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
