// --flash over fakes of its seams: a scripted boot code behind the uploader's
// line (tests/board/upload/FakeBootCode.h) and a scripted adapter behind the
// line that confirms what was written; what it writes, what it says, and how
// each of the uploader's ends becomes one line and an exit status.
// tests/firmware/e2e and tests/wine run it on simulated boards.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoardActions.h"
#include "LineCheck.h"
#include "board/upload/FakeBootCode.h"
#include "support/Fakes.h"

namespace {

const std::string kDevice = "/dev/ttyBOARD";

// One port, there when named.
class OnePort : public PortList {
public:
    std::vector<SerialPortEntry> Ports() const override { return {}; }
    bool Exists(const std::string& name) const override { return name == kDevice; }
    std::string OpenName(const SerialPortEntry& port) const override { return port.device; }
};

// A line handed out for one open; what is behind it stays with the test.
class OpenedLine : public PortLink {
public:
    explicit OpenedLine(ScriptedLink& link) : link_(link) {}
    void PurgeInput() override { link_.PurgeInput(); }
    int WriteByte(std::uint8_t b) override { return link_.WriteByte(b); }
    int ReadByte(std::uint8_t& b) override { return link_.ReadByte(b); }
    int ReadByteWithin(std::uint8_t& b, int ms) override { return link_.ReadByteWithin(b, ms); }
    bool PortLost() const override { return link_.PortLost(); }

private:
    ScriptedLink& link_;
};

class OpenedBootLine : public upload::BootLine {
public:
    explicit OpenedBootLine(FakeBootCode& board) : board_(board) {}
    bool Write(std::span<const std::uint8_t> bytes) override { return board_.Write(bytes); }
    Read ReadByte(std::uint8_t& b, int ms) override { return board_.ReadByte(b, ms); }
    void Drain() override { board_.Drain(); }
    bool SetSpeed(int bitsPerSecond) override { return board_.SetSpeed(bitsPerSecond); }
    bool SetResetLines(bool high) override { return board_.SetResetLines(high); }
    void Sleep(int ms) override { board_.Sleep(ms); }

private:
    FakeBootCode& board_;
};

// The board: its boot code for the uploader's open (none: the port is held),
// then an adapter that answers polls for the open that confirms it.
class Boards : public BoardOpener {
public:
    std::unique_ptr<PortLink> Open(const std::string& device, int baud) override
    {
        EXPECT_EQ(device, kDevice);
        EXPECT_EQ(baud, kAdapterBaud);
        opened.push_back("adapter");
        if (heldAfterFlash)
            return nullptr;
        adapter.ReplyNext({wire::kStandardMouse});
        return std::make_unique<OpenedLine>(adapter);
    }
    std::unique_ptr<upload::BootLine> OpenBootLine(const std::string& device) override
    {
        EXPECT_EQ(device, kDevice);
        opened.push_back("boot code");
        return boot ? std::make_unique<OpenedBootLine>(*boot) : nullptr;
    }
    std::string HeldReasons() const override { return "it is held"; }

    FakeBootCode* boot = nullptr;
    bool heldAfterFlash = false;
    ScriptedLink adapter;
    std::vector<std::string> opened;
};

class Recorded : public BoardTalk {
public:
    void Say(const std::string& text) override { said += text; }
    void Fail(const std::string& line) override { failed += line + "\n"; }
    void Progress(const upload::Progress& p) override { progress.push_back(p); }

