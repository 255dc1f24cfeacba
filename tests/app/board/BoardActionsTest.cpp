// --flash over fakes of its three seams: which lines it opens at which
// speeds, what it sends a boot code, the avrdude command it runs and how it
// tells each of avrdude's ends. tests/firmware/e2e runs the real avrdude on
// simulated boards.
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoardActions.h"
#include "BootCode.h"
#include "LineCheck.h"
#include "support/Fakes.h"

namespace {

const std::string kDevice = "/dev/ttyBOARD";
const std::string kAvrdude = "/opt/bin/avrdude";

// One port, there when named.
class OnePort : public PortList {
public:
    std::vector<SerialPortEntry> Ports() const override { return {}; }
    bool Exists(const std::string& name) const override { return name == kDevice; }
    std::string OpenName(const SerialPortEntry& port) const override { return port.device; }
};

// What each open of the board's line finds, in order.
enum class Line { Held, Silent, BootCode, Adapter };

// A line handed out for one open; the script behind it stays with Boards,
// so that what was written can be looked at after the line is closed.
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

class Boards : public BoardOpener {
public:
    explicit Boards(std::vector<Line> lines) : lines_(lines.begin(), lines.end()) {}

    std::unique_ptr<PortLink> Open(const std::string& device, int baud) override
    {
        EXPECT_EQ(device, kDevice);
        opened.push_back(baud);
        if (lines_.empty() || lines_.front() == Line::Held)
            return nullptr;
        const Line line = lines_.front();
        lines_.pop_front();
        ScriptedLink& link = line == Line::Adapter ? adapter : searched.emplace_back();
        if (line == Line::BootCode)
            link.AnswerNext({0x14, 0x10});  // STK500's in-sync and OK
        if (line == Line::Adapter)
            link.ReplyNext({wire::kStandardMouse});
        return std::make_unique<OpenedLine>(link);
    }

