// The trace: while the host has it on (wire::kTrace), every byte that goes
// to the PS/2 device and every one that comes from it, with its time, kept
// in a small ring until the host reads it (wire::kTraceRead).
//
// TracedPort stands between the adapter's logic and the real line: whatever
// the detection, the checks and the packets send or take in passes through
// it, the bytes a command throws away too. The main loop adds records; the
// serial interrupt turns tracing on and off and takes them (TakeRecords), so
// adding holds it off.
#pragma once

#include <stdint.h>

#include "Ps2Port.h"
#include "Wire.h"

namespace adapter {

class TracedPort final : public Ps2Port {
public:
    // 128 records of 3 bytes: at 200 packets a second a wheel mouse fills
    // it in about 160 ms, while a host that reads every poll empties it in
    // four reads.
    static constexpr uint8_t kCapacity = 128;

    explicit TracedPort(Ps2Port& line) : line_(line) {}

    bool Send(uint8_t b) override;
    int Receive(uint16_t timeoutMs) override;
    bool HeldLow(uint16_t forMs) override { return line_.HeldLow(forMs); }
    uint32_t Now() override { return line_.Now(); }

    // Recording starts empty when turned on; off forgets what was kept.
    void SetOn(bool on);
    bool On() const { return on_; }
    // Moves up to wire::kTraceRecordsPerFrame records, oldest first, to
    // `out` (wire::kTraceRecordSize bytes each). Returns how many it moved;
    // `left` is how many the ring still holds.
    uint8_t TakeRecords(uint8_t* out, uint8_t& left);

private:
    void Note(uint8_t flags, uint8_t b, uint32_t at);
    void Put(uint8_t flags, uint8_t b, uint32_t at);

    Ps2Port& line_;
    bool on_ = false;
    uint8_t records_[kCapacity][wire::kTraceRecordSize];  // only those counted are read
    uint8_t head_ = 0;  // the oldest
    uint8_t count_ = 0;
    uint8_t lost_ = 0;  // since the ring was last full, not yet said
    uint16_t lostAt_ = 0;
};

}  // namespace adapter
