#include "CommandLine.h"

#ifndef TARVIK_VERSION
#error "the build defines TARVIK_VERSION from the project version"
#endif

namespace {

constexpr const char* kConfigDir = "--config-dir";

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine cl;
    bool help = false, version = false, listPorts = false, noWindow = false;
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
        } else
            cl.rest.push_back(a);
    }

    if (help)
        cl.action = CommandLine::Action::Help;
    else if (version)
        cl.action = CommandLine::Action::Version;
    else if (listPorts)
        cl.action = CommandLine::Action::ListPorts;
    else if (noWindow && !cl.rest.empty()) {
        cl.action = CommandLine::Action::Error;
        cl.error = "unknown argument '" + cl.rest.front() + "'";
    } else if (noWindow)
        cl.action = CommandLine::Action::NoWindow;
    return cl;
}

std::string UsageText()
{
    return R"(Usage: tarvik [--no-window] [--config-dir DIR]
       tarvik --list-ports | --help | --version

Makes a PS/2 mouse on a serial adapter act as this computer's mouse. Reads
the port from config.ini in the working directory (section [COM]: port,
baud_rate, device) and polls the adapter every 10 ms.

Options:
  --no-window       run without a window: input goes through a uinput virtual
                    mouse (at the console, before login, or as a service);
                    each status change is one line on stderr; SIGTERM or
                    SIGINT releases held buttons and closes the port
  --config-dir DIR  change into DIR first, so that DIR/config.ini is read
  --list-ports      list the serial ports, each with the config.ini line that
                    selects it (/dev/serial/by-id names where they exist)
  -h, --help        show this text
  -V, --version     show the version

Without --no-window, arguments for Qt (such as -platform) are passed on.

Exit status: 0 when the window closes or a signal ends the run (and, in the
window, after the "Can't open" message); 1 when no virtual mouse can be made;
2 on a bad command line; 3 when --no-window cannot open the port.
)";
}

std::string VersionText()
{
    return std::string("tarvik ") + TARVIK_VERSION;
}
