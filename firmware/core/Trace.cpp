#include "Trace.h"

namespace adapter {

bool TracedPort::Send(uint8_t b)
{
    const uint32_t at = line_.Now();
    const bool taken = line_.Send(b);
    Note(static_cast<uint8_t>(wire::kTraceToDevice | (taken ? 0 : wire::kTraceFault)), b, at);
    return taken;
}

int TracedPort::Receive(uint16_t timeoutMs)
{
    const int b = line_.Receive(timeoutMs);
    if (b == kBadFrame)
        Note(wire::kTraceFault, 0, line_.Now());
    else if (b != kTimeout)
        Note(0, static_cast<uint8_t>(b), line_.Now());
    return b;
}

void TracedPort::SetOn(bool on)
{
    if (on && on_)
        return;
    on_ = on;
    count_ = 0;
    lost_ = 0;
}

// A record that finds the ring full is counted; once there is room again a
// marker says how many were lost there, ahead of the next record.
void TracedPort::Note(uint8_t flags, uint8_t b, uint32_t at)
{
    Critical c;
    if (!on_)
        return;
    if (lost_ != 0 && count_ < kCapacity) {
        Put(wire::kTraceLost, lost_, lostAt_);
        lost_ = 0;
    }
    if (count_ < kCapacity)
        return Put(flags, b, at);
    if (lost_ == 0)
        lostAt_ = static_cast<uint16_t>(at);
    if (lost_ < 255)
        ++lost_;
}

void TracedPort::Put(uint8_t flags, uint8_t b, uint32_t at)
{
    uint8_t* r = records_[static_cast<uint8_t>(head_ + count_) % kCapacity];
    const uint16_t t = static_cast<uint16_t>(at % wire::kTraceTimeModulo);
    r[0] = static_cast<uint8_t>(flags | (t >> 8));
    r[1] = static_cast<uint8_t>(t & 0xFF);
    r[2] = b;
    ++count_;
}

uint8_t TracedPort::TakeRecords(uint8_t* out, uint8_t& left)
{
    uint8_t n = 0;
    for (; n < wire::kTraceRecordsPerFrame && count_ != 0; ++n) {
        for (uint8_t i = 0; i < wire::kTraceRecordSize; ++i)
            *out++ = records_[head_][i];
        head_ = static_cast<uint8_t>((head_ + 1) % kCapacity);
        --count_;
    }
    left = count_;
    return n;
}

}  // namespace adapter
