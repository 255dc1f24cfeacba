// tarvik --flash and tarvik --check on Linux: the board's verbs
// (BoardActions.h) over sysfs (SerialPorts.h) and the tty as Tarvik opens it.
#pragma once

#include <memory>
#include <string>

#include "BoardActions.h"

// Opens the board's line with OpenConfiguredPort, as Tarvik opens its port
// (the lock included), and the uploader's on a TSerial (SerialBootLine),
// which locks it too. The open resets a board (DTR).
class TtyBoards : public BoardOpener {
public:
    std::unique_ptr<PortLink> Open(const std::string& device, int baud) override;
    std::unique_ptr<upload::BootLine> OpenBootLine(const std::string& device) override;
    std::string HeldReasons() const override;
};

// This program's directory (/proc/self/exe's), "" when it cannot be told.
std::string ProgramDirectory();

// The file --flash writes without --hex: beside the program, where the
// package installs it (../share/tarvik/firmware from programDir, the
// program's directory; "" when it is not known), or the avr preset's
// build. "" when none exists.
std::string ShippedFirmwareFile(const std::string& programDir);

// BoardActions::Flash and BoardActions::Check with the ports listed under
// root ("" on a real system; a test's made-up tree otherwise, see
// SysfsPorts), on stdout and stderr. Flash writes hex, or without it the
// firmware this Tarvik ships (ShippedFirmwareFile).
int RunFlash(const std::string& named, const std::string& hex, const std::string& root);
int RunCheck(const std::string& named, const std::string& root);
