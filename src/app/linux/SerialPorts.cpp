#include "SerialPorts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The serial core's "type" attribute: 0 is PORT_UNKNOWN, no UART found there.
bool EmptySerialCoreSlot(const fs::path& ttyDir)
{
    std::ifstream in(ttyDir / "type");
    int type = -1;
    return in >> type && type == 0;
}

// The first line of a sysfs attribute, without its line end; empty when
// there is no such file.
std::string Attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Fills in the USB device behind a tty: the nearest of its device's parents
// with idVendor and idProduct, below devicesDir (root/sys/devices). A port of
// the computer itself (ttyS on the platform or PCI) has none.
void ReadUsbDevice(const fs::path& ttyDir, const fs::path& devicesDir, SerialPortEntry& port)
{
    std::error_code ec;
    fs::path dir = fs::canonical(ttyDir / "device", ec);
    if (ec)
        return;
    const fs::path top = fs::weakly_canonical(devicesDir, ec);
    for (; dir.has_relative_path() && dir != top; dir = dir.parent_path()) {
        const std::string vendorId = Lower(Attribute(dir / "idVendor"));
        const std::string productId = Lower(Attribute(dir / "idProduct"));
        if (vendorId.empty() || productId.empty())
            continue;
        port.usbVendorId = vendorId;
        port.usbProductId = productId;
        port.usbProduct = Attribute(dir / "product");
        port.chip = UsbSerialChip(vendorId, productId);
        return;
    }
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

    std::vector<fs::path> ttys;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(root + "/sys/class/tty"), ec)) {
        std::error_code deviceError;
        // Virtual terminals, ptys and the console have no device behind them.
        if (!fs::exists(e.path() / "device", deviceError) || EmptySerialCoreSlot(e.path()))
            continue;
        ttys.push_back(e.path());
    }
    std::sort(ttys.begin(), ttys.end(), [](const fs::path& a, const fs::path& b) {
        return PortNameKey(a.filename().string()) < PortNameKey(b.filename().string());
    });

    std::vector<SerialPortEntry> ports;
    for (const auto& tty : ttys) {
        const std::string name = tty.filename().string();
        SerialPortEntry p;
        p.device = "/dev/" + name;
        ReadUsbDevice(tty, fs::path(root + "/sys/devices"), p);
        const auto [first, last] = byId.equal_range(name);
        for (auto it = first; it != last; ++it)
            p.byId.push_back(it->second);
        std::sort(p.byId.begin(), p.byId.end());

        const auto [prefix, number] = PortNameKey(name);
        if (prefix == "ttyS" && number >= 0)
            p.configLine = "port=" + std::to_string(number + 1);
        else
            p.configLine = "device=" + (p.byId.empty() ? p.device : p.byId.front());
        ports.push_back(std::move(p));
    }
    return ports;
}

bool SysfsPorts::Exists(const std::string& name) const
{
    struct stat st{};
    return stat(name.c_str(), &st) == 0;
}
