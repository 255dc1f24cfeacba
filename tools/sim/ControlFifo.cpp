#include "ControlFifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::optional<int> MakeControlFifo(const std::string& path, OwnedPath& owned, Fd& control)
{
    unlink(path.c_str());  // only ever a FIFO, checked before
    if (mkfifo(path.c_str(), 0600) != 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: mkfifo '%s': %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    owned.Own(path);
    // Read-write so the FIFO always has a writer: no EOF when a writer goes,
    // and no blocking open while none has come yet.
    control.reset(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (control.get() < 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: open '%s': %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    return std::nullopt;
}

void ControlReader::Read()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        const std::string error = answerer_.ControlLine(line);
        if (!error.empty()) {
            log_.Event("error %s", error.c_str());
            if (!log_.ToStderr())
                std::fprintf(stderr, "tarvik-adapter-sim: control line ignored: %s\n", error.c_str());
        }
    }
}
