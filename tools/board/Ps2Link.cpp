// The link layer of the device model: frames, clocking both ways, the
// host's inhibit and request to send, and glitches on the clock. The
// device's side (commands, streaming) is in Ps2Device.cpp. Kept apart from
// the firmware on purpose, as an independent witness.
#include "Ps2Device.h"

#include <bit>

namespace board {

namespace {

constexpr std::uint8_t kResend = 0xFE;

bool OddParityBit(std::uint8_t v) { return std::popcount(v) % 2 == 0; }

}  // namespace

Nanos Ps2Device::Half() const { return static_cast<Nanos>(kSecond / config_.clockHz / 2); }
Nanos Ps2Device::Quarter() const { return Half() / 2; }

void Ps2Device::Later(Nanos delay, Step step)
{
    std::weak_ptr<int> alive = alive_;
    scheduler_.After(delay, [this, alive, step, gen = linkGen_, power = powerGen_] {
        if (alive.expired() || gen != linkGen_ || power != powerGen_)
            return;
        (this->*step)();
    });
}

void Ps2Device::LaterWhilePowered(Nanos delay, std::function<void()> fn)
{
    std::weak_ptr<int> alive = alive_;
    scheduler_.After(delay, [this, alive, fn = std::move(fn), power = powerGen_] {
        if (alive.expired() || power != powerGen_)
            return;
        fn();
    });
}

void Ps2Device::Drive(bool clockLow, bool dataLow)
{
    if (clockLow == clockLow_ && dataLow == dataLow_)
        return;
    clockLow_ = clockLow;
    dataLow_ = dataLow;
    connector_.DeviceDrive(clockLow || glitching_, dataLow);
}

void Ps2Device::GoIdle()
{
    ++linkGen_;
    link_ = Link::Idle;
    sendingFrom_ = nullptr;
    Drive(false, false);
}

void Ps2Device::Glitch(Nanos width)
{
    const Nanos now = scheduler_.Now();
    glitches_.push_back(now);
    for (Ps2Packet& p : packets_)
        if (p.end >= now - kGlitchReach)
            p.intact = false;
    glitching_ = true;
    connector_.DeviceDrive(true, dataLow_);
    std::weak_ptr<int> alive = alive_;
    scheduler_.After(width, [this, alive] {
        if (alive.expired())
            return;
        glitching_ = false;
        connector_.DeviceDrive(clockLow_, dataLow_);
    });
}

// ---- the link -------------------------------------------------------------

void Ps2Device::HostChanged()
{
    if (kind_ != Ps2Kind::Nothing && link_ == Link::Idle)
        Kick();
}

std::deque<Ps2Device::Chunk>* Ps2Device::NextChunk()
{
    if (!replies_.empty())
        return &replies_;
    if (!unprompted_.empty())
        return &unprompted_;
    if (!stream_.empty())
        return &stream_;
    return nullptr;
}

void Ps2Device::Kick()
{
    if (kind_ == Ps2Kind::Nothing || link_ != Link::Idle || !connector_.ClockHigh())
        return;
    if (scheduler_.Now() < deafUntil_)
        return;   // still in its power-on self-test; it speaks first when done
    if (!connector_.DataHigh()) {
        // Clock released with data low: the host wants to send.
        link_ = Link::Receiving;
        Later(Half(), &Ps2Device::ReceiveStart);
        return;
    }
    std::deque<Chunk>* from = NextChunk();
    if (from == nullptr)
        return;
    const Nanos now = scheduler_.Now();
    if (now < idleUntil_) {
        if (!kickPending_) {
            kickPending_ = true;
            LaterWhilePowered(idleUntil_ - now, [this] {
                kickPending_ = false;
                Kick();
            });
        }
        return;
    }
    link_ = Link::Sending;
    sendingFrom_ = from;
    Later(Half(), &Ps2Device::StartFrame);
}

void Ps2Device::StartFrame()
{
    if (!connector_.ClockHigh() || !connector_.DataHigh() || sendingFrom_->empty()) {
        // The host inhibits or wants to talk: try again when it lets go.
        if (sendingFrom_ && !sendingFrom_->empty())
            sendingFrom_->front().next = 0;
        GoIdle();
        Kick();
        return;
    }
    Chunk& chunk = sendingFrom_->front();
    if (chunk.next == 0)
        chunk.clean = true;
    const std::uint8_t value = chunk.bytes[chunk.next];
    bool parity = OddParityBit(value);
    badParity_ = false;
    if (chunk.isPacket && corruptPackets_.erase({chunk.packetIndex, static_cast<int>(chunk.next)}) > 0) {
        parity = !parity;
        badParity_ = true;
        chunk.clean = false;
    }
    for (auto& [v, times] : corrupt_) {
        if (badParity_)
            break;
        if (v == value && times > 0) {
            --times;
            parity = !parity;
            badParity_ = true;
            chunk.clean = false;
            break;
        }
    }
    frameBits_ = static_cast<std::uint16_t>(value << 1 | (parity ? 1 : 0) << 9 | 1 << 10);
    bit_ = 0;
    frameStart_ = scheduler_.Now();
    SendSetData();
}

void Ps2Device::SendSetData()
{
    Drive(false, ((frameBits_ >> bit_) & 1) == 0);
    Later(Quarter(), &Ps2Device::SendClockLow);
}

void Ps2Device::SendClockLow()
{
    if (!connector_.ClockHigh()) {
        AbortSend();
        return;
    }
    if (bit_ == 0)
        frameStart_ = scheduler_.Now();
    Drive(true, dataLow_);
    Later(Half(), &Ps2Device::SendClockHigh);
}

void Ps2Device::SendClockHigh()
{
    Drive(false, dataLow_);
    if (bit_ < 10 && !connector_.ClockHigh()) {
        AbortSend();
        return;
    }
    if (++bit_ == 11) {
        FrameSent();
        return;
    }
    Later(Quarter(), &Ps2Device::SendSetData);
}

void Ps2Device::AbortSend()
{
    Chunk& chunk = sendingFrom_->front();
    if (bit_ > 0) {
        Ps2Frame f{Ps2Frame::Dir::DeviceToHost, frameStart_, scheduler_.Now(), chunk.bytes[chunk.next]};
        f.parityOk = !badParity_;
        f.aborted = true;
        frames_.push_back(f);
    }
    chunk.next = 0;
    GoIdle();
    Kick();
}

void Ps2Device::FrameSent()
{
    const Nanos now = scheduler_.Now();
    Chunk& chunk = sendingFrom_->front();
    const std::uint8_t value = chunk.bytes[chunk.next];
    Ps2Frame f{Ps2Frame::Dir::DeviceToHost, frameStart_, now, value};
    f.parityOk = !badParity_;
    frames_.push_back(f);
    lastSent_ = value;
    idleUntil_ = now + config_.interByteGap;
    if (++chunk.next < chunk.bytes.size()) {
        Later(config_.interByteGap, &Ps2Device::StartFrame);
        return;
    }
    if (chunk.isPacket) {
        chunk.packet.end = now;
        chunk.packet.intact = chunk.clean && (glitches_.empty() || now - glitches_.back() > kGlitchReach);
        packets_.push_back(chunk.packet);
    }
    sendingFrom_->pop_front();
    GoIdle();
    Kick();
}

void Ps2Device::ReceiveStart()
{
    if (!connector_.ClockHigh() || connector_.DataHigh()) {
        GoIdle();
        Kick();
        return;
    }
    rxBit_ = 0;
    rxBits_ = 0;
    rxStart_ = scheduler_.Now();   // the first falling edge, just below
    ReceiveClockLow();
}

void Ps2Device::ReceiveClockLow()
{
    if (!connector_.ClockHigh()) {
        // The host took the clock back: it gave up on this byte.
        GoIdle();
        Kick();
        return;
    }
    Drive(true, false);
    Later(Half(), &Ps2Device::ReceiveClockHigh);
}

void Ps2Device::ReceiveClockHigh()
{
    Drive(false, false);
    // Bits 1..8 data, 9 parity, 10 stop, read as the clock rises.
    if (connector_.DataHigh())
        rxBits_ |= static_cast<std::uint16_t>(1 << rxBit_);
    if (++rxBit_ < 10) {
        Later(Half(), &Ps2Device::ReceiveClockLow);
        return;
    }
    if (rxBits_ & (1 << 9))
        Later(Quarter(), &Ps2Device::AckDataLow);
    else
        Later(Half(), &Ps2Device::ReceiveUntilDataHigh);
}

// A stop bit read low: the device goes on clocking until the host lets data
// go, then takes the frame as an error (no acknowledge bit).
void Ps2Device::ReceiveUntilDataHigh()
{
    if (connector_.DataHigh() || !connector_.ClockHigh()) {
        ByteReceived();
        return;
    }
    Drive(true, false);
    Later(Half(), &Ps2Device::ReceiveExtraClockHigh);
}

void Ps2Device::ReceiveExtraClockHigh()
{
    Drive(false, false);
    Later(Half(), &Ps2Device::ReceiveUntilDataHigh);
}

void Ps2Device::AckDataLow()
{
    Drive(false, true);
    Later(Quarter(), &Ps2Device::AckClockLow);
}

void Ps2Device::AckClockLow()
{
    Drive(true, true);
    Later(Half(), &Ps2Device::AckClockHigh);
}

void Ps2Device::AckClockHigh()
{
    Drive(false, true);
    Later(Quarter(), &Ps2Device::AckDone);
}

void Ps2Device::AckDone() { ByteReceived(); }

void Ps2Device::ByteReceived()
{
    const Nanos now = scheduler_.Now();
    const auto value = static_cast<std::uint8_t>(rxBits_ & 0xFF);
    const bool parity = (rxBits_ >> 8) & 1;
    Ps2Frame f{Ps2Frame::Dir::HostToDevice, rxStart_, now, value};
    f.parityOk = parity == OddParityBit(value);
    f.stopOk = (rxBits_ >> 9) & 1;
    frames_.push_back(f);
    GoIdle();
    idleUntil_ = now + config_.replyDelay;
    if (!f.parityOk || !f.stopOk)
        Reply({kResend});
    else
        Command(value);
    Kick();
}

}  // namespace board
