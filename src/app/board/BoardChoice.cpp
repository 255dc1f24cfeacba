#include "BoardChoice.h"

#include "BoardActions.h"

namespace {

bool SamePort(const SerialPortEntry& p, const std::string& named)
{
    if (p.device == named)
        return true;
    for (const auto& id : p.byId)
        if (id == named)
            return true;
    return false;
}

}  // namespace

BoardChoice ChooseBoard(const std::string& named, const PortList& ports, const std::string& action)
{
    BoardChoice c;
    const std::vector<SerialPortEntry> listed = ports.Ports();
    if (!named.empty()) {
        if (!ports.Exists(named)) {
            c.error = "tarvik: there is no port " + named + " (tarvik --list-ports shows the serial ports)";
            c.exitStatus = kExitNoBoard;
            return c;
        }
        c.device = named;
        c.description = named;
        c.configLine = ports.ConfigLine(named);
        for (const auto& p : listed)
            if (SamePort(p, named))
                c.description = named + ": " + PortDescription(p);
        return c;
    }
    std::vector<const SerialPortEntry*> usb;
    for (const auto& p : listed)
        if (!p.usbVendorId.empty())
            usb.push_back(&p);
    if (usb.empty()) {
        c.error = "tarvik: no USB serial port found: plug the board in, or name its port: tarvik " + action + " PORT";
        c.exitStatus = kExitNoBoard;
        return c;
    }
    if (usb.size() > 1) {
        c.error = "tarvik: " + std::to_string(usb.size()) +
                  " USB serial ports could be the board; nothing was touched. Name one: tarvik " + action + " PORT\n";
        for (const auto* p : usb)
            c.error += "  " + p->device + "  " + PortDescription(*p) + "\n";
        c.error.pop_back();
        c.exitStatus = kExitManyBoards;
        return c;
    }
    c.device = ports.OpenName(*usb.front());
    c.configLine = ports.ConfigLine(c.device);
    c.description = usb.front()->device + ": " + PortDescription(*usb.front());
    return c;
}
