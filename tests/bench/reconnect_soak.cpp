// Soak benchmark: the adapter hangs up and comes back, over and over, and the
// line follows it. Each cycle starts the real simulator at the same --link
// path, ticks the line until the adapter answers, then stops the simulator
// (its end of the pty closes) and ticks until the loss is seen. Prints the
// open descriptors and resident memory at the start and the end, and the
// cycles per second; exits 1 when either count grew.
//
// usage: reconnect_soak SIM [CYCLES]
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
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/AdapterLine.h"
#include "app/Startup.h"

extern char** environ;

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

class NullSink : public PointerSink {
public:
    void MoveRelative(int, int) override {}
    void WheelRotate(int) override {}
    void ButtonDown(Button) override {}
    void ButtonUp(Button) override {}
    std::optional<ScreenPoint> CursorPosition() override { return ScreenPoint{}; }
};

pid_t StartSim(const std::string& sim, const std::string& link, const std::string& script)
{
    const char* argv[] = {sim.c_str(), "--link", link.c_str(), "--script", script.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, sim.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool WaitFor(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

    char dirTemplate[] = "/tmp/tarvik-soak-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string link = dir + "/ttyADAPTER";
    const std::string script = dir + "/script";
    std::ofstream(script) << "m hold\n";

    PortSettings settings;
    settings.device = link;
    NullSink sink;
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
        const pid_t pid = StartSim(sim, link, script);
        struct stat st{};
        if (pid < 0 || !WaitFor([&] { return lstat(link.c_str(), &st) == 0; })) {
            std::fprintf(stderr, "cycle %d: the simulator did not come up\n", i);
            return 1;
        }
        if (!WaitFor([&] { return line.Tick(relay, 40).kind == PollKind::StandardMouseFound; })) {
            std::fprintf(stderr, "cycle %d: the adapter never answered\n", i);
            return 1;
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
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
    std::filesystem::remove_all(dir);
    if (endFds > startFds || endRss > startRss) {
        std::printf("GREW\n");
        return 1;
    }
    return 0;
}
