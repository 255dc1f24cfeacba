// tarvik-adapter-sim: plays the adapter at the far end of a pseudo-terminal,
// so Tarvik can be run and tested without the hardware.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FirmwareAdapter.h"
#include "SimScript.h"
#include "protocol/Wire.h"
#include "serial/LineState.h"

// simavr frees neither its IRQs nor what it read from the ELF when a core is
// terminated: not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

constexpr const char* kUsage = R"(Usage: tarvik-adapter-sim [--tty PATH] [--link PATH] [--log FILE]
                          [--firmware FILE.elf] [--board uno|nano-old]
                          [--script FILE | --demo] [--control FIFO]
                          [--duration SECONDS] [--tty-defaults]

Plays the mouse adapter on a new pseudo-terminal. The first line on stdout is
"pty: /dev/pts/N"; open that device as the serial port. Each 0x73 ("s") byte
from the host is a poll and gets the next scripted reply, written at once;
any other byte is logged and not answered.

With --firmware the adapter's real firmware answers instead: it runs in
simavr at wall-clock speed behind a PS/2 device, and the script and the
control FIFO say what happens at the PS/2 socket (see "PS/2 script" below).
With --board the firmware's board is one as it is bought: its boot code
starts each time a program opens the pty, and avrdude can flash the
firmware through it (see "Boards" below).

