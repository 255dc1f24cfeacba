#include "BootCode.h"

#include <chrono>
#include <thread>

namespace {

// STK500's get-sync and the answer every Arduino boot code gives it.
constexpr std::uint8_t kGetSync[] = {0x30, 0x20};
constexpr std::uint8_t kInSync = 0x14;
constexpr std::uint8_t kOk = 0x10;
// A real Uno's optiboot blinks its LED before it listens; the get-sync sent
// meanwhile waits in the UART. Each attempt waits this long for the answer.
constexpr int kSyncWaitMs = 500;
// The boot code starts a little after the open's reset, and bytes that come
// before its UART is set up are lost (or half read, and taken for a wrong
// command, after which it starts the application).
constexpr int kBootStartMs = 100;
constexpr int kSyncAttempts = 3;

bool InSync(PortLink& line)
{
    line.PurgeInput();
    for (const std::uint8_t b : kGetSync)
        if (line.WriteByte(b) != 1)
            return false;
    std::uint8_t first = 0, second = 0;
    return line.ReadByteWithin(first, kSyncWaitMs) == 1 && first == kInSync && line.ReadByte(second) == 1 &&
           second == kOk;
}

}  // namespace

std::string BootCodeSpeeds(const std::string& between)
{
    std::string text;
    for (const BootCode& code : kBootCodes)
        text += (text.empty() ? "" : between) + std::to_string(code.baud);
    return text;
}

BootCodeSearch FindBootCode(BoardOpener& boards, const std::string& device)
{
    for (const BootCode& code : kBootCodes) {
        auto line = boards.Open(device, code.baud);
        if (!line)
            return {BootCodeSearch::Result::PortHeld, nullptr};
        std::this_thread::sleep_for(std::chrono::milliseconds(kBootStartMs));
        for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
            if (InSync(*line))
                return {BootCodeSearch::Result::Found, &code};
            if (line->PortLost())
                break;
        }
    }
    return {};
}
