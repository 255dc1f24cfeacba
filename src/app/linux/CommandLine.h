// The Linux program's command line. A plain "tarvik" (no arguments) opens the
// window and reads config.ini from the working directory, as it always has;
// the options below add to that and never change it.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct CommandLine {
    enum class Action {
        Window,     // the window (the default)
        NoWindow,   // the same poll tick without a window, through uinput
        Help,       // usage on stdout
        Version,    // "tarvik <version>" on stdout
        ListPorts,  // the serial ports this machine shows
        Flash,      // --flash [PORT]: the adapter's firmware onto a board (BoardActions.h)
        Check,      // --check [PORT]: what answers on the port
        Error,      // a bad command line: error holds the message
    };

    Action action = Action::Window;
    // --config-dir DIR: the working directory to change into before
    // config.ini is bound; empty to stay where started.
    std::string configDir;
    // --trace FILE: the adapter's record of the PS/2 bytes both ways goes to
    // FILE, with the window or without; empty for no trace.
    std::string traceFile;
    // The options that may be Qt's (-platform, -display ...) with their
    // values, in order; the window hands them to Qt, and what Qt leaves of
    // them is an error there. An argument that cannot be Qt's (a word that
    // is no option's value, an option without the value it needs) is an
    // error before Qt starts, whether or not a display is there.
    std::vector<std::string> rest;
    // -platform was among them: Qt is told where to show the window.
    bool platformGiven = false;
    // The value of -display among them ("" when none): the X display for
    // the window, and so for everything else that asks $DISPLAY.
    std::string display;
    std::string error;
    // --flash and --check: the port named after the option ("" for the one
    // USB serial port there is), and --flash's --hex FILE ("" for the
    // firmware this Tarvik ships).
    std::string boardPort;
    std::string hexFile;
};

// Exit status for a command line the program does not understand.
inline constexpr int kExitUsage = 2;
// Exit status when the window has no display to be shown on.
inline constexpr int kExitNoDisplay = 1;

// args excludes the program name. A missing or empty value of Tarvik's own
// options is an error at once; otherwise --help wins over everything else,
// then --version, then --list-ports, then --flash or --check (not both; --hex
// only with --flash). With --no-window, --flash or --check every argument
// must be Tarvik's.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Where the window would be shown, as far as Tarvik looks before Qt starts.
struct DisplayPlace {
    bool platformGiven = false;  // -platform on the command line
    std::string qpaPlatform;     // $QT_QPA_PLATFORM
    std::string display;         // $DISPLAY
    std::string waylandDisplay;  // $WAYLAND_DISPLAY
};

// The one line that says the window cannot be shown (no display, or an X
// display that does not answer) and names --no-window; "" when Qt can be
// left to it: a platform chosen that is not X11, a Wayland display, or an X
// display that opens. xDisplayOpens is asked only when $DISPLAY is the one
// place left.
std::string NoDisplayMessage(const DisplayPlace& place, const std::function<bool()>& xDisplayOpens);

// The --help text.
std::string UsageText();

// "tarvik <version>", the version being the build's project version.
std::string VersionText();
