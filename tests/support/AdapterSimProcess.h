// tarvik-adapter-sim as the C++ tests and benchmarks start it (the Python
// drivers have tests/support/adapter_sim.py): one run of the binary with the
// arguments given, its stdout through a pipe (the first line names the pty or
// tty it plays the adapter on; nothing else is written there), its stderr
// into a file or, without one, wherever the caller's goes. At the end of its
// scope it gets SIGTERM (it closes its end of the line and removes its
// link), and SIGKILL if it does not end within a few seconds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class AdapterSimProcess {
public:
    using milliseconds = std::chrono::milliseconds;

    AdapterSimProcess(const std::string& binary, const std::vector<std::string>& args,
                      const std::string& stderrFile = {})
    {
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (!stderrFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        stdout_ = out[0];
    }
    AdapterSimProcess(const AdapterSimProcess&) = delete;
    AdapterSimProcess& operator=(const AdapterSimProcess&) = delete;
    ~AdapterSimProcess()
    {
        if (pid_ > 0 && Terminate(milliseconds(5000)) == -1 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0)
            close(stdout_);
    }

    bool Started() const { return pid_ > 0 || exited_; }

    // The first stdout line, waiting up to timeout; empty if none came (it
    // ended first, refusing its arguments).
    std::string FirstLine(milliseconds timeout = milliseconds(10000))
    {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c;
            if (read(stdout_, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return {};
    }

    // True once path exists (its --link, its --control FIFO); false if it
    // ended first or timeout passed.
    bool WaitForPath(const std::string& path, milliseconds timeout = milliseconds(10000))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        struct stat st{};
        while (lstat(path.c_str(), &st) != 0) {
            if (std::chrono::steady_clock::now() > until || Ended())
                return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }

    // Waits for the exit and returns its status (-1 on a signal or time-out).
    int Wait(milliseconds timeout = milliseconds(10000))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!Ended()) {
            if (std::chrono::steady_clock::now() > until)
                return -1;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return status_;
    }

    // The adapter goes away: SIGTERM, and its exit status.
    int Terminate(milliseconds timeout = milliseconds(10000))
    {
        if (pid_ > 0)
            kill(pid_, SIGTERM);
        return Wait(timeout);
    }

private:
    bool Ended()
    {
        if (exited_)
            return true;
        if (pid_ <= 0)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    int stdout_ = -1;
};
