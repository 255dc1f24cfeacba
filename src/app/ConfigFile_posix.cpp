// Where config.ini is and how it is read, on Linux.
#include "Config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

std::string ConfigFilePath()
{
    std::error_code ec;
    const auto dir = std::filesystem::current_path(ec);
    return (dir / "config.ini").string();
}

std::optional<std::string> ReadConfigText(const std::string& path)
{
    // Looked at before it is opened: opening a FIFO waits for a writer, and
    // opening some devices does something of its own.
    struct stat named{};
    if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return std::nullopt;
    // O_NONBLOCK: should the name have turned into a FIFO meanwhile, the open
    // does not wait; fstat then tells it from the file that was looked at.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat opened{};
    std::optional<std::string> text;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino && opened.st_size <= static_cast<off_t>(kMaxConfigBytes)) {
        // One byte more than allowed tells a file that has grown since.
        std::string buffer(kMaxConfigBytes + 1, '\0');
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
            if (got == buffer.size())
                break;
        }
        if (got <= kMaxConfigBytes) {
            buffer.resize(got);
            text = std::move(buffer);
        }
    }
    close(fd);
    return text;
}
