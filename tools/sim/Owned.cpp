#include "Owned.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

void Fd::reset(int fd)
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

OwnedPath::~OwnedPath()
{
    if (!path_.empty())
        unlink(path_.c_str());
}

bool PathReplaceable(const std::string& path, mode_t allowedType, const char* what)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0)
        return true;
    if ((st.st_mode & S_IFMT) == allowedType)
        return true;
    std::fprintf(stderr, "tarvik-adapter-sim: %s '%s' exists and is not a %s; refusing to replace it\n",
                 what, path.c_str(), allowedType == S_IFLNK ? "symlink" : "FIFO");
    return false;
}
