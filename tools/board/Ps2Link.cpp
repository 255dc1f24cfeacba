// The link of the PS/2 device model (Ps2Link.h): frames, clocking both
// ways, the host's inhibit and request to send, and glitches on the clock.
// Kept apart from the firmware on purpose, as an independent witness.
#include "Ps2Link.h"

#include <bit>
#include <utility>

namespace board {

namespace {

constexpr std::uint8_t kResend = 0xFE;

bool OddParityBit(std::uint8_t v) { return std::popcount(v) % 2 == 0; }

}  // namespace

Ps2Link::Chunk Ps2Link::OneByte(std::uint8_t b)
{
    Chunk c;
    c.bytes = {b};
    return c;
}

Ps2Link::Ps2Link(Scheduler& scheduler, Ps2Connector& connector, const Ps2Config& config, HostByte hostByte)
    : scheduler_(scheduler), connector_(connector), config_(config), hostByte_(std::move(hostByte))
{
    connector_.DeviceDrive(false, false);
}

Nanos Ps2Link::Half() const { return static_cast<Nanos>(kSecond / config_.clockHz / 2); }
Nanos Ps2Link::Quarter() const { return Half() / 2; }

void Ps2Link::Later(Nanos delay, Step step)
{
    std::weak_ptr<int> alive = alive_;
    scheduler_.After(delay, [this, alive, step, gen = gen_] {
        if (alive.expired() || gen != gen_)
            return;
        (this->*step)();
    });
}

void Ps2Link::Drive(bool clockLow, bool dataLow)
{
    if (clockLow == clockLow_ && dataLow == dataLow_)
        return;
    clockLow_ = clockLow;
    dataLow_ = dataLow;
    connector_.DeviceDrive(clockLow || glitching_, dataLow);
}

void Ps2Link::GoIdle()
{
    ++gen_;
    state_ = State::Idle;
    sendingFrom_ = nullptr;
    Drive(false, false);
}

void Ps2Link::Glitch(Nanos width)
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

// ---- what goes out ---------------------------------------------------------

void Ps2Link::Answer(const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes)
        replies_.push_back(OneByte(b));
}

void Ps2Link::Unprompted(const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes)
        unprompted_.push_back(OneByte(b));
    Kick();
}

void Ps2Link::Stream(const Ps2Packet& packet)
{
    Chunk c;
    c.bytes = packet.bytes;
    c.isPacket = true;
    c.packetIndex = packetsQueued_++;
    c.packet = packet;
    stream_.push_back(std::move(c));
    Kick();
}

void Ps2Link::AnswerBehindQueued(const std::function<void()>& answer)
{
    // A reset among the answers lets what was queued go too, before it
    // starts over.
    std::deque<Chunk> queued;
    for (std::deque<Chunk>* from : {&replies_, &unprompted_, &stream_}) {
        for (Chunk& c : *from)
            queued.push_back(std::move(c));
        from->clear();
    }
    answer();
    for (Chunk& c : replies_)
        queued.push_back(std::move(c));
    replies_ = std::move(queued);
}

void Ps2Link::DropAll()
{
    ++dropGen_;
    GoIdle();
    replies_.clear();
    unprompted_.clear();
    stream_.clear();
    kickPending_ = false;
}

void Ps2Link::CorruptParity(std::uint8_t value, int times) { corrupt_.emplace_back(value, times); }

void Ps2Link::CorruptPacket(int packet, int byte) { corruptPackets_.emplace(packet, byte); }

// ---- the link -------------------------------------------------------------

void Ps2Link::HostChanged()
{
    if (powered_ && state_ == State::Idle)
        Kick();
}

std::deque<Ps2Link::Chunk>* Ps2Link::NextChunk()
{
    if (!replies_.empty())
        return &replies_;
    if (!unprompted_.empty())
        return &unprompted_;
    if (!stream_.empty())
        return &stream_;
    return nullptr;
}

