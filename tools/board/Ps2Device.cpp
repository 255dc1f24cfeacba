// The device's side of the model: power, the hand, the commands and the
// stream of packets, with the personalities of real devices (Ps2Device.h).
// The link layer (frames, clocking, inhibit) is in Ps2Link.cpp. Kept apart
// from the firmware on purpose, as an independent witness.
#include "Ps2Device.h"

#include <algorithm>

namespace board {

namespace {

constexpr std::uint8_t kAck = 0xFA;
constexpr std::uint8_t kResend = 0xFE;
constexpr std::uint8_t kError = 0xFC;
constexpr std::uint8_t kSelfTestOk = 0xAA;

constexpr std::uint8_t kReset = 0xFF;
constexpr std::uint8_t kResendCmd = 0xFE;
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
constexpr std::uint8_t kButtons45 = 0x18;

template <typename C>
C OneByte(std::uint8_t b)
{
    C c;
    c.bytes = {b};
    return c;
}

// What a host makes of a counter that may not fit: the value itself, or
// the extreme of its sign with the overflow bit set.
struct Axis {
    int meaning;
    std::uint16_t wire9;
    bool overflow;
};
Axis Clamp9(int v)
{
    if (v > 255)
        return {255, static_cast<std::uint16_t>(0x000 | (v & 0xFF)), true};
    if (v < -256)
        return {-256, static_cast<std::uint16_t>(0x100 | (v & 0xFF)), true};
    return {v, static_cast<std::uint16_t>(v & 0x1FF), false};
}

}  // namespace

Ps2Device::Ps2Device(Scheduler& scheduler, Ps2Connector& connector, Ps2Config config)
    : scheduler_(scheduler), connector_(connector), config_(config), kind_(Ps2Kind::Nothing)
{
    connector_.DeviceDrive(false, false);
    if (config_.kind != Ps2Kind::Nothing) {
        if (config_.announceAtPowerUp) {
            Plug(config_.kind);
        } else {
            kind_ = config_.kind;
            ResetState();
        }
    }
}

Ps2Device::~Ps2Device() = default;

// ---- power ----------------------------------------------------------------

// Drops delayed answers, the sample timer and every byte not sent yet.
void Ps2Device::DropQueued()
{
    ++powerGen_;
    GoIdle();
    replies_.clear();
    unprompted_.clear();
    stream_.clear();
    samples_.clear();
    kickPending_ = false;
}

void Ps2Device::Unplug()
{
    DropQueued();
    kind_ = Ps2Kind::Nothing;
    buttons_ = 0;   // the hand lets go with the cable
    reporting_ = false;
}

void Ps2Device::Plug(Ps2Kind kind, bool announce)
{
    Unplug();
    if (kind == Ps2Kind::Nothing)
        return;
    kind_ = kind;
    ResetState();
    if (config_.deafUntilAnnounced)
        deafUntil_ = scheduler_.Now() + config_.plugDelay;
    if (!announce)
        return;
    std::vector<std::uint8_t> hello = {kSelfTestOk};
    if (kind != Ps2Kind::Keyboard)
        hello.push_back(0x00);
    ReplyLater(config_.plugDelay, hello);
}

void Ps2Device::SwitchBack(KvmReturn how)
{
    if (!Mouse())
        return;
    switch (how) {
    case KvmReturn::StandardStreaming:
        // The switch reset the mouse and turned reporting back on: three
        // bytes a packet at 4 counts/mm, whatever the host had set up.
        id_ = 0;
        horizontal_ = false;
        resolution_ = 2;
        carryX_ = carryY_ = 0;
        rate_ = 100;
        std::fill(std::begin(rateHistory_), std::end(rateHistory_), 0);
        reporting_ = true;
        remote_ = false;
        StartSampling();
        break;
    case KvmReturn::Announced: {
        const std::uint8_t held = buttons_;
        Plug(kind_);
        SetButtons(held);
        break;
    }
    case KvmReturn::Silent:
        ResetState();
        break;
    }
}

bool Ps2Device::Mouse() const
{
    return kind_ == Ps2Kind::Mouse || kind_ == Ps2Kind::WheelMouse || FiveButtons();
}

bool Ps2Device::FiveButtons() const { return kind_ == Ps2Kind::ExplorerMouse || kind_ == Ps2Kind::TiltWheelMouse; }

void Ps2Device::ResetState()
{
    DropQueued();
    pendingParam_ = -1;
    reporting_ = false;
    rate_ = 100;
    resolution_ = 2;
    scaling21_ = false;
    remote_ = false;
    id_ = 0;
    horizontal_ = false;
    std::fill(std::begin(rateHistory_), std::end(rateHistory_), 0);
    carryX_ = carryY_ = 0;
    told45_ = 0;
}

std::uint8_t Ps2Device::SelfTestResult()
{
    if (config_.selfTestFailures > 0) {
        --config_.selfTestFailures;
        return kError;
    }
    return kSelfTestOk;
}

// ---- the hand -------------------------------------------------------------

void Ps2Device::Move(int dx, int dy, int wheel, int hwheel)
{
    if (kind_ == Ps2Kind::Nothing || kind_ == Ps2Kind::Keyboard)
        return;
    if (samples_.empty())
        samples_.push_back(Sample{0, 0, 0, 0, buttons_});
    Sample& s = samples_.back();
    s.dx += dx;
    s.dy += dy;
    s.wheel += wheel;
    s.hwheel += hwheel;
}

void Ps2Device::MoveHand(int dxEighthMm, int dyEighthMm)
{
    if (kind_ == Ps2Kind::Nothing || kind_ == Ps2Kind::Keyboard)
        return;
    const int perCount = 8 >> resolution_;   // 1/8 mm a count
    // The counts the position passed; a count is had once it is crossed, in
    // either direction (rounding down, not toward zero).
    const auto counts = [perCount](int& carry, int moved) {
        const int at = carry + moved;
        const int n = at / perCount - (at % perCount < 0 ? 1 : 0);
        carry = at - n * perCount;
        return n;
    };
    const int dx = counts(carryX_, dxEighthMm);
    const int dy = counts(carryY_, dyEighthMm);
    if (dx != 0 || dy != 0)
        Move(dx, dy);
}

void Ps2Device::SetButtons(std::uint8_t buttons)
{
    if (kind_ == Ps2Kind::Nothing || kind_ == Ps2Kind::Keyboard || buttons == buttons_)
        return;
    buttons_ = buttons;
    samples_.push_back(Sample{0, 0, 0, 0, buttons});
}

void Ps2Device::Type(const std::vector<std::uint8_t>& scanCodes)
{
    if (kind_ != Ps2Kind::Keyboard)
        return;
    for (std::uint8_t code : scanCodes)
        unprompted_.push_back(OneByte<Chunk>(code));
    Kick();
}

void Ps2Device::SendRaw(const std::vector<std::uint8_t>& bytes)
{
    if (kind_ == Ps2Kind::Nothing)
        return;
    for (std::uint8_t b : bytes)
        unprompted_.push_back(OneByte<Chunk>(b));
    Kick();
}

void Ps2Device::CorruptParity(std::uint8_t value, int times) { corrupt_.emplace_back(value, times); }

void Ps2Device::CorruptPacket(int packet, int byte) { corruptPackets_.emplace(packet, byte); }

void Ps2Device::ResendOnce(std::uint8_t hostByte) { resendOnce_.insert(hostByte); }

std::vector<std::uint8_t> Ps2Device::HostBytes() const
{
    std::vector<std::uint8_t> out;
    for (const Ps2Frame& f : frames_)
        if (f.dir == Ps2Frame::Dir::HostToDevice)
            out.push_back(f.value);
    return out;
}

// ---- commands -------------------------------------------------------------

void Ps2Device::ReplyBytes(const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes)
        replies_.push_back(OneByte<Chunk>(b));
}

