"""tarvik --no-window in the guest, as the service starts it: in / with
--config-dir, no display, no Qt platform, stderr to a file. For the lab's
no-window scenarios and the firmware's run on the real kernel."""
from lab.guest_devices import WAIT

CONFIG_DIR = "/tmp/etc-tarvik"


class Headless:
    """tarvik --no-window in the guest, its stderr in a file."""

    count = 0

    def __init__(self, lab, tarvik, user=None):
        """tarvik: the binary; user: (uid, gid) to run as, else root."""
        Headless.count += 1
        self.lab = lab
        self.err = "/tmp/no-window-%d.err" % Headless.count
        become = "setpriv --reuid=%d --regid=%d --clear-groups " % user if user else ""
        self.proc = lab.spawn("cd / && exec %senv -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                              "ASAN_OPTIONS=detect_leaks=0 %s --no-window --config-dir %s 2>%s"
                              % (become, tarvik, CONFIG_DIR, self.err))

    def lines(self):
        data = self.lab.read(self.err)
        return (data or b"").decode(errors="replace").splitlines()

    def expect(self, line, after=0):
        """Waits for line at index >= after; returns the index past it."""
        return self.lab.wait_for_line(self.lines, line, after, lambda: "stderr had %r" % self.lines()[after:], WAIT)
