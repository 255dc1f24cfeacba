// A pointing stick in the PS/2 device model's command set (Ps2CommandSet.h):
// Read Secondary ID (E1) for every mouse, and an IBM-type TrackPoint's E2
// commands on its RAM, as PC drivers use them. Kept apart from the firmware
// on purpose, as an independent witness.
//
// Each byte of an E2 command is acknowledged on its own:
//   E2 81 loc value   write RAM at loc
//   E2 47 loc mask    toggle the mask's bits of RAM at loc
//   E2 80 loc         read RAM at loc (FA, then the byte)
//   E2 7F             power-on reset: every setting back to its power-on
//                     value, then AA 00 as after FF
//   E2 4B             FA, the buttons in the low nibble
//   E2 loc            any other byte: read RAM at loc
#include "Ps2CommandSet.h"

#include <algorithm>

namespace board {

namespace {

constexpr std::uint8_t kAck = 0xFA;
constexpr std::uint8_t kResend = 0xFE;

constexpr std::uint8_t kWriteRam = 0x81;
constexpr std::uint8_t kToggleRam = 0x47;
constexpr std::uint8_t kReadRam = 0x80;
constexpr std::uint8_t kPowerOnReset = 0x7F;
constexpr std::uint8_t kButtonCount = 0x4B;

constexpr std::uint8_t kSensitivityAt = 0x4A;
constexpr std::uint8_t kSensitivityAtPowerOn = 0x80;
constexpr std::uint8_t kSpeedAt = 0x60;
constexpr std::uint8_t kSpeedAtPowerOn = 0x61;
constexpr std::uint8_t kInertiaAt = 0x4D;
constexpr std::uint8_t kInertiaAtPowerOn = 0x06;

Ps2Answer Bytes(std::vector<std::uint8_t> bytes)
{
    Ps2Answer a;
    a.bytes = std::move(bytes);
    return a;
}

}  // namespace

// Press-to-select (bit 0 of 0x2C) and the rest of 0x2C are off at power-on.
void Ps2CommandSet::ResetStickRam()
{
    std::fill(std::begin(stickRam_), std::end(stickRam_), 0);
    stickRam_[kSensitivityAt] = kSensitivityAtPowerOn;
    stickRam_[kSpeedAt] = kSpeedAtPowerOn;
    stickRam_[kInertiaAt] = kInertiaAtPowerOn;
    stickBytes_ = 0;
    secondaryIdRefused_ = 0;
}

Ps2Answer Ps2CommandSet::SecondaryId()
{
    if (kind_ != Ps2Kind::TrackPoint) {
        if (config_.notStickSilent)
            return {};
        if (!config_.notStickAnswer.empty())
            return Bytes(config_.notStickAnswer);
        return Bytes({kResend});
    }
    if (secondaryIdRefused_ < config_.secondaryIdRefusals) {
        ++secondaryIdRefused_;
        return Bytes({kResend});
    }
    Ps2Answer a = Bytes({kAck});
    a.later = config_.stickId;
    if (config_.secondaryIdTwice)
        a.later.insert(a.later.end(), config_.stickId.begin(), config_.stickId.end());
    a.laterBy = config_.secondaryIdDelay;
    if (a.laterBy == 0) {
        a.bytes.insert(a.bytes.end(), a.later.begin(), a.later.end());
        a.later.clear();
    }
    return a;
}

Ps2Answer Ps2CommandSet::StickCommand()
{
    if (config_.stickCommandRefusal != 0)
        return Bytes({config_.stickCommandRefusal});
    stickBytes_ = 1;
    return Bytes({kAck});
}

// The byte after E2, or one of the operation's bytes after that.
Ps2Answer Ps2CommandSet::StickByte(std::uint8_t b)
{
    if (config_.stickCommandRefusal != 0) {
        stickBytes_ = 0;
        return Bytes({config_.stickCommandRefusal});
    }
    const int n = stickBytes_++;
    if (n == 1) {
        stickOp_ = b;
        switch (b) {
        case kWriteRam:
        case kToggleRam:
        case kReadRam:
            return Bytes({kAck});
        case kPowerOnReset: {
            Reset(kind_);
            Ps2Answer a = Bytes({kAck});
            a.afterSelfTest = {0xAA, 0x00};
            a.reset = true;
            return a;
        }
        case kButtonCount:
            stickBytes_ = 0;
            return Bytes({kAck, 0x03});
        default:
            stickBytes_ = 0;
            return Bytes({kAck, stickRam_[b]});
        }
    }
    if (n == 2) {
        stickAt_ = b;
        if (stickOp_ != kReadRam)
            return Bytes({kAck});
        stickBytes_ = 0;
        return Bytes({kAck, stickRam_[b]});
    }
    stickBytes_ = 0;
    if (stickOp_ == kWriteRam)
        stickRam_[stickAt_] = b;
    else
        stickRam_[stickAt_] ^= b;
    return Bytes({kAck});
}

}  // namespace board