void Ps2Device::Reply(std::initializer_list<std::uint8_t> bytes) { ReplyBytes(bytes); }

void Ps2Device::ReplyLater(Nanos delay, std::vector<std::uint8_t> bytes)
{
    LaterWhilePowered(delay, [this, bytes = std::move(bytes)] {
        ReplyBytes(bytes);
        Kick();
    });
}

void Ps2Device::Command(std::uint8_t b)
{
    if (auto it = resendOnce_.find(b); it != resendOnce_.end()) {
        resendOnce_.erase(it);
        Reply({kResend});
        return;
    }
    if (b == kResendCmd) {
        Reply({lastSent_});
        return;
    }
    if (!config_.finishesQueuedBytes) {
        // A new command: whatever the host did not read of the last answer is dropped.
        replies_.clear();
        if (kind_ == Ps2Kind::Keyboard)
            KeyboardCommand(b);
        else
            MouseCommand(b);
        return;
    }
    // What was queued goes out first, the answer behind it; a reset too
    // lets it go before it starts over.
    std::deque<Chunk> queued;
    for (std::deque<Chunk>* from : {&replies_, &unprompted_, &stream_}) {
        for (Chunk& c : *from)
            queued.push_back(std::move(c));
        from->clear();
    }
    if (kind_ == Ps2Kind::Keyboard)
        KeyboardCommand(b);
    else
        MouseCommand(b);
    for (Chunk& c : replies_)
        queued.push_back(std::move(c));
    replies_ = std::move(queued);
}

