#include "Serve.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int sig) { g_stopSignal = sig; }

}  // namespace

sigset_t CatchStopSignals()
{
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return waitMask;
}

int Serve(Line& line, Answerer& answerer, ControlReader& reader, const StopWhen& stop)
{
    while (!g_stopSignal) {
        if (!answerer.CatchUp())
            return 1;
        double waitSeconds = answerer.MaxWait();
        if (stop.deadline) {
            const double left = *stop.deadline - MonotonicSeconds();
            if (left <= 0)
                break;
            waitSeconds = std::min(waitSeconds, left);
        }
        timespec timeout{0, static_cast<long>(waitSeconds * 1e9)};
        // A pty nobody has open reads POLLHUP at once: not waited on.
        pollfd fds[3] = {{line.HostPresent() ? line.Fd() : -1, POLLIN, 0},
                         {reader.Fd(), POLLIN, 0},
                         {line.OpensFd(), POLLIN, 0}};
        const int ready = ppoll(fds, 3, &timeout, &stop.waitMask);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "tarvik-adapter-sim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        answerer.CatchUp();
        // An open resets the board before the bytes sent after it arrive.
        if (ready > 0 && (fds[2].revents & POLLIN) && line.ReadOpens())
            answerer.LineOpened();
        // FIFO lines first, so a step sent before a poll answers that poll.
        if (ready > 0 && reader.Fd() >= 0 && (fds[1].revents & POLLIN))
            reader.Read();
        if (ready > 0 && (fds[0].revents & POLLIN))
            line.ReadHost([&](std::uint8_t value) { answerer.HostByte(value); });
        // A --tty hanging up ends the run; a pty of ours only hangs up with
        // --board, when the program on it closes it.
        if (ready > 0 && line.OpensFd() < 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            line.Log().Event("error the tty hung up");
            return 1;
        }
        line.CheckSpeed();
    }
    return 0;
}
