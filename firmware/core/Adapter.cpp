#include "Adapter.h"

#include "Detection.h"
#include "Ps2Command.h"

namespace adapter {

namespace {

// The features that change how the mouse is set up.
constexpr uint8_t kMouseFeatures = wire::kFullResolution | wire::kExtraButtons;

static_assert(Adapter::kReplyRoom >= wire::kExtendedReportSize && Adapter::kReplyRoom >= 3 + Adapter::kHelloLength,
              "a reply's room holds every reply");

// Makes a frame of the `n` payload bytes already at out + 2: kFrame, n, the
// payload, its check.
uint8_t Frame(uint8_t n, uint8_t* out)
{
    out[0] = wire::kFrame;
    out[1] = n;
    out[2 + n] = wire::FrameCheck(n, out + 2);
    return static_cast<uint8_t>(n + 3);
}

// Twice a count, saturating.
int16_t Doubled(int16_t v)
{
    if (v > 16383)
        return 32767;
    if (v < -16384)
        return -32768;
    return static_cast<int16_t>(v * 2);
}

}  // namespace

void Adapter::Step()
{
    FollowSession();
    switch (state_) {
    case State::Detect: Detect(); break;
    case State::Absent: WaitForRetry(); break;
    case State::Mouse: ReadMouse(); break;
    case State::Watch: WatchDevice(); break;
    }
}

uint8_t Adapter::Reply(uint8_t request, uint8_t* out, uint32_t nowMs)
{
    if (request == wire::kPoll)
        return PollReply(out, nowMs);
    if (request == wire::kHello)
        return HelloReply(out, nowMs);
    if (!session_)
        return 0;
    // On the fast line a bare kFeatures is what a byte sent at 115200 looks
    // like: no request.
    if ((request & static_cast<uint8_t>(~wire::kFeatureBits)) == wire::kFeatures && !(fast_ && request == wire::kFeatures))
        return FeaturesReply(request, out, nowMs);
    if (request == wire::kTraceRead && line_.On())
        return TraceReply(out, nowMs);
    return 0;
}

// A hello ends the session before it: the fast line goes back once the
// hello's frame is out, at the speed the hello came at.
uint8_t Adapter::HelloReply(uint8_t* out, uint32_t nowMs)
{
    session_ = true;
    features_ = 0;
    lastPoll_ = nowMs;
    line_.SetOn(false);
    SetFast(false);
    uint8_t* hello = out + 2;
    hello[wire::kHelloVersion] = wire::kProtocolVersion;
    hello[wire::kHelloFirmwareMajor] = wire::kFirmwareMajor;
    hello[wire::kHelloFirmwareMinor] = wire::kFirmwareMinor;
    hello[wire::kHelloCapabilities] = wire::kKnownCapabilities;
    hello[wire::kHelloDevice] = status_;
    hello[wire::kHelloDeviceId] = id_[0];
    hello[wire::kHelloDeviceId2] = id_[1];
    return Frame(kHelloLength, out);
}

uint8_t Adapter::FeaturesReply(uint8_t request, uint8_t* out, uint32_t nowMs)
{
    // What the mouse refused stays off, so that the host never counts on a
    // resolution the mouse does not have. A refusal learnt later, when the
    // mouse is set up, shows in the next answer (meanwhile the adapter
    // keeps the promise itself: see Detect).
    features_ = request & wire::kKnownCapabilities & static_cast<uint8_t>(~refused_);
    lastPoll_ = nowMs;
    line_.SetOn(features_ & wire::kTrace);
    // The switch comes once this frame is out: the host reads it at the
    // speed it asked at.
    SetFast(features_ & wire::kFastLine);
    out[2] = features_;
    return Frame(wire::kFeaturesPayload, out);
}

uint8_t Adapter::TraceReply(uint8_t* out, uint32_t nowMs)
{
    lastPoll_ = nowMs;
    const uint8_t n = line_.TakeRecords(out + 3, out[2]);
    return Frame(static_cast<uint8_t>(1 + n * wire::kTraceRecordSize), out);
}

void Adapter::SetFast(bool fast)
{
    if (fast == fast_)
        return;
    fast_ = fast;
    host_.SetFast(fast);
}

// No poll (nor another request answered) for kFastLineSilenceMs: back to
// 115200. Bytes that are no request, such as those a host gone back to
// 115200 sends as the fast line reads them, do not count.
void Adapter::Tick(uint32_t nowMs)
{
    if (fast_ && static_cast<int32_t>(nowMs - lastPoll_) > static_cast<int32_t>(wire::kFastLineSilenceMs)) {
        features_ = static_cast<uint8_t>(features_ & ~wire::kFastLine);
        SetFast(false);
    }
}

uint8_t Adapter::PollReply(uint8_t* out, uint32_t nowMs)
{
    polled_ = true;
    lastPoll_ = nowMs;
    MotionState s;
    if (!queue_.Take(s)) {
        if (!streaming_ || !queue_.RecentlyNew(nowMs)) {
            out[0] = status_;
            return 1;
        }
        // Nothing new, but the mouse moved within the last second: a report
        // without motion keeps the host showing where the pointer is.
        s = MotionState{0, 0, 0, queue_.Buttons()};
    }
    wire::Report r;
    r.mouseType = type_;
    r.dx = s.dx;
    r.dy = s.dy;
    r.wheel = s.wheel;
    if (features_ & wire::kExtraButtons) {
        r.buttons = s.buttons;
        r.horizontalWheel = s.horizontalWheel;
        wire::EncodeExtendedReport(r, out);
        return wire::kExtendedReportSize;
    }
    r.buttons = s.buttons & wire::kButtonBits;
    wire::EncodeReport(r, out);
    return wire::kReportSize;
}

// The session ends when the host has not polled for kHostGone. A mouse set
// up for other features than those now on is found again.
void Adapter::FollowSession()
{
    uint8_t wanted;
    {
        Critical c;
        if (session_ && static_cast<int32_t>(line_.Now() - lastPoll_) > static_cast<int32_t>(waits::kHostGone)) {
            session_ = false;
            features_ = 0;
            line_.SetOn(false);
            SetFast(false);
        }
        wanted = features_ & kMouseFeatures;
    }
    if (state_ == State::Mouse && wanted != setUpWith_)
        Redetect();
}

// Whatever was streaming stops until detection has found a mouse again.
void Adapter::Detect()
{
    {
        Critical c;
        streaming_ = false;
    }
    using Device = Detected::Device;
    uint8_t id[2];
    const Device device = Identify(line_, id);
    if (device != Device::Mouse) {
        Critical c;
        refused_ = 0;  // the next mouse may take what this one refused
    }
    switch (device) {
    case Device::Nothing: return Found(wire::kNothing, State::Absent);
    case Device::Failed: return Found(wire::kOtherDevice, State::Absent, id[0], id[1]);
    case Device::Keyboard: return Found(wire::kKeyboard, State::Watch, id[0], id[1]);
    case Device::Unknown: return Found(wire::kOtherDevice, State::Watch, id[0], id[1]);
    case Device::Mouse: break;
    }
    // The features are read once the reset is over: those a host asked for
    // while the mouse tested itself count for this detection already.
    {
        Critical c;
        setUpWith_ = features_ & kMouseFeatures;
    }
    const Detected found = SetUpMouse(line_, setUpWith_);
    if (found.device != Device::Mouse)
        return Found(wire::kOtherDevice, State::Absent, id[0], id[1]);
    mouseId_ = KnockedId(found.format);
    reader_.SetFormat(found.format);
    // A mouse that refused full resolution: the features answer, sent at
    // once, had already said it was on, and the host moves half as far per
    // count. The adapter keeps that promise by doubling the mouse's counts:
    // as far per millimetre as at power-on, in steps twice as coarse.
    doubled_ = (setUpWith_ & wire::kFullResolution) && !(found.features & wire::kFullResolution);
    {
        Critical c;
        refused_ = static_cast<uint8_t>((refused_ & ~setUpWith_) | (setUpWith_ & ~found.features));
        type_ = found.format == PacketFormat::Standard ? wire::kStandardMouse : wire::kWheelMouse;
        streaming_ = true;
    }
    Found(type_, State::Mouse, mouseId_);
}

void Adapter::Found(uint8_t status, State next, uint8_t id, uint8_t id2)
{
    {
        Critical c;
        status_ = status;
        id_[0] = id;
        id_[1] = id2;
    }
    state_ = next;
    lastByte_ = line_.Now();
    retryAt_ = lastByte_ + waits::kRetry;
    losses_ = 0;
}

void Adapter::ReadMouse()
{
    const int b = ps2::ReceiveBy(line_, lastByte_ + waits::kQuiet);
    const uint32_t now = line_.Now();
    if (b == kTimeout || (b == kBadFrame && now - lastByte_ >= waits::kQuiet))
        return CheckMouse();
    if (b == kBadFrame) {
        reader_.Damaged(now);
        return CountLosses(now);
    }
    lastByte_ = now;

    int next = b;
    if (reader_.AtBoundary(now) && b == ps2::kSelfTestPassed) {
        // AA 00 starting a packet is a mouse that was plugged in (or powered
        // up again); AA alone a keyboard. A real packet goes on at once.
        next = line_.Receive(PacketReader::kPacketGapMs + 1);
        if (next == kTimeout || next == ps2::kMouseId)
            return Redetect();
        MousePacket unused;
        reader_.Feed(static_cast<uint8_t>(b), lastByte_, unused);
        lastByte_ = line_.Now();
        if (next == kBadFrame) {
            reader_.Damaged(lastByte_);
            return CountLosses(lastByte_);
        }
    }

    MousePacket p;
    const bool whole = reader_.Feed(static_cast<uint8_t>(next), lastByte_, p);
    CountLosses(lastByte_);
    if (!whole || state_ != State::Mouse)
        return;
    Critical c;
    if (!polled_ || lastByte_ - lastPoll_ > waits::kHostGone) {
        // Nobody is listening: keep only the latest, so that a host that
        // starts later gets no clicks and moves from long ago.
        queue_.Forget();
    }
    const int16_t dx = doubled_ ? Doubled(p.dx) : p.dx;
    const int16_t dy = doubled_ ? Doubled(p.dy) : p.dy;
    queue_.Add(MotionState{dx, dy, p.wheel, p.buttons, p.horizontalWheel}, lastByte_);
}

// Nothing sound for a second: the mouse must still be there, with the ID it
// had when it was found (a switch that reset it behind the adapter's back,
// or another mouse in its place, says 00 where the knock got 3), and
// reporting on.
void Adapter::CheckMouse()
{
    ps2::Answer id;
    const ps2::Outcome asked = ps2::Command(line_, ps2::kGetId, nullptr, id);
    if (asked == ps2::Outcome::NoDevice || asked == ps2::Outcome::Silent)
        return Unplugged();
    if (asked == ps2::Outcome::Done && id.bytes[0] != mouseId_)
        return Redetect();
    ps2::Answer unused;
    const ps2::Outcome enabled = ps2::Command(line_, ps2::kEnable, nullptr, unused);
    if (enabled == ps2::Outcome::NoDevice || enabled == ps2::Outcome::Silent)
        return Unplugged();
    reader_.Reset();  // the check cut into whatever was on its way
    lastByte_ = line_.Now();
}

// Packets that keep not fitting (a switch put the mouse back to three-byte
// packets, another mouse took its place without a word): psmouse's rule,
// find the device again. One stray byte now and then is only skipped.
void Adapter::CountLosses(uint32_t nowMs)
{
    const uint8_t n = reader_.TakeLosses();
    if (n == 0)
        return;
    if (losses_ == 0 || nowMs - firstLoss_ > waits::kStepLost) {
        losses_ = 0;
        firstLoss_ = nowMs;
    }
    if (n >= kStepLosses - losses_)
        return Redetect();
    losses_ = static_cast<uint8_t>(losses_ + n);
}

// A keyboard, or a device the adapter cannot use: its bytes are ignored
// until it goes or announces itself anew.
void Adapter::WatchDevice()
{
    const int b = ps2::ReceiveBy(line_, lastByte_ + waits::kQuiet);
    const uint32_t now = line_.Now();
    if (b == kTimeout || (b == kBadFrame && now - lastByte_ >= waits::kQuiet)) {
        if (!StillThere())
            return Unplugged();
        lastByte_ = line_.Now();
        return;
    }
    if (b == kBadFrame)
        return;
    lastByte_ = now;
    if (b == ps2::kSelfTestPassed) {
        Announced();
        Redetect();
    }
}

void Adapter::WaitForRetry()
{
    const int b = ps2::ReceiveBy(line_, retryAt_);
    // A device plugged in announces itself: no need to wait.
    if (b == ps2::kSelfTestPassed) {
        Announced();
        state_ = State::Detect;
    } else if (b == kTimeout || static_cast<int32_t>(line_.Now() - retryAt_) >= 0) {
        state_ = State::Detect;
    }
}

// After an unprompted AA a mouse sends its ID 00 at once, a keyboard nothing
// more: both bytes (or the silence) are taken before the adapter acts, so
// that the 00 is not taken for the answer to the next command.
void Adapter::Announced()
{
    (void)line_.Receive(waits::kAnnounced);
}

// A command that changes nothing, to see whether the device still answers.
bool Adapter::StillThere()
{
    ps2::Answer unused;
    const ps2::Outcome o = ps2::Command(line_, ps2::kEnable, nullptr, unused);
    return o == ps2::Outcome::Done || o == ps2::Outcome::Refused;
}

// The device went, or another came: a held button goes up, and the motion
// reports stop until a mouse is found.
void Adapter::LetGo()
{
    Critical c;
    queue_.ReleaseButtons(line_.Now());
    streaming_ = false;
}

void Adapter::Unplugged()
{
    LetGo();
    Found(wire::kNothing, State::Absent);
}

// Detection from the start: the device announced itself anew, answered
// the check with another ID, or its packets no longer fit (a switch reset it,
// another device took its place).
void Adapter::Redetect()
{
    LetGo();
    state_ = State::Detect;
}

}  // namespace adapter
