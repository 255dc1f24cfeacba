// What a run owns and gives back at its end: a file descriptor, and a path
// it created (the --link symlink, the --control FIFO).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(-1); }
    int get() const { return fd_; }
    void reset(int fd);

private:
    int fd_;
};

// A path this run created, removed when it goes.
class OwnedPath {
public:
    OwnedPath() = default;
    OwnedPath(const OwnedPath&) = delete;
    OwnedPath& operator=(const OwnedPath&) = delete;
    ~OwnedPath();
    void Own(std::string path) { path_ = std::move(path); }

private:
    std::string path_;
};

// Refuses paths that would make us delete something that is not ours to
// replace: --link only replaces a symlink (S_IFLNK), --control only a FIFO
// (S_IFIFO). what names the option in the message.
bool PathReplaceable(const std::string& path, mode_t allowedType, const char* what);
