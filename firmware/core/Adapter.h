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

// What the adapter says of the device, and the bytes it sends it.
namespace ps2 {
constexpr uint8_t kReset = 0xFF;
constexpr uint8_t kResend = 0xFE;
constexpr uint8_t kSetRate = 0xF3;
constexpr uint8_t kEnable = 0xF4;
constexpr uint8_t kGetId = 0xF2;
constexpr uint8_t kAck = 0xFA;
constexpr uint8_t kSelfTestPassed = 0xAA;
constexpr uint8_t kMouseId = 0x00;
constexpr uint8_t kWheelMouseId = 0x03;
}  // namespace ps2

// How long the adapter waits, in milliseconds.
namespace waits {
constexpr uint16_t kAnswer = 100;     // an acknowledgement, an ID
constexpr uint16_t kSelfTest = 1000;  // the self-test after a reset
constexpr uint16_t kMouseIdAfterSelfTest = 100;
constexpr uint16_t kRetry = 500;      // between tries while nothing works
constexpr uint16_t kQuiet = 1000;     // silence before checking the device is still there
constexpr uint16_t kHostGone = 1000;  // no poll for this long: nobody is listening
}  // namespace waits

class Adapter {
public:
    explicit Adapter(Ps2Port& line) : line_(line) {}

    // One piece of work: a whole detection, or one byte (or a quiet second)
    // from the device found. Returns within a few seconds.
    void Step();

    // The reply to one poll at nowMs: fills `out` (room for a motion report)
    // and returns its length.
    uint8_t Reply(uint8_t* out, uint32_t nowMs);

    // The reply's code when there is no motion to send.
    uint8_t Status() const { return status_; }

private:
    enum class State : uint8_t { Detect, Absent, Mouse, Watch };

    void Detect();
    void Found(uint8_t status, State next);
    void ReadMouse();
    void WatchDevice();
    void WaitForRetry();
    bool StillThere();
    void Unplugged();
    void Replaced();

    // The device's answer to a command, or one of these.
    static constexpr int kNoDevice = -3;
    int Command(uint8_t cmd, bool wantAnswer, uint16_t timeoutMs);
    bool Acknowledged(uint8_t cmd) { return Command(cmd, false, waits::kAnswer) == ps2::kAck; }
    bool SetRate(uint8_t rate) { return Acknowledged(ps2::kSetRate) && Acknowledged(rate); }
    int Receive(uint32_t deadline);
    void Drain();

    Ps2Port& line_;
    PacketReader reader_;
    State state_ = State::Detect;
    uint32_t lastByte_ = 0;
    uint32_t retryAt_ = 0;

    // Read by Reply().
    ReportQueue queue_;
    uint8_t status_ = wire::kNothing;
    uint8_t type_ = wire::kStandardMouse;
    bool streaming_ = false;
    bool polled_ = false;
    uint32_t lastPoll_ = 0;
};

}  // namespace adapter
