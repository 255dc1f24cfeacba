// The COM ports this Windows shows, as the board's verbs see them
// (PortList.h): every name in the serial-port map the serial drivers keep
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, on every Windows), with what SetupAPI
// says of its device where Windows has SetupAPI (98, 2000 and later; loaded at
// run time): the friendly name and the USB vendor and product IDs of its
// hardware ID.
#pragma once

#include <string>
#include <vector>

#include "PortList.h"

// Sorted by name with the numbers compared as numbers (COM2 before COM10).
// A port's device is its name ("COM5"), and its config.ini line port=N
// (config.ini's port=N opens \\.\COMN); another name's is device=\\.\NAME.
std::vector<SerialPortEntry> ListComPorts();

class WinPorts : public PortList {
public:
    std::vector<SerialPortEntry> Ports() const override { return ListComPorts(); }
    // A port listed, or one the system knows by that name (QueryDosDevice,
    // where it has it); "COM5" and "\\.\COM5" alike.
    bool Exists(const std::string& name) const override;
    std::string OpenName(const SerialPortEntry& port) const override { return port.device; }
    std::string ConfigLine(const std::string& name) const override;
};

// The name CreateFile opens for a port named so: "COM5" is \\.\COM5 on the NT
// family (the only form that reaches ports above COM9) and COM5 on the older
// one; any other name as it is.
std::string ComOpenName(const std::string& name);

// The port's number when the name is "COMN" or "\\.\COMN", else 0.
int ComNumber(const std::string& name);

// The entry of the port named so among ports, nullptr when it is not there.
const SerialPortEntry* FindPort(const std::vector<SerialPortEntry>& ports, const std::string& name);