Options:
  --tty PATH         play the adapter on this existing tty instead (the far
                     end of an emulated serial adapter, or one side of a pty
                     pair), in raw mode; the first line is then "tty: PATH",
                     and the run ends with status 1 when the tty hangs up
  --link PATH        also make PATH a symlink to the pty (an old symlink is
                     replaced, a real file is refused); removed at exit
  --log FILE         log events to FILE ("-" for stderr), one per line:
                     "<seconds since start, 6 decimals> <event>"; the first
                     line is "0.000000 start monotonic=<CLOCK_MONOTONIC secs>";
                     events: poll, rx XX, reply XX XX .., reply none, speed N,
                     error <message>; with --firmware also "step <PS/2 step>",
                     "packet end=<simulated seconds> dx= dy= wheel= buttons="
                     for each mouse packet (simulated time runs with the
                     wall clock from the log's start), and each reply is logged
                     once the firmware sent it
  --firmware FILE.elf
                     run this firmware (the avr preset's
                     build/avr/firmware/tarvik-adapter.elf) as the adapter, an
                     ATmega328P at 16 MHz, with a standard mouse plugged in
  --board NAME       run a bought board: an ATmega328P with the boot code of
                     NAME ("uno": optiboot, 115200 bit/s; "nano-old":
                     ATmegaBOOT, 57600 bit/s) and its fuses; the flash holds
                     nothing else unless --firmware (.elf or .hex) puts an
                     application in it; each open of the pty resets the
                     board into its boot code (log: "open", "reset pin",
                     "close"; "reset watchdog" when the boot code hands over
                     that way); bytes at another line speed than the
                     board's UART is set to arrive as that UART reads them
  --script FILE      answer polls with the steps in FILE (with --firmware or
                     --board: do the PS/2 steps in FILE)
  --demo             the pointer draws a slow circle, forever (never clicks);
                     with --firmware the mouse draws it
  --control FIFO     create FIFO; each line written to it is one more step,
                     appended to the queue (a bad line is logged and ignored)
  --duration SECONDS exit after this long (default: run until SIGTERM/SIGINT)
  --tty-defaults     leave the pty's line settings as the kernel makes them
                     (XON/XOFF flow control, echo, line editing) instead of
                     raw: a port whose defaults the host must override
  --help             show this text

Script: one step per line, "#" starts a comment.
  <reply> [*N | hold]
    *N     answer N polls with this reply (default: 1 poll)
    hold   answer every poll until a newer step is queued (from the control
           FIFO; a hold followed by more steps in the script gives way at once)
  Replies:
    m  i  k  d  n          that code byte alone
    code <byte>            any one byte, e.g. code 0xE1
    motion [dx=N] [dy=N] [wheel=N] [buttons=<byte>] [type=<byte>]
                           a 9-byte motion report; dx, dy, wheel are
                           -32768..32767 (default 0), buttons default 0 (bit 0
                           left, bit 1 right, bit 2 middle), type default m
    silence                no answer to this poll
    raw <hex> <hex> ...    exactly these bytes, e.g. raw 61 6d 03 (cut short)
  A <byte> is 0xNN, a decimal 0..255, or one non-digit character.
  When the steps run out the simulator stays silent.

Example:
  n *3
  m
  motion dx=3 dy=-2 buttons=1
  motion dx=-5 wheel=1 type=i *10
  silence hold

PS/2 script (with --firmware or --board): one step per line, "#" starts a
comment; each step happens at once, as soon as the steps before it, unless a
wait holds it back. Lines from the control FIFO queue behind the script's.
  plug mouse|wheel|keyboard|other|nothing
                         pull out what is plugged in and plug in a standard
                         mouse, a wheel mouse, a keyboard, some other device
                         (an unknown ID) or nothing; it announces itself and
                         the firmware detects it anew
  unplug                 pull the device out (plug nothing)
  move [dx=N] [dy=N] [wheel=N]
                         the mouse moves (-32768..32767 each; dy > 0 is away
                         from the user, wheel > 0 toward the user); what does
                         not fit one PS/2 packet follows in the next ones
  wheel N                the wheel turns N notches
  buttons <byte>         the buttons held from now on (bit 0 left, 1 right,
                         2 middle)
  press BUTTON           BUTTON is left, right or middle
  release BUTTON
  click BUTTON           pressed and released at once: the host gets the press
                         and then the release
  personality NAME       the device behaves as another real one (the kind
                         plugged in stays): plain (by the book), no-ack (the
                         ID without its FA), two-acks (FA FA before the ID),
                         late (queued bytes go out ahead of an FA), deaf (hears
                         nothing until it has announced itself after power-up),
                         refuses-fe, refuses-fc (the rate 80 refused with FE or
                         FC), slow-clock (10 kHz), fast-clock (16.7 kHz),
                         slow-self-test (750 ms)
  kvm standard|announced|silent
                         a KVM switch goes to another computer and back: the
                         mouse comes back reset and streaming three-byte
                         packets without a word, reset with AA 00, or reset
                         and silent (not reporting)
  wait MS                the steps after it come MS milliseconds later

Boards (--board): as on the real board, the boot code runs after each reset
from the reset pin, which the DTR line pulls when a program opens the port;
it waits for a programmer (avrdude -c arduino) and then starts the
application. Debian's arduino-core-avr holds both boot codes; the Uno's is
built without its start-up LED flashes, which a real Uno shows for about
0.4 s first. The pty stays until the simulator ends, so one run can be
flashed, closed, and opened again by Tarvik.

Example (--firmware):
  plug wheel
  wait 1500              # the firmware finds it
  move dx=10 dy=-200
  press left
  wait 100
  unplug                 # pulled out mid-drag

Exit status: 0 on SIGTERM/SIGINT or after --duration; 2 on bad arguments, a
bad script line or a firmware that cannot be run; 1 when the pty, the tty or
the FIFO cannot be set up, the tty hangs up, or the firmware stops.
)";

volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int sig) { g_stopSignal = sig; }

double MonotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Options {
    std::string tty;
    std::string link;
    std::string log;
    std::string script;
    std::string firmware;
    std::string board;
    bool demo = false;
    bool ttyDefaults = false;
    std::string control;
    std::optional<double> duration;
};

int Usage(const std::string& message)
{
    std::fprintf(stderr, "tarvik-adapter-sim: %s\nTry 'tarvik-adapter-sim --help'.\n", message.c_str());
    return 2;
}

