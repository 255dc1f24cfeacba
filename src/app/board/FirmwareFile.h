// The firmware file --flash writes: the one Intel hex reader of the
// program, and where the firmware this Tarvik ships is.
#pragma once

#include <cstdint>
#include <string>

// The ATmega328P's flash: what a firmware may fill at most, boot code aside.
inline constexpr std::uint32_t kFlashSize = 32768;

// An Intel hex file checked as the firmware of an ATmega328P: every record
// well formed and its check sum right, an end record, nothing beyond the
// chip's 32 KB. size is one past the highest byte it writes. The start
// address records (03, 05) are taken and ignored, as avrdude does.
struct FirmwareFile {
    bool ok = false;
    std::uint32_t size = 0;
    std::string error;  // why it is no firmware for the chip
};
FirmwareFile CheckFirmwareFile(const std::string& path);

// The file --flash writes without --hex: beside the program, where the
// package installs it (../share/tarvik/firmware from programDir, the
// program's directory; "" when it is not known), or the avr preset's
// build. "" when none exists.
std::string ShippedFirmwareFile(const std::string& programDir);
