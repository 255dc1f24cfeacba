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

constexpr uint8_t Byte(uint16_t command) { return static_cast<uint8_t>(command & 0xFF); }

// Some devices send the first answer in place of the acknowledgement: a
// reset's self-test result, a mouse's ID.
bool AnswersInPlaceOfAck(uint8_t cmd, int b)
{
    if (cmd == Byte(ps2::kReset))
        return b == ps2::kSelfTestPassed || b == ps2::kError;
    if (cmd == Byte(ps2::kGetId))
        return b == ps2::kMouseId || b == ps2::kWheelMouseId || b == ps2::kExplorerId;
    return false;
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
    if (line_.HeldLow(waits::kHeldLow))
        return Found(wire::kNothing, State::Absent);  // nothing can talk on a pinched line
    Answer selfTest;
    const Outcome reset = Command(ps2::kReset, nullptr, selfTest);
    if (reset == Outcome::NoDevice)
        return Found(wire::kNothing, State::Absent);
    // Nothing says anything after the reset, or it failed its self-test
    // (FC): another device, tried again later.
    if (reset != Outcome::Done || selfTest.bytes[0] != ps2::kSelfTestPassed)
        return Found(wire::kOtherDevice, State::Absent);

    Answer id;
    if (Command(ps2::kGetId, nullptr, id) != Outcome::Done)
        return Found(wire::kOtherDevice, State::Absent);
    if (IsKeyboardId(id.bytes[0]))
        return Found(wire::kKeyboard, State::Watch);
    if (id.bytes[0] != ps2::kMouseId && id.bytes[0] != ps2::kWheelMouseId)
        return Found(wire::kOtherDevice, State::Watch);

    // The IntelliMouse knock: rates 200, 100, 80, then a wheel mouse says 3;
    // an Explorer-type mouse may say 4, and its wheel works the same. A
    // mouse that refuses a rate of the knock is a mouse without a wheel.
    PacketFormat format = PacketFormat::Standard;
    mouseId_ = ps2::kMouseId;
    if (SetRate(200) && SetRate(100) && SetRate(80)) {
        Answer knocked;
        if (Command(ps2::kGetId, nullptr, knocked) == Outcome::Done) {
            if (knocked.bytes[0] == ps2::kWheelMouseId)
                format = PacketFormat::Wheel;
            else if (knocked.bytes[0] == ps2::kExplorerId)
                format = PacketFormat::Explorer;
            if (format != PacketFormat::Standard)
                mouseId_ = knocked.bytes[0];
        }
    }
    // 200 reports a second, finer than the host's polls: each poll finds
    // fresh motion. A mouse that refuses it reports at a rate of its own.
    (void)SetRate(200);
    if (!Acknowledged(ps2::kEnable))
        return Found(wire::kOtherDevice, State::Absent);

    reader_.SetFormat(format);
    {
        Critical c;
        type_ = format == PacketFormat::Standard ? wire::kStandardMouse : wire::kWheelMouse;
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
    losses_ = 0;
}

void Adapter::ReadMouse()
{
    const int b = Receive(lastByte_ + waits::kQuiet);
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
            return Replaced();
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
    queue_.Add(MotionState{p.dx, p.dy, p.wheel, p.buttons}, lastByte_);
}

// Nothing sound for a second: the mouse must still be there, with the ID it
// had when it was found (a switch that reset it behind the adapter's back,
// or another mouse in its place, says 00 where the knock got 3), and
// reporting on.
void Adapter::CheckMouse()
{
    Answer id;
    const Outcome asked = Command(ps2::kGetId, nullptr, id);
    if (asked == Outcome::NoDevice || asked == Outcome::Silent)
        return Unplugged();
    if (asked == Outcome::Done && id.bytes[0] != mouseId_)
        return Replaced();
    Answer unused;
    const Outcome enabled = Command(ps2::kEnable, nullptr, unused);
    if (enabled == Outcome::NoDevice || enabled == Outcome::Silent)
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
        return Replaced();
    losses_ = static_cast<uint8_t>(losses_ + n);
}

// A keyboard, or a device the adapter cannot use: its bytes are ignored
// until it goes or announces itself anew.
void Adapter::WatchDevice()
{
    const int b = Receive(lastByte_ + waits::kQuiet);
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
        Replaced();
    }
}