// Parses argv into opts; returns an exit status when the program should stop.
std::optional<int> ParseArgs(int argc, char** argv, Options& opts)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--demo") {
            opts.demo = true;
            continue;
        }
        if (arg == "--tty-defaults") {
            opts.ttyDefaults = true;
            continue;
        }
        std::string* target = arg == "--tty"       ? &opts.tty
                              : arg == "--link"    ? &opts.link
                              : arg == "--log"     ? &opts.log
                              : arg == "--script"  ? &opts.script
                              : arg == "--control" ? &opts.control
                              : arg == "--firmware" ? &opts.firmware
                              : arg == "--board"    ? &opts.board
                                                   : nullptr;
        if (!target && arg != "--duration")
            return Usage("unknown argument '" + arg + "'");
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
            return Usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (target) {
            *target = value;
            continue;
        }
        char* end = nullptr;
        errno = 0;
        const double seconds = std::strtod(value.c_str(), &end);
        if (errno != 0 || end == value.c_str() || *end != '\0' || !(seconds > 0) || seconds > 1e9)
            return Usage("--duration needs a positive number of seconds, got '" + value + "'");
        opts.duration = seconds;
    }
    if (opts.demo && !opts.script.empty())
        return Usage("--script and --demo exclude each other");
    if (!opts.board.empty() && !opts.tty.empty())
        return Usage("--board needs the simulator's own pty, not --tty: it resets when the pty is opened");
    return std::nullopt;
}

// The event log: "<t> <event>" lines, line-buffered.
class EventLog {
public:
    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    ~EventLog()
    {
        if (file_ && file_ != stderr)
            std::fclose(file_);
    }

    bool Open(const std::string& path, double start)
    {
        start_ = start;
        if (path.empty())
            return true;
        file_ = path == "-" ? stderr : std::fopen(path.c_str(), "w");
        if (!file_)
            return false;
        setvbuf(file_, nullptr, _IOLBF, 0);
        std::fprintf(file_, "0.000000 start monotonic=%.6f\n", start);
        return true;
    }
    bool ToStderr() const { return file_ == stderr; }

    void Event(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!file_)
            return;
        char text[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::fprintf(file_, "%.6f %s\n", MonotonicSeconds() - start_, text);
    }

private:
    FILE* file_ = nullptr;
    double start_ = 0.0;
};

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    char b[4];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", v);
        out += b;
    }
    return out;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A path this run created (the symlink, the FIFO), removed when it goes.
class OwnedPath {
public:
    OwnedPath() = default;
    OwnedPath(const OwnedPath&) = delete;
    OwnedPath& operator=(const OwnedPath&) = delete;
    ~OwnedPath()
    {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    void Own(std::string path) { path_ = std::move(path); }

private:
    std::string path_;
};

// Refuses paths that would make us delete something that is not ours to
// replace: --link only replaces a symlink, --control only a FIFO.
bool PathReplaceable(const std::string& path, mode_t allowedType, const char* what)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0)
        return true;
    if ((st.st_mode & S_IFMT) == allowedType)
        return true;
    std::fprintf(stderr, "tarvik-adapter-sim: %s '%s' exists and is not a %s; refusing to replace it\n",
                 what, path.c_str(), allowedType == S_IFLNK ? "symlink" : "FIFO");
    return false;
}

// Our end of the line to the host: what it sends is read here, what the
// adapter answers is written here, and the line speed the host sets is logged.
class Line {
public:
    explicit Line(EventLog& log) : log_(log) {}

    // The pty's master or the --tty, once it is open. opens: with --board,
    // an inotify descriptor that hears each open and close of the pty's
    // slave (see WatchOpens); -1: none, a program is always there.
    void Use(int master, int opens)
    {
        master_ = master;
        opens_ = opens;
    }
    int Fd() const { return master_; }
    int OpensFd() const { return opens_; }
    // The line speed the host set, as last seen (negative: not known yet).
    long Speed() const { return speed_; }
    // Whether a program has the line open.
    bool HostPresent() const { return opens_ < 0 || holders_ > 0; }

