// What the benchmarks share: a scratch directory, the real adapter simulator
// started at a --link path in it (by support/AdapterSimProcess.h), a wait
// with a time-out, and a pointer sink that does nothing.
#pragma once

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
#include "support/AdapterSimProcess.h"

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

// tarvik-adapter-sim --link LINK ARGS... (its stderr is the benchmark's).
// Up once the link is there; stopped with SIGTERM (its end of the pty closes
// and the link goes) by Stop() or at the end of its scope.
class SimProcess {
public:
    SimProcess(const std::string& sim, const std::string& link, const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"--link", link};
        all.insert(all.end(), args.begin(), args.end());
        process_.emplace(sim, all);
        up_ = process_->WaitForPath(link);
    }

    bool Up() const { return up_; }
    void Stop() { process_.reset(); }

private:
    std::optional<AdapterSimProcess> process_;
    bool up_ = false;
};

// A desktop that takes everything and shows nothing; the cursor is where the
// benchmark says (nowhere by default).
class NullSink : public PointerSink {
public:
    explicit NullSink(std::optional<ScreenPoint> cursor = std::nullopt) : cursor_(cursor) {}
    void MoveRelative(int, int) override {}
    void WheelRotate(int, WheelAxis) override {}
    void ButtonDown(Button) override {}
    void ButtonUp(Button) override {}
    void EndReport() override {}
    std::optional<ScreenPoint> CursorPosition() override { return cursor_; }

private:
    std::optional<ScreenPoint> cursor_;
};
