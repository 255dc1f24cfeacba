// tarvik-adapter-sim: plays the adapter at the far end of a pseudo-terminal,
// so Tarvik can be run and tested without the hardware. The rooms: Options
// (the command line and --help), Line (the pty or tty, its opens, --link),
// ControlFifo, Serve (the loop), and the two answerers: ScriptedAnswerer
// (the reply script, --demo) and FirmwareAnswerer (the firmware on the
// simulated board, tools/board; --firmware, --board).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "ControlFifo.h"
#include "FirmwareAnswerer.h"
#include "Line.h"
#include "Options.h"
#include "ScriptedAnswerer.h"
#include "Serve.h"

// simavr frees neither its IRQs nor what it read from the ELF when a core is
// terminated: not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

// Each step below returns an exit status when the run cannot go on.

std::optional<int> ReadScript(const std::string& path, std::string& text)
{
    if (path.empty())
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tarvik-adapter-sim: cannot read script '%s': %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return std::nullopt;
}

std::optional<int> BadScript(const std::string& path, const std::string& error)
{
    std::fprintf(stderr, "tarvik-adapter-sim: script '%s' %s\n", path.c_str(), error.c_str());
    return 2;
}

// The answerer the options ask for, with the script's steps queued; a bad
// script is refused before the firmware is read.
std::optional<int> MakeAnswerer(const Options& opts, const std::string& scriptText, Line& line, double start,
                                std::unique_ptr<Answerer>& answerer)
{
    if (opts.firmware.empty() && opts.board.empty()) {
        SimScript script = ParseScript(scriptText);
        if (!script.error.empty())
            return BadScript(opts.script, script.error);
        answerer = std::make_unique<ScriptedAnswerer>(line, opts.demo, start, std::move(script.steps));
        return std::nullopt;
    }
    const Ps2Script script = ParsePs2Script(scriptText);
    if (!script.error.empty())
        return BadScript(opts.script, script.error);
    FirmwareAnswerer::Setup setup;
    setup.firmware = opts.firmware;
    setup.demo = opts.demo;
    // On its own pty the speed is the one the host set; a --tty's own
    // settings may say nothing of the far end's.
    setup.hostSetsSpeed = opts.tty.empty();
    if (!opts.board.empty()) {
        for (const BootBoardModel& model : BootBoardModels())
            if (model.name == opts.board)
                setup.bootBoard = model;
        if (!setup.bootBoard)
            return Usage("unknown board '" + opts.board + "' (uno, nano-old)");
    }
    try {
        answerer = std::make_unique<FirmwareAnswerer>(line, setup, start, script.steps);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvik-adapter-sim: %s: %s\n", opts.board.empty() ? "--firmware" : "--board",
                     e.what());
        return 2;
    }
    return std::nullopt;
}

int Run(const Options& opts)
{
    std::string scriptText;
    if (const auto status = ReadScript(opts.script, scriptText))
        return *status;
    if (!opts.link.empty() && !PathReplaceable(opts.link, S_IFLNK, "--link"))
        return 2;
    if (!opts.control.empty() && !PathReplaceable(opts.control, S_IFIFO, "--control"))
        return 2;

    const sigset_t waitMask = CatchStopSignals();
    const double start = MonotonicSeconds();
    EventLog log;
    if (!log.Open(opts.log, start)) {
        std::fprintf(stderr, "tarvik-adapter-sim: cannot write log '%s': %s\n", opts.log.c_str(),
                     std::strerror(errno));
        return 2;
    }

    // The script and the firmware are read before the line is made, so a bad
    // one leaves nothing behind; the firmware runs once the line is served.
    Line line(log);
    std::unique_ptr<Answerer> answerer;
    if (const auto status = MakeAnswerer(opts, scriptText, line, start, answerer))
        return *status;
    LineEnd end;
    const bool resetOnOpen = !opts.board.empty();
    if (const auto status =
            opts.tty.empty() ? OpenPty(opts.ttyDefaults, !resetOnOpen, end) : OpenTty(opts.tty, end))
        return *status;
    Fd opens;
    if (resetOnOpen)
        if (const auto status = WatchOpens(end.name, opens))
            return *status;
    line.Use(end.master.get(), opens.get());

    OwnedPath linkPath, fifoPath;
    Fd control;
    if (!opts.link.empty())
        if (const auto status = MakeLink(opts.link, end.name, linkPath))
            return *status;
    if (!opts.control.empty())
        if (const auto status = MakeControlFifo(opts.control, fifoPath, control))
            return *status;
    ControlReader reader(control.get(), log, *answerer);
    line.CheckSpeed();

    std::printf("%s: %s\n", opts.tty.empty() ? "pty" : "tty", end.name.c_str());
    std::fflush(stdout);

    return Serve(line, *answerer, reader,
                 {waitMask, opts.duration ? std::optional<double>(start + *opts.duration) : std::nullopt});
}

}  // namespace

int main(int argc, char** argv)
{
    Options opts;
    if (const auto status = ParseArgs(argc, argv, opts))
        return *status;
    return Run(opts);
}