    // The opens and closes of the slave since the last call, logged; true
    // when there was an open. They queue, so that a program that closes the
    // line and another that opens it at once are both heard, however late
    // we look (the master's POLLHUP would only show how things are now).
    bool ReadOpens()
    {
        bool opened = false;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = read(opens_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return opened;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
                if (event->mask & IN_OPEN) {
                    ++holders_;
                    opened = true;
                    log_.Event("open");
                }
                if ((event->mask & IN_CLOSE) && holders_ > 0) {
                    --holders_;
                    log_.Event("close");
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    EventLog& Log() { return log_; }

    // Logs the line speed the host set, when it differs from the last one seen.
    void CheckSpeed()
    {
        const long speed = LineSpeed(master_);  // speeds without a Bnnn name too
        if (speed < 0)
            return;
        if (speed != speed_) {
            speed_ = speed;
            log_.Event("speed %ld", speed);
        }
    }

    // Writes bytes to the host; returns how many went out (an error is
    // logged). With no program on the line they are lost, as on a wire.
    std::size_t Write(const std::uint8_t* bytes, std::size_t size)
    {
        if (!HostPresent())
            return size;
        ssize_t written;
        do
            written = write(master_, bytes, size);
        while (written < 0 && errno == EINTR);
        if (written < 0) {
            log_.Event("error write: %s", std::strerror(errno));
            return 0;
        }
        if (written == 0)
            log_.Event("error write: nothing written");
        return static_cast<std::size_t>(written);
    }

    // The host's bytes so far, one at a time.
    template <typename Each>
    void ReadHost(Each each)
    {
        std::uint8_t buf[256];
        for (;;) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i) {
                CheckSpeed();
                each(buf[i]);
            }
        }
    }

private:
    int master_ = -1;
    int opens_ = -1;
    int holders_ = 0;
    EventLog& log_;
    long speed_ = -2;
};

// What answers the host on the line: the scripted adapter, or the adapter's
// real firmware on its simulated board. Serve() drives it.
class Answerer {
public:
    virtual ~Answerer() = default;
    // One byte from the host.
    virtual void HostByte(std::uint8_t value) = 0;
    // One line from the control FIFO, queued as a step; an error message for
    // a bad one.
    virtual std::string ControlLine(const std::string& text) = 0;
    // Brings it up to the wall clock's now; false once it can answer no more.
    virtual bool CatchUp() = 0;
    // The longest Serve() may wait on the line between two catch-ups.
    virtual double MaxWait() const = 0;
    // A program opened the line (noticed only with --board).
    virtual void LineOpened() {}
};

// Each poll gets the next scripted reply (or the demo circle's), written at
// once; any other byte is logged and not answered.
class ScriptedAdapter final : public Answerer {
public:
    ScriptedAdapter(Line& line, bool demo, double start, std::vector<SimStep> steps)
        : line_(line), demo_(demo), start_(start)
    {
        for (auto& step : steps)
            queue_.Push(std::move(step));
    }

    void HostByte(std::uint8_t value) override
    {
        if (value == wire::kPoll)
            AnswerPoll();
        else
            line_.Log().Event("rx %02X", value);
    }

    std::string ControlLine(const std::string& text) override
    {
        SimLine parsed = ParseStepLine(text);
        if (parsed.step)
            queue_.Push(std::move(*parsed.step));
        if (!parsed.ok() && ParsePs2StepLine(text).ok())
            parsed.error += " (a PS/2 step: those need --firmware)";
        return parsed.error;
    }

