// tarvik --flash and tarvik --check: the two things done to a board rather
// than with it, on every platform, through the seams each platform fills in
// (PortList.h, BoardOpener.h). Each says what it does and finds through a
// BoardTalk, ends a failure with one "tarvik: ..." line, and returns the
// exit status. --flash writes through the program's own uploader
// (upload/Uploader.h): nothing else needs to be installed.
#pragma once

#include <cstdio>
#include <string>

#include "BoardChoice.h"
#include "BoardOpener.h"
#include "PortList.h"
#include "app/board/upload/Uploader.h"

// Exit statuses of --flash and --check (tarvik.1 lists them).
inline constexpr int kExitNoBoard = 4;           // no USB serial port, or the port named is not there
inline constexpr int kExitManyBoards = 5;        // more than one candidate, none named: nothing touched
inline constexpr int kExitPortHeld = 6;          // the port cannot be opened: another program holds it, or no access
inline constexpr int kExitNoBootCode = 7;        // --flash: no boot code answers at either speed
inline constexpr int kExitBadFirmwareFile = 8;   // --flash: the file is missing, no Intel hex, or too big
inline constexpr int kExitWrongChip = 9;         // --flash: the board's chip is no ATmega328P: nothing written
inline constexpr int kExitUploadFailed = 10;     // --flash: the line or the boot code failed; the boot code is intact
inline constexpr int kExitNotConfirmed = 11;     // --flash: flashed and verified, but the hello does not confirm it
inline constexpr int kExitBootCodeOnly = 12;     // --check: a boot code answers, no adapter firmware behind it
inline constexpr int kExitWrongBytes = 13;       // --check: something answers that is no adapter
inline constexpr int kExitNothingAnswers = 14;   // --check: nothing answers

// Where the verbs' words go: a terminal, or a window.
class BoardTalk {
public:
    virtual ~BoardTalk() = default;
    // What a verb does and finds, in whole lines.
    virtual void Say(const std::string& text) = 0;
    // The line a failure ends with, without its line end.
    virtual void Fail(const std::string& line) = 0;
    // --flash's pages as they are written and read back.
    virtual void Progress(const upload::Progress& progress) = 0;
};

// On two C streams: Say on out and Fail on err, each flushed at once, and
// the progress as a bar on out that grows by a mark for each fiftieth of
// the pages.
class StreamTalk : public BoardTalk {
public:
    explicit StreamTalk(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}
    void Say(const std::string& text) override;
    void Fail(const std::string& line) override;
    void Progress(const upload::Progress& progress) override;

private:
    void EndBar();

    std::FILE* out_;
    std::FILE* err_;
    int marks_ = -1;  // of the bar being drawn; -1: none
};

// The firmware this Tarvik ships, for --flash without --hex: built into the
// program (its Intel hex text), or a file beside it; neither when both are
// empty.
struct ShippedFirmware {
    std::string builtIn;
    std::string file;
};

class BoardActions {
public:
    BoardActions(const PortList& ports, BoardOpener& boards, BoardTalk& talk);

    // Writes hex (empty: the shipped firmware) through the boot code of the
    // board on named (empty: the one USB serial port), reads every page
    // back, then confirms through the hello what answers. Nothing is written
    // unless the file is a firmware, a boot code answered on a port that no
    // other program holds, the chip is an ATmega328P and the firmware ends
    // below the boot code; nothing is ever written at or above it.
    int Flash(const std::string& named, const std::string& hex, const ShippedFirmware& shipped);

    // Says what answers on the port: polls, then one hello; where nothing
    // answers, whether a boot code does (STK500's get-sync).
    int Check(const std::string& named);

private:
    int Fail(int status, const std::string& line);
    std::string HeldMessage(const std::string& device) const;

    const PortList& ports_;
    BoardOpener& boards_;
    BoardTalk& talk_;
};

// A session's notice as the Linux program shows it: one of firmware older
// than the shipped one (OlderFirmware, app/Notice.h) gains how to bring it
// up to date.
std::string WithFlashAdvice(const std::string& notice, bool olderFirmware);
