#include "CommandLine.h"

#ifndef TARVIK_VERSION
#error "the build defines TARVIK_VERSION from the project version"
#endif

namespace {

constexpr const char* kConfigDir = "--config-dir";
constexpr const char* kTrace = "--trace";

// Qt's own options, which the window's QApplication takes out of the command
// line. Qt accepts each with one dash or two.
constexpr const char* kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet",
};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount"};
// Taken only as "-name=value".
constexpr const char* kQtOptionsJoined[] = {"style", "stylesheet", "qmljsdebugger"};

// The option's name without its dashes; "" for an argument that is none.
std::string QtName(const std::string& a)
{
    if (a.size() < 2 || a[0] != '-')
        return "";
    return a.substr(a[1] == '-' ? 2 : 1);
}

template <std::size_t N>
bool Among(const std::string& name, const char* const (&names)[N])
{
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine cl;
    bool help = false, version = false, listPorts = false, noWindow = false;
    std::string unknown;  // the first argument that is nobody's
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h")
            help = true;
        else if (a == "--version" || a == "-V")
            version = true;
        else if (a == "--list-ports")
            listPorts = true;
        else if (a == "--no-window")
            noWindow = true;
        else if (a == kConfigDir || a.rfind(std::string(kConfigDir) + "=", 0) == 0) {
            std::string dir;
            if (a == kConfigDir) {
                if (i + 1 == args.size()) {
                    cl.action = CommandLine::Action::Error;
                    cl.error = "--config-dir needs a directory";
                    return cl;
                }
                dir = args[++i];
            } else {
                dir = a.substr(std::string(kConfigDir).size() + 1);
            }
            if (dir.empty()) {
                cl.action = CommandLine::Action::Error;
                cl.error = "--config-dir needs a directory";
                return cl;
            }
            cl.configDir = dir;
        } else if (a == kTrace || a.rfind(std::string(kTrace) + "=", 0) == 0) {
            const bool joined = a != kTrace;
            if (!joined && i + 1 == args.size()) {
                cl.action = CommandLine::Action::Error;
                cl.error = "--trace needs a file";
                return cl;
            }
            cl.traceFile = joined ? a.substr(std::string(kTrace).size() + 1) : args[++i];
            if (cl.traceFile.empty()) {
                cl.action = CommandLine::Action::Error;
                cl.error = "--trace needs a file";
                return cl;
            }
        } else {
            const std::string name = QtName(a);
            const auto eq = name.find('=');
            if (Among(name, kQtOptionsWithValue) && i + 1 < args.size()) {
                cl.platformGiven = cl.platformGiven || name == "platform";
                if (name == "display")
                    cl.display = args[i + 1];
                cl.rest.push_back(a);
                cl.rest.push_back(args[++i]);
            } else if (Among(name, kQtFlags) ||
                       (eq != std::string::npos && Among(name.substr(0, eq), kQtOptionsJoined))) {
                cl.rest.push_back(a);
            } else if (unknown.empty()) {
                unknown = a;
            }
        }
    }

    if (help)
        cl.action = CommandLine::Action::Help;
    else if (version)
        cl.action = CommandLine::Action::Version;
    else if (listPorts)
        cl.action = CommandLine::Action::ListPorts;
    else if (!unknown.empty() || (noWindow && !cl.rest.empty())) {
        // Without a window Qt's options are nobody's either.
        cl.action = CommandLine::Action::Error;
        cl.error = "unknown argument '" + (unknown.empty() ? cl.rest.front() : unknown) + "'";
    } else if (noWindow)
        cl.action = CommandLine::Action::NoWindow;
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
    // options, the environment and the exit statuses here against it.
    return R"(Usage: tarvik [--no-window] [--config-dir DIR] [--trace FILE]
       tarvik --list-ports | --help | --version

Makes a PS/2 mouse on a serial adapter act as this computer's mouse. Reads
the port from config.ini in the working directory (section [COM]: port,
baud_rate, device) and polls the adapter every 10 ms.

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
  -h, --help        show this text
  -V, --version     show the version

Without --no-window, Qt's own options (such as -platform) are passed on.

SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run as closing the window does.

Environment:
  TARVIK_SINK=xtest|uinput  the window injects through that one only
  TARVIK_ECHO=1             the window prints every change it shows on stdout

Exit status:
  0  the window closed or a signal ended the run; in the window, also after
     the "Can't open" message
  1  no way to inject input (see above), or no display for the window
  2  a bad command line, or a --trace file that cannot be written
  3  --no-window cannot open the port
)";
}

std::string VersionText()
{
    return std::string("tarvik ") + TARVIK_VERSION;
}
