// The line to the host: a new pty (the host opens its slave) or an existing
// --tty, in raw mode unless --tty-defaults; with --board, inotify on the
// pty's slave hears each program that opens and closes it (a bought board
// resets on each open, as its DTR line does); and --link's symlink to it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "EventLog.h"
#include "Owned.h"

// Our end of the line to the host: what it sends is read here, what the
// adapter answers is written here, and the line speed the host set is logged.
class Line {
public:
    explicit Line(EventLog& log) : log_(log) {}

    // The pty's master or the --tty, once it is open. opens: with --board,
    // an inotify descriptor that hears each open and close of the pty's
    // slave (see WatchOpens); -1: none, a program is always there.
    void Use(int master, int opens)
    {
        master_ = master;
        opens_ = opens;
    }
    int Fd() const { return master_; }
    int OpensFd() const { return opens_; }
    // The line speed the host set, as last seen (negative: not known yet).
    long Speed() const { return speed_; }
    // Whether a program has the line open.
    bool HostPresent() const { return opens_ < 0 || holders_ > 0; }
    EventLog& Log() { return log_; }

    // The opens and closes of the slave since the last call, logged; true
    // when there was an open. They queue, so that a program that closes the
    // line and another that opens it at once are both heard, however late
    // we look (the master's POLLHUP would only show how things are now).
    bool ReadOpens();

    // Logs the line speed the host set, when it differs from the last one seen.
    void CheckSpeed();

    // Writes bytes to the host; returns how many went out (an error is
    // logged). With no program on the line they are lost, as on a wire.
    std::size_t Write(const std::uint8_t* bytes, std::size_t size);

    // The host's bytes so far, one at a time.
    template <typename Each>
    void ReadHost(Each each)
    {
        std::uint8_t buf[256];
        for (;;) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i) {
                CheckSpeed();
                each(buf[i]);
            }
        }
    }

private:
    int master_ = -1;
    int opens_ = -1;
    int holders_ = 0;
    EventLog& log_;
    long speed_ = -2;
};

// Our end of the line: the master is a new pty's master, or the --tty itself;
// name is what the host opens.
struct LineEnd {
    Fd master;
    Fd slave;
    std::string name;
};

// Each of these returns an exit status when the run cannot go on.

// The --tty, in raw mode.
std::optional<int> OpenTty(const std::string& path, LineEnd& line);
// keepSlave: hold the slave open for the whole run, so that the host closing
// and reopening the port never hangs up the master. Without (--board) only
// the programs that open the line hold it, and its last close drops what
// they left unread, as closing a serial port does.
std::optional<int> OpenPty(bool ttyDefaults, bool keepSlave, LineEnd& line);
// inotify on the pty's slave: an event for each open and each close by any
// program (our own descriptor of it is closed by then).
std::optional<int> WatchOpens(const std::string& slave, Fd& opens);
// link, a symlink to target (an old symlink replaced: checked before).
std::optional<int> MakeLink(const std::string& link, const std::string& target, OwnedPath& owned);
