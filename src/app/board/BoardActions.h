// tarvik --flash and tarvik --check: the two things done to a board rather
// than with it, on every platform, through the seams each platform fills in
// (PortList.h, BoardOpener.h, ProgramRunner.h). Each writes its lines to
// out (avrdude's own output goes to the terminal as it comes), ends a
// failure with one "tarvik: ..." line on err, and returns the exit status.
#pragma once

#include <cstdio>
#include <string>

#include "BoardChoice.h"
#include "BoardOpener.h"
#include "PortList.h"
#include "ProgramRunner.h"

// Exit statuses of --flash and --check (tarvik.1 lists them).
inline constexpr int kExitNoBoard = 4;           // no USB serial port, or the port named is not there
inline constexpr int kExitManyBoards = 5;        // more than one candidate, none named: nothing touched
inline constexpr int kExitPortHeld = 6;          // the port cannot be opened: another program holds it, or no access
inline constexpr int kExitNoBootCode = 7;        // --flash: no boot code answers at either speed
inline constexpr int kExitBadFirmwareFile = 8;   // --flash: the file is missing, no Intel hex, or too big
inline constexpr int kExitNoAvrdude = 9;         // --flash: avrdude is not installed
inline constexpr int kExitAvrdudeFailed = 10;    // --flash: avrdude ended with an error, or was killed
inline constexpr int kExitNotConfirmed = 11;     // --flash: flashed and verified, but the hello does not confirm it
inline constexpr int kExitBootCodeOnly = 12;     // --check: a boot code answers, no adapter firmware behind it
inline constexpr int kExitWrongBytes = 13;       // --check: something answers that is no adapter
inline constexpr int kExitNothingAnswers = 14;   // --check: nothing answers

class BoardActions {
public:
    BoardActions(const PortList& ports, BoardOpener& boards, ProgramRunner& programs, std::FILE* out = stdout,
                 std::FILE* err = stderr);

    // Flashes hex (empty: shippedFile, the firmware this Tarvik ships, ""
    // when there is none; see ShippedFirmwareFile) through the boot code of
    // the board on named (empty: the one USB serial port), then confirms
    // through the hello what answers. Nothing is written unless the file is
    // a firmware that fits, avrdude is there, and a boot code answered on a
    // port that no other program holds.
    int Flash(const std::string& named, const std::string& hex, const std::string& shippedFile);

    // Says what answers on the port: polls, then one hello; where nothing
    // answers, whether a boot code does (STK500's get-sync).
    int Check(const std::string& named);

private:
    int Fail(int status, const std::string& line);
    void Say(const std::string& text);

    const PortList& ports_;
    BoardOpener& boards_;
    ProgramRunner& programs_;
    std::FILE* out_;
    std::FILE* err_;
};

// A session's notice as the Linux program shows it: one of firmware older
// than the shipped one (OlderFirmware, app/Notice.h) gains how to bring it
// up to date.
std::string WithFlashAdvice(const std::string& notice, bool olderFirmware);
