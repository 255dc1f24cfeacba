#include "SerialPorts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// "ttyS10" → ("ttyS", 10); a name without a trailing number gets -1.
std::pair<std::string, long> NameKey(const std::string& name)
{
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    if (digits == name.size() || name.size() - digits > 9)
        return {name, -1};
    return {name.substr(0, digits), std::stol(name.substr(digits))};
}

// The serial core's "type" attribute: 0 is PORT_UNKNOWN, no UART found there.
bool EmptySerialCoreSlot(const fs::path& ttyDir)
{
    std::ifstream in(ttyDir / "type");
    int type = -1;
    return in >> type && type == 0;
}

// by-id link name → the tty it leads to ("ttyUSB0"). udev makes relative
// links ("../../ttyUSB0"); only the last part of the target matters.
std::multimap<std::string, std::string> ByIdLinks(const fs::path& dir)
{
    std::multimap<std::string, std::string> byTty;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(e.path(), linkError);
        if (!linkError)
            byTty.emplace(target.filename().string(), "/dev/serial/by-id/" + e.path().filename().string());
    }
    return byTty;
}

}  // namespace

std::vector<SerialPortEntry> ListSerialPorts(const std::string& root)
{
    const auto byId = ByIdLinks(fs::path(root + "/dev/serial/by-id"));

    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(root + "/sys/class/tty"), ec)) {
        std::error_code deviceError;
        // Virtual terminals, ptys and the console have no device behind them.
        if (!fs::exists(e.path() / "device", deviceError) || EmptySerialCoreSlot(e.path()))
            continue;
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return NameKey(a) < NameKey(b); });

    std::vector<SerialPortEntry> ports;
    for (const auto& name : names) {
        SerialPortEntry p;
        p.device = "/dev/" + name;
        const auto [first, last] = byId.equal_range(name);
        for (auto it = first; it != last; ++it)
            p.byId.push_back(it->second);
        std::sort(p.byId.begin(), p.byId.end());

        const auto [prefix, number] = NameKey(name);
        if (prefix == "ttyS" && number >= 0)
            p.configLine = "port=" + std::to_string(number + 1);
        else
            p.configLine = "device=" + (p.byId.empty() ? p.device : p.byId.front());
        ports.push_back(std::move(p));
    }
    return ports;
}

std::string SerialPortsText(const std::vector<SerialPortEntry>& ports)
{
    if (ports.empty())
        return "No serial ports found.\n";
    std::size_t width = 0;
    for (const auto& p : ports)
        width = std::max(width, p.device.size());
    std::string text = "Serial ports, each with the config.ini line that selects it:\n";
    for (const auto& p : ports) {
        text += "  " + p.device + std::string(width - p.device.size() + 2, ' ') + p.configLine + "\n";
        // Further stable names, should a device have more than one.
        for (std::size_t i = 1; i < p.byId.size(); ++i)
            text += "  " + std::string(width + 2, ' ') + "device=" + p.byId[i] + "\n";
    }
    return text;
}
