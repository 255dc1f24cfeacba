#include "BootBoard.h"

#include "Board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// simavr frees neither its IRQs nor what it read from the ELF when a core
// is terminated: not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }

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

// A .hex file goes into the flash at its addresses, through simavr's reader,
// start address records and all; what does not fit in the flash, or is not
// all well formed, or cannot be read, is refused.
TEST(BootBoardTest, AHexFileGoesIntoTheFlashWhereItFits)
{
    const auto path = std::filesystem::temp_directory_path() / ("boot-board-test-" + std::to_string(getpid()) + ".hex");
    const auto load = [&](const std::string& text) {
        if (!text.empty())
            std::ofstream(path) << text;
        board::BoardConfig config;
        config.pollPeriod = 0;
        board::Board b(config);
        LoadFirmware(b, path.string());
        return FlashImage(b);
    };
    // Two runs of bytes, the second after an extended segment address up
    // to the flash's last byte, and a start address record.
    const Bytes flash = load(":0400000001020304F2\n:020004000506EF\n:0400000300007E007B\n"
                             ":020000020700F5\n:020FFE00AABB8C\n:00000001FF\n");
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Bytes(flash.end() - 2, flash.end()), (Bytes{0xAA, 0xBB}));

    for (const char* bad : {":020000040001F9\n:01000000AA55\n:00000001FF\n",  // at 64 KB
                            ":020000020700F5\n:030FFE00AABBCCBF\n:00000001FF\n",  // one byte past the end
                            ":0400000001020304F2\n:020004000506EE\n:00000001FF\n",  // a check sum
                            "0400000001020304F2\n:00000001FF\n"}) {               // no record
        EXPECT_THROW(load(bad), std::runtime_error) << bad;
    }
    std::filesystem::remove(path);
    EXPECT_THROW(load(""), std::runtime_error) << "no file";
}

// A board's boot code hears every byte first after an open, for as long as
// it waits for a programmer. Nothing Tarvik sends may make it write a byte
// (it would be taken for a reply) or touch the flash. Neither optiboot nor
// ATmegaBOOT answers before a 0x20 (CRC_EOP ends every STK500 command), and
// each answers only its command letters ('0' '1' '@' 'A' 'B' 'E' 'P' 'Q' 'R'
// 'U' 'V' 'd' 't' 'u' 'v' ...). The hello (0x68) is none of them, nor are the
// features bytes 0x80..0xBF and the trace read 0xC0, nor either poll (0x73,
// and 0xD0, a session's other): optiboot
// takes any other byte for the end of a bad command and resets into the
// application; ATmegaBOOT counts it an error and starts the application
// after five. At ATmegaBOOT's 57600 bit/s it gets them as its UART samples
// them (ReceivedAs), which is no command letter either. The flash holds no
// application here, so every byte on the UART would be the boot code's.
TEST(BootBoardTest, BootCodeNeverAnswersTheHandshake)
{
    using board::Ms;
    using board::Nanos;
    struct Sending {
        Nanos after;   // since the first byte
        std::uint8_t value;
    };
    const auto features = [] {
        std::vector<Sending> s;
        for (int bits = 0; bits <= wire::kFeatureBits; ++bits)
            s.push_back({board::Us(90) * bits, static_cast<std::uint8_t>(wire::kFeatures | bits)});
        return s;
    }();
    // Polls every 10 ms with each request right behind one of them.
    const auto mixed = [] {
        std::vector<Sending> s;
        Nanos t = 0;
        for (int bits = 0; bits <= wire::kFeatureBits; bits += 7) {
            s.push_back({t, wire::kPoll});
            s.push_back({t + board::Us(200), wire::kHello});
            s.push_back({t + board::Us(400), static_cast<std::uint8_t>(wire::kFeatures | bits)});
            s.push_back({t + board::Us(600), wire::kTraceRead});
            t += Ms(10);
        }
        return s;
    }();
    struct Case {
        const char* name;
        std::vector<Sending> bytes;
    } const cases[] = {
        {"the hello alone", {{0, wire::kHello}}},
        {"the trace read alone", {{0, wire::kTraceRead}}},
        {"every features byte, back to back", features},
        {"Tarvik's open: a poll, the hello and the features, polls", {{0, wire::kPoll},
                                                                      {board::Us(200), wire::kHello},
                                                                      {board::Us(1200), wire::kFeatures | 0x03},
                                                                      {Ms(10), wire::kPoll},
                                                                      {Ms(20), wire::kPoll}}},
        {"requests among polls", mixed},
        {"a session's polls by turns", {{0, wire::kPoll},
                                        {Ms(10), wire::kAlternatePoll},
                                        {Ms(20), wire::kPoll},
                                        {Ms(30), wire::kAlternatePoll}}},
    };
    // After the open (the reset pin pulled): before and while the boot code
    // sets its UART up, and through its whole wait for a programmer.
    const Nanos moments[] = {0, board::Us(50), Ms(1), Ms(3), Ms(10), Ms(40), Ms(120), Ms(300), Ms(600), Ms(900),
                             Ms(1200)};

    for (const BootBoardModel& model : BootBoardModels()) {
        if (!std::filesystem::exists(model.bootCode)) {
            ADD_FAILURE() << "no boot code at " << model.bootCode;
            continue;
        }
        // The same board does answer a programmer's sync ("0 ", at its speed).
        {
            board::BoardConfig config;
            config.pollPeriod = 0;
            board::Board b(config);
            SetUpBootBoard(b, model, "");
            ResetBoard(b, kExternalReset);
            b.At(b.Now() + Ms(300), [&b] {
                b.SendHostByte('0');
                b.SendHostByte(' ');
            });
            b.RunFor(Ms(400));
            Bytes answer;
            for (const board::SerialByte& out : b.SerialOut())
                answer.push_back(out.value);
            EXPECT_EQ(answer, (Bytes{0x14, 0x10})) << model.name << " did not answer a programmer";
        }
        for (const Case& c : cases) {
            for (Nanos moment : moments) {
                board::BoardConfig config;
                config.pollPeriod = 0;
                board::Board b(config);
                SetUpBootBoard(b, model, "");
                const Bytes flash = FlashImage(b);
                ResetBoard(b, kExternalReset);
                const Nanos open = b.Now();
                for (const Sending& s : c.bytes)
                    b.At(open + moment + s.after, [&b, s] {
                        for (std::uint8_t v : ReceivedAs(s.value, 115200, UartBaud(b)))
                            b.SendHostByte(v);
                    });
                b.RunUntil(open + moment + c.bytes.back().after + Ms(100));
                EXPECT_TRUE(b.SerialOut().empty()) << model.name << ", " << c.name << " at +" << moment / 1e6
                                                   << " ms: the boot code wrote " << b.SerialOut().size()
                                                   << " bytes, the first " << int{b.SerialOut().front().value};
                EXPECT_TRUE(FlashImage(b) == flash) << model.name << ", " << c.name << " at +" << moment / 1e6
                                                    << " ms: the flash changed";
            }
        }
    }
}

}  // namespace
