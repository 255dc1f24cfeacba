#include "Line.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <termios.h>

#include <cstring>

#include "serial/LineState.h"

bool Line::ReadOpens()
{
    bool opened = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = read(opens_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return opened;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if (event->mask & IN_OPEN) {
                ++holders_;
                opened = true;
                log_.Event("open");
            }
            if ((event->mask & IN_CLOSE) && holders_ > 0) {
                --holders_;
                log_.Event("close");
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void Line::CheckSpeed()
{
    const long speed = LineSpeed(master_);  // speeds without a Bnnn name too
    if (speed < 0)
        return;
    if (speed != speed_) {
        speed_ = speed;
        log_.Event("speed %ld", speed);
    }
}

std::size_t Line::Write(const std::uint8_t* bytes, std::size_t size)
{
    if (!HostPresent())
        return size;
    ssize_t written;
    do
        written = write(master_, bytes, size);
    while (written < 0 && errno == EINTR);
    if (written < 0) {
        log_.Event("error write: %s", std::strerror(errno));
        return 0;
    }
    if (written == 0)
        log_.Event("error write: nothing written");
    return static_cast<std::size_t>(written);
}

std::optional<int> OpenTty(const std::string& path, LineEnd& line)
{
    line.name = path;
    line.master.reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios tio{};
    if (line.master.get() < 0 || tcgetattr(line.master.get(), &tio) != 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: cannot open tty '%s': %s\n", path.c_str(),
                     std::strerror(line.master.get() < 0 ? errno : ENOTTY));
        return 1;
    }
    cfmakeraw(&tio);
    tcsetattr(line.master.get(), TCSANOW, &tio);
    return std::nullopt;
}

std::optional<int> OpenPty(bool ttyDefaults, bool keepSlave, LineEnd& line)
{
    int masterFd = -1, slaveFd = -1;
    char name[256] = {};
    if (openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: openpty: %s\n", std::strerror(errno));
        return 1;
    }
    line.name = name;
    line.master.reset(masterFd);
    line.slave.reset(slaveFd);
    if (!ttyDefaults) {
        termios tio{};
        tcgetattr(line.slave.get(), &tio);
        cfmakeraw(&tio);
        tcsetattr(line.slave.get(), TCSANOW, &tio);
    }
    fcntl(line.master.get(), F_SETFL, fcntl(line.master.get(), F_GETFL) | O_NONBLOCK);
    fcntl(line.master.get(), F_SETFD, FD_CLOEXEC);
    fcntl(line.slave.get(), F_SETFD, FD_CLOEXEC);
    if (!keepSlave)
        line.slave.reset(-1);
    return std::nullopt;
}

std::optional<int> WatchOpens(const std::string& slave, Fd& opens)
{
    opens.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (opens.get() < 0 || inotify_add_watch(opens.get(), slave.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: cannot watch '%s' for opens: %s\n", slave.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return std::nullopt;
}

std::optional<int> MakeLink(const std::string& link, const std::string& target, OwnedPath& owned)
{
    unlink(link.c_str());  // only ever a symlink, checked before
    if (symlink(target.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: cannot link '%s': %s\n", link.c_str(), std::strerror(errno));
        return 1;
    }
    owned.Own(link);
    return std::nullopt;
}
