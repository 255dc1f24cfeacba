#include "Adapter.h"

#include "Detection.h"
#include "Ps2Command.h"

namespace adapter {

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

// A mouse set up for other features than those the session settled on is
// told, between two packets: its resolution, and a stick looked for, at
// once; its buttons, other stick settings and a stick no longer wanted (its
// settings go with a reset) by finding it again.
void Adapter::FollowSession()
{
    const uint8_t wanted = session_.MouseFeatures();
    const bool stale = StickStale();
    if (state_ != State::Mouse || (wanted == setUpWith_ && !stale) || !reader_.AtBoundary(line_.Now()))
        return;
    if (stale || ((wanted ^ setUpWith_) & wire::kExtraButtons) || (setUpWith_ & ~wanted & wire::kStick))
        return Redetect();
    ChangeSetUp(wanted);
}

// Reporting off while the set-up changes, as psmouse does it, so that no
// packet comes in the middle of the commands' answers: the resolution, and
// the stick looked for (or forgotten) as at detection. The packets after it
// are counted at the resolution the mouse says it took. A mouse that does
// not answer, whose resolution cannot be known, or that announces itself
// meanwhile (another one plugged in), is found again.
void Adapter::ChangeSetUp(uint8_t wanted)
{
    ps2::Answer a;
    int8_t inForce = -1;
    if (ps2::Command(line_, ps2::kDisable, nullptr, a) == ps2::Outcome::Done && !a.announced)
        inForce = ((wanted ^ setUpWith_) & wire::kFullResolution) ? SetResolution(line_, wanted & wire::kFullResolution)
                                                                   : static_cast<int8_t>(fine_);
    if (inForce >= 0 && ((wanted ^ setUpWith_) & wire::kStick)) {
        setUpWith_ = static_cast<uint8_t>((setUpWith_ & ~wire::kStick) | (wanted & wire::kStick));
        session_.ForgetStick();
        LookForStick();
    }
    if (inForce < 0 || ps2::Command(line_, ps2::kEnable, nullptr, a) != ps2::Outcome::Done || a.announced)
        return Redetect();
    fine_ = inForce;
    setUpWith_ = wanted;
    const uint8_t type = mouseId_ == ps2::kMouseId ? wire::kStandardMouse : wire::kWheelMouse;
    const uint8_t took = (wanted & (wire::kExtraButtons | wire::kStick)) | (fine_ ? wire::kFullResolution : 0);
    session_.Stream(type, wanted, took);
    if (setUpWith_ & wire::kStick)
        session_.ShowStick(stickId_, stickWritten_, stickSet_);
    reader_.Reset();  // what was on its way when reporting went off
    lastByte_ = line_.Now();
}

// Whatever was streaming stops until detection has found a mouse again.
void Adapter::Detect()
{
    session_.StopStream();
    session_.ForgetStick();
    using Device = Detected::Device;
    uint8_t id[2];
    const Device device = Identify(line_, id);
    if (device != Device::Mouse)
        session_.ForgetRefusals();
    switch (device) {
    case Device::Nothing: return Found(wire::kNothing, State::Absent);
    case Device::Failed: return Found(wire::kOtherDevice, State::Absent, id[0], id[1]);
    case Device::Keyboard: return Found(wire::kKeyboard, State::Watch, id[0], id[1]);
    case Device::Unknown: return Found(wire::kOtherDevice, State::Watch, id[0], id[1]);
    case Device::Mouse: break;
    }
    // The features are read once the reset is over: those a host asked for
    // while the mouse tested itself count for this detection already.
    setUpWith_ = session_.MouseFeatures();
    LookForStick();
    const Detected found = SetUpMouse(line_, setUpWith_);
    if (found.device != Device::Mouse)
        return Found(wire::kOtherDevice, State::Absent, id[0], id[1]);
    mouseId_ = KnockedId(found.format);
    reader_.SetFormat(found.format);
    // A mouse that refused full resolution, where the features answer had
    // already said it was on: the replies double its counts (as far per
    // millimetre as at power-on, in steps twice as coarse).
    fine_ = found.features & wire::kFullResolution;
    const uint8_t type = found.format == PacketFormat::Standard ? wire::kStandardMouse : wire::kWheelMouse;
    session_.Stream(type, setUpWith_, found.features);
    if (setUpWith_ & wire::kStick)
        session_.ShowStick(stickId_, stickWritten_, stickSet_);
    Found(type, State::Mouse, mouseId_);
}

void Adapter::Found(uint8_t status, State next, uint8_t id, uint8_t id2)
{
    session_.Show(status, id, id2);
    state_ = next;
    lastByte_ = line_.Now();
    retryAt_ = lastByte_ + waits::kRetry;
    losses_ = 0;
}

void Adapter::ReadMouse()
{
    // Waited for in slices, so that a change of the session reaches a mouse
    // at rest at once, and not with the first packet it sends.
    const uint32_t quiet = lastByte_ + waits::kQuiet;
    const uint32_t slice = line_.Now() + waits::kFollow;
    const int b = ps2::ReceiveBy(line_, static_cast<int32_t>(slice - quiet) < 0 ? slice : quiet);
    const uint32_t now = line_.Now();
    const bool quietOver = now - lastByte_ >= waits::kQuiet;
    if (b == kTimeout && !quietOver)
        return;
    if (b == kTimeout || (b == kBadFrame && quietOver))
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
    session_.Add(MotionState{p.dx, p.dy, p.wheel, p.buttons, p.horizontalWheel}, fine_, lastByte_);
}

// Nothing sound for a second: the mouse must still be there, with the ID it
// had when it was found (a switch that reset it behind the adapter's back,
// or another mouse in its place, says 00 where the knock got 3; one plugged
// in as the check went out announces itself in its middle), and reporting
// on.
void Adapter::CheckMouse()
{
    ps2::Answer id;
    const ps2::Outcome asked = ps2::Command(line_, ps2::kGetId, nullptr, id);
    if (asked == ps2::Outcome::NoDevice || asked == ps2::Outcome::Silent)
        return Unplugged();
    if (id.announced || (asked == ps2::Outcome::Done && id.bytes[0] != mouseId_))
        return Redetect();
    if (stickWritten_ && !StickStillSet(line_, stickSet_))
        return Redetect();
    ps2::Answer unused;
    const ps2::Outcome enabled = ps2::Command(line_, ps2::kEnable, nullptr, unused);
    if (enabled == ps2::Outcome::NoDevice || enabled == ps2::Outcome::Silent)
        return Unplugged();
    if (unused.announced)
        return Redetect();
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

void Adapter::Unplugged()
{
    session_.LetGo();
    Found(wire::kNothing, State::Absent);
}

// Detection from the start: the device announced itself anew, answered
// the check with another ID, or its packets no longer fit (a switch reset it,
// another device took its place).
void Adapter::Redetect()
{
    session_.LetGo();
    state_ = State::Detect;
}

// With the stick on, a mouse just identified is asked for its secondary ID,
// as a PC's driver asks it before the knocks; an IBM-type stick gets the
// settings the host handed over. What is found is shown once the mouse is
// set up (Found), so that a host that sees the mouse can ask what it is.
void Adapter::LookForStick()
{
    stickWritten_ = false;
    if (!(setUpWith_ & wire::kStick))
        return;
    stickSet_ = session_.HeldStick();
    stickId_ = ReadStickId(line_);
    if (stickId_.maker == wire::kStickIbm)
        stickWritten_ = WriteStickSettings(line_, stickSet_);
}

// The mouse was set up for other stick settings than the host holds now.
bool Adapter::StickStale()
{
    return (setUpWith_ & wire::kStick) && !session_.StickAsHeld();
}

}  // namespace adapter
