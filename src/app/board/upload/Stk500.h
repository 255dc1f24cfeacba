// The command exchange of STK500 version 1, as far as the boards' boot codes
// speak it (optiboot, ATmegaBOOT): a command byte, its arguments and
// Sync_CRC_EOP go out; Resp_STK_INSYNC, the answer's bytes and Resp_STK_OK
// come back. What the answers mean is the uploader's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/board/upload/BootLine.h"

namespace upload::stk500 {

inline constexpr std::uint8_t kGetSync = 0x30;
inline constexpr std::uint8_t kGetParameter = 0x41;   // + which parameter; answers one byte
inline constexpr std::uint8_t kSetDevice = 0x42;      // + 20 bytes of the chip's programming parameters
inline constexpr std::uint8_t kSetDeviceExt = 0x45;   // + their count and 4 more
inline constexpr std::uint8_t kEnterProgMode = 0x50;
inline constexpr std::uint8_t kLeaveProgMode = 0x51;  // the boot code then starts the application
inline constexpr std::uint8_t kLoadAddress = 0x55;    // + a word address, low byte first
inline constexpr std::uint8_t kProgPage = 0x64;       // + size (high, low), memory, the bytes
inline constexpr std::uint8_t kReadPage = 0x74;       // + size (high, low), memory; answers the bytes
inline constexpr std::uint8_t kReadSign = 0x75;       // answers the three signature bytes

inline constexpr std::uint8_t kEop = 0x20;     // Sync_CRC_EOP: ends every command
inline constexpr std::uint8_t kInSync = 0x14;  // Resp_STK_INSYNC: starts every answer
inline constexpr std::uint8_t kOk = 0x10;      // Resp_STK_OK: ends it

inline constexpr std::uint8_t kFlash = 'F';          // the memory of kProgPage and kReadPage
inline constexpr std::uint8_t kSoftwareMajor = 0x81;  // parameters of kGetParameter
inline constexpr std::uint8_t kSoftwareMinor = 0x82;

struct Answer {
    enum class Outcome {
        Ok,
        Lost,       // the line went away
        Silent,     // a byte of the answer did not come in time
        OutOfSync,  // a byte came where INSYNC or OK belongs
    } outcome = Outcome::Ok;
    std::vector<std::uint8_t> bytes;  // between INSYNC and OK
    std::uint8_t stray = 0;           // the byte that came instead, for OutOfSync
};

// Sends command with Sync_CRC_EOP appended and reads an answer of
// answerSize bytes, each byte waited for at most waitMs.
Answer Exchange(BootLine& line, std::span<const std::uint8_t> command, std::size_t answerSize, int waitMs);

}  // namespace upload::stk500
