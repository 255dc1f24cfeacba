// The command exchange with a PS/2 device, apart from what the answers mean:
// a command byte and its parameter bytes go out, each acknowledged, then the
// answers come in. Whoever detects or watches the device says what to send
// and reads what came back.
#pragma once

#include <stdint.h>

#include "Ps2Port.h"

namespace adapter {
namespace ps2 {

// A command word, laid out as Linux's libps2 lays it out: the command byte
// in bits 0-7, how many answer bytes follow the acknowledgement in bits
// 8-11, how many parameter bytes follow the command (each acknowledged on
// its own) in bits 12-15. Set Sample Rate, one byte out and none back, is
// 0x10F3. Answers after the first are waited for briefly and may not come
// (a keyboard has no ID after its self-test).
constexpr uint16_t CommandWord(uint8_t byte, uint8_t params, uint8_t answers)
{
    return static_cast<uint16_t>(params << 12 | answers << 8 | byte);
}
constexpr uint16_t kReset = CommandWord(0xFF, 0, 2);  // the self-test's result (AA, FC: failed), a mouse's ID
constexpr uint16_t kGetId = CommandWord(0xF2, 0, 1);
constexpr uint16_t kSetRate = CommandWord(0xF3, 1, 0);
constexpr uint16_t kSetResolution = CommandWord(0xE8, 1, 0);  // 0 1 2 3: 1 2 4 8 counts/mm (a reset: 4)
constexpr uint16_t kStatusRequest = CommandWord(0xE9, 0, 3);  // the mode, the resolution in force, the rate
constexpr uint16_t kEnable = CommandWord(0xF4, 0, 0);
constexpr uint16_t kDisable = CommandWord(0xF5, 0, 0);

// What the device says.
constexpr uint8_t kAck = 0xFA;
constexpr uint8_t kResend = 0xFE;
constexpr uint8_t kError = 0xFC;
constexpr uint8_t kSelfTestPassed = 0xAA;
constexpr uint8_t kMouseId = 0x00;
constexpr uint8_t kWheelMouseId = 0x03;
constexpr uint8_t kExplorerId = 0x04;  // a wheel and five buttons

// How a command went.
enum class Outcome : uint8_t {
    Done,      // acknowledged, with its first answer if it has any
    Refused,   // FE twice, or FC
    Silent,    // no valid answer in time
    NoDevice,  // nothing clocked the command in
};

struct Answer {
    uint8_t bytes[3];
    uint8_t count;
    bool announced;  // the device announced itself meanwhile: plugged in or powered up anew
};

// How long the exchange waits for the device, in milliseconds.
constexpr uint16_t kAnswerMs = 100;     // an acknowledgement, an ID
constexpr uint16_t kSelfTestMs = 1000;  // the self-test after a reset

// Sends `command` and its parameter bytes (`params`, as many as the word
// says), then takes its answers into `answer`. Whatever the device sent
// before the command is thrown away first.
Outcome Command(Ps2Port& line, uint16_t command, const uint8_t* params, Answer& answer);

// A command whose answers do not matter: true when it was acknowledged.
bool Acknowledged(Ps2Port& line, uint16_t command, const uint8_t* params = nullptr);

// The next byte from the device before `deadline` (on the line's clock), or
// kTimeout, or kBadFrame.
int ReceiveBy(Ps2Port& line, uint32_t deadline);

}  // namespace ps2
}  // namespace adapter
