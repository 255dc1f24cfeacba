#include "HostSession.h"

namespace adapter {

namespace {

static_assert(HostSession::kReplyRoom >= wire::kExtendedReportSize &&
                  HostSession::kReplyRoom >= 3 + HostSession::kHelloLength,
              "a reply's room holds every reply");

// A count the mouse made (fine: at 8 per millimetre) in the units promised;
// `carry` holds the fine counts not reported yet (-1, 0 or 1), which a fine
// report gives back.
int16_t InUnits(int16_t v, bool fine, bool promisedFine, int8_t& carry)
{
    if (!promisedFine)
        return fine ? Halved(v, carry) : v;
    const int32_t total = static_cast<int32_t>(fine ? v : Doubled(v)) + carry;
    carry = 0;
    return static_cast<int16_t>(total > 32767 ? 32767 : total < -32767 ? -32767 : total);
}

// Makes a frame of the `n` payload bytes already at out + 2: kFrame, n, the
// payload, its check.
uint8_t Frame(uint8_t n, uint8_t* out)
{
    out[0] = wire::kFrame;
    out[1] = n;
    out[2 + n] = wire::FrameCheck(n, out + 2);
    return static_cast<uint8_t>(n + 3);
}

}  // namespace

uint8_t HostSession::Reply(uint8_t request, uint8_t* out, uint32_t nowMs)
{
    // The session's end is its time-out's, whichever of this and the
    // clock's tick comes first in the millisecond. A host back after as
    // long gets the buttons as they are, not clicks and moves from before.
    if (Expired(nowMs)) {
        if (session_)
            End();
        if (polled_)
            Forget();
    }
    if (stickPlace_ != 0) {
        if (wire::IsStickValue(static_cast<uint8_t>(stickPlace_ - 1), request))
            return StickValue(request, out, nowMs);
        stickPlace_ = 0;  // no value byte: the request ends unanswered, and this byte is itself
    }
    if (wire::IsPoll(request))
        return PollReply(request, out, nowMs);
    if (request == wire::kHello)
        return HelloReply(out, nowMs);
    if (!session_)
        return 0;
    // On the fast line a bare kFeatures is what a byte sent at 115200 looks
    // like: no request.
    if ((request & static_cast<uint8_t>(~wire::kFeatureBits)) == wire::kFeatures && !(fast_ && request == wire::kFeatures))
        return FeaturesReply(request, out, nowMs);
    if (request == wire::kTraceRead && trace_.On())
        return TraceReply(out, nowMs);
    if (request == wire::kStickSettings && (features_ & wire::kStick))
        stickPlace_ = 1;
    return 0;
}

bool HostSession::Expired(uint32_t nowMs) const
{
    return static_cast<int32_t>(nowMs - lastRequest_) > static_cast<int32_t>(wire::kSessionTimeoutMs);
}

// A state that went out and was not acknowledged goes out again in the
// next session with its buttons alone: its host most likely had its motion.
void HostSession::TurnOff()
{
    features_ = 0;
    lastPoll_ = 0;
    queue_.Unsend();
    carry_[0] = carried_[0];
    carry_[1] = carried_[1];
    trace_.SetOn(false);
    SetFast(false);
}

void HostSession::Forget()
{
    queue_.Forget(told_);
    carry_[0] = carry_[1] = carried_[0] = carried_[1] = 0;
}

// The session is over: the mouse goes back to the poll protocol's set-up.
void HostSession::End()
{
    session_ = false;
    handshaking_ = false;
    mouseFeatures_ = 0;
    stickHeld_ = StickSettings{0, false};
    TurnOff();
}

// A hello ends the session before it: the fast line goes back once the
// hello's frame is out, at the speed the hello came at. The mouse stays as
// it is until the handshake is over.
uint8_t HostSession::HelloReply(uint8_t* out, uint32_t nowMs)
{
    TurnOff();
    session_ = true;
    handshaking_ = true;
    lastRequest_ = nowMs;
    out[0] = wire::kFrame;
    out[1] = kHelloLength;
    uint8_t* hello = out + 2;
    hello[wire::kHelloVersion] = wire::kProtocolVersion;
    hello[wire::kHelloFirmwareMajor] = wire::kFirmwareMajor;
    hello[wire::kHelloFirmwareMinor] = wire::kFirmwareMinor;
    hello[wire::kHelloCapabilities] = wire::kKnownCapabilities;
    hello[wire::kHelloDevice] = status_;
    hello[wire::kHelloDeviceId] = id_[0];
    hello[wire::kHelloDeviceId2] = id_[1];
    hello[wire::kHelloStickMaker] = stick_.maker;
    hello[wire::kHelloStickFirmware] = stick_.firmware;
    const uint16_t check = wire::HelloCheck(out, 2 + kHelloDataLength);
    hello[kHelloDataLength] = static_cast<uint8_t>(check & 0xFF);
    hello[kHelloDataLength + 1] = static_cast<uint8_t>(check >> 8);
    return Frame(kHelloLength, out);
}

uint8_t HostSession::FeaturesReply(uint8_t request, uint8_t* out, uint32_t nowMs)
{
    // What the mouse refused stays off, so that the host never counts on a
    // resolution the mouse does not have. A refusal learnt later, when the
    // mouse is set up, shows in the next answer (meanwhile the replies keep
    // the promise, doubling the mouse's counts).
    features_ = request & wire::kKnownCapabilities & static_cast<uint8_t>(~refused_);
    mouseFeatures_ = features_ & kMouseFeatures;
    handshaking_ = false;
    lastRequest_ = nowMs;
    trace_.SetOn(features_ & wire::kTrace);
    // The switch comes once this frame is out: the host reads it at the
    // speed it asked at.
    SetFast(features_ & wire::kFastLine);
    out[2] = features_;
    return Frame(wire::kFeaturesPayload, out);
}

uint8_t HostSession::TraceReply(uint8_t* out, uint32_t nowMs)
{
    lastRequest_ = nowMs;
    const uint8_t n = trace_.TakeRecords(out + 3, out[2]);
    return Frame(static_cast<uint8_t>(1 + n * wire::kTraceRecordSize), out);
}

void HostSession::SetFast(bool fast)
{
    if (fast == fast_)
        return;
    fast_ = fast;
    host_.SetFast(fast);
}

// No request for kSessionTimeoutMs: the session is over. No poll (nor
// another request answered) for kFastLineSilenceMs: back to 115200. Bytes
// that are no request, such as those a host gone back to 115200 sends as the
// fast line reads them, do not count.
void HostSession::Tick(uint32_t nowMs)
{
    if (session_ && Expired(nowMs))
        End();
    if (fast_ && static_cast<int32_t>(nowMs - lastRequest_) > static_cast<int32_t>(wire::kFastLineSilenceMs)) {
        features_ = static_cast<uint8_t>(features_ & ~wire::kFastLine);
        SetFast(false);
    }
}

uint8_t HostSession::PollReply(uint8_t request, uint8_t* out, uint32_t nowMs)
{
    polled_ = true;
    lastRequest_ = nowMs;
    if (handshaking_) {
        // A hello and no features byte: the session has nothing on.
        handshaking_ = false;
        mouseFeatures_ = 0;
    }
    // With kSessionPolls a poll byte that repeats the last one asks for the
    // last reply again; any other poll says the host had it.
    const bool numbered = session_ && (features_ & wire::kSessionPolls);
    if (!numbered || request != lastPoll_) {
        queue_.Acknowledge();
        carry_[0] = carried_[0];
        carry_[1] = carried_[1];
    }
    lastPoll_ = numbered ? request : 0;

    MotionState s;
    bool fine = false;
    const bool promisedFine = features_ & wire::kFullResolution;
    if (queue_.Take(s, fine)) {
        carried_[0] = carry_[0];
        carried_[1] = carry_[1];
        s.dx = InUnits(s.dx, fine, promisedFine, carried_[0]);
        s.dy = InUnits(s.dy, fine, promisedFine, carried_[1]);
        if (!numbered) {
            queue_.Acknowledge();
            carry_[0] = carried_[0];
            carry_[1] = carried_[1];
        }
    } else if (!streaming_ || !queue_.RecentlyNew(nowMs)) {
        out[0] = status_;
        return 1;
    } else {
        // Nothing new, but the mouse moved within the last second: a report
        // without motion keeps the host showing where the pointer is.
        s = MotionState{0, 0, 0, queue_.Buttons()};
    }
    wire::Report r;
    r.mouseType = type_;
    r.dx = s.dx;
    r.dy = s.dy;
    r.wheel = s.wheel;
    uint8_t n = wire::kReportSize;
    if (features_ & wire::kExtraButtons) {
        r.buttons = s.buttons;
        r.horizontalWheel = s.horizontalWheel;
        wire::EncodeExtendedReport(r, out);
        n = wire::kExtendedReportSize;
    } else {
        r.buttons = s.buttons & wire::kButtonBits;
        wire::EncodeReport(r, out);
    }
    if (numbered)
        out[0] = n == wire::kReportSize ? wire::kSessionMotion : wire::kSessionMotionExtended;
    told_ = s.buttons;
    return n;
}

// One value byte of a kStickSettings; the last one makes the settings held
// and is answered with what the adapter holds and found. Settings other than
// the last look used leave it standing for none (kStickLooked off) until the
// adapter has found the mouse again with them (Adapter::FollowSession).
uint8_t HostSession::StickValue(uint8_t value, uint8_t* out, uint32_t nowMs)
{
    const uint8_t place = static_cast<uint8_t>(stickPlace_++ - 1);
    if (place == 0) {
        stickTaking_ = static_cast<uint8_t>(value << 4);
        return 0;
    }
    if (place == 1) {
        stickTaking_ = static_cast<uint8_t>(stickTaking_ | (value & 0x0F));
        return 0;
    }
    stickPlace_ = 0;
    stickHeld_.sensitivity = stickTaking_;
    stickHeld_.pressToSelect = (value & wire::kStickPressToSelect) != 0;
    lastRequest_ = nowMs;
    const bool asHeld = (stickFound_ & wire::kStickLooked) && stickUsed_ == stickHeld_;
    out[2] = stick_.maker;
    out[3] = stick_.firmware;
    out[4] = stickHeld_.sensitivity;
    out[5] = static_cast<uint8_t>((stickHeld_.pressToSelect ? wire::kStickPressToSelect : 0) |
                                  (asHeld ? stickFound_ : 0));
    return Frame(wire::kStickPayload, out);
}

}  // namespace adapter