    bool CatchUp() override { return true; }
    double MaxWait() const override { return 0.1; }

private:
    void AnswerPoll()
    {
        EventLog& log = line_.Log();
        log.Event("poll");
        const std::vector<std::uint8_t> reply =
            demo_ ? circle_.NextReply(MonotonicSeconds() - start_) : queue_.NextReply();
        if (reply.empty()) {
            log.Event("reply none");
            return;
        }
        const std::size_t written = line_.Write(reply.data(), reply.size());
        if (written == 0)
            return;
        log.Event("reply %s", Hex({reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(written)}).c_str());
        if (written < reply.size())
            log.Event("error short write: %zu of %zu bytes", written, reply.size());
    }

    Line& line_;
    bool demo_;
    double start_;
    StepQueue queue_;
    CircleDemo circle_;
};

// The firmware answers: the host's bytes go to it and what it sends goes to
// the host. Its board runs on simulated time held to the wall clock since
// start (the log's origin too): CatchUp() runs it up to now.
class FirmwareBackEnd final : public Answerer {
public:
    // Throws std::runtime_error when the firmware cannot be run.
    FirmwareBackEnd(Line& line, const FirmwareAdapter::Setup& setup, double start, const std::vector<Ps2Step>& steps)
        : line_(line),
          start_(start),
          firmware_(setup,
                    FirmwareAdapter::Hooks{[this](std::uint8_t value) { line_.Write(&value, 1); },
                                           [this](const std::string& event) { line_.Log().Event("%s", event.c_str()); },
                                           [this] { return line_.Speed(); }})
    {
        for (const Ps2Step& step : steps)
            firmware_.Push(step);
    }

    void HostByte(std::uint8_t value) override { firmware_.HostByte(value); }

    std::string ControlLine(const std::string& text) override
    {
        const Ps2StepLine parsed = ParsePs2StepLine(text);
        if (parsed.step)
            firmware_.Push(*parsed.step);
        return parsed.error;
    }

    bool CatchUp() override
    {
        if (stopped_)
            return false;
        if (firmware_.RunUntil(static_cast<FirmwareAdapter::Nanos>((MonotonicSeconds() - start_) * 1e9)))
            return true;
        stopped_ = true;
        line_.Log().Event("error the firmware stopped");
        std::fprintf(stderr, "tarvik-adapter-sim: the firmware stopped (crashed, or slept with interrupts off)\n");
        return false;
    }

    // Looks at the line at least every millisecond.
    double MaxWait() const override { return 0.001; }

    // The DTR auto-reset of a bought board.
    void LineOpened() override { firmware_.ResetFromPin(); }

private:
    Line& line_;
    double start_;
    FirmwareAdapter firmware_;
    bool stopped_ = false;
};

// Reads whole lines from the control FIFO and queues them as steps; fd -1:
// there is none.
class ControlReader {
public:
    ControlReader(int fd, EventLog& log, Answerer& answerer) : fd_(fd), log_(log), answerer_(answerer) {}

    int Fd() const { return fd_; }

    void Read()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
        std::size_t newline;
        while ((newline = pending_.find('\n')) != std::string::npos) {
            const std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            const std::string error = answerer_.ControlLine(line);
            if (!error.empty()) {
                log_.Event("error %s", error.c_str());
                if (!log_.ToStderr())
                    std::fprintf(stderr, "tarvik-adapter-sim: control line ignored: %s\n", error.c_str());
            }
        }
    }

private:
    int fd_;
    EventLog& log_;
    Answerer& answerer_;
    std::string pending_;
};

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
        answerer = std::make_unique<ScriptedAdapter>(line, opts.demo, start, std::move(script.steps));
        return std::nullopt;
    }
    const Ps2Script script = ParsePs2Script(scriptText);
    if (!script.error.empty())
        return BadScript(opts.script, script.error);
    FirmwareAdapter::Setup setup;
    setup.firmware = opts.firmware;
    setup.demo = opts.demo;
    if (!opts.board.empty()) {
        for (const BootBoardModel& model : BootBoardModels())
            if (model.name == opts.board)
                setup.bootBoard = model;
        if (!setup.bootBoard)
            return Usage("unknown board '" + opts.board + "' (uno, nano-old)");
    }
    try {
        answerer = std::make_unique<FirmwareBackEnd>(line, setup, start, script.steps);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvik-adapter-sim: %s: %s\n", opts.board.empty() ? "--firmware" : "--board",
                     e.what());
        return 2;
    }
    return std::nullopt;
}

