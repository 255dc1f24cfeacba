// The serial ports this machine shows, from sysfs: the port list of the
// board's verbs (PortList.h) on Linux.
#pragma once

#include <string>
#include <vector>

#include "PortList.h"

// Reads root/sys/class/tty, root/sys/devices and root/dev/serial/by-id
// (root is "" on a real system; tests point it at a made-up tree). A tty is a
// serial port when it has a device behind it; a serial-core port whose
// "type" is 0 is a slot the 8250 driver reserves without a UART and is left
// out. The USB device of a port is the first of the device's parents that
// has idVendor and idProduct. Sorted by name, with the numbers in the names
// compared as numbers (ttyS2 before ttyS10). /dev/ttyS<N-1> is config.ini's
// port=N.
std::vector<SerialPortEntry> ListSerialPorts(const std::string& root = "");

// ListSerialPorts as a PortList. A listed port is opened under root, so that
// a test's made-up tree can lead to a pty; a port the user names is taken as
// named.
class SysfsPorts : public PortList {
public:
    explicit SysfsPorts(std::string root = "") : root_(std::move(root)) {}

    std::vector<SerialPortEntry> Ports() const override { return ListSerialPorts(root_); }
    bool Exists(const std::string& name) const override;
    std::string OpenName(const SerialPortEntry& port) const override { return root_ + port.device; }

private:
    std::string root_;
};
