// The serial ports a machine shows, as the board's verbs see them: what each
// port is, the seam that lists them (each platform fills it in: sysfs on
// Linux), and the --list-ports text.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct SerialPortEntry {
    std::string device;  // the name the user knows it by: "/dev/ttyUSB0"
    // The USB device behind the port; all empty for a port that is not on
    // USB. The IDs are four lower-case hex digits ("0403", "6001"); product
    // is the device's own name for itself ("FT232R USB UART"), where it has
    // one.
    std::string usbVendorId;
    std::string usbProductId;
    std::string usbProduct;
    // The USB-serial chip or the board that these IDs belong to ("FTDI
    // FT232R", "CH340", "Arduino Uno"), or empty when they are not known
    // (UsbSerialChip).
    std::string chip;
    // For a port that is not on USB, what the system calls it where that is
    // something else than the computer's own port ("Standard Serial over
    // Bluetooth link", or a driver's device such as "\Device\BthModem0");
    // empty for the computer's own port.
    std::string systemName;
    // The stable names that lead to it, sorted (on Linux the ones udev
    // makes under /dev/serial/by-id for USB adapters).
    std::vector<std::string> byId;
    // The line that selects this port in config.ini: "port=N" for the
    // computer's own port N, else "device=" with the first stable name, or
    // the device itself.
    std::string configLine;
};

// A port's name split for sorting, the number at its end compared as a
// number: ("ttyS", 10) for "ttyS10", ("COM", 10) for "COM10"; a name
// without one gets -1.
std::pair<std::string, long> PortNameKey(const std::string& name);

// The serial ports of this machine.
class PortList {
public:
    virtual ~PortList() = default;
    // The ports there are, sorted by name with the numbers in the names
    // compared as numbers (ttyS2 before ttyS10).
    virtual std::vector<SerialPortEntry> Ports() const = 0;
    // Whether a port the user named (a device, a stable name) is there.
    virtual bool Exists(const std::string& name) const = 0;
    // The name a listed port is opened by (its device, on a real system).
    virtual std::string OpenName(const SerialPortEntry& port) const = 0;
    // The config.ini line that selects the port named so, as --flash says
    // it once the port is ready: device= that name, unless the system has a
    // shorter way (Windows: port=N for COMN).
    virtual std::string ConfigLine(const std::string& name) const { return "device=" + name; }
};

// The chip or board that a USB device's IDs stand for (SerialPortEntry's
// chip), "" for IDs not known. The IDs as SerialPortEntry has them.
std::string UsbSerialChip(const std::string& vendorId, const std::string& productId);

// What the port is, for the user to tell the adapter from the others:
// "FTDI FT232R, USB 0403:6001 "FT232R USB UART"", what the system calls a
// port that is not on USB (""Standard Serial over Bluetooth link", not
// USB"), or that it is the computer's own port.
std::string PortDescription(const SerialPortEntry& p);

// The --list-ports text: a heading, then for each port a line that says
// what it is (the chip or board, the USB IDs and product, or that it is not
// on USB) and below it the config.ini line; or a line saying that there are
// none.
std::string SerialPortsText(const std::vector<SerialPortEntry>& ports);
