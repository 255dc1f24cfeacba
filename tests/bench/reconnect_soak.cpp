// Soak benchmark: the adapter hangs up and comes back, over and over, and the
// line follows it. Each cycle starts the real simulator at the same --link
// path, ticks the line until the adapter answers, then stops the simulator
// (its end of the pty closes) and ticks until the loss is seen. Prints the
// open descriptors and resident memory at the start and the end, and the
// cycles per second; exits 1 when either count grew.
//
// usage: reconnect_soak SIM [CYCLES]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSim.h"
#include "app/AdapterLine.h"
#include "app/Startup.h"

namespace {

int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n - 1;  // the iterator's own
}

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: reconnect_soak SIM [CYCLES]\n");
        return 2;
    }
    const std::string sim = argv[1];
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 1000;

    ScratchDir dir("tarvik-soak-");
    const std::string link = dir.path + "/ttyADAPTER";
    const std::string script = dir.path + "/script";
    std::ofstream(script) << "m hold\n";

    PortSettings settings;
    settings.device = link;
    NullSink sink(ScreenPoint{});
    PointerRelay relay(sink);
    AdapterLine line(nullptr, [&]() -> std::unique_ptr<PortLink> { return ReopenConfiguredPort(settings); });

    // A few cycles before measuring, so that first-use allocations and pages
    // touched once (stdio buffers, code paths) do not count.
    constexpr int kWarmUp = 10;
    int startFds = 0;
    long startRss = 0;
    auto start = std::chrono::steady_clock::now();
    std::printf("%d cycles after %d to warm up\n", cycles, kWarmUp);
    for (int i = 0; i < kWarmUp + cycles; ++i) {
        if (i == kWarmUp) {
            startFds = OpenDescriptors();
            startRss = ResidentKiB();
            start = std::chrono::steady_clock::now();
            std::printf("start: %d open descriptors, %ld KiB resident\n", startFds, startRss);
        }
        SimProcess adapter(sim, link, {"--script", script});
        if (!adapter.Up()) {
            std::fprintf(stderr, "cycle %d: the simulator did not come up\n", i);
            return 1;
        }
        if (!WaitFor([&] { return line.Tick(relay, 40).kind == PollKind::StandardMouseFound; })) {
            std::fprintf(stderr, "cycle %d: the adapter never answered\n", i);
            return 1;
        }
        adapter.Stop();
        if (!WaitFor([&] {
                line.Tick(relay, 40);
                return line.WaitingForPort();
            })) {
            std::fprintf(stderr, "cycle %d: the loss was never seen\n", i);
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int endFds = OpenDescriptors();
    const long endRss = ResidentKiB();
    std::printf("end:   %d open descriptors, %ld KiB resident\n", endFds, endRss);
    std::printf("%d hang-up and return cycles in %.1f s (%.1f per second)\n", cycles, seconds, cycles / seconds);
    if (endFds > startFds || endRss > startRss) {
        std::printf("GREW\n");
        return 1;
    }
    return 0;
}
