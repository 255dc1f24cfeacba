#include "BootBoard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BootBoardTest, ResetAddressFollowsBootrstAndBootsz)
{
    struct Case {
        std::uint8_t highFuse;
        std::uint32_t address;
    } const cases[] = {
        {0xDE, 0x7E00},  // Uno: 512 bytes
        {0xDC, 0x7C00},
        {0xDA, 0x7800},  // old Nano: 2 KB
        {0xD8, 0x7000},
        {0xDF, 0x0000},  // BOOTRST unprogrammed: the application's vector
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResetAddress(c.highFuse), c.address) << std::hex << int{c.highFuse};
}

TEST(BootBoardTest, AUartAtAnotherSpeedReceivesWhatItsSamplesFind)
{
    struct Case {
        const char* name;
        std::uint8_t sent;
        double senderBaud, receiverBaud;
        Bytes received;
    } const cases[] = {
        {"the same speed", 0x73, 115200, 115200, {0x73}},
        {"the Uno's 2.1 % off", 0x73, 115200, 117647, {0x73}},
        // Half as fast: every second bit, then the idle line.
        {"a poll at ATmegaBOOT's 57600", 0x73, 115200, 58824, {0xF5}},
        // Twice as fast: the zeros of the slow byte start a second byte.
        {"avrdude's sync at 57600 to optiboot", 0x30, 57600, 117647, {0x00, 0xF8}},
        {"all ones: the long start bit reads as bit 0", 0xFF, 57600, 117647, {0xFE}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceivedAs(c.sent, c.senderBaud, c.receiverBaud), c.received) << c.name;
}

TEST(BootBoardTest, IntelHexDataRecordsAndTheirErrors)
{
    const auto path = std::filesystem::temp_directory_path() / ("boot-board-test-" + std::to_string(getpid()) + ".hex");
    const auto read = [&](const std::string& text) {
        std::ofstream(path) << text;
        return ReadIntelHex(path.string());
    };
    // Two runs of bytes, the second after an extended linear address, and
    // the start records the boot code's files carry.
    const auto chunks = read(":0400000001020304F2\n:020004000506EF\n:020000040000FA\n:0400000300007E007B\n"
                             ":020000040001F9\n:01000000AA55\n:00000001FF\n");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].address, 0u);
    EXPECT_EQ(chunks[0].bytes, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(chunks[1].address, 0x10000u);
    EXPECT_EQ(chunks[1].bytes, Bytes{0xAA});

    for (const char* bad : {":0400000001020304F3\n:00000001FF\n",   // checksum
                            ":04000000010203F2\n:00000001FF\n",     // length
                            ":0400000001020304F2\n",                // no end record
                            "0400000001020304F2\n:00000001FF\n"}) {  // no colon
        EXPECT_THROW(read(bad), std::runtime_error) << bad;
    }
    std::filesystem::remove(path);
}

}  // namespace
