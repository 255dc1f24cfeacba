#include "Adapter.h"

namespace adapter {

namespace {

// First bytes of a keyboard's ID (AB 83 and its relatives).
bool IsKeyboardId(uint8_t id)
{
    switch (id) {
    case 0xAB: case 0xAC: case 0x2B: case 0x5D: case 0x60: case 0x47: return true;
    default: return false;
    }
}

}  // namespace

void Adapter::Step()
{
    switch (state_) {
    case State::Detect: Detect(); break;
    case State::Absent: WaitForRetry(); break;
    case State::Mouse: ReadMouse(); break;
    case State::Watch: WatchDevice(); break;
    }
}

uint8_t Adapter::Reply(uint8_t* out, uint32_t nowMs)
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
    wire::EncodeReport(wire::Report{type_, s.dx, s.dy, s.wheel, s.buttons}, out);
    return wire::kReportSize;
}

// Reset, self-test, ID, and for a mouse the wheel knock, the report rate and
// reporting on.
void Adapter::Detect()
{
    {
        Critical c;
        streaming_ = false;
    }
    const int selfTest = Command(ps2::kReset, true, waits::kSelfTest);
    if (selfTest == kNoDevice || selfTest == kTimeout) {
        // Nothing clocked the reset in, or nothing says anything after it.
        return Found(selfTest == kNoDevice ? wire::kNothing : wire::kOtherDevice, State::Absent);
    }
    if (selfTest != ps2::kSelfTestPassed)
        return Found(wire::kOtherDevice, State::Absent);  // FC: failed its self-test; try again
    // A mouse follows with its ID; a keyboard says nothing more.
    (void)Receive(line_.Now() + waits::kMouseIdAfterSelfTest);

    const int id = Command(ps2::kGetId, true, waits::kAnswer);
    if (id < 0)
        return Found(wire::kOtherDevice, State::Absent);
    if (IsKeyboardId(static_cast<uint8_t>(id)))
        return Found(wire::kKeyboard, State::Watch);
    if (id != ps2::kMouseId && id != ps2::kWheelMouseId)
        return Found(wire::kOtherDevice, State::Watch);

    // The IntelliMouse knock: rates 200, 100, 80, then a wheel mouse says 3.
    if (!SetRate(200) || !SetRate(100) || !SetRate(80))
        return Found(wire::kOtherDevice, State::Absent);
    const int wheelId = Command(ps2::kGetId, true, waits::kAnswer);
    if (wheelId < 0)
        return Found(wire::kOtherDevice, State::Absent);
    const bool wheel = wheelId == ps2::kWheelMouseId;
    // 200 reports a second, finer than the host's polls: each poll finds
    // fresh motion.
    if (!SetRate(200) || !Acknowledged(ps2::kEnable))
        return Found(wire::kOtherDevice, State::Absent);

    reader_.SetWheel(wheel);
    {
        Critical c;
        type_ = wheel ? wire::kWheelMouse : wire::kStandardMouse;
        streaming_ = true;
    }
    Found(type_, State::Mouse);
}

void Adapter::Found(uint8_t status, State next)
{
    {
        Critical c;
        status_ = status;
    }
    state_ = next;
    lastByte_ = line_.Now();
    retryAt_ = lastByte_ + waits::kRetry;
}

