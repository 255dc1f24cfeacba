#include "BoardActions.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <span>
#include <vector>

#include "BootCode.h"
#include "FirmwareFile.h"
#include "LineCheck.h"
#include "app/Session.h"

namespace {

// How long the boot code may take to hand over, and the mouse to be found.
constexpr int kHandOverMs = 5000;
constexpr int kCheckWaitMs = 3000;
constexpr int kSettleMs = 2000;

constexpr int kBarMarks = 50;

// The uploader's line, with the speed it was last set to: the one the boot
// code answered at, once the writing begins.
class SpeedKept : public upload::BootLine {
public:
    explicit SpeedKept(upload::BootLine& line) : line_(line) {}
    bool Write(std::span<const std::uint8_t> bytes) override { return line_.Write(bytes); }
    Read ReadByte(std::uint8_t& b, int ms) override { return line_.ReadByte(b, ms); }
    void Drain() override { line_.Drain(); }
    bool SetSpeed(int bitsPerSecond) override
    {
        const bool set = line_.SetSpeed(bitsPerSecond);
        if (set)
            speed = bitsPerSecond;
        return set;
    }
    bool SetResetLines(bool high) override { return line_.SetResetLines(high); }
    void Sleep(int ms) override { line_.Sleep(ms); }

    int speed = 0;

private:
    upload::BootLine& line_;
};

// The firmware to write: the file named, or the one this Tarvik ships.
FirmwareFile FirmwareToWrite(const std::string& hex, const ShippedFirmware& shipped, bool& none)
{
    none = false;
    if (!hex.empty())
        return CheckFirmwareFile(hex);
    if (!shipped.builtIn.empty())
        return ReadFirmwareText(shipped.builtIn, "the built-in tarvik-adapter.hex");
    if (!shipped.file.empty())
        return CheckFirmwareFile(shipped.file);
    none = true;
    return {};
}

// "wrote and verified ..." as a sentence of its own.
std::string Sentence(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The config.ini line that selects device: the port list's, which names a
// USB adapter by its stable name (/dev/serial/by-id) where there is one;
// otherwise what the board's choice said.
std::string ConfigLineFor(const PortList& ports, const std::string& device, const std::string& otherwise)
{
    for (const auto& p : ports.Ports()) {
        const bool same = p.device == device || std::find(p.byId.begin(), p.byId.end(), device) != p.byId.end();
        if (same && !p.configLine.empty())
            return p.configLine;
    }
    return otherwise.empty() ? "device=" + device : otherwise;
}

}  // namespace

void StreamTalk::Say(const std::string& text)
{
    EndBar();
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

void StreamTalk::Fail(const std::string& line)
{
    EndBar();
    std::fprintf(err_, "%s\n", line.c_str());
    std::fflush(err_);
}

void StreamTalk::Progress(const upload::Progress& p)
{
    if (p.pagesDone == 0) {
        EndBar();
        std::fputs(p.phase == upload::Progress::Phase::Writing ? "  writing    " : "  reading    ", out_);
        marks_ = 0;
    }
    const int due = p.pagesTotal > 0 ? p.pagesDone * kBarMarks / p.pagesTotal : kBarMarks;
    for (; marks_ >= 0 && marks_ < due; ++marks_)
        std::fputc('#', out_);
    if (marks_ == kBarMarks)
        EndBar();
    std::fflush(out_);
}

void StreamTalk::EndBar()
{
    if (marks_ < 0)
        return;
    std::fputc('\n', out_);
    std::fflush(out_);  // before a failure's line on err, which may be the same terminal
    marks_ = -1;
}

BoardActions::BoardActions(const PortList& ports, BoardOpener& boards, BoardTalk& talk)
    : ports_(ports), boards_(boards), talk_(talk)
{
}

int BoardActions::Fail(int status, const std::string& line)
{
    talk_.Fail(line);
    return status;
}

std::string BoardActions::HeldMessage(const std::string& device) const
{
    return "tarvik: " + device + " cannot be opened: " + boards_.HeldReasons();
}

int BoardActions::Flash(const std::string& named, const std::string& hexGiven, const ShippedFirmware& shipped)
{
    bool none = false;
    const FirmwareFile file = FirmwareToWrite(hexGiven, shipped, none);
    if (none)
        return Fail(kExitBadFirmwareFile, "tarvik: no tarvik-adapter.hex found (install the tarvik package, or "
                                          "build the avr preset)");
    if (!file.ok)
        return Fail(kExitBadFirmwareFile, "tarvik: " + file.error + "; nothing was written");
    const std::string hex = !hexGiven.empty()           ? hexGiven
                            : !shipped.builtIn.empty() ? "tarvik-adapter.hex"
                                                       : shipped.file;

    const BoardChoice board = ChooseBoard(named, ports_, "--flash");
    if (!board.error.empty())
        return Fail(board.exitStatus, board.error);
    talk_.Say("Port: " + board.description + "\nFirmware: " + (shipped.builtIn.empty() || !hexGiven.empty() ? hex : "the built-in " + hex) +
              "\nLooking for the board's boot code at " + BootCodeSpeeds(", then ") +
        " bit/s ...\n");
    upload::UploadResult r;
    {
        const auto opened = boards_.OpenBootLine(board.device);
        if (!opened)
            return Fail(kExitPortHeld, HeldMessage(board.device) + "; nothing was written");
        SpeedKept line(*opened);
        upload::Uploader uploader(line, [&](const upload::Progress& p) {
            if (p.phase == upload::Progress::Phase::Writing && p.pagesDone == 0)
                talk_.Say("Boot code found at " + std::to_string(line.speed) + " bit/s; writing " +
                          std::to_string(file.image.size()) + " bytes and reading them back:\n");
            talk_.Progress(p);
        });
        r = uploader.Upload(file.image, file.start);
    }  // the port is closed: the board runs what it holds
    switch (r.status) {
    case upload::UploadStatus::Done:
        break;
    case upload::UploadStatus::NoBootCode:
        return Fail(kExitNoBootCode, "tarvik: no boot code answers on " + board.device + " at " +
                                         BootCodeSpeeds(" or ") + " bit/s; nothing was written (is it the board's "
                                         "port? tarvik --check " + board.device + " says what answers)");
    case upload::UploadStatus::TooBig:
    case upload::UploadStatus::EmptyImage:
        return Fail(kExitBadFirmwareFile, "tarvik: " + hex + " holds " + std::to_string(file.size) +
                                              " bytes, more than the " + std::to_string(r.bootCode.sectionStart) +
                                              " below this board's boot code; nothing was written");
    case upload::UploadStatus::WrongSignature:
        return Fail(kExitWrongChip, "tarvik: " + r.text);
    case upload::UploadStatus::LineLost:
    case upload::UploadStatus::NoAnswer:
    case upload::UploadStatus::OutOfSync:
    case upload::UploadStatus::Mismatch:
        // The text ends "; nothing was written" or "; the boot code is
        // intact: upload again".
        return Fail(kExitUploadFailed,
                    "tarvik: " + r.text + (r.pagesWritten > 0 ? " with tarvik --flash " + board.device : ""));
    }
    talk_.Say(Sentence(r.text) + "\n");

    talk_.Say("Opening " + board.device + " as Tarvik does (the board resets; its boot code hands over) ...\n");
    auto adapter = boards_.Open(board.device, kAdapterBaud);
    if (!adapter)
        return Fail(kExitNotConfirmed, HeldMessage(board.device) + " (flashed and verified, not confirmed)");
    const LineAnswer answer = ListenToLine(*adapter, kHandOverMs, kSettleMs);
    adapter.reset();
    talk_.Say(LineAnswerText(answer, board.device));
    const bool shippedAnswers = answer.kind == LineAnswer::Kind::TarvikAdapter &&
                                answer.hello->firmwareMajor == wire::kFirmwareMajor &&
                                answer.hello->firmwareMinor == wire::kFirmwareMinor;
    // Another file may be any firmware: that it answers polls is confirmation enough.
    const bool answers =
        answer.kind == LineAnswer::Kind::TarvikAdapter || answer.kind == LineAnswer::Kind::PollsOnly;
    if (!(shippedAnswers || (!hexGiven.empty() && answers)))
        return Fail(kExitNotConfirmed, "tarvik: flashed and verified, but the firmware does not answer as it should");
    talk_.Say("Done: " + board.device + " is ready for Tarvik (config.ini: " +
              ConfigLineFor(ports_, board.device, board.configLine) + ")\n");
    return 0;
}

int BoardActions::Check(const std::string& named)
{
    const BoardChoice board = ChooseBoard(named, ports_, "--check");
    if (!board.error.empty())
        return Fail(board.exitStatus, board.error);
    talk_.Say("Port: " + board.description + "\n");
    LineAnswer answer;
    {
        auto line = boards_.Open(board.device, kAdapterBaud);
        if (!line)
            return Fail(kExitPortHeld, HeldMessage(board.device));
        talk_.Say("Sent: polls (\"s\") every 0.1 s, then one hello (\"h\"), at " + std::to_string(kAdapterBaud) +
            " bit/s; opening the port resets a board\n");
        answer = ListenToLine(*line, kCheckWaitMs, kSettleMs);
        if (LookForStick(*line, answer))
            talk_.Say("Sent: the pointing stick turned on, and asked for (0xC1 and three bytes under 0x20), then a hello\n");
    }
    if (answer.kind == LineAnswer::Kind::TarvikAdapter || answer.kind == LineAnswer::Kind::PollsOnly) {
        talk_.Say(LineAnswerText(answer, board.device));
        return 0;
    }

    // Silence, or bytes that are no adapter's: a board's boot code may still
    // be there, with nothing behind it or a sketch that sends them.
    talk_.Say("Sent: the boot code's get-sync (STK500 \"0 \"), at " + BootCodeSpeeds(" and at ") +
        " bit/s, each after an open\n");
    const BootCodeSearch found = FindBootCode(boards_, board.device);
    if (found.result == BootCodeSearch::Result::PortHeld)
        return Fail(kExitPortHeld, HeldMessage(board.device));
    if (found.result == BootCodeSearch::Result::Found) {
        const std::string sent = answer.kind == LineAnswer::Kind::WrongBytes
                                     ? " (what runs after it sent" + ByteList(answer.wrong) + ")"
                                     : "";
        talk_.Say("Answer: an Arduino boot code at " + std::to_string(found.code->baud) +
            " bit/s, with no adapter firmware behind it" + sent + ": flash it with tarvik --flash " + board.device +
            "\n");
        return kExitBootCodeOnly;
    }
    if (answer.kind == LineAnswer::Kind::WrongBytes) {
        talk_.Say(LineAnswerText(answer, board.device));
        return kExitWrongBytes;
    }
    talk_.Say("Answer: nothing, neither to the polls nor to a boot code's get-sync. Check that this is the adapter's "
        "port (tarvik --list-ports), that the board has power, that a Pro Mini's TX and RX go to its USB-serial "
        "adapter's RX and TX, and that baud_rate in config.ini is " + std::to_string(kAdapterBaud) + "\n");
    return kExitNothingAnswers;
}

std::string WithFlashAdvice(const std::string& notice, bool olderFirmware)
{
    return olderFirmware ? notice + "; update it with tarvik --flash (the adapter's port)" : notice;
}
