// An Intel hex file laid out in the ATmega328P's 32 KB of flash, for the
// tests to hand the uploader an image and to compare what avrdude read back.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

struct HexFlash {
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(32768, 0xFF);  // erased where the file has nothing
    std::uint32_t low = 0, high = 0;  // the span its data records cover
    std::string error;                // empty when it was read

    // The bytes from low to high, as an image for the uploader.
    std::span<const std::uint8_t> Image() const { return {flash.data() + low, high - low}; }
};

// Data records (00) and address records (02, 04); start addresses (03, 05)
// mean nothing for the flash.
inline HexFlash ReadHexFlash(const std::string& path)
{
    HexFlash h;
    std::ifstream in(path);
    if (!in) {
        h.error = path + " cannot be read";
        return h;
    }
    h.low = static_cast<std::uint32_t>(h.flash.size());
    std::uint32_t base = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::vector<std::uint8_t> b;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2)
            b.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        unsigned sum = 0;
        for (const std::uint8_t x : b)
            sum += x;
        if (line[0] != ':' || b.size() < 5 || b.size() != b[0] + 5u || sum % 256 != 0) {
            h.error = path + ": a bad record: " + line;
            return h;
        }
        const std::uint32_t address = base + (b[1] << 8 | b[2]);
        if (b[3] == 0x00) {
            for (std::size_t i = 0; i < b[0]; ++i) {
                if (address + i >= h.flash.size()) {
                    h.error = path + ": data beyond the flash";
                    return h;
                }
                h.flash[address + i] = b[4 + i];
            }
            h.low = std::min(h.low, address);
            h.high = std::max(h.high, address + b[0]);
        } else if (b[3] == 0x02 || b[3] == 0x04) {
            base = static_cast<std::uint32_t>(b[4] << 8 | b[5]) << (b[3] == 0x02 ? 4 : 16);
        } else if (b[3] == 0x01) {
            break;
        }
    }
    if (h.high == 0)
        h.error = path + " holds no data";
    return h;
}
