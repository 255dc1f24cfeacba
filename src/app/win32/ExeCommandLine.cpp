#include "ExeCommandLine.h"

#include <cctype>

namespace {

using Action = ExeCommandLine::Action;

bool Blank(char c) { return c == ' ' || c == '\t'; }

// "com5" -> "COM5", "\\.\com12" -> "\\.\COM12"; any other name as it is.
std::string PortName(const std::string& name)
{
    const std::string prefix = "\\\\.\\";
    const std::size_t at = name.rfind(prefix, 0) == 0 ? prefix.size() : 0;
    std::string port = name.substr(at);
    bool com = port.size() > 3;
    for (std::size_t i = 0; i < port.size() && com; ++i)
        com = i < 3 ? std::toupper(static_cast<unsigned char>(port[i])) == "COM"[i]
                    : std::isdigit(static_cast<unsigned char>(port[i])) != 0;
    if (!com)
        return name;
    return name.substr(0, at) + "COM" + port.substr(3);
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    // The program's name.
    std::string name;
    bool quoted = false;
    for (; i < line.size() && (quoted || !Blank(line[i])); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            name += line[i];
    }
    args.push_back(name);
    for (;;) {
        while (i < line.size() && Blank(line[i]))
            ++i;
        if (i >= line.size())
            return args;
        std::string arg;
        quoted = false;
        while (i < line.size() && (quoted || !Blank(line[i]))) {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';  // "" within quotes: a quote, as the runtime reads it
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, '\\');
                if (slashes == 0 && i < line.size())
                    arg += line[i++];
            }
        }
        args.push_back(arg);
    }
}

ExeCommandLine ParseExeCommandLine(const std::vector<std::string>& args)
{
    ExeCommandLine cl;
    bool help = false, version = false, listPorts = false, flash = false, check = false;
    std::string unknown;
    const auto error = [&cl](const std::string& message) {
        cl.action = Action::Error;
        cl.error = message;
        return cl;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version" || a == "-V") {
            version = true;
        } else if (a == "--list-ports") {
            listPorts = true;
        } else if (a == "--flash" || a == "--check") {
            (a == "--flash" ? flash : check) = true;
            if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0)
                cl.boardPort = PortName(args[++i]);
        } else if (a == "--trace" || a.rfind("--trace=", 0) == 0 || a == "--hex" || a.rfind("--hex=", 0) == 0) {
            const bool trace = a.rfind("--trace", 0) == 0;
            const std::string name = trace ? "--trace" : "--hex";
            const bool joined = a.size() > name.size();
            std::string value = joined ? a.substr(name.size() + 1) : i + 1 < args.size() ? args[++i] : "";
            if (value.empty())
                return error(trace ? "--trace needs a file" : "--hex needs a file");
            (trace ? cl.traceFile : cl.hexFile) = value;
        } else if (unknown.empty()) {
            unknown = a;
        }
    }
    const bool board = flash || check || !cl.hexFile.empty();
    if (help)
        cl.action = Action::Help;
    else if (version)
        cl.action = Action::Version;
    else if (listPorts)
        cl.action = Action::ListPorts;
    else if (!unknown.empty())
        return error("unknown argument '" + unknown + "'");
    else if (board && !cl.traceFile.empty())
        return error("unknown argument '--trace'");
    else if (flash && check)
        return error("--flash and --check cannot be given together");
    else if (!cl.hexFile.empty() && !flash)
        return error("--hex goes with --flash");
    else if (board)
        cl.action = flash ? Action::Flash : Action::Check;
    return cl;
}

std::string ExeUsageText()
{
    return R"(Usage: tarvik.exe [--trace FILE]
       tarvik.exe --flash [PORT] [--hex FILE] | --check [PORT]
       tarvik.exe --list-ports | --help | --version

Makes a PS/2 mouse on a serial adapter act as this computer's mouse. Reads
the port from config.ini in the working directory (section [COM]: port,
baud_rate, device) and polls the adapter every 10 ms, in a small window.

Options:
  --trace FILE      write the PS/2 bytes between the adapter and the mouse,
                    both ways and with their times, to FILE, for a bug
                    report (an adapter whose firmware offers the trace)
  --list-ports      list the COM ports: what each is (a USB adapter's chip
                    or board, its USB IDs and name, where Windows says them)
                    and the config.ini line that selects it
  --flash [PORT]    write the adapter's firmware, built into tarvik.exe, onto
                    the board on PORT (COM5, say; or the one USB serial port
                    there is) through its boot code, then say which firmware
                    answers
  --hex FILE        with --flash: write FILE instead
  --check [PORT]    say what answers on PORT: a Tarvik adapter (its firmware
                    and device), another adapter, a board's boot code alone,
                    wrong bytes or nothing; opening the port resets a board
  -h, --help        show this text
  -V, --version     show the version

From a console the answers are written there ("start /wait tarvik.exe ..."
makes cmd wait for the exit status); otherwise they are shown in a box.

Exit status:
  0  the window closed, also after the "Can't open" message; a verb succeeded
  2  a bad command line, or a --trace file that cannot be written
  4  --flash, --check: no USB serial port, or no such port
  5  --flash, --check: more than one USB serial port and none named
  6  --flash, --check: the port is held by another program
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
