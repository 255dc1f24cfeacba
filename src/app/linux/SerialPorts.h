// The serial ports this machine shows, for --list-ports.
#pragma once

#include <string>
#include <vector>

struct SerialPortEntry {
    std::string device;  // "/dev/ttyUSB0"
    // The stable names under /dev/serial/by-id that lead to it, sorted; udev
    // makes them for USB adapters.
    std::vector<std::string> byId;
    // The line that selects this port in config.ini: "port=N" for /dev/ttyS<N-1>,
    // else "device=" with the first by-id name, or the device itself.
    std::string configLine;
};

// Reads root/sys/class/tty and root/dev/serial/by-id (root is "" on a real
// system; tests point it at a made-up tree). A tty is a serial port when it
// has a device behind it; a serial-core port whose "type" is 0 is a slot the
// 8250 driver reserves without a UART and is left out. Sorted by name, with
// the numbers in the names compared as numbers (ttyS2 before ttyS10).
std::vector<SerialPortEntry> ListSerialPorts(const std::string& root = "");

// The --list-ports text: a heading and one aligned row per port, or a line
// saying that there are none.
std::string SerialPortsText(const std::vector<SerialPortEntry>& ports);