// Signals are blocked except inside ppoll, so a stop request can never slip in
// between the check and the wait. Returns the mask to wait with.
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

// Our end of the line: the master is a new pty's master, or the --tty itself;
// name is what the host opens.
struct LineEnd {
    Fd master;
    Fd slave;
    std::string name;
};

std::optional<int> OpenTty(const std::string& path, LineEnd& line)
{
    line.name = path;
    line.master.reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios tio{};
    if (line.master.get() < 0 || tcgetattr(line.master.get(), &tio) != 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: cannot open tty '%s': %s\n", path.c_str(),
                     std::strerror(line.master.get() < 0 ? errno : ENOTTY));
        return 1;
    }
    cfmakeraw(&tio);
    tcsetattr(line.master.get(), TCSANOW, &tio);
    return std::nullopt;
}

// keepSlave: hold the slave open for the whole run, so that the host closing
// and reopening the port never hangs up the master. Without (--board) only
// the programs that open the line hold it, and its last close drops what
// they left unread, as closing a serial port does.
std::optional<int> OpenPty(bool ttyDefaults, bool keepSlave, LineEnd& line)
{
    int masterFd = -1, slaveFd = -1;
    char name[256] = {};
    if (openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: openpty: %s\n", std::strerror(errno));
        return 1;
    }
    line.name = name;
    line.master.reset(masterFd);
    line.slave.reset(slaveFd);
    if (!ttyDefaults) {
        termios tio{};
        tcgetattr(line.slave.get(), &tio);
        cfmakeraw(&tio);
        tcsetattr(line.slave.get(), TCSANOW, &tio);
    }
    fcntl(line.master.get(), F_SETFL, fcntl(line.master.get(), F_GETFL) | O_NONBLOCK);
    fcntl(line.master.get(), F_SETFD, FD_CLOEXEC);
    fcntl(line.slave.get(), F_SETFD, FD_CLOEXEC);
    if (!keepSlave)
        line.slave.reset(-1);
    return std::nullopt;
}

// inotify on the pty's slave: an event for each open and each close by any
// program (our own descriptor of it is closed by then).
std::optional<int> WatchOpens(const std::string& slave, Fd& opens)
{
    opens.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (opens.get() < 0 || inotify_add_watch(opens.get(), slave.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: cannot watch '%s' for opens: %s\n", slave.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return std::nullopt;
}

std::optional<int> MakeLink(const std::string& link, const std::string& target, OwnedPath& owned)
{
    unlink(link.c_str());  // only ever a symlink, checked before
    if (symlink(target.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: cannot link '%s': %s\n", link.c_str(), std::strerror(errno));
        return 1;
    }
    owned.Own(link);
    return std::nullopt;
}

std::optional<int> MakeControlFifo(const std::string& path, OwnedPath& owned, Fd& control)
{
    unlink(path.c_str());  // only ever a FIFO, checked before
    if (mkfifo(path.c_str(), 0600) != 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: mkfifo '%s': %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    owned.Own(path);
    // Read-write so the FIFO always has a writer: no EOF when a writer goes,
    // and no blocking open while none has come yet.
    control.reset(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (control.get() < 0) {
        std::fprintf(stderr, "tarvik-adapter-sim: open '%s': %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    return std::nullopt;
}

// When a run ends: a stop signal (caught only while waiting, see
// CatchStopSignals) or the deadline.
struct StopWhen {
    sigset_t waitMask;
    std::optional<double> deadline;
};

// Serves the line and reads control lines until a stop signal, the deadline
// or a hang-up of the --tty. The answerer catches up before each look at the
// line.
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