void Adapter::ReadMouse()
{
    const int b = Receive(lastByte_ + waits::kQuiet);
    if (b == kTimeout) {
        if (!StillThere())
            return Unplugged();
        reader_.Reset();  // the check cut into whatever was on its way
        lastByte_ = line_.Now();
        return;
    }
    lastByte_ = line_.Now();
    if (b == kBadFrame)
        return reader_.Damaged(lastByte_);

    int next = b;
    if (reader_.AtBoundary() && b == ps2::kSelfTestPassed) {
        // AA 00 starting a packet is a mouse that was plugged in (or powered
        // up again); AA alone a keyboard. A real packet goes on at once.
        next = line_.Receive(PacketReader::kPacketGapMs + 1);
        if (next == kTimeout || next == ps2::kMouseId)
            return Replaced();
        MousePacket unused;
        reader_.Feed(static_cast<uint8_t>(b), lastByte_, unused);
        lastByte_ = line_.Now();
        if (next == kBadFrame)
            return reader_.Damaged(lastByte_);
    }

    MousePacket p;
    if (!reader_.Feed(static_cast<uint8_t>(next), lastByte_, p))
        return;
    Critical c;
    if (!polled_ || lastByte_ - lastPoll_ > waits::kHostGone) {
        // Nobody is listening: keep only the latest, so that a host that
        // starts later gets no clicks and moves from long ago.
        queue_.Forget();
    }
    queue_.Add(MotionState{p.dx, p.dy, p.wheel, p.buttons}, lastByte_);
}

// A keyboard, or a device the adapter cannot use: its bytes are ignored
// until it goes or announces itself anew.
void Adapter::WatchDevice()
{
    const int b = Receive(lastByte_ + waits::kQuiet);
    if (b == kTimeout && !StillThere())
        return Unplugged();
    lastByte_ = line_.Now();
    if (b == ps2::kSelfTestPassed)
        Replaced();
}

void Adapter::WaitForRetry()
{
    const int b = Receive(retryAt_);
    // A device plugged in announces itself: no need to wait.
    if (b == kTimeout || b == ps2::kSelfTestPassed)
        state_ = State::Detect;
}

// A command that changes nothing, to see whether the device still answers.
bool Adapter::StillThere()
{
    const int answer = Command(ps2::kEnable, false, waits::kAnswer);
    return answer != kNoDevice && answer != kTimeout;
}

void Adapter::Unplugged()
{
    {
        Critical c;
        queue_.ReleaseButtons(line_.Now());
        streaming_ = false;
    }
    Found(wire::kNothing, State::Absent);
}

void Adapter::Replaced()
{
    {
        Critical c;
        queue_.ReleaseButtons(line_.Now());
        streaming_ = false;
    }
    state_ = State::Detect;
}

// Sends a command and waits for what it brings: its acknowledgement, or with
// wantAnswer the first byte after it (an ID, a self-test result), skipping
// acknowledgements so that a missing or an extra one does no harm. A resend
// request is honoured once; a frame that arrives damaged is asked for again.
// Returns the byte, kTimeout, or kNoDevice when nothing clocked the command in.
int Adapter::Command(uint8_t cmd, bool wantAnswer, uint16_t timeoutMs)
{
    Drain();
    if (!line_.Send(cmd))
        return kNoDevice;
    bool resent = false;
    uint8_t damaged = 0;
    uint32_t deadline = line_.Now() + timeoutMs;
    for (;;) {
        const int b = Receive(deadline);
        if (b == kTimeout)
            return kTimeout;
        if (b == kBadFrame) {
            if (++damaged > 2 || !line_.Send(ps2::kResend))
                return kTimeout;
            continue;
        }
        if (b == ps2::kAck) {
            if (!wantAnswer)
                return b;
            continue;
        }
        if (b == ps2::kResend && !resent) {
            resent = true;
            if (!line_.Send(cmd))
                return kNoDevice;
            deadline = line_.Now() + timeoutMs;
            continue;
        }
        if (!wantAnswer && b != ps2::kResend && b != 0xFC)
            continue;  // not ours: a packet cut short by the command
        return b;
    }
}

// The next byte before `deadline`, or kTimeout.
int Adapter::Receive(uint32_t deadline)
{
    const int32_t left = static_cast<int32_t>(deadline - line_.Now());
    if (left <= 0)
        return line_.Receive(0);
    return line_.Receive(left > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(left));
}

// Throws away what came before a command, so it is not taken as the answer.
void Adapter::Drain()
{
    for (uint8_t i = 0; i < 32 && line_.Receive(0) != kTimeout; ++i) {
    }
}

}  // namespace adapter
