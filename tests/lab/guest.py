"""The booted guest as the tests use it: commands through its command loop
(guest_agent.py on a virtio-serial port): `run` (a command's exit status and
output), `spawn` (a background process), `read` and `write` (guest files);
and a desktop there: udev, and Xorg or weston. Lab (machine.py) boots the guest
and is one of these.
"""
import base64
import json
import socket
import time

from lab.errors import LabError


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

# weston on the DRM backend: a desktop shell with a plain background and no
# panel, nothing that blanks or locks the screen, and no input device needed
# at start (Tarvik's virtual mouse comes later). Input goes through libinput,
# configured by the [libinput] section the caller adds.
WESTON_CONFIG = """[core]
shell=desktop-shell.so
idle-time=0
require-input=false

[shell]
background-color=0xff204060
panel-position=none
locking=false
animation=none
startup-animation=none
close-animation=none
"""
WAYLAND_RUNTIME_DIR = "/run/lab-wayland"
WAYLAND_SOCKET = "wayland-0"
# What a Wayland session gives the programs in it.
WAYLAND_ENV = {"XDG_RUNTIME_DIR": WAYLAND_RUNTIME_DIR, "WAYLAND_DISPLAY": WAYLAND_SOCKET,
               "XDG_SESSION_TYPE": "wayland"}

# udev inside the chroot acts only when told the chroot is meant.
UDEV_ENV = "SYSTEMD_IGNORE_CHROOT=1"


class Guest:
    """What runs in the guest, over the command loop's socket: a Lab is one
    once booted (self.agent, self.agent_file)."""

    _next_id = 0
    _spawned = 0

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

    def run_ok(self, cmd, timeout=60):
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

    def wait_for_line(self, lines, line, after, shown, timeout=30):
        """Waits until lines() (a program's output read so far, a line a
        string) holds line at an index >= after; returns the index past it.
        On a time-out, an AssertionError naming line and shown(), what was
        read instead."""
        def found():
            read = lines()
            return next((i + 1 for i in range(after, len(read)) if read[i] == line), None)
        try:
            return self.wait_for(found, repr(line), timeout)
        except LabError:
            raise AssertionError("never saw %r; %s" % (line, shown()))

    # -- a desktop: udev and an X server ------------------------------------------------

    def start_udev(self, timeout=120):
        """Starts udevd and replays the devices there are, as a booting system
        does: from then on device nodes get their owners and properties,
        missing modules are loaded, and an X server hears of input devices as
        they come and go."""
        self.run_ok("%s /lib/systemd/systemd-udevd --daemon" % UDEV_ENV)
        # "add", not the default "change": owners and modes are set on add.
        self.run_ok("%s udevadm trigger --type=all --action=add && %s udevadm settle --timeout=%d"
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

    def start_weston(self, libinput="", timeout=120):
        """Starts weston on the guest's display adapter (DRM on bochs-drm, the
        pixman renderer, the first VT) with WESTON_CONFIG and the given
        [libinput] settings ("accel-profile=flat\n..."; none: libinput's
        defaults); call start_udev first. Returns once its socket
        (WAYLAND_ENV) takes clients, as a GuestProcess whose output is
        weston's log. --debug lets weston-screenshooter take screenshots."""
        config = WAYLAND_RUNTIME_DIR + "/weston.ini"
        self.run_ok("mkdir -p -m 700 %s" % WAYLAND_RUNTIME_DIR)
        self.write(config, WESTON_CONFIG + ("\n[libinput]\n" + libinput if libinput else ""))
        weston = self.spawn("cd %s && exec env XDG_RUNTIME_DIR=%s weston --backend=drm-backend.so --tty=1 "
                            "--use-pixman --socket=%s --config=%s --debug"
                            % (WAYLAND_RUNTIME_DIR, WAYLAND_RUNTIME_DIR, WAYLAND_SOCKET, config),
                            log="/tmp/lab-weston-%d.log" % (self._spawned + 1))

        def up():
            if weston.poll() is not None:
                raise LabError("weston ended with %s" % weston.poll())
            return "weston-desktop-shell'" in weston.output()  # its shell client started
        try:
            self.wait_for(up, "weston", timeout, interval=0.2)
            self.wait_for_path("%s/%s" % (WAYLAND_RUNTIME_DIR, WAYLAND_SOCKET), timeout)
        except LabError as e:
            if weston.poll() is None:
                weston.stop()
            raise LabError("%s\n%s" % (e, weston.output()[-3000:]))
        return weston
