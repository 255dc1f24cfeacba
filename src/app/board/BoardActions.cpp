#include "BoardActions.h"

#include <algorithm>
#include <cstdint>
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

std::string HeldMessage(const std::string& device)
{
    return "tarvik: " + device + " cannot be opened: another program holds it (Tarvik, avrdude, a serial "
           "monitor), or this user may not use it (the dialout group)";
}

// How avrdude ended, when it did not end well.
std::string HowItEnded(const ProgramEnd& end)
{
    switch (end.how) {
    case ProgramEnd::How::NotStarted:
        break;
    case ProgramEnd::How::Killed:
        return "was killed (signal " + std::to_string(end.code) + ")";
    case ProgramEnd::How::Exited:
        return "ended with status " + std::to_string(end.code);
    }
    return "could not be started";
}

// The config.ini line that selects device: the port list's, which names a
// USB adapter by its stable name (/dev/serial/by-id) where there is one.
std::string ConfigLineFor(const PortList& ports, const std::string& device)
{
    for (const auto& p : ports.Ports()) {
        const bool same = p.device == device || std::find(p.byId.begin(), p.byId.end(), device) != p.byId.end();
        if (same && !p.configLine.empty())
            return p.configLine;
    }
    return "device=" + device;
}

}  // namespace

BoardActions::BoardActions(const PortList& ports, BoardOpener& boards, ProgramRunner& programs, std::FILE* out,
                           std::FILE* err)
    : ports_(ports), boards_(boards), programs_(programs), out_(out), err_(err)
{
}

int BoardActions::Fail(int status, const std::string& line)
{
    std::fflush(out_);
    std::fprintf(err_, "%s\n", line.c_str());
    std::fflush(err_);
    return status;
}

