"""The Linux end-to-end session on an X server of its own: an Xvfb with its
pointer acceleration off, the adapter simulator (session.py), tarvik started
with TARVIK_ECHO=1 and TARVIK_SINK=xtest (what env() is told to change aside)
and its stdout read line by line, and x11-probe for the pointer, the buttons
and the windows. The window's tests (tests/app/qt/e2e_window.py) and the
firmware's (tests/firmware/e2e/e2e_firmware_linux.py) run in it.
"""
import os
import subprocess
import sys
import tempfile

from support.checks import WAIT, Failure, check
from support.session import Lines, Session, write_config
from support.xvfb import Xvfb, XvfbError


class XSession(Session):
    """One Xvfb, one simulator, and at most a few tarvik processes."""

    def __init__(self, args):
        super().__init__(args)
        self.xvfb = Xvfb()
        self.display = None

    def __enter__(self):
        try:
            self.display = self.xvfb.start()
            # Relative XTest motion is not accelerated on Xvfb today; make sure.
            self.probe("accel-off")
            self.start_sim()
        except BaseException as e:
            self.__exit__(*sys.exc_info())
            if isinstance(e, XvfbError):
                raise Failure(str(e))
            raise
        return self

    def __exit__(self, *exc):
        try:
            return super().__exit__(*exc)
        finally:
            self.xvfb.stop()

    def env(self, extra=None):
        env = dict(os.environ, DISPLAY=self.display, TARVIK_ECHO="1", TARVIK_SINK="xtest",
                   ASAN_OPTIONS="detect_leaks=0", QT_QPA_PLATFORM="xcb")
        for name, value in (extra or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def probe(self, *args):
        out = subprocess.run([self.args.probe, *args], capture_output=True, text=True, timeout=WAIT,
                             env=dict(os.environ, DISPLAY=self.display))
        check(out.returncode == 0, "x11-probe %s: %s" % (" ".join(args), out.stderr.strip()))
        return out.stdout

    def pointer(self):
        x, y = self.probe("pos").split()
        return int(x), int(y)

    def buttons(self):
        return self.probe("buttons").strip()

    def form1_size(self):
        """Form1's client size as the layout table has it: (W, H)."""
        w, h = self.probe("form1-size").split()
        return int(w), int(h)

    def windows(self, title="Tarvik"):
        rows = []
        for line in self.probe("windows").splitlines():
            wid, x, y, w, h, kind, *name = line.split(" ")
            if " ".join(name) == title:
                rows.append((kind, int(x), int(y), int(w), int(h)))
        return rows

    def tarvik(self, device=None, env=None, args=()):
        """Starts tarvik (with args) in a directory of its own; its stdout
        lines are collected as they come, its stderr goes to a file."""
        work = write_config(tempfile.mkdtemp(dir=self.dir, prefix="work-"), device or self.link)
        return Tarvik(self, work, env, args)


class Tarvik(Lines):
    def __init__(self, session, work, env, args=()):
        self.work = work
        self.stderr_path = os.path.join(work, "stderr")
        with open(self.stderr_path, "wb") as err:
            proc = session.start([session.args.tarvik, *args], cwd=work, env=session.env(env),
                                 stdout=subprocess.PIPE, stderr=err)
        super().__init__(proc, proc.stdout)

    def stderr(self):
        with open(self.stderr_path) as f:
            return f.read()
