#include "Headless.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "BoardActions.h"
#include "TraceFile.h"
#include "app/Exception.h"
#include "app/PollGrid.h"
#include "app/RefreshLimit.h"
#include "app/Startup.h"
#include "serial/Serial.h"
#include "sinks/UinputSink.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until deadline (CLOCK_MONOTONIC, as steady_clock and ppoll use);
// true as soon as stopFd turns readable.
bool StopBefore(Clock::time_point deadline, int stopFd)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        const long long ns = left.count() > 0 ? left.count() : 0;
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{stopFd, POLLIN, 0};
        const int n = ppoll(&p, 1, &timeout, nullptr);
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

void WriteToStderr(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

std::string PortName(const PortSettings& settings)
{
    return settings.device.empty() ? TSerial::DeviceNameForPort(settings.port) : settings.device;
}

void StatusLines::Show(const TickResult& r)
{
    if (r.label && *r.label != label_) {
        label_ = *r.label;
        write_("label: " + label_);
    }
    if (r.panel && *r.panel != panel_) {
        panel_ = *r.panel;
        write_("panel: " + panel_);
    }
}

void RunPollLoop(AdapterLine& line, PointerRelay& relay, int stopFd, StatusLines& status, int pollMs)
{
    PollGrid grid;
    RefreshLimit refresh(pollMs);
    while (!line.Closed()) {
        const auto next = Clock::now() + grid.UntilNextTick(std::chrono::milliseconds(line.NextTickMs(pollMs)));
        if (StopBefore(next, stopFd))
            break;
        const TickResult r = line.Tick(relay, kHeadlessSensitivityPosition);
        if (const auto shown = refresh.Take(r, line.NextTickMs(pollMs)))
            status.Show(*shown);
    }
    line.Close(relay);  // buttons first, then the port
}

int RunWithoutWindow(const PortSettings& settings, const SinkFactory& makeSink, int stopFd,
                     const StatusWriter& write, TraceFile* trace)
{
    std::unique_ptr<PortLink> port;
    try {
        port = OpenConfiguredPort(settings);
    } catch (const Exception& e) {
        write(std::string(kAppTitle) + ": " + ErrorBoxText(e.what()));
        return kExitPortNotOpened;
    }

    // As in the window, the sink comes once the port is open, so that a busy
    // or missing port is reported as such.
    Made<PointerSink> sink = makeSink();
    if (!sink) {
        write(std::string(kAppTitle) + " cannot act as the mouse without a window: " + sink.error +
              "; load the uinput module and give this user write access to /dev/uinput.");
        return kExitNoPointerSink;
    }

    write("polling " + PortName(settings) + " at " + std::to_string(settings.baudRate) + " bit/s, no window");
    PointerRelay relay(*sink.value);
    AdapterLine line(std::move(port), [settings] { return std::unique_ptr<PortLink>(ReopenConfiguredPort(settings)); });
    const AdapterLine::Notice notice = [&write](const std::string& l) { write(WithFlashAdvice(l)); };
    if (trace)
        trace->Attach(line, WantedFeatures(settings), notice, settings.baudRate);
    else
        line.AskFor(WantedFeatures(settings), notice, settings.baudRate);
    StatusLines status(write);
    RunPollLoop(line, relay, stopFd, status, settings.pollMs);
    write("stopped: held buttons released, port closed");
    return 0;
}

int RunWithoutWindow(std::unique_ptr<TIniFile> configFile, int stopFd, TraceFile* trace)
{
    const PortSettings settings = ReadPortSettings(*configFile);
    configFile.reset();  // the file is not consulted again
    return RunWithoutWindow(
        settings, []() -> Made<PointerSink> { return UinputSink::Create(); }, stopFd, WriteToStderr, trace);
}
