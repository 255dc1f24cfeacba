// The command set of the PS/2 device model (Ps2CommandSet.h). Kept apart
// from the firmware on purpose, as an independent witness.
#include "Ps2CommandSet.h"

#include <algorithm>
#include <utility>

namespace board {

namespace {

constexpr std::uint8_t kAck = 0xFA;
constexpr std::uint8_t kResend = 0xFE;
constexpr std::uint8_t kError = 0xFC;
constexpr std::uint8_t kSelfTestOk = 0xAA;

constexpr std::uint8_t kReset = 0xFF;
constexpr std::uint8_t kDefaults = 0xF6;
constexpr std::uint8_t kDisable = 0xF5;
constexpr std::uint8_t kEnable = 0xF4;
constexpr std::uint8_t kSetRate = 0xF3;
constexpr std::uint8_t kGetId = 0xF2;
constexpr std::uint8_t kRemoteMode = 0xF0;
constexpr std::uint8_t kStreamMode = 0xEA;
constexpr std::uint8_t kStatus = 0xE9;
constexpr std::uint8_t kSetResolution = 0xE8;
constexpr std::uint8_t kScaling21 = 0xE7;
constexpr std::uint8_t kScaling11 = 0xE6;
constexpr std::uint8_t kReadSecondaryId = 0xE1;
constexpr std::uint8_t kStickCommand = 0xE2;
// Keyboard commands that take a parameter: LEDs, scan code set, typematic rate.
constexpr std::uint8_t kKbdLeds = 0xED;
constexpr std::uint8_t kKbdScanSet = 0xF0;
constexpr std::uint8_t kKbdTypematic = 0xF3;

constexpr std::uint8_t kWheelId = 0x03;
constexpr std::uint8_t kExplorerId = 0x04;
constexpr int kKnock[3] = {200, 100, 80};
constexpr int kExplorerKnock[3] = {200, 200, 80};
constexpr int kTiltKnock[3] = {200, 80, 40};
constexpr std::uint8_t kMaxResolution = 3;   // 8 counts/mm

// An answer that only sends `bytes`.
Ps2Answer Say(std::vector<std::uint8_t> bytes)
{
    Ps2Answer a;
    a.bytes = std::move(bytes);
    return a;
}

Ps2Answer Ack() { return Say({kAck}); }

}  // namespace

void Ps2CommandSet::Reset(Ps2Kind kind)
{
    kind_ = kind;
    pendingParam_ = -1;
    reporting_ = false;
    rate_ = 100;
    resolution_ = 2;
    scaling21_ = false;
    remote_ = false;
    id_ = 0;
    horizontal_ = false;
    std::fill(std::begin(rateHistory_), std::end(rateHistory_), 0);
    ResetStickRam();
}

void Ps2CommandSet::SwitchedBack()
{
    id_ = 0;
    horizontal_ = false;
    resolution_ = 2;
    rate_ = 100;
    std::fill(std::begin(rateHistory_), std::end(rateHistory_), 0);
    reporting_ = true;
    remote_ = false;
    ResetStickRam();
}

bool Ps2CommandSet::Mouse() const
{
    return kind_ == Ps2Kind::Mouse || kind_ == Ps2Kind::WheelMouse || kind_ == Ps2Kind::TrackPoint || FiveButtons();
}

bool Ps2CommandSet::FiveButtons() const
{
    return kind_ == Ps2Kind::ExplorerMouse || kind_ == Ps2Kind::TiltWheelMouse;
}

std::uint8_t Ps2CommandSet::SelfTestResult()
{
    if (config_.selfTestFailures > 0) {
        --config_.selfTestFailures;
        return kError;
    }
    return kSelfTestOk;
}

Ps2Answer Ps2CommandSet::Answer(std::uint8_t b, std::uint8_t buttons)
{
    return kind_ == Ps2Kind::Keyboard ? KeyboardCommand(b) : MouseCommand(b, buttons);
}

Ps2Answer Ps2CommandSet::KeyboardCommand(std::uint8_t b)
{
    if (pendingParam_ >= 0 && b != kReset) {
        pendingParam_ = -1;
        return Ack();
    }
    switch (b) {
    case kReset: {
        Reset(kind_);
        Ps2Answer a = Ack();
        a.afterSelfTest = {SelfTestResult()};
        a.reset = true;
        return a;
    }
    case kGetId: {
        Ps2Answer a = Ack();
        a.bytes.insert(a.bytes.end(), config_.keyboardId.begin(), config_.keyboardId.end());
        return a;
    }
    case kKbdLeds:
    case kKbdScanSet:
    case kKbdTypematic:
        pendingParam_ = b;
        return Ack();
    default:
        return Ack();
    }
}

Ps2Answer Ps2CommandSet::MouseCommand(std::uint8_t b, std::uint8_t buttons)
{
    if (pendingParam_ >= 0 && b != kReset) {
        const int command = pendingParam_;
        pendingParam_ = -1;
        return MouseParameter(command, b);
    }
    if (stickBytes_ > 0 && b != kReset)
        return StickByte(b);
    Ps2Answer a = Ack();
    switch (b) {
    case kReset:
        Reset(kind_);
        a.afterSelfTest = {SelfTestResult()};
        if (kind_ != Ps2Kind::Unknown)
            a.afterSelfTest.push_back(0x00);
        a.reset = true;
        return a;
    case kGetId:
        return Identity();
    case kSetRate:
    case kSetResolution:
        pendingParam_ = b;
        return a;
    case kEnable:
        reporting_ = true;
        a.startSampling = true;
        return a;
    case kDisable:
        reporting_ = false;
        a.dropMotion = true;
        return a;
    case kDefaults:
        return Defaults();
    case kScaling11:
    case kScaling21:
        scaling21_ = b == kScaling21;
        return a;
    case kStreamMode:
    case kRemoteMode:
        remote_ = b == kRemoteMode;
        return a;
    case kStatus:
        return Status(buttons);
    case kReadSecondaryId:
        return SecondaryId();
    case kStickCommand:
        if (kind_ == Ps2Kind::TrackPoint)
            return StickCommand();
        return Say({kResend});
    default:
        return Say({kResend});
    }
}

// The byte after F3 (a sample rate) or E8 (a resolution).
Ps2Answer Ps2CommandSet::MouseParameter(int command, std::uint8_t b)
{
    if (command == kSetRate && b == config_.refusedRate) {
        if (config_.refusal == kResend)
            pendingParam_ = command;   // the host sends the rate again
        return Say({config_.refusal});
    }
    if (command == kSetResolution)
        return SetResolution(b);
    Ps2Answer a = Ack();
    if (command == kSetRate) {
        rate_ = b;
        rateHistory_[0] = rateHistory_[1];
        rateHistory_[1] = rateHistory_[2];
        rateHistory_[2] = b;
        Knocked();
        a.startSampling = reporting_;
    }
    return a;
}

// E8's parameter: only 0..3 (1, 2, 4, 8 counts/mm) are resolutions; any
// other is refused and the resolution left as it was. A resolution taken
// clears the movement counters, as the references have it. The personality
// may answer it otherwise, and keep the resolution it has.
Ps2Answer Ps2CommandSet::SetResolution(std::uint8_t b)
{
    if (b > kMaxResolution)
        return Say({kError});
    const std::vector<std::uint8_t>& answer = config_.resolutionAnswer;
    Ps2Answer a = answer.empty() ? Ack() : Say(answer);
    if (!config_.resolutionKept) {
        resolution_ = b;
        a.dropCarry = true;
        a.dropMotion = true;
    }
    return a;
}

// F2: the ID, as the personality acknowledges it.
Ps2Answer Ps2CommandSet::Identity() const
{
    Ps2Answer a;
    if (!config_.omitAckBeforeId)
        a.bytes.push_back(kAck);
    if (config_.ackGetIdTwice)
        a.bytes.push_back(kAck);
    if (kind_ == Ps2Kind::Unknown)
        a.bytes.insert(a.bytes.end(), config_.unknownId.begin(), config_.unknownId.end());
    else
        a.bytes.push_back(id_);
    return a;
}

// E9: mode, enable, scaling and the buttons (left bit 2, middle 1, right 0),
// the resolution and the rate.
Ps2Answer Ps2CommandSet::Status(std::uint8_t buttons) const
{
    const std::uint8_t b0 = static_cast<std::uint8_t>((remote_ ? 0x40 : 0) | (reporting_ ? 0x20 : 0) |
                                                      (scaling21_ ? 0x10 : 0) | ((buttons & 1) << 2) |
                                                      ((buttons & 4) >> 1) | ((buttons & 2) >> 1));
    return Say({kAck, b0, resolution_, static_cast<std::uint8_t>(rate_)});
}

// F6: the power-on settings, reporting off; the ID and the mode stay.
Ps2Answer Ps2CommandSet::Defaults()
{
    reporting_ = false;
    rate_ = 100;
    resolution_ = 2;
    scaling21_ = false;
    Ps2Answer a = Ack();
    a.dropCarry = true;
    a.dropMotion = true;
    return a;
}

// The last three rates, as the knocks that change what the mouse sends.
void Ps2CommandSet::Knocked()
{
    const auto was = [this](const int(&knock)[3]) { return std::equal(std::begin(knock), std::end(knock), rateHistory_); };
    if (kind_ == Ps2Kind::WheelMouse && was(kKnock))
        id_ = kWheelId;
    if (FiveButtons() && was(kKnock)) {
        id_ = config_.explorerOnWheelKnock ? kExplorerId : kWheelId;
        horizontal_ = horizontal_ && id_ == kExplorerId;
    }
    if (FiveButtons() && was(kExplorerKnock) && id_ == kWheelId)
        id_ = kExplorerId;
    // Only after it said 4; the ID stays 4.
    if (kind_ == Ps2Kind::TiltWheelMouse && was(kTiltKnock) && id_ == kExplorerId)
        horizontal_ = true;
}

}  // namespace board
