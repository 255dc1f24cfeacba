#include "BoardActions.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Board.h"
#include "LineCheck.h"
#include "app/Session.h"
#include "serial/Serial.h"

namespace {

// How long the boot code may take to hand over, and the mouse to be found.
constexpr int kHandOverMs = 5000;
constexpr int kCheckWaitMs = 3000;
constexpr int kSettleMs = 2000;
constexpr int kAdapterSpeed = 115200;

int Fail(int status, const std::string& line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    return status;
}

void Say(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// avrdude's path on $PATH, "" when it is not installed.
std::string FindAvrdude()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
        const std::size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = (to > from ? dirs.substr(from, to - from) : ".") + "/avrdude";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return "";
}

// Runs argv with this program's stdout and stderr; its wait status, or -1.
int Run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

std::string HeldMessage(const std::string& device)
{
    return "tarvik: " + device + " cannot be opened: another program holds it (Tarvik, avrdude, a serial "
           "monitor), or this user may not use it (the dialout group)";
}

}  // namespace

int RunFlash(const std::string& named, const std::string& hexGiven, const std::string& root)
{
    const std::string hex = hexGiven.empty() ? ShippedFirmwareFile() : hexGiven;
    if (hex.empty())
        return Fail(kExitBadFirmwareFile, "tarvik: no tarvik-adapter.hex found (install the tarvik package, or "
                                          "build the avr preset)");
    const FirmwareFile file = CheckFirmwareFile(hex);
    if (!file.ok)
        return Fail(kExitBadFirmwareFile, "tarvik: " + file.error + "; nothing was written");
    const std::string avrdude = FindAvrdude();
    if (avrdude.empty())
        return Fail(kExitNoAvrdude, "tarvik: install avrdude (sudo apt install avrdude)");

    const BoardChoice board = ChooseBoard(named, ListSerialPorts(root), root, "--flash");
    if (!board.error.empty())
        return Fail(board.exitStatus, board.error);
    Say("Port: " + board.description + "\nLooking for the board's boot code at 115200, then 57600 bit/s ...\n");
    const int speed = FindBootCode(board.device);
    if (speed < 0)
        return Fail(kExitPortHeld, HeldMessage(board.device) + "; nothing was written");
    if (speed == 0)
        return Fail(kExitNoBootCode, "tarvik: no boot code answers on " + board.device +
                                         " at 115200 or 57600 bit/s; nothing was written (is it the board's port? "
                                         "tarvik --check " + board.device + " says what answers)");
    if (file.size > static_cast<std::uint32_t>(BootSectionStart(speed)))
        return Fail(kExitBadFirmwareFile, "tarvik: " + hex + " holds " + std::to_string(file.size) +
                                              " bytes, more than the " + std::to_string(BootSectionStart(speed)) +
                                              " below this board's boot code; nothing was written");

    const std::vector<std::string> cmd = {avrdude, "-p", "atmega328p", "-c", "arduino", "-P", board.device,
                                          "-b", std::to_string(speed), "-U", "flash:w:" + hex + ":i"};
    std::string shown;
    for (const auto& a : cmd)
        shown += (shown.empty() ? "" : " ") + a;
    Say("Boot code found at " + std::to_string(speed) + " bit/s; writing " + std::to_string(file.size) +
        " bytes and reading them back:\n$ " + shown + "\n");
    const int status = Run(cmd);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string how = status < 0                ? "could not be started"
                                : WIFSIGNALED(status)     ? "was killed (signal " + std::to_string(WTERMSIG(status)) + ")"
                                : WEXITSTATUS(status) == 127 ? "could not be started"
                                                             : "ended with status " +
                                                                   std::to_string(WEXITSTATUS(status));
        return Fail(kExitAvrdudeFailed, "tarvik: avrdude " + how + "; the boot code is untouched, so flash again: "
                                        "tarvik --flash " + board.device);
    }

    Say("Opening " + board.device + " as Tarvik does (the board resets; its boot code hands over) ...\n");
    auto line = OpenBoardLine(board.device, kAdapterSpeed);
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
    Say("Done: " + board.device + " is ready for Tarvik (config.ini: device=" + board.device + ")\n");
    return 0;
}

int RunCheck(const std::string& named, const std::string& root)
{
    const BoardChoice board = ChooseBoard(named, ListSerialPorts(root), root, "--check");
    if (!board.error.empty())
        return Fail(board.exitStatus, board.error);
    Say("Port: " + board.description + "\n");
    LineAnswer answer;
    {
        auto line = OpenBoardLine(board.device, kAdapterSpeed);
        if (!line)
            return Fail(kExitPortHeld, HeldMessage(board.device));
        Say("Sent: polls (\"s\") every 0.1 s, then one hello (\"h\"), at 115200 bit/s; opening the port resets a "
            "board\n");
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
    Say("Sent: the boot code's get-sync (STK500 \"0 \"), at 115200 and at 57600 bit/s, each after an open\n");
    const int speed = FindBootCode(board.device);
    if (speed < 0)
        return Fail(kExitPortHeld, HeldMessage(board.device));
    if (speed > 0) {
        const std::string sent = answer.kind == LineAnswer::Kind::WrongBytes
                                     ? " (what runs after it sent" + ByteList(answer.wrong) + ")"
                                     : "";
        Say("Answer: an Arduino boot code at " + std::to_string(speed) + " bit/s, with no adapter firmware behind it" +
            sent + ": flash it with tarvik --flash " + board.device + "\n");
        return kExitBootCodeOnly;
    }
    if (answer.kind == LineAnswer::Kind::WrongBytes) {
        Say(LineAnswerText(answer, board.device));
        return kExitWrongBytes;
    }
    Say("Answer: nothing, neither to the polls nor to a boot code's get-sync. Check that this is the adapter's "
        "port (tarvik --list-ports), that the board has power, that a Pro Mini's TX and RX go to its USB-serial "
        "adapter's RX and TX, and that baud_rate in config.ini is 115200\n");
    return kExitNothingAnswers;
}

std::string WithFlashAdvice(const std::string& notice, bool olderFirmware)
{
    return olderFirmware ? notice + "; update it with tarvik --flash (the adapter's port)" : notice;
}
