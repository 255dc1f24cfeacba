// The adapter: finds what is plugged into the PS/2 socket, reads the mouse,
// and answers the host's polls.
//
// Two sides share it. The main loop calls Step() over and over: it detects
// the device, reads its packets and notices when it is pulled out or
// replaced, waiting on the line as it goes. The serial interrupt calls
// Reply() for each poll, at once, whatever Step() is waiting for; Step()
// changes what a reply is made of only inside a Critical section.
#pragma once

#include <stdint.h>

#include "Packet.h"
#include "Ps2Port.h"
#include "ReportQueue.h"
#include "protocol/Wire.h"

namespace adapter {

namespace ps2 {

// A command word: the command byte, how many parameter bytes follow it (each
// acknowledged on its own) and how many answer bytes come after the
// acknowledgement. Answers after the first are waited for briefly and may
// not come (a keyboard has no ID after its self-test).
constexpr uint16_t CommandWord(uint8_t byte, uint8_t params, uint8_t answers)
{
    return static_cast<uint16_t>(answers << 12 | params << 8 | byte);
}
constexpr uint16_t kReset = CommandWord(0xFF, 0, 2);  // the self-test's result (AA, FC: failed), a mouse's ID
constexpr uint16_t kGetId = CommandWord(0xF2, 0, 1);
constexpr uint16_t kSetRate = CommandWord(0xF3, 1, 0);
constexpr uint16_t kEnable = CommandWord(0xF4, 0, 0);

// What the device says.
constexpr uint8_t kAck = 0xFA;
constexpr uint8_t kResend = 0xFE;
constexpr uint8_t kError = 0xFC;
constexpr uint8_t kSelfTestPassed = 0xAA;
constexpr uint8_t kMouseId = 0x00;
constexpr uint8_t kWheelMouseId = 0x03;
constexpr uint8_t kExplorerId = 0x04;  // a wheel and five buttons (the adapter uses three)

}  // namespace ps2

// How long the adapter waits, in milliseconds.
namespace waits {
constexpr uint16_t kAnswer = 100;     // an acknowledgement, an ID
constexpr uint16_t kSelfTest = 1000;  // the self-test after a reset
constexpr uint16_t kAnnounced = 20;   // the 00 after a mouse's AA; nothing: a keyboard
constexpr uint16_t kHeldLow = 3;      // a line low this long is stuck, not sending
constexpr uint16_t kRetry = 500;      // between tries while nothing works
constexpr uint16_t kQuiet = 1000;     // nothing sound for this long: check the device is still there
constexpr uint16_t kHostGone = 1000;  // no poll for this long: nobody is listening
constexpr uint16_t kStepLost = 1000;  // kStepLosses within this: the packets no longer fit
}  // namespace waits

// Losses of step (bytes that do not fit the packets expected) that make the
// adapter find the device again: a switch or a new mouse changed its packets.
constexpr uint8_t kStepLosses = 3;

class Adapter {
public:
    explicit Adapter(Ps2Port& line) : line_(line) {}

    // One piece of work: a whole detection, or one byte (or a quiet second)
    // from the device found. Returns within a few seconds.
    void Step();

    // The reply to one poll at nowMs: fills `out` (room for a motion report)
    // and returns its length.
    uint8_t Reply(uint8_t* out, uint32_t nowMs);

private:
    enum class State : uint8_t { Detect, Absent, Mouse, Watch };
    // How a command went.
    enum class Outcome : uint8_t {
        Done,      // acknowledged, with its first answer if it has any
        Refused,   // FE twice, or FC
        Silent,    // no valid answer in time
        NoDevice,  // nothing clocked the command in
    };
    struct Answer {
        uint8_t bytes[2];
        uint8_t count;
    };

    void Detect();
    void Found(uint8_t status, State next);
    void ReadMouse();
    void WatchDevice();
    void WaitForRetry();
    void CheckMouse();
    void CountLosses(uint32_t nowMs);
    bool StillThere();
    void Announced();
    void LetGo();
    void Unplugged();
    void Replaced();

    Outcome Command(uint16_t command, const uint8_t* params, Answer& answer);
    Outcome SendByte(uint8_t b, bool first, uint8_t cmd, Answer& answer);
    Outcome AwaitAnswers(uint8_t cmd, uint8_t count, Answer& answer);
    bool Acknowledged(uint16_t command, const uint8_t* params = nullptr);
    bool SetRate(uint8_t rate) { return Acknowledged(ps2::kSetRate, &rate); }
    int Receive(uint32_t deadline);
    void Drain();

    Ps2Port& line_;
    PacketReader reader_;
    State state_ = State::Detect;
    uint32_t lastByte_ = 0;  // the last sound byte
    uint32_t retryAt_ = 0;
    uint8_t mouseId_ = ps2::kMouseId;  // what the mouse said after the knock
    uint8_t losses_ = 0;
    uint32_t firstLoss_ = 0;

    // Read by Reply().
    ReportQueue queue_;
    uint8_t status_ = wire::kNothing;
    uint8_t type_ = wire::kStandardMouse;
    bool streaming_ = false;
    bool polled_ = false;
    uint32_t lastPoll_ = 0;
};

}  // namespace adapter