void BoardActions::Say(const std::string& text)
{
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

int BoardActions::Flash(const std::string& named, const std::string& hexGiven, const std::string& shippedFile)
{
    const std::string hex = hexGiven.empty() ? shippedFile : hexGiven;
    if (hex.empty())
        return Fail(kExitBadFirmwareFile, "tarvik: no tarvik-adapter.hex found (install the tarvik package, or "
                                          "build the avr preset)");
    const FirmwareFile file = CheckFirmwareFile(hex);
    if (!file.ok)
        return Fail(kExitBadFirmwareFile, "tarvik: " + file.error + "; nothing was written");
    const std::string avrdude = programs_.Find("avrdude");
    if (avrdude.empty())
        return Fail(kExitNoAvrdude, "tarvik: install avrdude (sudo apt install avrdude)");

    const BoardChoice board = ChooseBoard(named, ports_, "--flash");
    if (!board.error.empty())
        return Fail(board.exitStatus, board.error);
    Say("Port: " + board.description + "\nLooking for the board's boot code at " + BootCodeSpeeds(", then ") +
        " bit/s ...\n");
    const BootCodeSearch found = FindBootCode(boards_, board.device);
    if (found.result == BootCodeSearch::Result::PortHeld)
        return Fail(kExitPortHeld, HeldMessage(board.device) + "; nothing was written");
    if (found.result == BootCodeSearch::Result::NoAnswer)
        return Fail(kExitNoBootCode, "tarvik: no boot code answers on " + board.device + " at " +
                                         BootCodeSpeeds(" or ") + " bit/s; nothing was written (is it the board's "
                                         "port? tarvik --check " + board.device + " says what answers)");
    const BootCode& boot = *found.code;
    if (file.size > boot.start)
        return Fail(kExitBadFirmwareFile, "tarvik: " + hex + " holds " + std::to_string(file.size) +
                                              " bytes, more than the " + std::to_string(boot.start) +
                                              " below this board's boot code; nothing was written");

    const std::vector<std::string> cmd = {avrdude, "-p", "atmega328p", "-c", "arduino", "-P", board.device,
                                          "-b", std::to_string(boot.baud), "-U", "flash:w:" + hex + ":i"};
    std::string shown;
    for (const auto& a : cmd)
        shown += (shown.empty() ? "" : " ") + a;
    Say("Boot code found at " + std::to_string(boot.baud) + " bit/s; writing " + std::to_string(file.size) +
        " bytes and reading them back:\n$ " + shown + "\n");
    const ProgramEnd end = programs_.Run(cmd);
    if (end.how != ProgramEnd::How::Exited || end.code != 0)
        return Fail(kExitAvrdudeFailed, "tarvik: avrdude " + HowItEnded(end) + "; the boot code is untouched, so "
                                        "flash again: tarvik --flash " + board.device);

    Say("Opening " + board.device + " as Tarvik does (the board resets; its boot code hands over) ...\n");
    auto line = boards_.Open(board.device, kAdapterBaud);
    if (!line)
        return Fail(kExitNotConfirmed, HeldMessage(board.device) + " (flashed and verified, not confirmed)");
    const LineAnswer answer = ListenToLine(*line, kHandOverMs, kSettleMs);
    line.reset();
    Say(LineAnswerText(answer, board.device));
    const bool shipped = answer.kind == LineAnswer::Kind::TarvikAdapter &&
                         answer.hello->firmwareMajor == wire::kFirmwareMajor &&
                         answer.hello->firmwareMinor == wire::kFirmwareMinor;
    // Another file may be any firmware: that it answers polls is confirmation enough.
    const bool answers =
        answer.kind == LineAnswer::Kind::TarvikAdapter || answer.kind == LineAnswer::Kind::PollsOnly;
    if (!(shipped || (!hexGiven.empty() && answers)))
        return Fail(kExitNotConfirmed, "tarvik: flashed and verified, but the firmware does not answer as it should");
    Say("Done: " + board.device + " is ready for Tarvik (config.ini: " + ConfigLineFor(ports_, board.device) + ")\n");
    return 0;
}

int BoardActions::Check(const std::string& named)
{
    const BoardChoice board = ChooseBoard(named, ports_, "--check");
    if (!board.error.empty())
        return Fail(board.exitStatus, board.error);
    Say("Port: " + board.description + "\n");
    LineAnswer answer;
    {
        auto line = boards_.Open(board.device, kAdapterBaud);
        if (!line)
            return Fail(kExitPortHeld, HeldMessage(board.device));
        Say("Sent: polls (\"s\") every 0.1 s, then one hello (\"h\"), at " + std::to_string(kAdapterBaud) +
            " bit/s; opening the port resets a board\n");
        answer = ListenToLine(*line, kCheckWaitMs, kSettleMs);
        if (LookForStick(*line, answer))
            Say("Sent: the pointing stick turned on, and asked for (0xC1 and three bytes under 0x20), then a hello\n");
    }
    if (answer.kind == LineAnswer::Kind::TarvikAdapter || answer.kind == LineAnswer::Kind::PollsOnly) {
        Say(LineAnswerText(answer, board.device));
        return 0;
    }

    // Silence, or bytes that are no adapter's: a board's boot code may still
    // be there, with nothing behind it or a sketch that sends them.
    Say("Sent: the boot code's get-sync (STK500 \"0 \"), at " + BootCodeSpeeds(" and at ") +
        " bit/s, each after an open\n");
    const BootCodeSearch found = FindBootCode(boards_, board.device);
    if (found.result == BootCodeSearch::Result::PortHeld)
        return Fail(kExitPortHeld, HeldMessage(board.device));
    if (found.result == BootCodeSearch::Result::Found) {
        const std::string sent = answer.kind == LineAnswer::Kind::WrongBytes
                                     ? " (what runs after it sent" + ByteList(answer.wrong) + ")"
                                     : "";
        Say("Answer: an Arduino boot code at " + std::to_string(found.code->baud) +
            " bit/s, with no adapter firmware behind it" + sent + ": flash it with tarvik --flash " + board.device +
            "\n");
        return kExitBootCodeOnly;
    }
    if (answer.kind == LineAnswer::Kind::WrongBytes) {
        Say(LineAnswerText(answer, board.device));
        return kExitWrongBytes;
    }
    Say("Answer: nothing, neither to the polls nor to a boot code's get-sync. Check that this is the adapter's "
        "port (tarvik --list-ports), that the board has power, that a Pro Mini's TX and RX go to its USB-serial "
        "adapter's RX and TX, and that baud_rate in config.ini is " + std::to_string(kAdapterBaud) + "\n");
    return kExitNothingAnswers;
}

std::string WithFlashAdvice(const std::string& notice, bool olderFirmware)
{
    return olderFirmware ? notice + "; update it with tarvik --flash (the adapter's port)" : notice;
}
