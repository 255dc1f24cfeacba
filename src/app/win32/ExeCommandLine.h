// tarvik.exe's command line. A plain "tarvik.exe" is the window, as it always
// has been; the options add the board's verbs of the Linux program, with the
// same words and exit statuses (BoardActions.h). No Windows header in here:
// the Linux build tests it.
#pragma once

#include <string>
#include <vector>

struct ExeCommandLine {
    enum class Action {
        Window,     // the window (the default), with --trace FILE its trace
        Help,       // the usage text
        Version,    // "tarvik <version>"
        ListPorts,  // the COM ports, each with what it is and its config.ini line
        Flash,      // --flash [PORT] [--hex FILE]
        Check,      // --check [PORT]
        Error,      // a bad command line: error holds the message
    };

    Action action = Action::Window;
    std::string traceFile;  // --trace FILE: the window records the adapter's trace there
    std::string boardPort;  // the port after --flash or --check, as Windows names it ("COM5"); "" for none
    std::string hexFile;    // --flash's --hex FILE
    std::string error;
};

// The arguments of a command line as the Microsoft C runtime splits them,
// the program's name first: blanks separate them outside double quotes; 2n
// backslashes and a quote are n backslashes and the quote's toggle, 2n+1
// and a quote are n backslashes and a quote; other backslashes are
// themselves. The program's name ends at the first blank outside quotes,
// with no backslash rule.
std::vector<std::string> SplitCommandLine(const std::string& line);

// args excludes the program's name. The same rules as the Linux program's:
// a missing or empty value is an error at once; --help wins over the rest,
// then --version, then --list-ports, then --flash or --check (not both;
// --hex only with --flash), which take no --trace. A port is written as
// Windows names it: "com5" and "\\.\com5" are COM5 and \\.\COM5.
ExeCommandLine ParseExeCommandLine(const std::vector<std::string>& args);

// Exit status for a command line the program does not understand, as on Linux.
inline constexpr int kExeExitUsage = 2;

// The --help text.
std::string ExeUsageText();
