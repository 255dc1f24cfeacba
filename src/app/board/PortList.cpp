#include "PortList.h"

#include <cctype>

#include <algorithm>

namespace {

// The chips of USB-serial adapters, and the boards that carry their own USB
// bridge, by the IDs they show: what the adapter is likely to be built on,
// so that it stands out from a modem or a phone.
struct KnownUsbSerial {
    const char* vendorId;
    const char* productId;
    const char* chip;
};

constexpr KnownUsbSerial kKnownUsbSerial[] = {
    {"0403", "6001", "FTDI FT232R"},
    {"0403", "6015", "FTDI FT231X"},
    {"0403", "6014", "FTDI FT232H"},
    {"0403", "6010", "FTDI FT2232"},
    {"1a86", "7523", "CH340"},
    {"1a86", "5523", "CH341"},
    {"1a86", "55d4", "CH9102"},
    {"10c4", "ea60", "Silicon Labs CP210x"},
    {"067b", "2303", "Prolific PL2303"},
    // An Uno's own USB bridge (an ATmega16U2, on the first ones an 8U2),
    // under each ID it has been sold with.
    {"2341", "0001", "Arduino Uno"},
    {"2341", "0043", "Arduino Uno"},
    {"2a03", "0043", "Arduino Uno"},
    {"2341", "0243", "Arduino Uno"},
    {"2341", "006a", "Arduino Uno"},
};

}  // namespace

std::string UsbSerialChip(const std::string& vendorId, const std::string& productId)
{
    for (const auto& known : kKnownUsbSerial)
        if (vendorId == known.vendorId && productId == known.productId)
            return known.chip;
    return "";
}

std::string PortDescription(const SerialPortEntry& p)
{
    if (p.usbVendorId.empty())
        return p.systemName.empty() ? "the computer's own port, not USB" : "\"" + p.systemName + "\", not USB";
    std::string text = p.chip.empty() ? "" : p.chip + ", ";
    text += "USB " + p.usbVendorId + ":" + p.usbProductId;
    if (!p.usbProduct.empty())
        text += " \"" + p.usbProduct + "\"";
    return text;
}

std::string SerialPortsText(const std::vector<SerialPortEntry>& ports)
{
    if (ports.empty())
        return "No serial ports found.\n";
    std::size_t width = 0;
    for (const auto& p : ports)
        width = std::max(width, p.device.size());
    const std::string indent(width + 4, ' ');
    std::string text = "Serial ports, each with the config.ini line that selects it:\n";
    for (const auto& p : ports) {
        text += "  " + p.device + std::string(width - p.device.size() + 2, ' ') + PortDescription(p) + "\n";
        text += indent + p.configLine + "\n";
        // Further stable names, should a device have more than one.
        for (std::size_t i = 1; i < p.byId.size(); ++i)
            text += indent + "device=" + p.byId[i] + "\n";
    }
    return text;
}

std::pair<std::string, long> PortNameKey(const std::string& name)
{
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    if (digits == name.size() || name.size() - digits > 9)
        return {name, -1};
    return {name.substr(0, digits), std::stol(name.substr(digits))};
}

