// Benchmark of --no-window's loop: the real loop (RunWithoutWindow) over the
// simulator's demo circle on a pty, a motion report every poll, for a number
// of seconds. Prints polls per second against the 100 of a 10 ms grid (each
// poll starts 10 ms after the previous one started), or the 1000/N of an N ms
// one, the gaps between polls as the simulator logged them, and the CPU the
// whole process used.
//
// usage: headless_cadence SIM [SECONDS [POLL_MS]]
//
// The port's settings come from config.ini text as the program reads it:
// the device, and poll_ms=POLL_MS when given.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSim.h"
#include "Headless.h"
#include "app/Config.h"

namespace {

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: headless_cadence SIM [SECONDS [POLL_MS]]\n");
        return 2;
    }
    const std::string sim = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    const int pollMs = argc > 3 ? std::atoi(argv[3]) : 0;  // 0: config.ini says nothing

    ScratchDir dir("tarvik-cadence-");
    const std::string link = dir.path + "/ttyADAPTER", log = dir.path + "/sim.log";
    SimProcess adapter(sim, link, {"--demo", "--log", log});
    if (!adapter.Up()) {
        std::fprintf(stderr, "the simulator %s did not come up\n", sim.c_str());
        return 1;
    }

    std::istringstream config("[COM]\ndevice=" + link + "\n" +
                              (pollMs > 0 ? "poll_ms=" + std::to_string(pollMs) + "\n" : std::string()));
    const PortSettings settings = ReadPortSettings(TIniFile(config));
    int stop[2];
    if (pipe(stop) != 0)
        return 1;
    int status = -1;
    const double cpuBefore = CpuSeconds();
    std::thread loop([&] {
        status = RunWithoutWindow(
            settings, []() -> Made<PointerSink> { return std::make_unique<NullSink>(); },
            stop[0], [](const std::string&) {});
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    [[maybe_unused]] auto n = write(stop[1], "x", 1);
    loop.join();
    const double cpu = CpuSeconds() - cpuBefore;
    adapter.Stop();

    std::vector<double> polls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 5 && line.compare(line.size() - 5, 5, " poll") == 0)
            polls.push_back(std::atof(line.c_str()));
    if (status != 0 || polls.size() < 3) {
        std::fprintf(stderr, "the loop did not poll (status %d, %zu polls)\n", status, polls.size());
        return 1;
    }

    std::vector<double> gaps;
    for (std::size_t i = 1; i < polls.size(); ++i)
        gaps.push_back((polls[i] - polls[i - 1]) * 1000.0);
    std::sort(gaps.begin(), gaps.end());
    const double span = polls.back() - polls.front();
    const auto at = [&](double q) { return gaps[static_cast<std::size_t>(q * (gaps.size() - 1))]; };
    std::printf("%zu polls in %.2f s: %.1f per second (at most %d)\n", polls.size(), span,
                (polls.size() - 1) / span, 1000 / (pollMs > 0 ? pollMs : 10));
    std::printf("gap between polls, ms: min %.2f, median %.2f, p99 %.2f, max %.2f\n", gaps.front(), at(0.5),
                at(0.99), gaps.back());
    std::printf("CPU: %.2f s in %.2f s (%.1f%% of one core)\n", cpu, seconds, 100.0 * cpu / seconds);
    return 0;
}
