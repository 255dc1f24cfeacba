// What the benchmarks share: a scratch directory, the real adapter simulator
// started at a --link path in it, a wait with a time-out, and a pointer sink
// that does nothing.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay/PointerRelay.h"

extern char** environ;

// Checks done() every millisecond until it holds; false after timeout.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A new directory /tmp/<prefix>XXXXXX, removed with all in it at the end.
// Without one a benchmark cannot run: it ends at once, saying why.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix)
    {
        std::string name = "/tmp/" + prefix + "XXXXXX";
        if (!mkdtemp(name.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = name;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }

    std::string path;
};

// tarvik-adapter-sim --link LINK ARGS..., its stdout on /dev/null. Up once
// the link is there; stopped with SIGTERM (its end of the pty closes and the
// link goes) by Stop() or at the end of its scope.
class SimProcess {
public:
    SimProcess(const std::string& sim, const std::string& link, const std::vector<std::string>& args)
    {
        std::vector<const char*> argv = {sim.c_str(), "--link", link.c_str()};
        for (const std::string& arg : args)
            argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, sim.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        struct stat st{};
        const auto upOrEnded = [&] {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = -1;  // ended before it made the link: a bad path or bad arguments
            return pid_ < 0 || lstat(link.c_str(), &st) == 0;
        };
        up_ = pid_ > 0 && WaitFor(upOrEnded) && pid_ > 0;
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { Stop(); }

    bool Up() const { return up_; }

    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool up_ = false;
};

// A desktop that takes everything and shows nothing; the cursor is where the
// benchmark says (nowhere by default).
class NullSink : public PointerSink {
public:
    explicit NullSink(std::optional<ScreenPoint> cursor = std::nullopt) : cursor_(cursor) {}
    void MoveRelative(int, int) override {}
    void WheelRotate(int) override {}
    void ButtonDown(Button) override {}
    void ButtonUp(Button) override {}
    void EndReport() override {}
    std::optional<ScreenPoint> CursorPosition() override { return cursor_; }

private:
    std::optional<ScreenPoint> cursor_;
};