    std::vector<int> opened;
    std::deque<ScriptedLink> searched;  // the lines a boot code was looked for on
    ScriptedLink adapter;

private:
    std::deque<Line> lines_;
};

class Avrdude : public ProgramRunner {
public:
    Avrdude(bool installed, ProgramEnd end) : installed_(installed), end_(end) {}
    std::string Find(const std::string& name) const override { return installed_ && name == "avrdude" ? kAvrdude : ""; }
    ProgramEnd Run(const std::vector<std::string>& argv) override
    {
        ran = argv;
        return end_;
    }
    std::vector<std::string> ran;

private:
    bool installed_;
    ProgramEnd end_;
};

std::string Contents(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

TEST(BoardActions, FlashOpensSendsAndRunsAvrdude)
{
    using How = ProgramEnd::How;
    const ProgramEnd ok{How::Exited, 0};
    // 16 bytes at 0x78F0: below optiboot's 0x7E00, past ATmegaBOOT's 0x7800.
    const std::string hex = testing::TempDir() + "tarvik-board-actions.hex";
    std::ofstream(hex) << ":1078F000" << std::string(32, '0') << "88\n:00000001FF\n";
    const std::string again = "; the boot code is untouched, so flash again: tarvik --flash " + kDevice + "\n";
    const std::string held = "tarvik: " + kDevice + " cannot be opened: another program holds it (Tarvik, avrdude, "
                             "a serial monitor), or this user may not use it (the dialout group)";
    const struct {
        const char* name;
        std::vector<Line> lines;
        bool installed;
        ProgramEnd end;
        int status;
        std::vector<int> opened;
        int avrdudeBaud;  // 0: avrdude not run
        std::string err;
    } rows[] = {
        {"optiboot, then the firmware answers polls", {Line::BootCode, Line::Adapter}, true, ok, 0,
         {kOptibootBaud, kAdapterBaud}, kOptibootBaud, ""},
        {"optiboot silent, ATmegaBOOT answers: too big for it", {Line::Silent, Line::BootCode}, true, ok,
         kExitBadFirmwareFile, {kOptibootBaud, kAtmegaBootBaud}, 0,
         "tarvik: " + hex + " holds 30976 bytes, more than the 30720 below this board's boot code; nothing was "
         "written\n"},
        {"no boot code", {Line::Silent, Line::Silent}, true, ok, kExitNoBootCode, {kOptibootBaud, kAtmegaBootBaud}, 0,
         "tarvik: no boot code answers on " + kDevice + " at 115200 or 57600 bit/s; nothing was written (is it the "
         "board's port? tarvik --check " + kDevice + " says what answers)\n"},
        {"the port held", {Line::Held}, true, ok, kExitPortHeld, {kOptibootBaud}, 0, held + "; nothing was written\n"},
        {"no avrdude: the port is left alone", {Line::BootCode}, false, ok, kExitNoAvrdude, {}, 0,
         "tarvik: install avrdude (sudo apt install avrdude)\n"},
        {"avrdude not started", {Line::BootCode}, true, {How::NotStarted, 0}, kExitAvrdudeFailed, {kOptibootBaud},
         kOptibootBaud, "tarvik: avrdude could not be started" + again},
        {"avrdude killed", {Line::BootCode}, true, {How::Killed, 9}, kExitAvrdudeFailed, {kOptibootBaud},
         kOptibootBaud, "tarvik: avrdude was killed (signal 9)" + again},
        {"avrdude failed", {Line::BootCode}, true, {How::Exited, 1}, kExitAvrdudeFailed, {kOptibootBaud},
         kOptibootBaud, "tarvik: avrdude ended with status 1" + again},
        {"flashed, the port then held", {Line::BootCode, Line::Held}, true, ok, kExitNotConfirmed,
         {kOptibootBaud, kAdapterBaud}, kOptibootBaud, held + " (flashed and verified, not confirmed)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const OnePort ports;
        Boards boards(row.lines);
        Avrdude avrdude(row.installed, row.end);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        // --hex given: another firmware, which answering polls confirms.
        EXPECT_EQ(BoardActions(ports, boards, avrdude, out, err).Flash(kDevice, hex, ""), row.status);
        EXPECT_EQ(boards.opened, row.opened);
        // A boot code hears get-syncs ("0 ") and nothing else.
        for (const ScriptedLink& line : boards.searched) {
            EXPECT_TRUE(!line.written.empty() && line.written.size() % 2 == 0);
            for (std::size_t i = 0; i < line.written.size(); ++i)
                EXPECT_EQ(line.written[i], i % 2 ? 0x20 : 0x30) << i;
        }
        if (row.avrdudeBaud)
            EXPECT_EQ(avrdude.ran, (std::vector<std::string>{kAvrdude, "-p", "atmega328p", "-c", "arduino", "-P",
                                                             kDevice, "-b", std::to_string(row.avrdudeBaud), "-U",
                                                             "flash:w:" + hex + ":i"}));
        else
            EXPECT_TRUE(avrdude.ran.empty());
        EXPECT_EQ(Contents(err), row.err);
        const std::string said = Contents(out);
        if (row.status == 0)
            EXPECT_NE(said.find("\nDone: " + kDevice + " is ready for Tarvik (config.ini: device=" + kDevice + ")\n"),
                      std::string::npos)
                << said;
        std::fclose(out);
        std::fclose(err);
    }
    std::remove(hex.c_str());
}

// A USB board that udev gave a stable name.
class UsbBoard : public PortList {
public:
    static constexpr const char* kStable = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    std::vector<SerialPortEntry> Ports() const override
    {
        return {{kDevice, "1a86", "7523", "USB Serial", "CH340", {kStable}, std::string("device=") + kStable}};
    }
    bool Exists(const std::string& name) const override { return name == kDevice || name == kStable; }
    std::string OpenName(const SerialPortEntry& port) const override { return port.device; }
};

// The line to put in config.ini names the board by the name that stays when
// the kernel numbers its ports anew, whether the port was named or found.
TEST(BoardActions, FlashEndsWithTheStableNameForConfigIni)
{
    const std::string hex = testing::TempDir() + "tarvik-board-actions-stable.hex";
    std::ofstream(hex) << ":10000000" << std::string(32, '0') << "F0\n:00000001FF\n";
    for (const std::string& named : {std::string(), kDevice}) {
        SCOPED_TRACE(named);
        const UsbBoard ports;
        Boards boards({Line::BootCode, Line::Adapter});
        Avrdude avrdude(true, {ProgramEnd::How::Exited, 0});
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        EXPECT_EQ(BoardActions(ports, boards, avrdude, out, err).Flash(named, hex, ""), 0) << Contents(err);
        const std::string said = Contents(out);
        EXPECT_NE(said.find("\nDone: " + kDevice + " is ready for Tarvik (config.ini: device=" + UsbBoard::kStable +
                            ")\n"),
                  std::string::npos)
            << said;
        std::fclose(out);
        std::fclose(err);
    }
    std::remove(hex.c_str());
}

}  // namespace
