#!/usr/bin/env python3
"""An X server of one's own: Xvfb on a free display, waited for, then ended.

As a module (the test drivers):

    with Xvfb() as x:
        subprocess.run(cmd, env=dict(os.environ, DISPLAY=x.display))

As a wrapper (CMake and the scripts):

    xvfb.py [--display :N] [--timeout SECONDS] [--] COMMAND [ARG...]

runs COMMAND with DISPLAY set to a fresh Xvfb and ends the Xvfb when COMMAND
ends. Without --display, Xvfb picks the first free display itself
(-displayfd), so parallel runs never collide.

Exit status: COMMAND's; 77 (skip) when Xvfb is not installed; 1 when the
server does not come up in time (the message says why).
"""
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
SCREEN = "1024x768x24"
TIMEOUT = 30.0  # seconds; the server is up in well under one, but the machine is shared


class XvfbError(Exception):
    pass


def installed():
    return shutil.which("Xvfb") is not None


class Xvfb:
    """One Xvfb process; display is ":N" once start() has returned."""

    def __init__(self, display=None, timeout=TIMEOUT):
        self.wanted = display
        self.timeout = timeout
        self.display = None
        self.proc = None
        self._stderr = None

    def start(self):
        """Starts the server and returns its display once it accepts a client;
        XvfbError, with the server ended, when it does not come up in time."""
        try:
            return self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        deadline = time.monotonic() + self.timeout
        r, w = os.pipe()
        self._stderr = tempfile.TemporaryFile()
        cmd = ["Xvfb", *([self.wanted] if self.wanted else []), "-displayfd", str(w),
               "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"]
        try:
            self.proc = subprocess.Popen(cmd, pass_fds=(w,), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=self._stderr)
        finally:
            os.close(w)
        try:
            # Xvfb writes "N\n" to the descriptor once it listens, and closes it.
            number = self._read_number(r, deadline)
        finally:
            os.close(r)
        self.display = ":" + number
        self._wait_for_socket(number, deadline)
        return self.display

    def stop(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.terminate()
                try:
                    self.proc.wait(10)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            self.proc = None
        if self._stderr is not None:
            self._stderr.close()
            self._stderr = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _read_number(self, fd, deadline):
        data = b""
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready = select.select([fd], [], [], max(left, 0))[0] if left > 0 else []
            if not ready:
                self._fail("did not report its display within %g s" % self.timeout)
            chunk = os.read(fd, 32)
            if not chunk:
                break
            data += chunk
        number = data.decode(errors="replace").strip()
        if not number.isdigit():
            self._fail("ended without a display (it said %r)" % number if number else "ended without a display")
        return number

    def _wait_for_socket(self, number, deadline):
        path = "/tmp/.X11-unix/X" + number
        while True:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                try:
                    s.connect(path)
                    return
                except OSError as e:
                    error = e
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self._fail("reported :%s but %s does not answer (%s)" % (number, path, error))
            time.sleep(0.05)

    def _fail(self, what):
        status = self.proc.poll() if self.proc is not None else None
        if status is not None:
            what += "; it exited with status %d" % status
        said = ""
        if self._stderr is not None:
            self._stderr.seek(0)
            said = self._stderr.read().decode(errors="replace").strip()
        lines = said.splitlines()[-10:]
        raise XvfbError("Xvfb %s%s" % (what, ":\n  " + "\n  ".join(lines) if lines else ""))


def main(argv):
    display, timeout = None, TIMEOUT
    args = list(argv)
    while args and args[0].startswith("-"):
        option = args.pop(0)
        if option == "--":
            break
        if option in ("--display", "--timeout") and args:
            value = args.pop(0)
            if option == "--display":
                display = value
            else:
                timeout = float(value)
        else:
            print("usage: xvfb.py [--display :N] [--timeout SECONDS] [--] COMMAND [ARG...]", file=sys.stderr)
            return 2
    if not args:
        print("xvfb.py: no command given", file=sys.stderr)
        return 2
    if not installed():
        print("SKIP: Xvfb is not installed")
        return SKIP
    # A stop request ends the command and the server, not only this wrapper.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    try:
        with Xvfb(display, timeout) as x:
            return subprocess.run(args, env=dict(os.environ, DISPLAY=x.display)).returncode
    except XvfbError as e:
        print("xvfb.py: %s" % e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