void Ps2Device::KeyboardCommand(std::uint8_t b)
{
    if (pendingParam_ >= 0 && b != kReset) {
        pendingParam_ = -1;
        Reply({kAck});
        return;
    }
    switch (b) {
    case kReset:
        ResetState();
        Reply({kAck});
        ReplyLater(config_.selfTest, {SelfTestResult()});
        break;
    case kGetId:
        Reply({kAck});
        ReplyBytes(config_.keyboardId);
        break;
    case kKbdLeds:
    case kKbdScanSet:
    case kKbdTypematic:
        pendingParam_ = b;
        Reply({kAck});
        break;
    default:
        Reply({kAck});
        break;
    }
}

void Ps2Device::MouseCommand(std::uint8_t b)
{
    if (pendingParam_ >= 0 && b != kReset) {
        const int command = pendingParam_;
        pendingParam_ = -1;
        if (command == kSetRate && b == config_.refusedRate) {
            if (config_.refusal == kResend)
                pendingParam_ = command;   // the host sends the rate again
            Reply({config_.refusal});
            return;
        }
        if (command == kSetResolution && b > kMaxResolution) {
            // Only 0..3 (1, 2, 4, 8 counts/mm) are resolutions: refused, left as it was.
            Reply({kError});
            return;
        }
        Reply({kAck});
        if (command == kSetRate) {
            rate_ = b;
            rateHistory_[0] = rateHistory_[1];
            rateHistory_[1] = rateHistory_[2];
            rateHistory_[2] = b;
            Knocked();
            if (reporting_)
                StartSampling();
        } else if (command == kSetResolution) {
            resolution_ = b;
            carryX_ = carryY_ = 0;
        }
        return;
    }
    switch (b) {
    case kReset: {
        ResetState();
        Reply({kAck});
        std::vector<std::uint8_t> after = {SelfTestResult()};
        if (kind_ != Ps2Kind::Unknown)
            after.push_back(0x00);
        ReplyLater(config_.selfTest, after);
        break;
    }
    case kGetId: {
        std::vector<std::uint8_t> answer;
        if (!config_.omitAckBeforeId)
            answer.push_back(kAck);
        if (config_.ackGetIdTwice)
            answer.push_back(kAck);
        if (kind_ == Ps2Kind::Unknown)
            answer.insert(answer.end(), config_.unknownId.begin(), config_.unknownId.end());
        else
            answer.push_back(id_);
        ReplyBytes(answer);
        break;
    }
    case kSetRate:
    case kSetResolution:
        pendingParam_ = b;
        Reply({kAck});
        break;
    case kEnable:
        Reply({kAck});
        reporting_ = true;
        StartSampling();
        break;
    case kDisable:
        Reply({kAck});
        reporting_ = false;
        samples_.clear();
        break;
    case kDefaults:
        Reply({kAck});
        reporting_ = false;
        rate_ = 100;
        resolution_ = 2;
        carryX_ = carryY_ = 0;
        scaling21_ = false;
        samples_.clear();
        break;
    case kScaling11:
        scaling21_ = false;
        Reply({kAck});
        break;
    case kScaling21:
        scaling21_ = true;
        Reply({kAck});
        break;
    case kStreamMode:
        remote_ = false;
        Reply({kAck});
        break;
    case kRemoteMode:
        remote_ = true;
        Reply({kAck});
        break;
    case kStatus: {
        // Status: mode, enable, scaling and the buttons (left bit 2, middle 1, right 0).
        const std::uint8_t b0 = static_cast<std::uint8_t>((remote_ ? 0x40 : 0) | (reporting_ ? 0x20 : 0) |
                                                          (scaling21_ ? 0x10 : 0) | ((buttons_ & 1) << 2) |
                                                          ((buttons_ & 4) >> 1) | ((buttons_ & 2) >> 1));
        Reply({kAck, b0, resolution_, static_cast<std::uint8_t>(rate_)});
        break;
    }
    default:
        Reply({kResend});
        break;
    }
}

