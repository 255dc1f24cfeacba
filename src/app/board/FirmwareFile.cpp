#include "FirmwareFile.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#ifndef TARVIK_BUILD_HEX
#error "the build defines TARVIK_BUILD_HEX: the avr preset's tarvik-adapter.hex"
#endif

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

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
            return bad("beyond the chip's " + std::to_string(kFlashSize) + " bytes of flash");
    }
    if (!ended || !data)
        return bad(data ? "no end record" : "no data");
    f.ok = true;
    return f;
}

std::string ShippedFirmwareFile(const std::string& programDir)
{
    std::vector<std::string> places;
    if (!programDir.empty()) {
        places.push_back(programDir + "/tarvik-adapter.hex");
        places.push_back(programDir + "/../share/tarvik/firmware/tarvik-adapter.hex");
    }
    places.push_back(TARVIK_BUILD_HEX);
    for (const auto& p : places) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec))
            return p;
    }
    return "";
}
