// What --flash and --check share: which port is the board's, whether a
// board's boot code answers on it, and the firmware file's check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SerialPorts.h"

class TSerial;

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

// The port a --flash or --check works on.
struct BoardChoice {
    std::string device;       // the path to open; empty when none was chosen
    std::string description;  // what it is, as --list-ports says
    std::string error;        // why none was chosen (with the candidates)
    int exitStatus = 0;       // kExitNoBoard or kExitManyBoards with error
};

// named (empty: none) or else the one USB serial port among ports. root is
// the tree ports came from ("" on a real system); with a root the device
// opened is root + its /dev path, so that a test's made-up tree can lead to
// a pty. action ("--flash") goes into the advice of an error.
BoardChoice ChooseBoard(const std::string& named, const std::vector<SerialPortEntry>& ports,
                        const std::string& root, const std::string& action);

// The speeds of the boards' boot code, in the order the guide tries them:
// optiboot (Uno, new Nano) at 115200, ATmegaBOOT (old Nano, Pro Mini) at 57600.
inline constexpr int kBootCodeSpeeds[] = {115200, 57600};

// Where the boot code starts at each speed: the firmware must end below it.
int BootSectionStart(int speed);

// Opens device as Tarvik does (the lock included) at speed; nullptr when it
// cannot be opened. The open resets a board (DTR).
std::unique_ptr<TSerial> OpenBoardLine(const std::string& device, int speed);

// Whether a boot code answers on device: each speed opened in turn (each open
// a reset), STK500's get-sync sent, which reads and writes nothing on the
// chip. The speed that answered, 0 for none, -1 when the port cannot be
// opened.
int FindBootCode(const std::string& device);

// An Intel hex file checked as the firmware of an ATmega328P: every record
// well formed and its check sum right, an end record, nothing beyond the
// chip's 32 KB. size is one past the highest byte it writes.
struct FirmwareFile {
    bool ok = false;
    std::uint32_t size = 0;
    std::string error;  // why it is no firmware for the chip
};
FirmwareFile CheckFirmwareFile(const std::string& path);

// The file --flash writes without --hex: beside the program, where the
// package installs it (../share/tarvik/firmware from the program's
// directory), or the avr preset's build. "" when none exists.
std::string ShippedFirmwareFile();
