#!/usr/bin/env python3
"""Small tools the lab's tests run inside the guest.

  guest_tools.py events NAME
      Waits for the input device called NAME, opens its /dev/input/eventN and
      prints "device /dev/input/eventN <sysfs path of the input device>", then
      one line per event, flushed: "<CLOCK_MONOTONIC seconds> <type> <code>
      <value>" with the names of input-event-codes.h where known.

  guest_tools.py line PID DEVICE
      Prints, as JSON, the state of the line that process PID holds open on
      DEVICE: termios speed and character format, the modem lines (TIOCMGET),
      the serial flags (TIOCGSERIAL) and the exclusive flag (TIOCGEXCL). It
      takes a duplicate of PID's own descriptor (pidfd_getfd) rather than
      opening the device, since every open of a tty raises DTR and RTS.

  guest_tools.py grant PATH UID
      Gives user UID read and write access to PATH with a POSIX ACL entry, as
      udev's uaccess builtin does for the user at the seat (setfacl is not
      always installed).
"""
import ctypes
import fcntl
import json
import os
import struct
import sys
import termios
import time

EV_TYPES = {0: "EV_SYN", 1: "EV_KEY", 2: "EV_REL"}
EV_CODES = {
    (0, 0): "SYN_REPORT",
    (1, 0x110): "BTN_LEFT", (1, 0x111): "BTN_RIGHT", (1, 0x112): "BTN_MIDDLE",
    (1, 0x113): "BTN_SIDE", (1, 0x114): "BTN_EXTRA",
    (2, 0): "REL_X", (2, 1): "REL_Y", (2, 6): "REL_HWHEEL", (2, 8): "REL_WHEEL", (2, 11): "REL_WHEEL_HI_RES",
    (2, 12): "REL_HWHEEL_HI_RES",
}
INPUT_EVENT = struct.Struct("llHHi")  # struct input_event on 64-bit
EVIOCSCLOCKID = 0x400445A0  # _IOW('E', 0xa0, int)
CLOCK_MONOTONIC = 1


def find_event_node(name):
    """(/dev/input/eventN, /sys/devices/... of its input device) or None."""
    base = "/sys/class/input"
    for entry in sorted(os.listdir(base)):
        if not entry.startswith("event"):
            continue
        try:
            with open(os.path.join(base, entry, "device", "name")) as f:
                if f.read().strip() != name:
                    continue
        except OSError:
            continue
        return "/dev/input/" + entry, os.path.realpath(os.path.join(base, entry, "device"))
    return None


def events(name):
    found = None
    while found is None:
        found = find_event_node(name)
        if found is None:
            time.sleep(0.05)
    node, sysfs = found
    while not os.path.exists(node):
        time.sleep(0.05)
    fd = os.open(node, os.O_RDONLY)
    fcntl.ioctl(fd, EVIOCSCLOCKID, struct.pack("i", CLOCK_MONOTONIC))
    print("device", node, sysfs, flush=True)
    while True:
        try:
            data = os.read(fd, INPUT_EVENT.size * 64)
        except OSError as e:  # the device went away
            print("gone", e.strerror, flush=True)
            return
        if not data:
            return
        lines = []
        for off in range(0, len(data), INPUT_EVENT.size):
            sec, usec, etype, code, value = INPUT_EVENT.unpack_from(data, off)
            lines.append("%d.%06d %s %s %d" % (sec, usec, EV_TYPES.get(etype, etype),
                                               EV_CODES.get((etype, code), code), value))
        print("\n".join(lines), flush=True)


SPEEDS = {getattr(termios, n): int(n[1:]) for n in dir(termios) if n.startswith("B") and n[1:].isdigit()}
SYS_PIDFD_GETFD = 438  # x86_64
TIOCGSERIAL = 0x541E
TIOCGEXCL = 0x80045440  # _IOR('T', 0x40, int)
ASYNC_LOW_LATENCY = 1 << 13


def steal_fd(pid, device):
    """A duplicate of the descriptor that pid holds on device."""
    fd_dir = "/proc/%d/fd" % pid
    for entry in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, entry))
        except OSError:
            continue
        if target == device:
            pidfd = os.pidfd_open(pid)
            libc = ctypes.CDLL(None, use_errno=True)
            fd = libc.syscall(SYS_PIDFD_GETFD, pidfd, int(entry), 0)
            os.close(pidfd)
            if fd < 0:
                raise OSError(ctypes.get_errno(), "pidfd_getfd")
            return fd
    raise SystemExit("process %d holds no descriptor on %s" % (pid, device))


def line(pid, device):
    fd = steal_fd(pid, device)
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    modem = struct.unpack("i", fcntl.ioctl(fd, termios.TIOCMGET, struct.pack("i", 0)))[0]
    try:
        # struct serial_struct: type, line, port, irq, flags, ...
        flags = struct.unpack_from("iiIii", fcntl.ioctl(fd, TIOCGSERIAL, bytes(128)))[4]
    except OSError:
        flags = None
    excl = struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, struct.pack("i", 0)))[0]
    sizes = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}
    print(json.dumps({
        "ispeed": SPEEDS.get(ispeed, ispeed), "ospeed": SPEEDS.get(ospeed, ospeed),
        "data_bits": sizes[cflag & termios.CSIZE], "parity": bool(cflag & termios.PARENB),
        "raw": not (lflag & (termios.ICANON | termios.ECHO | termios.ISIG)),
        "rts": bool(modem & termios.TIOCM_RTS), "dtr": bool(modem & termios.TIOCM_DTR),
        "low_latency": None if flags is None else bool(flags & ASYNC_LOW_LATENCY),
        "exclusive": bool(excl),
    }))


# struct posix_acl_xattr_header and _entry (linux/posix_acl_xattr.h)
ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
ACL_UNDEFINED_ID = 0xFFFFFFFF


def grant(path, uid):
    mode = os.stat(path).st_mode
    entries = [(ACL_USER_OBJ, (mode >> 6) & 7, ACL_UNDEFINED_ID), (ACL_USER, 6, uid),
               (ACL_GROUP_OBJ, (mode >> 3) & 7, ACL_UNDEFINED_ID), (ACL_MASK, 6 | (mode >> 3) & 7, ACL_UNDEFINED_ID),
               (ACL_OTHER, mode & 7, ACL_UNDEFINED_ID)]
    os.setxattr(path, "system.posix_acl_access",
                struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries))


def main(argv):
    if len(argv) == 3 and argv[1] == "events":
        events(argv[2])
    elif len(argv) == 4 and argv[1] == "line":
        line(int(argv[2]), argv[3])
    elif len(argv) == 4 and argv[1] == "grant":
        grant(argv[2], int(argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
