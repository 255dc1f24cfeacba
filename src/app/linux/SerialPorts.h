// The serial ports this machine shows, for --list-ports.
#pragma once

#include <string>
#include <vector>

struct SerialPortEntry {
    std::string device;  // "/dev/ttyUSB0"
    // The USB device behind the port, from sysfs; all empty for a port that
    // is not on USB. The IDs are four hex digits ("0403", "6001"); product is
    // the device's own name for itself ("FT232R USB UART"), where it has one.
    std::string usbVendorId;
    std::string usbProductId;
    std::string usbProduct;
    // The USB-serial chip or the board that these IDs belong to ("FTDI
    // FT232R", "CH340", "Arduino Uno"), or empty when they are not known.
    std::string chip;
    // The stable names under /dev/serial/by-id that lead to it, sorted; udev
    // makes them for USB adapters.
    std::vector<std::string> byId;
    // The line that selects this port in config.ini: "port=N" for /dev/ttyS<N-1>,
    // else "device=" with the first by-id name, or the device itself.
    std::string configLine;
};

// Reads root/sys/class/tty, root/sys/devices and root/dev/serial/by-id
// (root is "" on a real system; tests point it at a made-up tree). A tty is a
// serial port when it has a device behind it; a serial-core port whose
// "type" is 0 is a slot the 8250 driver reserves without a UART and is left
// out. The USB device of a port is the first of the device's parents that
// has idVendor and idProduct. Sorted by name, with the numbers in the names
// compared as numbers (ttyS2 before ttyS10).
std::vector<SerialPortEntry> ListSerialPorts(const std::string& root = "");

// What the port is, for the user to tell the adapter from the others:
// "FTDI FT232R, USB 0403:6001 "FT232R USB UART"", or that it is the
// computer's own port.
std::string PortDescription(const SerialPortEntry& p);

// The --list-ports text: a heading, then for each port a line that says
// what it is (the chip or board, the USB IDs and product, or that it is not
// on USB) and below it the config.ini line; or a line saying that there are
// none.
std::string SerialPortsText(const std::vector<SerialPortEntry>& ports);
