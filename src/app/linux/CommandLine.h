// The Linux program's command line. A plain "tarvik" (no arguments) opens the
// window and reads config.ini from the working directory, as it always has;
// the options below add to that and never change it.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum class Action {
        Window,     // the window (the default)
        NoWindow,   // the same poll tick without a window, through uinput
        Help,       // usage on stdout
        Version,    // "tarvik <version>" on stdout
        ListPorts,  // the serial ports this machine shows
        Error,      // a bad command line: error holds the message
    };

    Action action = Action::Window;
    // --config-dir DIR: the working directory to change into before
    // config.ini is bound; empty to stay where started.
    std::string configDir;
    // Arguments not recognised here, in order. The window hands them to Qt
    // (-platform, -display ...), which must consume them all.
    std::vector<std::string> rest;
    std::string error;
};

// Exit status for a command line the program does not understand.
inline constexpr int kExitUsage = 2;

// args excludes the program name. --help wins over everything else, then
// --version, then --list-ports. With --no-window every argument must be known.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The --help text.
std::string UsageText();

// "tarvik <version>", the version being the build's project version.
std::string VersionText();