// The last three rates, as the knocks that change what the mouse sends.
void Ps2Device::Knocked()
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

// ---- streaming ------------------------------------------------------------

void Ps2Device::StartSampling()
{
    const std::uint64_t gen = ++sampleGen_;
    const Nanos period = kSecond / std::max(rate_, 1);
    LaterWhilePowered(period, [this, gen] {
        if (gen == sampleGen_)
            SampleTick();
    });
}

void Ps2Device::SampleTick()
{
    if (!reporting_ || remote_)
        return;
    if (stream_.empty() && !samples_.empty()) {
        stream_.push_back(MakePacket());
        Kick();
    }
    StartSampling();
}

Ps2Device::Chunk Ps2Device::MakePacket()
{
    Sample& s = samples_.front();
    const Axis x = Clamp9(s.dx);
    const Axis y = Clamp9(s.dy);

    Chunk c;
    c.isPacket = true;
    c.packetIndex = packetsMade_++;
    const auto b0 = static_cast<std::uint8_t>(0x08 | (s.buttons & 0x07) | (x.wire9 & 0x100 ? 0x10 : 0) |
                                              (y.wire9 & 0x100 ? 0x20 : 0) | (x.overflow ? 0x40 : 0) |
                                              (y.overflow ? 0x80 : 0));
    c.bytes = {b0, static_cast<std::uint8_t>(x.wire9 & 0xFF), static_cast<std::uint8_t>(y.wire9 & 0xFF)};
    c.packet.dx = x.meaning;
    c.packet.dy = y.meaning;
    c.packet.buttons = s.buttons & 0x07;
    if (id_ == kExplorerId) {
        c.bytes.push_back(FourthByte(s, c.packet));
    } else if (id_ == kWheelId) {
        c.packet.wheel = std::clamp(s.wheel, -128, 127);
        c.bytes.push_back(static_cast<std::uint8_t>(c.packet.wheel));
        s.wheel -= c.packet.wheel;
    } else {
        s.wheel = 0;   // a standard mouse has no wheel: turning it sends nothing
    }
    if (id_ != kExplorerId || !horizontal_)
        s.hwheel = 0;
    c.packet.bytes = c.bytes;

    s.dx -= x.meaning;
    s.dy -= y.meaning;
    if (s.dx == 0 && s.dy == 0 && s.wheel == 0 && s.hwheel == 0)
        samples_.pop_front();
    return c;
}

// An ID-4 mouse's fourth byte, taking what it carries off the sample.
std::uint8_t Ps2Device::FourthByte(Sample& s, Ps2Packet& meant)
{
    const std::uint8_t held45 = s.buttons & kButtons45;
    if (horizontal_ && held45 == told45_ && (s.hwheel != 0 || s.wheel != 0)) {
        meant.buttons45 = told45_;
        const bool sideways = s.hwheel != 0;
        int& turn = sideways ? s.hwheel : s.wheel;
        const int sent = std::clamp(turn, -32, 31);
        turn -= sent;
        (sideways ? meant.hwheel : meant.wheel) = sent;
        return static_cast<std::uint8_t>((sideways ? 0x40 : 0x80) | (sent & 0x3F));
    }
    meant.wheel = std::clamp(s.wheel, -8, 7);
    s.wheel -= meant.wheel;
    told45_ = held45;
    meant.buttons45 = held45;
    return static_cast<std::uint8_t>((meant.wheel & 0x0F) | held45 << 1);
}

}  // namespace board
