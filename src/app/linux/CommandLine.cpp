#include "CommandLine.h"

#include <algorithm>
#include <iterator>

#ifndef TARVIK_VERSION
#error "the build defines TARVIK_VERSION from the project version"
#endif

namespace {

using Action = CommandLine::Action;

// Tarvik's own options without a value.
struct Seen {
    bool help = false, version = false, listPorts = false, noWindow = false, flash = false, check = false;
};
struct Flag {
    const char* name;
    const char* shortName;  // nullptr for none
    bool Seen::*seen;
};
constexpr Flag kFlags[] = {
    {"--help", "-h", &Seen::help},               {"--version", "-V", &Seen::version},
    {"--list-ports", nullptr, &Seen::listPorts}, {"--no-window", nullptr, &Seen::noWindow},
    {"--flash", nullptr, &Seen::flash},          {"--check", nullptr, &Seen::check},
};

// Tarvik's own options with a value: the next argument, whatever it is, or
// joined by "=". None of them may be empty.
struct ValueOption {
    std::string name;
    std::string CommandLine::*value;
    const char* missing;  // the error without one
};
const ValueOption kValueOptions[] = {
    {"--config-dir", &CommandLine::configDir, "--config-dir needs a directory"},
    {"--trace", &CommandLine::traceFile, "--trace needs a file"},
    {"--hex", &CommandLine::hexFile, "--hex needs a file"},
};

// What Tarvik needs of Qt's options, which Qt takes with one dash or two.
// Two it reads itself, each with the value after it: -platform (Qt is told
// where the window goes) and -display (the X display, for everything else
// that asks $DISPLAY too). Qt's flags have no value to tell them from a
// misspelt option, so they are named here. Any other option, with the
// argument after it unless that is an option too, or joined by "=", goes
// to Qt as it stands; QApplication takes its own and main.cpp reports what
// it leaves.
constexpr const char* kQtFlags[] = {"reverse", "widgetcount"};

bool IsOption(const std::string& a) { return a.rfind("-", 0) == 0; }

// Takes args[i], and its value, into cl.rest where it can be Qt's.
bool TakeForQt(const std::vector<std::string>& args, std::size_t& i, CommandLine& cl)
{
    const std::string& a = args[i];
    if (!IsOption(a) || a == "-" || a == "--")
        return false;
    const std::string name = a.substr(a[1] == '-' ? 2 : 1);
    const bool read = name == "platform" || name == "display";
    const bool flag = std::find(std::begin(kQtFlags), std::end(kQtFlags), name) != std::end(kQtFlags) ||
                      name.find('=') != std::string::npos;
    if (!flag && !(i + 1 < args.size() && (read || !IsOption(args[i + 1]))))
        return false;
    cl.rest.push_back(a);
    if (!flag)
        cl.rest.push_back(args[++i]);
    cl.platformGiven = cl.platformGiven || name == "platform";
    if (name == "display")
        cl.display = cl.rest.back();
    return true;
}

// The action, first of: --help, --version, --list-ports, --flash or --check
// (which take nothing of a run), then the run, without a window or with.
void Decide(CommandLine& cl, const Seen& seen, const std::string& unknown)
{
    const auto error = [&cl](const std::string& message) {
        cl.action = Action::Error;
        cl.error = message;
    };
    const bool board = seen.flash || seen.check || !cl.hexFile.empty();
    const std::string stray = !unknown.empty() ? unknown : !cl.rest.empty() ? cl.rest.front() : "";
    if (seen.help)
        cl.action = Action::Help;
    else if (seen.version)
        cl.action = Action::Version;
    else if (seen.listPorts)
        cl.action = Action::ListPorts;
    else if (board && (!stray.empty() || seen.noWindow || !cl.traceFile.empty()))
        error("unknown argument '" + (!stray.empty() ? stray : seen.noWindow ? "--no-window" : "--trace") + "'");
    else if (seen.flash && seen.check)
        error("--flash and --check cannot be given together");
    else if (!cl.hexFile.empty() && !seen.flash)
        error("--hex goes with --flash");
    else if (board)
        cl.action = seen.flash ? Action::Flash : Action::Check;
    else if (!unknown.empty() || (seen.noWindow && !stray.empty()))
        error("unknown argument '" + stray + "'");  // without a window Qt's options are nobody's either
    else if (seen.noWindow)
        cl.action = Action::NoWindow;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine cl;
    Seen seen;
    std::string unknown;  // the first argument that is nobody's
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags),
                                       [&a](const Flag& f) { return a == f.name || (f.shortName && a == f.shortName); });
        const auto option = std::find_if(std::begin(kValueOptions), std::end(kValueOptions), [&a](const auto& o) {
            return a == o.name || a.rfind(o.name + "=", 0) == 0;
        });
        if (flag != std::end(kFlags)) {
            seen.*flag->seen = true;
            // --flash and --check: the port is the next argument unless that is an option.
            if ((flag->seen == &Seen::flash || flag->seen == &Seen::check) && i + 1 < args.size() &&
                !IsOption(args[i + 1]))
                cl.boardPort = args[++i];
        } else if (option != std::end(kValueOptions)) {
            const bool joined = a != option->name;
            std::string value = joined ? a.substr(option->name.size() + 1) : i + 1 < args.size() ? args[++i] : "";
            if (value.empty()) {
                cl.action = Action::Error;
                cl.error = option->missing;
                return cl;
            }
            cl.*option->value = std::move(value);
        } else if (!TakeForQt(args, i, cl) && unknown.empty()) {
            unknown = a;
        }
    }
    Decide(cl, seen, unknown);
    return cl;
}

