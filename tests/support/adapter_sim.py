"""tarvik-adapter-sim as every Python driver starts it (the e2e sessions, the
Wine driver, the lab, the benchmarks).

    sim = AdapterSim(binary, work, link=path)        # a new pty, linked at path
    sim = AdapterSim(binary, work, tty="/dev/pts/7") # an existing tty (the lab's FTDI far end)
    sim.step("motion dx=3", "m hold")                # through its control FIFO
    sim.polls(); sim.stop()

Its files live in work under name: name.log (its event log), name.out (its
stdout and stderr: files, not pipes, so nothing it writes can block it),
name.control (the FIFO) and name.script (the script, if one is given). The
constructor returns once the simulator is ready: its first line written, the
link made and the FIFO open.
"""
import errno
import os
import signal
import subprocess

from support.checks import WAIT, Failure, wait_for


class AdapterSim:
    def __init__(self, binary, work, link=None, tty=None, script=None, control=True, args=(), name="sim",
                 timeout=WAIT):
        """link or tty: where the adapter is played (one of them). script:
        lines for --script (None: none). control: feed steps through a FIFO.
        args: more of its options (--firmware ELF, --tty-defaults)."""
        assert (link is None) != (tty is None), "a link or a tty"
        self.link = link
        self.log_path = os.path.join(work, name + ".log")
        self.out_path = os.path.join(work, name + ".out")
        self.control_path = os.path.join(work, name + ".control") if control else None
        self.control = None
        cmd = [binary, "--log", self.log_path]
        cmd += ["--link", link] if link else ["--tty", tty]
        if self.control_path:
            if os.path.lexists(self.control_path):
                os.remove(self.control_path)  # a FIFO of an earlier run
            cmd += ["--control", self.control_path]
        if script is not None:
            path = os.path.join(work, name + ".script")
            with open(path, "w") as f:
                f.write("".join(line + "\n" for line in script))
            cmd += ["--script", path]
        cmd += list(args)
        with open(self.out_path, "wb") as out:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        try:
            first = wait_for(self._first_line, "the simulator's first line", timeout)
            if not first.startswith("tty: " if tty else "pty: "):
                raise Failure("the simulator said %r" % first)
            if link:
                wait_for(lambda: os.path.islink(link), "the simulator's link", timeout)
            if self.control_path:
                wait_for(self._open_control, "the simulator's control FIFO", timeout)
        except BaseException:
            self.kill()
            raise

    def _first_line(self):
        with open(self.out_path, errors="replace") as f:
            text = f.read()
        if "\n" in text:
            return text.split("\n", 1)[0]
        if self.proc.poll() is not None:
            raise Failure("the simulator ended (%s): %s" % (self.proc.returncode, text))
        return None

    def _open_control(self):
        # ENOENT until the FIFO is made, ENXIO until the simulator reads it.
        try:
            self.control = os.open(self.control_path, os.O_WRONLY | os.O_NONBLOCK)
            return True
        except OSError as e:
            if e.errno in (errno.ENOENT, errno.ENXIO):
                return False
            raise

    def _close_control(self):
        if self.control is not None:
            try:
                os.close(self.control)
            except OSError:
                pass
            self.control = None

    # -- what it is told and what it saw -------------------------------------------

    def step(self, *lines):
        os.write(self.control, "".join(line + "\n" for line in lines).encode())

    def log_lines(self):
        try:
            with open(self.log_path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def polls(self):
        return sum(1 for line in self.log_lines() if line.split()[1:2] == ["poll"])

    def features_asked(self):
        """Whether the host has sent a features request (0x80..0xBF)."""
        return any(w[1:2] == ["rx"] and int(w[2], 16) & 0xC0 == 0x80
                   for w in (line.split() for line in self.log_lines()))

    def wait_session_set_up(self, timeout=WAIT):
        """Waits for the host's features request, then for the firmware to
        have set the mouse up again for what it turned on: the mouse reports
        again after the request (a reset and the knocks come between, or
        reporting is off while the resolution changes; motion made before
        then may go with it)."""
        def set_up():
            asked = False
            for w in (line.split() for line in self.log_lines()):
                if w[1:2] == ["rx"] and int(w[2], 16) & 0xC0 == 0x80:
                    asked = True
                elif asked and w[1:] == ["mouse", "reporting"]:
                    return True
            return False
        wait_for(set_up, "the mouse set up again after the host's features request", timeout)

    def speed_set(self, speed):
        """Whether it saw the line set to this speed."""
        return any(line.endswith(" speed %d" % speed) for line in self.log_lines())

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    # -- its end ----------------------------------------------------------------------

    def stop(self, timeout=WAIT):
        """The adapter goes away: SIGTERM, and the simulator closes its end of
        the line (and removes its link). Does nothing the second time."""
        self._close_control()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=timeout)
        if self.link:
            wait_for(lambda: not os.path.lexists(self.link), "the simulator's link to go", timeout)

    def kill(self):
        """Ends it at once, whatever state it is in (clean-up after a failure)."""
        self._close_control()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
