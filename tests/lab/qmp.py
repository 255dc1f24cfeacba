"""qemu's machine protocol (QMP) on a unix socket: the lab pulls the adapter
out and plugs it back in with it."""
import json
import socket
import time

from lab.errors import LabError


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
