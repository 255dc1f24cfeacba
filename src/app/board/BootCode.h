// A board's boot code: the ones the board's verbs know, and the one place
// where --flash and --check look for them on a port.
#pragma once

#include <cstdint>
#include <string>

#include "BoardOpener.h"

struct BootCode {
    const char* name;
    int baud;             // the speed it talks at (avrdude's -b)
    std::uint32_t start;  // its first byte in flash: the firmware must end below it
};

inline constexpr int kOptibootBaud = 115200;
inline constexpr int kAtmegaBootBaud = 57600;

// In the order they are looked for: optiboot (Uno, new Nano) in the last
// 512 bytes, ATmegaBOOT (old Nano, Pro Mini) in the last 2 KB.
inline constexpr BootCode kBootCodes[] = {
    {"optiboot", kOptibootBaud, 0x7E00},
    {"ATmegaBOOT", kAtmegaBootBaud, 0x7800},
};

// The boot codes' speeds in that order, joined by between:
// BootCodeSpeeds(" or ") is "115200 or 57600".
std::string BootCodeSpeeds(const std::string& between);

struct BootCodeSearch {
    enum class Result {
        Found,     // code answered
        NoAnswer,  // none of them answered
        PortHeld,  // the port cannot be opened
    };
    Result result = Result::NoAnswer;
    const BootCode* code = nullptr;  // the one that answered
};

// Whether a boot code answers on device: opened at each boot code's speed
// in turn (each open a reset), STK500's get-sync sent, which reads and
// writes nothing on the chip.
BootCodeSearch FindBootCode(BoardOpener& boards, const std::string& device);
