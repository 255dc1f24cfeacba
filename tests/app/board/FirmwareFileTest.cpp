// --flash's check of the firmware file, before any port is touched.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "FirmwareFile.h"

namespace {

// A data record of n bytes of 0x00 at address, its check sum right.
std::string Data(unsigned address, unsigned n)
{
    unsigned sum = n + (address >> 8) + (address & 0xFF);
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X00", n, address & 0xFFFF);
    std::string line = head + std::string(2 * n, '0');
    char check[4];
    std::snprintf(check, sizeof check, "%02X", (0x100 - sum % 0x100) % 0x100);
    return line + check + "\n";
}

constexpr const char* kEnd = ":00000001FF\n";

TEST(FirmwareFile, Table)
{
    const struct {
        const char* name;
        std::string text;
        bool ok;
        unsigned size;
        const char* why;  // in the error
    } rows[] = {
        {"two records and the end", Data(0, 16) + Data(16, 16) + kEnd, true, 32, ""},
        {"CR LF line ends", ":020000000C945E\r\n" + std::string(kEnd), true, 2, ""},
        // avr-objcopy writes a start address; neither kind has bytes for the flash.
        {"start address records", Data(0, 16) + ":0400000300007E007B\n:04000005000000CD2A\n" + kEnd, true, 16, ""},
        {"up to the last byte of the flash", Data(0x7FF0, 16) + kEnd, true, 0x8000, ""},
        {"a byte beyond the flash", Data(0x7FF1, 16) + kEnd, false, 0, "beyond the chip's 32768 bytes"},
        {"an extended address beyond 64 KB", ":020000040001F9\n" + Data(0, 16) + kEnd, false, 0, "beyond"},
        {"a wrong check sum", ":020000000C945F\n" + std::string(kEnd), false, 0, "check sum"},
        {"no end record", Data(0, 16), false, 0, "no end record"},
        {"no data", kEnd, false, 0, "no data"},
        {"a record after the end", Data(0, 16) + kEnd + Data(16, 16), false, 0, "after the end record"},
        {"an ELF file", "\x7f" "ELF\x01\x01\x01", false, 0, "not a record"},
        {"a length that does not match", ":0500000000000000FB\n" + std::string(kEnd), false, 0, "length"},
    };
    const std::string path = testing::TempDir() + "tarvik-firmware-" + std::to_string(getpid()) + ".hex";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(path, std::ios::binary) << row.text;
        const FirmwareFile f = CheckFirmwareFile(path);
        EXPECT_EQ(f.ok, row.ok) << f.error;
        if (row.ok)
            EXPECT_EQ(f.size, row.size);
        else
            EXPECT_NE(f.error.find(row.why), std::string::npos) << f.error;
    }
    std::remove(path.c_str());
    EXPECT_NE(CheckFirmwareFile(path).error.find("cannot be read"), std::string::npos);
}

}  // namespace
