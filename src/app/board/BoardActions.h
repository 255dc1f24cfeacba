// tarvik --flash and tarvik --check: the two things done to a board rather
// than with it. Each writes its lines to stdout (avrdude's own output goes
// to the terminal as it comes), ends a failure with one "tarvik: ..." line on
// stderr, and returns the exit status (Board.h).
#pragma once

#include <string>

// Flashes hex (empty: ShippedFirmwareFile()) through the boot code of the
// board on named (empty: the one USB serial port under root, "" on a real
// system), then confirms through the hello what answers. Nothing is written
// unless the file is a firmware that fits, avrdude is there, and a boot
// code answered on a port that no other program holds.
int RunFlash(const std::string& named, const std::string& hex, const std::string& root);

// Says what answers on the port: polls, then one hello; where nothing
// answers, whether a boot code does (STK500's get-sync).
int RunCheck(const std::string& named, const std::string& root);

// A session's notice as the Linux program shows it: one that says the
// firmware is older (SaysOlderFirmware) gains how to bring it up to date.
std::string WithFlashAdvice(const std::string& notice);
