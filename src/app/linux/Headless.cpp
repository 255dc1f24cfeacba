#include "Headless.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "BoardActions.h"
#include "TraceFile.h"
#include "app/Exception.h"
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

std::string NoticeLine(const Notice& notice)
{
    return WithFlashAdvice(NoticeText(notice), OlderFirmware(notice));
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

void RunPollLoop(Poller& poller, int stopFd, StatusLines& status, int sensitivityPosition)
{
    const auto show = [&status](const TickResult& shown) { status.Show(shown); };
    for (auto next = poller.NextTimerStart(); next;) {
        if (StopBefore(Clock::now() + next->delay, stopFd))
            break;
        next = poller.Tick(sensitivityPosition, show);
    }
    poller.Close();  // buttons first, then the port
}

int RunWithoutWindow(const PortSettings& settings, const SinkFactory& makeSink, int stopFd,
                     const StatusWriter& write, TraceFile* trace)
{
    std::unique_ptr<Poller> poller;
    try {
        // As in the window, the sink comes once the port is open, so that a
        // busy or missing port is reported as such.
        poller = std::make_unique<Poller>(
            settings, Poller::Seams{.open = OpenConfiguredPort,
                                    .makeSink = makeSink,
                                    .notices = [&write](const Notice& notice) { write(NoticeLine(notice)); }});
    } catch (const NoPointerSink& e) {
        write(std::string(kAppTitle) + " cannot act as the mouse without a window: " + e.what() +
              "; load the uinput module and give this user write access to /dev/uinput.");
        return kExitNoPointerSink;
    } catch (const Exception& e) {
        write(std::string(kAppTitle) + ": " + ErrorBoxText(e.what()));
        return kExitPortNotOpened;
    }

    write("polling " + PortName(settings) + " at " + std::to_string(settings.baudRate) + " bit/s, no window");
    if (trace)
        poller->RecordTrace(trace->Recorder());
    StatusLines status(write);
    RunPollLoop(*poller, stopFd, status, settings.sensitivity);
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