std::string NoDisplayMessage(const DisplayPlace& place, const std::function<bool()>& xDisplayOpens)
{
    // -platform wins over $QT_QPA_PLATFORM; either names where Qt goes.
    const bool chosen = place.platformGiven || !place.qpaPlatform.empty();
    const bool x11Chosen = !place.platformGiven && place.qpaPlatform.rfind("xcb", 0) == 0;
    if (chosen && !x11Chosen)
        return "";  // offscreen, wayland, vnc ...: Qt says what is wrong with it
    if (!chosen && !place.waylandDisplay.empty())
        return "";
    if (place.display.empty())
        return "tarvik: no display to show the window on (DISPLAY is not set); run 'tarvik --no-window' to work "
               "without one";
    if (!xDisplayOpens())
        return "tarvik: the display " + place.display + " cannot be opened to show the window; run 'tarvik "
               "--no-window' to work without one";
    return "";
}

std::string UsageText()
{
    // packaging/linux/tarvik.1 says the same at length; e2e_cli.py holds the
    // options, the environment and the exit statuses here against it, and
    // tests/docs/config_keys.py the config.ini keys against the manual page,
    // the sample config.ini and the README.
    return R"(Usage: tarvik [--no-window] [--config-dir DIR] [--trace FILE]
       tarvik --flash [PORT] [--hex FILE] | --check [PORT]
       tarvik --list-ports | --help | --version

Makes a PS/2 mouse on a serial adapter act as this computer's mouse. Reads
config.ini in the working directory (the keys below; from the desktop's menu,
the home directory) and polls the adapter every 10 ms, or every poll_ms.

In an X11 session the window injects input through XTest, even where
/dev/uinput is open to it. Elsewhere (a Wayland session, the console, an X
display without XTest) it makes a uinput virtual mouse, "Tarvik PS/2 adapter
mouse", which needs write access to /dev/uinput; so does --no-window, always.

Options:
  --no-window       run without a window, through the uinput virtual mouse
                    (at the console, before login, or as a service); each
                    status change is one line on stderr; a signal releases
                    held buttons and closes the port
  --config-dir DIR  change into DIR first, so that DIR/config.ini is read
  --trace FILE      write the PS/2 bytes between the adapter and the mouse,
                    both ways and with their times, to FILE, for a bug
                    report (an adapter whose firmware offers the trace)
  --list-ports      list the serial ports: what each is (a USB adapter's chip
                    or board, its USB IDs and product name) and the
                    config.ini line that selects it (/dev/serial/by-id names
                    where they exist)
  --flash [PORT]    write the adapter's firmware onto the board on PORT (or
                    the one USB serial port there is) through its boot code,
                    then say which firmware answers
  --hex FILE        with --flash: write FILE instead of the firmware this
                    Tarvik ships
  --check [PORT]    say what answers on PORT: a Tarvik adapter (its firmware
                    and device), another adapter, a board's boot code alone,
                    wrong bytes or nothing; opening the port resets a board
  -h, --help        show this text
  -V, --version     show the version

Without --no-window, Qt's own options (such as -platform) are passed on.

SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run as closing the window does.

config.ini, section [COM] (a sample: /usr/share/doc/tarvik/config.ini):
  port=N            the serial port /dev/ttyS<N-1> (default 1)
  baud_rate=N       the line speed in bit/s (default 115200)
  device=PATH       the port by path, such as a /dev/serial/by-id name
                    (--list-ports shows them); wins over port
  extra_buttons=1   ask the adapter for the mouse's buttons 4 and 5 and its
                    horizontal wheel (default 0: off)
  poll_ms=N         milliseconds from one poll to the next, 1 to 10
                    (default 10)
  sensitivity=N     the scroll bar's position at start, 1 to 100: the
                    factor is N x 0.05 (default 40: 2.0); without a window
                    it stays there
  middle_scroll=auto|1|0
                    scrolling with the middle button held: auto for a
                    pointing stick (a TrackPoint), 1 any mouse, 0 never
  scroll_speed=N    that scroll's speed in percent, 10 to 1000 (default 100)
  scroll_hold_ms=N  how long a middle press may last and still be a click,
                    50 to 1000 (default 200)
  stick_sensitivity=N
                    a TrackPoint's own sensitivity, 1 to 255, written by the
                    adapter (default 0: the stick's own)
  press_to_select=1 a tap on the TrackPoint's stick is a left click
                    (default 0: off)

Environment:
  TARVIK_SINK=xtest|uinput  the window injects through that one only
  TARVIK_ECHO=1             the window prints every change it shows on stdout

Exit status:
  0  the window closed or a signal ended the run; in the window, also after
     the "Can't open" message
  1  no way to inject input (see above), or no display for the window
  2  a bad command line, a --config-dir that cannot be entered, or a --trace
     file that cannot be written
  3  --no-window cannot open the port, or its driver refuses the line speed
  4  --flash, --check: no USB serial port, or no such port
  5  --flash, --check: more than one USB serial port and none named
  6  --flash, --check: the port is held by another program, or not allowed
  7  --flash: no boot code answers (nothing was written)
  8  --flash: the firmware file is missing, no Intel hex or too big
  9  --flash: the board's chip is no ATmega328P (nothing was written)
  10  --flash: the line or the boot code failed; the board can be flashed again
  11  --flash: flashed and verified, but the firmware does not answer
  12  --check: a board's boot code answers, with no firmware behind it
  13  --check: bytes that are no adapter's answer
  14  --check: nothing answers
)";
}

std::string VersionText()
{
    return std::string("tarvik ") + TARVIK_VERSION;
}
