// The command line and --list-ports, on made-up sysfs trees.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoardActions.h"
#include "CommandLine.h"
#include "SerialPorts.h"

namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;

std::string Joined(const std::vector<std::string>& args)
{
    std::string joined;
    for (const auto& a : args)
        joined += a + " ";
    return joined;
}

TEST(CommandLine, Table)
{
    const struct {
        std::vector<std::string> args;
        Action action;
        std::string configDir;
        std::vector<std::string> rest;
        std::string error;
    } rows[] = {
        {{}, Action::Window, "", {}, ""},
        {{"--no-window"}, Action::NoWindow, "", {}, ""},
        {{"--no-window", "--config-dir", "/etc/tarvik"}, Action::NoWindow, "/etc/tarvik", {}, ""},
        {{"--config-dir=/srv/mouse", "--no-window"}, Action::NoWindow, "/srv/mouse", {}, ""},
        {{"--config-dir", "d"}, Action::Window, "d", {}, ""},
        // Qt's own options stay for Qt, in order, values included.
        {{"-platform", "offscreen", "--config-dir", "d"}, Action::Window, "d", {"-platform", "offscreen"}, ""},
        {{"-style=fusion", "--reverse", "-display", ":3"}, Action::Window, "", {"-style=fusion", "--reverse", "-display", ":3"}, ""},
        // Anything else is an error before Qt or a display is asked.
        {{"--bogus"}, Action::Error, "", {}, "unknown argument '--bogus'"},
        {{"-platform", "offscreen", "stray"}, Action::Error, "", {"-platform", "offscreen"}, "unknown argument 'stray'"},
        {{"-platform"}, Action::Error, "", {}, "unknown argument '-platform'"},
        {{"--help", "--no-window", "--bogus"}, Action::Help, "", {}, ""},
        {{"-h"}, Action::Help, "", {}, ""},
        {{"--list-ports", "--version"}, Action::Version, "", {}, ""},
        {{"-V"}, Action::Version, "", {}, ""},
        {{"--no-window", "--list-ports"}, Action::ListPorts, "", {}, ""},
        {{"--no-window", "--bogus"}, Action::Error, "", {}, "unknown argument '--bogus'"},
        {{"--no-window", "-platform", "xcb"}, Action::Error, "", {"-platform", "xcb"}, "unknown argument '-platform'"},
        {{"--config-dir"}, Action::Error, "", {}, "--config-dir needs a directory"},
        {{"--config-dir="}, Action::Error, "", {}, "--config-dir needs a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        const CommandLine cl = ParseCommandLine(row.args);
        EXPECT_EQ(cl.action, row.action);
        EXPECT_EQ(cl.configDir, row.configDir);
        EXPECT_EQ(cl.rest, row.rest);
        EXPECT_EQ(cl.error, row.error);
    }
}

// --flash and --check take a port when one follows; --hex only with --flash.
TEST(CommandLine, BoardActions)
{
    const struct {
        std::vector<std::string> args;
        Action action;
        std::string port, hex, error;
    } rows[] = {
        {{"--flash"}, Action::Flash, "", "", ""},
        {{"--flash", "/dev/ttyUSB0"}, Action::Flash, "/dev/ttyUSB0", "", ""},
        {{"--flash", "--hex", "old.hex", "/dev/ttyACM0"}, Action::Flash, "", "old.hex", "unknown argument '/dev/ttyACM0'"},
        {{"--flash", "/dev/ttyACM0", "--hex", "old.hex"}, Action::Flash, "/dev/ttyACM0", "old.hex", ""},
        {{"--check"}, Action::Check, "", "", ""},
        {{"--check", "/dev/ttyS0"}, Action::Check, "/dev/ttyS0", "", ""},
        {{"--help", "--flash"}, Action::Help, "", "", ""},
        {{"--flash", "--check"}, Action::Error, "", "", "--flash and --check cannot be given together"},
        {{"--check", "--hex", "x.hex"}, Action::Error, "", "x.hex", "--hex goes with --flash"},
        {{"--flash", "--hex"}, Action::Error, "", "", "--hex needs a file"},
        {{"--flash", "--no-window"}, Action::Error, "", "", "unknown argument '--no-window'"},
        {{"--check", "--trace", "t.txt"}, Action::Error, "", "", "unknown argument '--trace'"},
        {{"--check", "-platform", "xcb"}, Action::Error, "", "", "unknown argument '-platform'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        const CommandLine cl = ParseCommandLine(row.args);
        EXPECT_EQ(cl.error, row.error);
        if (row.error.empty()) {
            EXPECT_EQ(cl.action, row.action);
            EXPECT_EQ(cl.boardPort, row.port);
            EXPECT_EQ(cl.hexFile, row.hex);
        } else {
            EXPECT_EQ(cl.action, Action::Error);
        }
    }
}

TEST(CommandLine, PlatformAndDisplayGivenAreSeen)
{
    EXPECT_TRUE(ParseCommandLine({"--platform", "offscreen"}).platformGiven);
    EXPECT_FALSE(ParseCommandLine({"-display", ":1"}).platformGiven);
    EXPECT_EQ(ParseCommandLine({"-display", ":1"}).display, ":1");
    EXPECT_EQ(ParseCommandLine({"-reverse"}).display, "");
}

TEST(CommandLine, NoDisplayMessage)
{
    const std::string unset =
        "tarvik: no display to show the window on (DISPLAY is not set); run 'tarvik --no-window' to work without one";
    const std::string refused = "tarvik: the display :7 cannot be opened to show the window; run 'tarvik "
                                "--no-window' to work without one";
    const struct {
        DisplayPlace place;
        bool xOpens;
        std::string message;
    } rows[] = {
        {{false, "", "", ""}, false, unset},
        {{false, "", ":7", ""}, true, ""},
        {{false, "", ":7", ""}, false, refused},
        {{false, "xcb", "", ""}, false, unset},
        {{false, "xcb", ":7", ""}, false, refused},
        {{false, "", "", "wayland-0"}, false, ""},
        {{false, "offscreen", "", ""}, false, ""},
        {{true, "", "", ""}, false, ""},     // -platform: Qt is told where
        {{true, "xcb", "", ""}, false, ""},  // ... and -platform wins over the environment
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.place.qpaPlatform + "|" + row.place.display + "|" + row.place.waylandDisplay);
        EXPECT_EQ(NoDisplayMessage(row.place, [&] { return row.xOpens; }), row.message);
    }
}

TEST(CommandLine, VersionIsTheProjectVersion)
{
    EXPECT_EQ(VersionText(), std::string("tarvik ") + TARVIK_EXPECTED_VERSION);
}

// A made-up root with /sys/class/tty and /dev/serial/by-id.
class SysTree {
public:
    SysTree()
    {
        char dirTemplate[] = "/tmp/tarvik-ports-test-XXXXXX";
        root = mkdtemp(dirTemplate);
        fs::create_directories(root / "sys/class/tty");
        fs::create_directories(root / "sys/devices");
    }
    ~SysTree() { fs::remove_all(root); }

    // A tty; with a device behind it when hasDevice, and a serial-core
    // "type" attribute when type >= 0. As in sysfs, the class entry is a
    // link to the tty's directory.
    void Tty(const std::string& name, bool hasDevice, int type = -1)
    {
        const fs::path dir = root / "sys/devices" / name;
        fs::create_directories(dir);
        if (hasDevice) {
            fs::create_directories(root / "sys/devices/hw" / name);
            fs::create_directory_symlink("../hw/" + name, dir / "device");
        }
        if (type >= 0)
            std::ofstream(dir / "type") << type << "\n";
        fs::create_directory_symlink("../../devices/" + name, root / "sys/class/tty" / name);
    }

    // A USB serial port as the kernel shows one: the USB device (usb1/<port>,
    // with its IDs and, when not empty, its product string), its interface
    // <port>:1.0, and the tty below: for ttyUSB (the usb-serial drivers)
    // below a port device of its own, for ttyACM on the interface itself.
    void UsbTty(const std::string& name, const std::string& port, const std::string& vendorId,
                const std::string& productId, const std::string& product)
    {
        const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / port;
        fs::create_directories(usb);
        std::ofstream(usb / "idVendor") << vendorId << "\n";
        std::ofstream(usb / "idProduct") << productId << "\n";
        if (!product.empty())
            std::ofstream(usb / "product") << product << "\n";
        const std::string interface = port + ":1.0";
        const bool usbSerial = name.rfind("ttyUSB", 0) == 0;
        const fs::path tty = usbSerial ? usb / interface / name / "tty" / name : usb / interface / "tty" / name;
        fs::create_directories(tty);
        fs::create_directory_symlink("../../../" + (usbSerial ? name : interface), tty / "device");
        fs::create_directory_symlink("../../" + tty.lexically_relative(root / "sys").string(),
                                     root / "sys/class/tty" / name);
    }

    void ById(const std::string& link, const std::string& tty)
    {
        fs::create_directories(root / "dev/serial/by-id");
        fs::create_symlink("../../" + tty, root / "dev/serial/by-id" / link);
    }

    fs::path root;
};

TEST(SerialPorts, ListsRealPortsWithTheirConfigLines)
{
    SysTree sys;
    sys.Tty("tty0", false);       // a virtual terminal
    sys.Tty("ptmx", false);
    sys.Tty("ttyS0", true, 4);    // a 16550A
    sys.Tty("ttyS1", true, 0);    // a slot the 8250 driver keeps with no UART
    sys.Tty("ttyS10", true, 4);
    sys.Tty("ttyS2", true, 4);
    sys.Tty("ttyUSB0", true);     // USB serial: no serial-core attributes
    sys.Tty("ttyUSB1", true);
    sys.Tty("ttyACM0", true);
    sys.ById("usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0", "ttyUSB1");
    sys.ById("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "ttyUSB0");
    sys.ById("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0-alias", "ttyUSB0");
    sys.ById("usb-gone-if00", "ttyUSB7");  // a stale link to nothing listed

    const auto ports = ListSerialPorts(sys.root.string());
    std::vector<std::string> rows;
    for (const auto& p : ports)
        rows.push_back(p.device + " " + p.configLine);
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "/dev/ttyACM0 device=/dev/ttyACM0",
                        "/dev/ttyS0 port=1",
                        "/dev/ttyS2 port=3",
                        "/dev/ttyS10 port=11",
                        "/dev/ttyUSB0 device=/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0",
                        "/dev/ttyUSB1 device=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0",
                    }));
    ASSERT_EQ(ports[4].byId.size(), 2u);

    const std::string text = SerialPortsText(ports);
    EXPECT_EQ(text.substr(0, text.find('\n')), "Serial ports, each with the config.ini line that selects it:");
    EXPECT_NE(text.find("\n  /dev/ttyS0    the computer's own port, not USB\n"
                        "                port=1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n                device=/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_"
                        "Controller-if00-port0\n"
                        "                device=/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_"
                        "Controller-if00-port0-alias\n"),
              std::string::npos)
        << text;
}

