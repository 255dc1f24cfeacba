// A PS/2 mouse's stream packets: three bytes, four for a wheel mouse.
//
//   byte 0  Y overflow, X overflow, Y sign, X sign, 1, middle, right, left
//   byte 1  dx, low 8 bits (9-bit two's complement with the X sign)
//   byte 2  dy, low 8 bits (positive is away from the user)
//   byte 3  wheel mice only: the wheel, signed, positive toward the user
#pragma once

#include <stdint.h>

namespace adapter {

struct MousePacket {
    int16_t dx;
    int16_t dy;
    int16_t wheel;
    uint8_t buttons;  // bit 0 left, bit 1 right, bit 2 middle
};

// Decodes one whole packet. An axis whose overflow bit is set counts as the
// largest move its sign allows (255 or -256), never as a wrapped value.
MousePacket DecodePacket(const uint8_t* bytes, bool wheel);

// Gathers stream bytes into packets and keeps in step with the device: a
// byte 0 without bit 3 cannot start a packet and is dropped, a packet whose
// bytes stop for more than kPacketGapMs starts again, and a packet with a
// damaged byte is dropped whole.
class PacketReader {
public:
    static constexpr uint8_t kPacketGapMs = 4;

    void SetWheel(bool wheel);
    void Reset() { count_ = 0; }
    // A frame that arrived damaged at nowMs: it still takes its place in
    // the packet, so the bytes after it stay where they belong, and the
    // packet it was part of is dropped.
    void Damaged(uint32_t nowMs);
    bool AtBoundary() const { return count_ == 0; }
    // Takes one byte that arrived at nowMs. True when it completed a packet,
    // which is then in `packet`.
    bool Feed(uint8_t b, uint32_t nowMs, MousePacket& packet);

private:
    uint8_t bytes_[4] = {};
    uint8_t count_ = 0;
    uint8_t size_ = 3;
    bool spoiled_ = false;
    uint32_t last_ = 0;
};

}  // namespace adapter