void Ps2Link::Kick()
{
    if (!powered_ || state_ != State::Idle || !connector_.ClockHigh())
        return;
    if (scheduler_.Now() < deafUntil_)
        return;   // still in its power-on self-test; it speaks first when done
    if (!connector_.DataHigh()) {
        // Clock released with data low: the host wants to send.
        state_ = State::Receiving;
        Later(Half(), &Ps2Link::ReceiveStart);
        return;
    }
    std::deque<Chunk>* from = NextChunk();
    if (from == nullptr)
        return;
    const Nanos now = scheduler_.Now();
    if (now < idleUntil_) {
        if (!kickPending_) {
            kickPending_ = true;
            std::weak_ptr<int> alive = alive_;
            scheduler_.After(idleUntil_ - now, [this, alive, gen = dropGen_] {
                if (alive.expired() || gen != dropGen_)
                    return;
                kickPending_ = false;
                Kick();
            });
        }
        return;
    }
    state_ = State::Sending;
    sendingFrom_ = from;
    Later(Half(), &Ps2Link::StartFrame);
}

void Ps2Link::StartFrame()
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

void Ps2Link::SendSetData()
{
    Drive(false, ((frameBits_ >> bit_) & 1) == 0);
    Later(Quarter(), &Ps2Link::SendClockLow);
}

void Ps2Link::SendClockLow()
{
    if (!connector_.ClockHigh()) {
        AbortSend();
        return;
    }
    if (bit_ == 0)
        frameStart_ = scheduler_.Now();
    Drive(true, dataLow_);
    Later(Half(), &Ps2Link::SendClockHigh);
}

void Ps2Link::SendClockHigh()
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
    Later(Quarter(), &Ps2Link::SendSetData);
}

void Ps2Link::AbortSend()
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

void Ps2Link::FrameSent()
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
        Later(config_.interByteGap, &Ps2Link::StartFrame);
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

void Ps2Link::ReceiveStart()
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

void Ps2Link::ReceiveClockLow()
{
    if (!connector_.ClockHigh()) {
        // The host took the clock back: it gave up on this byte.
        GoIdle();
        Kick();
        return;
    }
    Drive(true, false);
    Later(Half(), &Ps2Link::ReceiveClockHigh);
}

void Ps2Link::ReceiveClockHigh()
{
    Drive(false, false);
    // Bits 1..8 data, 9 parity, 10 stop, read as the clock rises.
    if (connector_.DataHigh())
        rxBits_ |= static_cast<std::uint16_t>(1 << rxBit_);
    if (++rxBit_ < 10) {
        Later(Half(), &Ps2Link::ReceiveClockLow);
        return;
    }
    if (rxBits_ & (1 << 9))
        Later(Quarter(), &Ps2Link::AckDataLow);
    else
        Later(Half(), &Ps2Link::ReceiveUntilDataHigh);
}

// A stop bit read low: the device goes on clocking until the host lets data
// go, then takes the frame as an error (no acknowledge bit).
void Ps2Link::ReceiveUntilDataHigh()
{
    if (connector_.DataHigh() || !connector_.ClockHigh()) {
        ByteReceived();
        return;
    }
    Drive(true, false);
    Later(Half(), &Ps2Link::ReceiveExtraClockHigh);
}

void Ps2Link::ReceiveExtraClockHigh()
{
    Drive(false, false);
    Later(Half(), &Ps2Link::ReceiveUntilDataHigh);
}

void Ps2Link::AckDataLow()
{
    Drive(false, true);
    Later(Quarter(), &Ps2Link::AckClockLow);
}

void Ps2Link::AckClockLow()
{
    Drive(true, true);
    Later(Half(), &Ps2Link::AckClockHigh);
}

void Ps2Link::AckClockHigh()
{
    Drive(false, true);
    Later(Quarter(), &Ps2Link::AckDone);
}

void Ps2Link::AckDone() { ByteReceived(); }

void Ps2Link::ByteReceived()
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
        Answer({kResend});
    else
        hostByte_(value);
    Kick();
}

}  // namespace board
