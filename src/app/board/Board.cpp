#include "Board.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/Exception.h"
#include "app/Startup.h"
#include "serial/Serial.h"

#ifndef TARVIK_BUILD_HEX
#error "the build defines TARVIK_BUILD_HEX: the avr preset's tarvik-adapter.hex"
#endif

namespace {

// STK500's get-sync and the answer every Arduino boot code gives it.
constexpr std::uint8_t kGetSync[] = {0x30, 0x20};
constexpr std::uint8_t kInSync = 0x14;
constexpr std::uint8_t kOk = 0x10;
// A real Uno's optiboot blinks its LED before it listens; the get-sync sent
// meanwhile waits in the UART. Each attempt waits this long for the answer.
constexpr int kSyncWaitMs = 500;
// The boot code starts a little after the open's reset, and bytes that come
// before its UART is set up are lost (or half read, and taken for a wrong
// command, after which it starts the application).
constexpr int kBootStartMs = 100;
constexpr int kSyncAttempts = 3;

constexpr std::uint32_t kFlashSize = 32768;

bool SamePort(const SerialPortEntry& p, const std::string& named)
{
    if (p.device == named)
        return true;
    for (const auto& id : p.byId)
        if (id == named)
            return true;
    return false;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

BoardChoice ChooseBoard(const std::string& named, const std::vector<SerialPortEntry>& ports,
                        const std::string& root, const std::string& action)
{
    BoardChoice c;
    if (!named.empty()) {
        struct stat st{};
        if (stat(named.c_str(), &st) != 0) {
            c.error = "tarvik: there is no port " + named + " (tarvik --list-ports shows the serial ports)";
            c.exitStatus = kExitNoBoard;
            return c;
        }
        c.device = named;
        c.description = named;
        for (const auto& p : ports)
            if (SamePort(p, named))
                c.description = named + ": " + PortDescription(p);
        return c;
    }
    std::vector<const SerialPortEntry*> usb;
    for (const auto& p : ports)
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
    c.device = root + usb.front()->device;
    c.description = usb.front()->device + ": " + PortDescription(*usb.front());
    return c;
}

int BootSectionStart(int speed)
{
    return speed == 57600 ? 0x7800 : 0x7E00;
}

std::unique_ptr<TSerial> OpenBoardLine(const std::string& device, int speed)
{
    PortSettings settings;
    settings.device = device;
    settings.baudRate = speed;
    try {
        return OpenConfiguredPort(settings);
    } catch (const Exception&) {
        return nullptr;
    }
}

int FindBootCode(const std::string& device)
{
    for (const int speed : kBootCodeSpeeds) {
        auto line = OpenBoardLine(device, speed);
        if (!line)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBootStartMs));
        for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
            line->PurgeInput();
            bool sent = true;
            for (const std::uint8_t b : kGetSync)
                sent = sent && line->WriteByte(b) == 1;
            std::uint8_t first = 0, second = 0;
            if (sent && line->ReadByteWithin(first, kSyncWaitMs) == 1 && first == kInSync &&
                line->ReadByte(second) == 1 && second == kOk)
                return speed;
            if (line->PortLost())
                break;
        }
    }
    return 0;
}

FirmwareFile CheckFirmwareFile(const std::string& path)
{
    FirmwareFile f;
    std::ifstream in(path);
    if (!in) {
        f.error = path + " cannot be read";
        return f;
    }
    std::string line;
    int number = 0;
    std::uint32_t base = 0;
    bool ended = false, data = false;
    const auto bad = [&](const std::string& why) {
        f.error = path + " is no Intel hex firmware for an ATmega328P (line " + std::to_string(number) + ": " + why +
                  ")";
        return f;
    };
    while (std::getline(in, line)) {
        ++number;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty())
            continue;
        if (ended)
            return bad("a record after the end record");
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0)
            return bad("not a record");
        std::vector<int> bytes;
        for (std::size_t i = 1; i < line.size(); i += 2) {
            const int hi = HexDigit(line[i]), lo = HexDigit(line[i + 1]);
            if (hi < 0 || lo < 0)
                return bad("not hex digits");
            bytes.push_back(hi * 16 + lo);
        }
        const int length = bytes[0];
        if (static_cast<int>(bytes.size()) != length + 5)
            return bad("its length does not match");
        int sum = 0;
        for (const int b : bytes)
            sum += b;
        if (sum % 256 != 0)
            return bad("its check sum does not match");
        const std::uint32_t address = base + static_cast<std::uint32_t>(bytes[1] * 256 + bytes[2]);
        switch (bytes[3]) {
        case 0x00:
            if (length > 0) {
                data = true;
                if (address + static_cast<std::uint32_t>(length) > f.size)
                    f.size = address + static_cast<std::uint32_t>(length);
            }
            break;
        case 0x01:
            ended = true;
            break;
        case 0x02:  // an extended segment address: base = value * 16
        case 0x04:  // an extended linear address: base = value << 16
            if (length != 2)
                return bad("an address record of the wrong length");
            base = static_cast<std::uint32_t>(bytes[4] * 256 + bytes[5]) << (bytes[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:  // a start address: avrdude ignores it
            break;
        default:
            return bad("an unknown record type");
        }
        if (f.size > kFlashSize)
            return bad("beyond the chip's 32768 bytes of flash");
    }
    if (!ended || !data)
        return bad(data ? "no end record" : "no data");
    f.ok = true;
    return f;
}

std::string ShippedFirmwareFile()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::vector<std::string> places;
    if (n > 0) {
        std::string dir(exe, static_cast<std::size_t>(n));
        dir = dir.substr(0, dir.rfind('/'));
        places.push_back(dir + "/tarvik-adapter.hex");
        places.push_back(dir + "/../share/tarvik/firmware/tarvik-adapter.hex");
    }
    places.push_back(TARVIK_BUILD_HEX);
    for (const auto& p : places) {
        struct stat st{};
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return p;
    }
    return "";
}