    std::string said, failed;
    std::vector<upload::Progress> progress;
};

// n bytes from address, as one data record each 16 bytes.
std::string HexText(unsigned address, unsigned n)
{
    std::string text;
    for (unsigned at = address; at < address + n; at += 16) {
        const unsigned length = std::min(16u, address + n - at);
        unsigned sum = length + (at >> 8) + (at & 0xFF);
        char head[16];
        std::snprintf(head, sizeof head, ":%02X%04X00", length, at);
        text += head;
        for (unsigned i = 0; i < length; ++i) {
            const unsigned b = (at + i) * 7 & 0xFF;
            sum += b;
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02X", b);
            text += byte;
        }
        char check[4];
        std::snprintf(check, sizeof check, "%02X", (0x100 - sum % 0x100) % 0x100);
        text += check + std::string("\n");
    }
    return text + ":00000001FF\n";
}

TEST(BoardActions, FlashWritesThroughTheBootCodeAndSaysEachEndInOneLine)
{
    // 300 bytes at 0x78F0, four pages from 0x7880: below optiboot's 0x7E00,
    // past ATmegaBOOT's 0x7800.
    const std::string hex = testing::TempDir() + "tarvik-board-actions.hex";
    std::ofstream(hex) << HexText(0x78F0, 300);
    const std::string junk = testing::TempDir() + "tarvik-board-actions-junk.hex";
    std::ofstream(junk) << "no hex\n";
    const std::string again = "; the boot code is intact: upload again with tarvik --flash " + kDevice + "\n";
    enum class Board { Optiboot, ATmegaBoot, Held, Silent };
    const struct {
        const char* name;
        Board board;
        std::string hexGiven;  // "": the built-in firmware, the same bytes
        void (*fault)(FakeBootCode&);
        bool heldAfterFlash;
        int status;
        int pagesWritten;
        std::vector<std::string> opened;
        std::string err;
    } rows[] = {
        {"optiboot, then the firmware answers polls", Board::Optiboot, hex, nullptr, false, 0, 4,
         {"boot code", "adapter"}, ""},
        {"ATmegaBOOT: too big for it", Board::ATmegaBoot, hex, nullptr, false, kExitBadFirmwareFile, 0, {"boot code"},
         "tarvik: " + hex + " holds 31260 bytes, more than the 30720 below this board's boot code; nothing was "
         "written\n"},
        {"no boot code", Board::Silent, hex, nullptr, false, kExitNoBootCode, 0, {"boot code"},
         "tarvik: no boot code answers on " + kDevice + " at 115200 or 57600 bit/s; nothing was written (is it the "
         "board's port? tarvik --check " + kDevice + " says what answers)\n"},
        {"the port held", Board::Held, hex, nullptr, false, kExitPortHeld, 0, {"boot code"},
         "tarvik: " + kDevice + " cannot be opened: it is held; nothing was written\n"},
        {"a file that is no firmware: no port opened", Board::Optiboot, junk, nullptr, false, kExitBadFirmwareFile, 0,
         {}, "tarvik: " + junk + " is no Intel hex firmware for an ATmega328P (line 1: not a record); nothing was "
         "written\n"},
        {"another chip", Board::Optiboot, hex, [](FakeBootCode& b) { b.signature = {0x1E, 0x95, 0x16}; }, false,
         kExitWrongChip, 0, {"boot code"},
         "tarvik: the chip's signature is 1E 95 16, not an ATmega328P's 1E 95 0F (optiboot 4.4 at 115200 bit/s); "
         "nothing was written\n"},
        {"the line lost mid-write", Board::Optiboot, hex, [](FakeBootCode& b) { b.lostAfterPages = 2; }, false,
         kExitUploadFailed, 2, {"boot code"}, "tarvik: the line was lost while writing page 2 of 4 (0x7900)" + again},
        {"the boot code stops answering", Board::Optiboot, hex, [](FakeBootCode& b) { b.silentAfterPages = 2; },
         false, kExitUploadFailed, 2, {"boot code"},
         "tarvik: the boot code stopped answering while writing page 2 of 4 (0x7900)" + again},
        {"a byte reads back different", Board::Optiboot, hex, [](FakeBootCode& b) { b.flipsOnRead = 0x7900; }, false,
         kExitUploadFailed, 4, {"boot code"},
         "tarvik: page 2 of 4 (0x7900) reads back 0xFF at 0x7900 where the image has 0x00" + again},
        {"flashed, the port then held", Board::Optiboot, hex, nullptr, true, kExitNotConfirmed, 4,
         {"boot code", "adapter"}, "tarvik: " + kDevice + " cannot be opened: it is held (flashed and verified, not "
         "confirmed)\n"},
        {"the built-in firmware, and no hello confirms it", Board::Optiboot, "", nullptr, false, kExitNotConfirmed, 4,
         {"boot code", "adapter"}, "tarvik: flashed and verified, but the firmware does not answer as it should\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeBootCode board(row.board == Board::ATmegaBoot ? 0x7800 : 0x7E00);
        if (row.board == Board::ATmegaBoot) {
            board.speed = 57600;
            board.major = 1;
            board.minor = 0x10;
        }
        if (row.board == Board::Silent)
            board.speed = 9600;
        if (row.fault)
            row.fault(board);
        Boards boards;
        boards.boot = row.board == Board::Held ? nullptr : &board;
        boards.heldAfterFlash = row.heldAfterFlash;
        Recorded talk;
        const OnePort ports;
        const ShippedFirmware shipped{.builtIn = HexText(0x78F0, 300)};

        EXPECT_EQ(BoardActions(ports, boards, talk).Flash(kDevice, row.hexGiven, shipped), row.status);

        EXPECT_EQ(talk.failed, row.err);
        EXPECT_EQ(boards.opened, row.opened);
        EXPECT_EQ(board.pagesProgrammed, row.pagesWritten);
        EXPECT_TRUE(board.BootSectionIntact());
        // Nothing but the image's own bytes, in its pages.
        for (std::uint32_t a = 0; a < std::min<std::uint32_t>(0x7880, board.sectionStart); ++a)
            ASSERT_EQ(board.flash[a], 0xFF) << a;
        if (row.status != 0 && row.status != kExitNotConfirmed)
            continue;
        for (std::uint32_t a = 0x7880; a < 0x7A80; ++a)
            ASSERT_EQ(board.flash[a], a >= 0x78F0 && a < 0x7A1C ? a * 7 & 0xFF : 0xFF) << a;
        EXPECT_NE(talk.said.find("Boot code found at 115200 bit/s; writing 300 bytes and reading them back:\n"
                                 "Wrote and verified 4 pages (300 bytes from 0x78F0) through optiboot 4.4 at 115200 "
                                 "bit/s\n"),
                  std::string::npos)
            << talk.said;
        // Both phases from 0 to 4 pages, each page once.
        ASSERT_EQ(talk.progress.size(), 10u);
        for (std::size_t i = 0; i < talk.progress.size(); ++i) {
            EXPECT_EQ(talk.progress[i].phase,
                      i < 5 ? upload::Progress::Phase::Writing : upload::Progress::Phase::Verifying);
            EXPECT_EQ(talk.progress[i].pagesDone, static_cast<int>(i % 5));
        }
        if (row.status == 0)
            EXPECT_NE(talk.said.find("\nDone: " + kDevice + " is ready for Tarvik (config.ini: device=" + kDevice +
                                     ")\n"),
                      std::string::npos)
                << talk.said;
    }
    std::remove(hex.c_str());
    std::remove(junk.c_str());
}

TEST(BoardActions, NoShippedFirmwareTouchesNoPort)
{
    Boards boards;
    Recorded talk;
    const OnePort ports;
    EXPECT_EQ(BoardActions(ports, boards, talk).Flash(kDevice, "", {}), kExitBadFirmwareFile);
    EXPECT_EQ(talk.failed, "tarvik: no tarvik-adapter.hex found (install the tarvik package, or build the avr "
                           "preset)\n");
    EXPECT_TRUE(boards.opened.empty());
}

// The terminal's bar: a mark for each fiftieth of the pages, a line of its
// own per phase, ended before anything else is said.
TEST(StreamTalk, ProgressBarsEndBeforeTheNextWords)
{
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    StreamTalk talk(out, out);
    using Phase = upload::Progress::Phase;
    for (int done = 0; done <= 3; ++done)
        talk.Progress({Phase::Writing, done, 3});
    talk.Progress({Phase::Verifying, 0, 100});
    talk.Progress({Phase::Verifying, 10, 100});
    talk.Fail("tarvik: cut");
    std::fflush(out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);
    EXPECT_EQ(text, "  writing    " + std::string(50, '#') + "\n  reading    #####\ntarvik: cut\n");
}

// A USB board that udev gave a stable name.
class UsbBoard : public PortList {
public:
    static constexpr const char* kStable = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    std::vector<SerialPortEntry> Ports() const override
    {
        SerialPortEntry e;
        e.device = kDevice;
        e.usbVendorId = "1a86";
        e.usbProductId = "7523";
        e.usbProduct = "USB Serial";
        e.chip = "CH340";
        e.byId = {kStable};
        e.configLine = std::string("device=") + kStable;
        return {e};
    }
    bool Exists(const std::string& name) const override { return name == kDevice || name == kStable; }
    std::string OpenName(const SerialPortEntry& port) const override { return port.device; }
};

// The line to put in config.ini names the board by the name that stays when
// the kernel numbers its ports anew, whether the port was named or found.
TEST(BoardActions, FlashEndsWithTheStableNameForConfigIni)
{
    // Another file than the shipped one: an adapter that answers polls
    // confirms it.
    const std::string hex = testing::TempDir() + "tarvik-board-actions-stable.hex";
    std::ofstream(hex) << HexText(0x0000, 64);
    for (const std::string& named : {std::string(), kDevice}) {
        SCOPED_TRACE(named);
        const UsbBoard ports;
        FakeBootCode board(0x7E00);
        Boards boards;
        boards.boot = &board;
        Recorded talk;
        EXPECT_EQ(BoardActions(ports, boards, talk).Flash(named, hex, {}), 0) << talk.failed;
        EXPECT_NE(talk.said.find("\nDone: " + kDevice + " is ready for Tarvik (config.ini: device=" +
                                 UsbBoard::kStable + ")\n"),
                  std::string::npos)
            << talk.said;
    }
    std::remove(hex.c_str());
}

}  // namespace
