// What holds the device model's parts together (Ps2Device.h): power, the
// hand, the sample clock and the faults. Kept apart from the firmware on
// purpose, as an independent witness.
#include "Ps2Device.h"

#include <algorithm>
#include <utility>

namespace board {

namespace {

constexpr std::uint8_t kResend = 0xFE;
constexpr std::uint8_t kSelfTestOk = 0xAA;
constexpr std::uint8_t kResendCmd = 0xFE;
constexpr std::uint8_t kLeftButton = 0x01;
constexpr std::uint8_t kStickFlagsAt = 0x2C;  // bit 0: press-to-select

}  // namespace

Ps2Device::Ps2Device(Scheduler& scheduler, Ps2Connector& connector, Ps2Config config)
    : scheduler_(scheduler),
      config_(std::move(config)),
      link_(scheduler, connector, config_, [this](std::uint8_t b) { Command(b); }),
      commands_(config_)
{
    if (config_.kind != Ps2Kind::Nothing) {
        if (config_.announceAtPowerUp) {
            Plug(config_.kind);
        } else {
            commands_.Reset(config_.kind);
            link_.SetPowered(true);
            StartOver();
        }
    }
}

Ps2Device::~Ps2Device() = default;

void Ps2Device::LaterWhilePowered(Nanos delay, std::function<void()> fn)
{
    std::weak_ptr<int> alive = alive_;
    scheduler_.After(delay, [this, alive, fn = std::move(fn), power = powerGen_] {
        if (alive.expired() || power != powerGen_)
            return;
        fn();
    });
}

// ---- power ----------------------------------------------------------------

// Drops delayed answers, the sample timer and every byte not sent yet.
void Ps2Device::DropQueued()
{
    ++powerGen_;
    link_.DropAll();
    hand_.DropMotion();
}

// As after a reset, for the commands as they are now.
void Ps2Device::StartOver()
{
    DropQueued();
    hand_.Reset();
}

void Ps2Device::ResetState()
{
    commands_.Reset(commands_.Kind());
    StartOver();
}

void Ps2Device::Unplug()
{
    DropQueued();
    commands_.Unplugged();
    link_.SetPowered(false);
    hand_.LetGo();   // the hand lets go with the cable
}

void Ps2Device::Plug(Ps2Kind kind, bool announce)
{
    Unplug();
    if (kind == Ps2Kind::Nothing)
        return;
    commands_.Reset(kind);
    link_.SetPowered(true);
    StartOver();
    if (config_.deafUntilAnnounced)
        link_.DeafUntil(scheduler_.Now() + config_.plugDelay);
    if (!announce)
        return;
    std::vector<std::uint8_t> hello = {kSelfTestOk};
    if (kind != Ps2Kind::Keyboard)
        hello.push_back(0x00);
    ReplyLater(config_.plugDelay, hello);
}

void Ps2Device::SwitchBack(KvmReturn how)
{
    if (!commands_.Mouse())
        return;
    switch (how) {
    case KvmReturn::StandardStreaming:
        // The switch reset the mouse and turned reporting back on: three
        // bytes a packet at 4 counts/mm, whatever the host had set up.
        commands_.SwitchedBack();
        hand_.DropCarry();
        StartSampling();
        break;
    case KvmReturn::Announced: {
        const std::uint8_t held = hand_.Buttons();
        Plug(commands_.Kind());
        SetButtons(held);
        break;
    }
    case KvmReturn::Silent:
        ResetState();
        break;
    }
}

// ---- the hand -------------------------------------------------------------

// Anything plugged in but a keyboard.
bool Ps2Device::Movable() const
{
    return commands_.Kind() != Ps2Kind::Nothing && commands_.Kind() != Ps2Kind::Keyboard;
}

void Ps2Device::Move(int dx, int dy, int wheel, int hwheel)
{
    if (Movable())
        hand_.Move(dx, dy, wheel, hwheel);
}

void Ps2Device::MoveHand(int dxEighthMm, int dyEighthMm)
{
    if (Movable())
        hand_.MoveHand(dxEighthMm, dyEighthMm, commands_.Resolution());
}

void Ps2Device::SetButtons(std::uint8_t buttons)
{
    if (Movable())
        hand_.SetButtons(buttons);
}

void Ps2Device::TapStick()
{
    if (commands_.Kind() != Ps2Kind::TrackPoint || !PressToSelect())
        return;
    const std::uint8_t held = hand_.Buttons();
    hand_.SetButtons(static_cast<std::uint8_t>(held | kLeftButton));
    hand_.SetButtons(held);
}

void Ps2Device::Type(const std::vector<std::uint8_t>& scanCodes)
{
    if (commands_.Kind() == Ps2Kind::Keyboard)
        link_.Unprompted(scanCodes);
}

void Ps2Device::SendRaw(const std::vector<std::uint8_t>& bytes)
{
    if (commands_.Kind() != Ps2Kind::Nothing)
        link_.Unprompted(bytes);
}

bool Ps2Device::PressToSelect() const
{
    return (commands_.StickRam(kStickFlagsAt) & 0x01) != 0;
}

std::vector<std::uint8_t> Ps2Device::HostBytes() const
{
    std::vector<std::uint8_t> out;
    for (const Ps2Frame& f : link_.Frames())
        if (f.dir == Ps2Frame::Dir::HostToDevice)
            out.push_back(f.value);
    return out;
}

// ---- commands -------------------------------------------------------------

void Ps2Device::ReplyLater(Nanos delay, std::vector<std::uint8_t> bytes)
{
    LaterWhilePowered(delay, [this, bytes = std::move(bytes)] {
        link_.Answer(bytes);
        link_.Kick();
    });
}

// A byte the host sent whole.
void Ps2Device::Command(std::uint8_t b)
{
    if (auto it = resendOnce_.find(b); it != resendOnce_.end()) {
        resendOnce_.erase(it);
        link_.Answer({kResend});
        return;
    }
    if (b == kResendCmd) {
        link_.Answer({link_.LastSent()});
        return;
    }
    if (!config_.finishesQueuedBytes) {
        link_.DropAnswers();
        Answer(b);
        return;
    }
    link_.AnswerBehindQueued([this, b] { Answer(b); });
}

// What the command set answers, and what the answer asks of the device.
void Ps2Device::Answer(std::uint8_t b)
{
    const Ps2Answer a = commands_.Answer(b, hand_.Buttons());
    if (a.reset)
        StartOver();
    link_.Answer(a.bytes);
    if (!a.afterSelfTest.empty())
        ReplyLater(config_.selfTest, a.afterSelfTest);
    if (!a.later.empty())
        ReplyLater(a.laterBy, a.later);
    if (a.dropCarry)
        hand_.DropCarry();
    if (a.dropMotion)
        hand_.DropMotion();
    if (a.startSampling)
        StartSampling();
}

// ---- the sample clock -----------------------------------------------------

void Ps2Device::StartSampling()
{
    const std::uint64_t gen = ++sampleGen_;
    const Nanos period = kSecond / std::max(std::min(commands_.Rate(), config_.maxRate), 1);
    LaterWhilePowered(period, [this, gen] {
        if (gen == sampleGen_)
            SampleTick();
    });
}

void Ps2Device::SampleTick()
{
    if (!commands_.Reporting() || commands_.Remote())
        return;
    if (!link_.Streaming() && hand_.Pending()) {
        Ps2Packet p = hand_.Make(commands_.Id(), commands_.HorizontalWheel());
        p.countsPerMm = CountsPerMm();
        link_.Stream(p);
    }
    StartSampling();
}

}  // namespace board