TEST(SerialPorts, NamesTheUsbChipOrBoard)
{
    const struct {
        std::string tty, vendorId, productId, product;
        std::string description;  // the first line of its entry, after the device
    } rows[] = {
        {"ttyUSB0", "0403", "6001", "FT232R USB UART", "FTDI FT232R, USB 0403:6001 \"FT232R USB UART\""},
        {"ttyUSB1", "1a86", "7523", "USB2.0-Serial", "CH340, USB 1a86:7523 \"USB2.0-Serial\""},
        {"ttyUSB2", "10c4", "EA60", "CP2102 USB to UART Bridge Controller",
         "Silicon Labs CP210x, USB 10c4:ea60 \"CP2102 USB to UART Bridge Controller\""},
        {"ttyACM0", "2341", "0043", "Arduino Uno", "Arduino Uno, USB 2341:0043 \"Arduino Uno\""},
        // The Uno's 16U2 as most of them come: no product string at all.
        {"ttyACM1", "2341", "0043", "", "Arduino Uno, USB 2341:0043"},
        // A modem: what it says of itself is all there is to go by.
        {"ttyACM2", "1bc7", "1201", "LE910 Cat1", "USB 1bc7:1201 \"LE910 Cat1\""},
    };
    SysTree sys;
    int n = 1;
    for (const auto& row : rows)
        sys.UsbTty(row.tty, "1-" + std::to_string(n++), row.vendorId, row.productId, row.product);
    sys.Tty("ttyS0", true, 4);  // on the platform bus: no USB parent
    sys.ById("usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0", "ttyUSB0");

    const auto ports = ListSerialPorts(sys.root.string());
    const std::string text = SerialPortsText(ports);
    ASSERT_EQ(ports.size(), std::size(rows) + 1) << text;
    for (const auto& row : rows) {
        EXPECT_NE(text.find("\n  /dev/" + row.tty + "  " + row.description + "\n"), std::string::npos)
            << row.tty << ":\n" << text;
    }
    EXPECT_NE(text.find("\n  /dev/ttyS0    the computer's own port, not USB\n                port=1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  /dev/ttyUSB0  FTDI FT232R, USB 0403:6001 \"FT232R USB UART\"\n"
                        "                device=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(ports[0].device, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].chip, "Arduino Uno");
    EXPECT_EQ(ports[3].device, "/dev/ttyS0");
    EXPECT_TRUE(ports[3].usbVendorId.empty() && ports[3].chip.empty());
}

TEST(SerialPorts, NoneFound)
{
    SysTree sys;
    sys.Tty("tty0", false);
    sys.Tty("ttyS0", true, 0);
    EXPECT_TRUE(ListSerialPorts(sys.root.string()).empty());
    EXPECT_EQ(SerialPortsText({}), "No serial ports found.\n");
    // No sysfs at all reads as no ports, not as an error.
    EXPECT_TRUE(ListSerialPorts((sys.root / "nothing").string()).empty());
}

}  // namespace

TEST(CommandLine, TraceTakesAFileWithTheWindowOrWithout)
{
    const struct {
        std::vector<std::string> args;
        Action action;
        std::string traceFile;
        std::string error;
    } rows[] = {
        {{"--trace", "mouse.txt"}, Action::Window, "mouse.txt", ""},
        {{"--no-window", "--trace=/tmp/t"}, Action::NoWindow, "/tmp/t", ""},
        {{"--trace", "--no-window"}, Action::Window, "--no-window", ""},  // the file's name, however odd
        {{"--trace"}, Action::Error, "", "--trace needs a file"},
        {{"--no-window", "--trace="}, Action::Error, "", "--trace needs a file"},
    };
    for (const auto& row : rows) {
        const CommandLine cl = ParseCommandLine(row.args);
        EXPECT_EQ(cl.action, row.action) << row.args[0];
        EXPECT_EQ(cl.traceFile, row.traceFile) << row.args[0];
        EXPECT_EQ(cl.error, row.error) << row.args[0];
    }
}

namespace {

// --flash and --check take the one USB serial port there is; the computer's
// own ports are never a board. With a made-up tree the device is opened
// inside it.
TEST(BoardChoice, TheOneUsbPortOrNone)
{
    SysTree sys;
    const std::string root = sys.root.string();
    sys.Tty("ttyS0", true, 4);
    EXPECT_EQ(ChooseBoard("", SysfsPorts(root), "--flash").exitStatus, kExitNoBoard);

    sys.UsbTty("ttyUSB0", "1-1", "1a86", "7523", "USB Serial");
    BoardChoice one = ChooseBoard("", SysfsPorts(root), "--flash");
    EXPECT_EQ(one.error, "");
    EXPECT_EQ(one.device, root + "/dev/ttyUSB0");
    EXPECT_EQ(one.description, "/dev/ttyUSB0: CH340, USB 1a86:7523 \"USB Serial\"");

    sys.UsbTty("ttyACM0", "1-2", "2341", "0043", "");
    const BoardChoice two = ChooseBoard("", SysfsPorts(root), "--check");
    EXPECT_EQ(two.exitStatus, kExitManyBoards);
    EXPECT_EQ(two.device, "");
    EXPECT_EQ(two.error, "tarvik: 2 USB serial ports could be the board; nothing was touched. Name one: tarvik "
                         "--check PORT\n"
                         "  /dev/ttyACM0  Arduino Uno, USB 2341:0043\n"
                         "  /dev/ttyUSB0  CH340, USB 1a86:7523 \"USB Serial\"");
}

TEST(BoardChoice, ThePortNamed)
{
    SysTree sys;
    const std::string root = sys.root.string();
    sys.UsbTty("ttyUSB0", "1-1", "1a86", "7523", "");
    sys.UsbTty("ttyUSB1", "1-2", "0403", "6001", "");
    const SysfsPorts ports(root);
    // A named port is opened as named, and described when it is listed.
    const BoardChoice named = ChooseBoard("/dev/null", ports, "--flash");
    EXPECT_EQ(named.device, "/dev/null");
    EXPECT_EQ(named.description, "/dev/null");
    const BoardChoice missing = ChooseBoard(root + "/nowhere", ports, "--flash");
    EXPECT_EQ(missing.exitStatus, kExitNoBoard);
    EXPECT_EQ(missing.error, "tarvik: there is no port " + root + "/nowhere (tarvik --list-ports shows the serial ports)");
}

}  // namespace
