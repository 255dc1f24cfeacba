// Tarvik without a window (--no-window): the window's poll tick on a plain
// loop, for the console, the time before login, or a service.
//
// The tick is the window's own (app/Poller.h): each tick 10 ms (or poll_ms)
// after the previous one began, half a second while the port is gone. What
// the window would show in its label and status panel goes out as one line
// per change (below 10 ms, of what the poller lets through): "label: <text>"
// and "panel: <text>"; and each notice as its line (NoticeLine): what the
// adapter turned out to be ("adapter: ..."), the fast line ("line: ...") and
// a config.ini value not understood ("config.ini: ..."). Input goes through
// uinput only; it works with or without a desktop, and without one nobody can
// tell the pointer's position.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/Config.h"
#include "app/FormLayout.h"
#include "app/Notice.h"
#include "app/Poller.h"
#include "app/Tick.h"

class TraceFile;

// One finished line of output, without its newline.
using StatusWriter = std::function<void(const std::string& line)>;
// Makes the pointer sink, or says why it cannot.
using SinkFactory = Poller::SinkMaker;

// Exit status when no virtual mouse can be made.
inline constexpr int kExitNoPointerSink = 1;
// Exit status when the port cannot be opened at start-up. The window ends
// with 0 after its message box; a service manager needs to see the failure to
// try again.
inline constexpr int kExitPortNotOpened = 3;

// The device name of the configured port ("/dev/ttyUSB0").
std::string PortName(const PortSettings& settings);

// A notice as the Linux program says it on stderr, with a window or without:
// its line, and for older firmware how to bring it up to date.
std::string NoticeLine(const Notice& notice);

// The window's label and status panel as lines: each text is written when it
// differs from the one shown before (both start empty, as in the window).
class StatusLines {
public:
    explicit StatusLines(StatusWriter write) : write_(std::move(write)) {}
    void Show(const TickResult& r);

private:
    StatusWriter write_;
    std::string label_;
    std::string panel_;
};

// Ticks poller until stopFd turns readable (it is only watched, never read),
// then closes it: held buttons released, then the port closed. The first
// tick comes one interval after the call, as after the window's start.
// Without a window nothing moves the scroll bar: every tick has the
// sensitivity it starts at (config.ini's, PortSettings::sensitivity).
void RunPollLoop(Poller& poller, int stopFd, StatusLines& status,
                 int sensitivityPosition = FormLayout::dxysensRange.position);

// The whole run: opens the configured port (on failure the window's message
// and kExitPortNotOpened), makes the sink (on failure the reason and
// kExitNoPointerSink), then polls until stopFd turns readable and returns 0.
// A lost port is waited for, never the end of the run. With a trace the
// adapter is asked for its trace, which goes there (TraceFile.h).
int RunWithoutWindow(const PortSettings& settings, const SinkFactory& makeSink, int stopFd,
                     const StatusWriter& write, TraceFile* trace = nullptr);

// --no-window as the program runs it: reads and drops configFile, injects
// through UinputSink, stops on stopFd (StopOnTerminationSignals), writes to
// stderr.
int RunWithoutWindow(std::unique_ptr<TIniFile> configFile, int stopFd, TraceFile* trace = nullptr);