void Adapter::WaitForRetry()
{
    const int b = Receive(retryAt_);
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
    Answer unused;
    const Outcome o = Command(ps2::kEnable, nullptr, unused);
    return o == Outcome::Done || o == Outcome::Refused;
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

void Adapter::Replaced()
{
    LetGo();
    state_ = State::Detect;
}

bool Adapter::Acknowledged(uint16_t command, const uint8_t* params)
{
    Answer unused;
    return Command(command, params, unused) == Outcome::Done;
}

// Sends a command and its parameter bytes, each acknowledged, then takes its
// answers. Whatever came before the command is thrown away first.
Adapter::Outcome Adapter::Command(uint16_t command, const uint8_t* params, Answer& answer)
{
    const uint8_t cmd = Byte(command);
    const uint8_t paramCount = (command >> 8) & 0x0F;
    const uint8_t answerCount = static_cast<uint8_t>(command >> 12);
    answer.count = 0;
    Drain();
    for (uint8_t i = 0; i <= paramCount; ++i) {
        const Outcome o = SendByte(i == 0 ? cmd : params[i - 1], i == 0, cmd, answer);
        if (o != Outcome::Done)
            return o;
    }
    return AwaitAnswers(cmd, answerCount, answer);
}

// One byte of a command and its acknowledgement. A resend request sends the
// byte once more; a frame that arrives damaged is asked for again. While it
// waits for the command byte's acknowledgement the adapter skips what is not
// an answer: the device may still be finishing bytes it had queued (the rest
// of a packet, the 00 of an announcement).
Adapter::Outcome Adapter::SendByte(uint8_t b, bool first, uint8_t cmd, Answer& answer)
{
    uint8_t damaged = 0;
    for (uint8_t sent = 1;; ++sent) {
        if (!line_.Send(b))
            return Outcome::NoDevice;
        const uint32_t deadline = line_.Now() + waits::kAnswer;
        for (;;) {
            const int r = Receive(deadline);
            if (r == kTimeout)
                return Outcome::Silent;
            if (r == kBadFrame) {
                if (++damaged > 2 || !line_.Send(ps2::kResend))
                    return Outcome::Silent;
                continue;
            }
            if (r == ps2::kAck)
                return Outcome::Done;
            if (first && AnswersInPlaceOfAck(cmd, r)) {
                answer.bytes[0] = static_cast<uint8_t>(r);
                answer.count = 1;
                return Outcome::Done;
            }
            if (r == ps2::kResend) {
                if (sent >= 2)
                    return Outcome::Refused;
                break;
            }
            if (r == ps2::kError || !first)
                return Outcome::Refused;
        }
    }
}

// The answers after the acknowledgement: a reset's self-test result (AA or
// FC; anything else is skipped) within the self-test's time, an ID, then
// the next answer byte if it comes soon. Extra acknowledgements are skipped.
// An acknowledgement after an answer taken in its place shows that answer
// was a byte still on its way: the real one is waited for again.
Adapter::Outcome Adapter::AwaitAnswers(uint8_t cmd, uint8_t count, Answer& answer)
{
    const bool reset = cmd == Byte(ps2::kReset);
    const uint16_t firstWait = reset ? waits::kSelfTest : waits::kAnswer;
    // An answer in place of the acknowledgement is checked for an
    // acknowledgement behind it, even once all answers are in.
    bool inPlace = answer.count > 0;
    uint32_t deadline = line_.Now() + (inPlace ? waits::kAnswer : firstWait);
    uint8_t damaged = 0;
    for (;;) {
        if (answer.count >= count && !inPlace)
            return Outcome::Done;
        const int r = Receive(deadline);
        if (r == kTimeout)
            return answer.count > 0 ? Outcome::Done : Outcome::Silent;
        if (r == kBadFrame) {
            if (++damaged > 2 || !line_.Send(ps2::kResend))
                return Outcome::Silent;
            continue;
        }
        if (r == ps2::kAck) {
            if (inPlace) {
                inPlace = false;
                answer.count = 0;
                deadline = line_.Now() + firstWait;
            }
            continue;
        }
        if (answer.count >= count)
            continue;
        if (reset && answer.count == 0 && r != ps2::kSelfTestPassed && r != ps2::kError)
            continue;
        answer.bytes[answer.count++] = static_cast<uint8_t>(r);
        deadline = line_.Now() + waits::kAnswer;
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
