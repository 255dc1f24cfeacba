#include "FirmwareFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace {

// A hex file of the whole flash is about 90 KB; anything far larger is no
// firmware for the chip, and is not read to the end.
constexpr std::size_t kMaxFileBytes = 1 << 20;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

struct DataRecord {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};

}  // namespace

FirmwareFile ReadFirmwareText(const std::string& text, const std::string& name)
{
    FirmwareFile f;
    int number = 0;
    std::uint32_t base = 0;
    bool ended = false;
    std::vector<DataRecord> data;
    const auto bad = [&](const std::string& why) {
        f.error = name + " is no Intel hex firmware for an ATmega328P (line " + std::to_string(number) + ": " + why +
                  ")";
        return f;
    };
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::string line = text.substr(from, end - from);
        from = end + 1;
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
                if (address + static_cast<std::uint32_t>(length) > kFlashSize)
                    return bad("beyond the chip's " + std::to_string(kFlashSize) + " bytes of flash");
                data.push_back({address, std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end() - 1)});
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
    }
    if (!ended || data.empty())
        return bad(!data.empty() ? "no end record" : "no data");
    f.start = kFlashSize;
    for (const DataRecord& d : data) {
        f.start = std::min(f.start, d.address);
        f.size = std::max(f.size, d.address + static_cast<std::uint32_t>(d.bytes.size()));
    }
    f.image.assign(f.size - f.start, 0xFF);
    for (const DataRecord& d : data)
        std::copy(d.bytes.begin(), d.bytes.end(), f.image.begin() + (d.address - f.start));
    f.ok = true;
    return f;
}

FirmwareFile CheckFirmwareFile(const std::string& path)
{
    // C stdio, which every C runtime the Windows program loads on has.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in) {
        FirmwareFile f;
        f.error = path + " cannot be read";
        return f;
    }
    std::string text;
    char chunk[4096];
    for (std::size_t n; text.size() <= kMaxFileBytes && (n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;)
        text.append(chunk, n);
    if (text.size() > kMaxFileBytes) {
        FirmwareFile f;
        f.error = path + " is no Intel hex firmware for an ATmega328P (more than " +
                  std::to_string(kMaxFileBytes / 1024) + " KB)";
        return f;
    }
    return ReadFirmwareText(text, path);
}
