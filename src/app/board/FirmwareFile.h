// The firmware --flash writes: the one Intel hex reader of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The ATmega328P's flash: what a firmware may fill at most, boot code aside.
inline constexpr std::uint32_t kFlashSize = 32768;

// An Intel hex text checked as the firmware of an ATmega328P: every record
// well formed and its check sum right, an end record, nothing beyond the
// chip's 32 KB. The start address records (03, 05) are taken and ignored,
// as avrdude does.
struct FirmwareFile {
    bool ok = false;
    std::uint32_t size = 0;   // one past the highest byte it writes
    std::uint32_t start = 0;  // its lowest byte
    // The bytes from start to size, erased flash (0xFF) where the records
    // leave a gap: the image the uploader writes.
    std::vector<std::uint8_t> image;
    std::string error;  // why it is no firmware for the chip
};

// The file at path.
FirmwareFile CheckFirmwareFile(const std::string& path);

// Text already in memory (the firmware built into the program); name is
// what the errors call it.
FirmwareFile ReadFirmwareText(const std::string& text, const std::string& name);
