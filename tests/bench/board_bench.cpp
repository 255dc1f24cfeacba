// Timing figures of the firmware on the simulated board, in simulated time
// (scripts/bench-firmware.sh runs it; it asserts nothing).
//
//   tarvik-board-bench <firmware.elf> [seconds] [seed]
//   tarvik-board-bench --soak <firmware.elf> [seconds] [seed]   (Soak.h)
//
// A wheel mouse moves once every 30-70 ms, at random moments; the host polls
// every 9-11 ms, so polls fall at random phases against the packets. Each
// move has a dx of its own, which tells the report that carries it.

#include "Board.h"
#include "Soak.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }

namespace {

using board::Nanos;

struct Figures {
    std::vector<Nanos> v;
    void Add(Nanos n) { v.push_back(n); }
    void Print(const char* what)
    {
        if (v.empty()) {
            std::printf("  %-52s none\n", what);
            return;
        }
        std::sort(v.begin(), v.end());
        std::printf("  %-52s median %8.1f us   worst %8.1f us   (%zu)\n", what, v[v.size() / 2] / 1e3,
                    v.back() / 1e3, v.size());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--soak")
        return board::RunSoak(argv[2], argc > 3 ? std::atoi(argv[3]) : 3600,
                              argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--soak] <firmware.elf> [seconds] [seed]\n", argv[0]);
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;

    board::BoardConfig config;
    config.elfPath = argv[1];
    config.device.kind = board::Ps2Kind::WheelMouse;
    config.pollPeriod = 0;
    board::Board b(config);
    std::mt19937 random(seed);

    // Polls, 9 to 11 ms apart.
    const Nanos end = board::Ms(1000LL * seconds);
    std::uniform_int_distribution<Nanos> pollGap(board::Ms(9), board::Ms(11));
    for (Nanos t = board::Ms(10); t < end; t += pollGap(random))
        b.At(t, [&b] { b.Poll(); });

    // After detection: one move every 30-70 ms, dx 1..120 (a packet's own).
    std::uniform_int_distribution<Nanos> moveGap(board::Ms(30), board::Ms(70));
    int dx = 0;
    for (Nanos t = board::Ms(1500); t < end - board::Ms(100); t += moveGap(random)) {
        dx = dx % 120 + 1;
        b.At(t, [&b, dx] { b.Device().Move(dx, -1); });
    }

    const auto wall = std::chrono::steady_clock::now();
    b.RunUntil(end);
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();

    Figures pollToReply, packetToReport;
    int unanswered = 0;
    for (const board::PollRecord& p : b.Polls()) {
        if (p.reply < 0) {
            ++unanswered;
            continue;
        }
        pollToReply.Add(b.Replies()[p.reply].start - p.stopEnd);
    }
    int missed = 0, lost = 0;
    for (const board::Ps2Packet& packet : b.Device().Packets()) {
        if (packet.dx == 0)
            continue;
        const board::Reply* carrier = nullptr;
        for (const board::Reply& r : b.Replies())
            if (r.start > packet.end && r.report && r.report->dx == packet.dx) {
                carrier = &r;
                break;
            }
        if (carrier == nullptr) {
            ++lost;
            continue;
        }
        packetToReport.Add(carrier->start - packet.end);
        // Was an earlier poll already past the packet's end?
        for (const board::PollRecord& p : b.Polls())
            if (p.stopEnd > packet.end) {
                if (p.reply >= 0 && &b.Replies()[p.reply] != carrier)
                    ++missed;
                break;
            }
    }

    std::printf("Firmware on the simulated board: %d s simulated in %.1f s, seed %u\n", seconds, wallSeconds, seed);
    std::printf("  polls %zu, unanswered %d; packets %zu; AVR resets %d%s\n", b.Polls().size(), unanswered,
                b.Device().Packets().size(), b.Resets(), b.Stopped() ? "; the AVR STOPPED" : "");
    pollToReply.Print("poll's stop bit -> first reply byte");
    packetToReport.Print("end of a PS/2 packet -> start of its \"a\" reply");
    std::printf("  packets that ended before a poll's stop bit but missed its reply: %d; never reported: %d\n", missed,
                lost);
    std::printf("  AVR asleep %.1f %% of the time\n", 100.0 * b.Asleep() / b.Now());
    return 0;
}
