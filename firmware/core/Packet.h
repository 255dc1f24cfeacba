// A PS/2 mouse's stream packets: three bytes, four for a wheel mouse.
//
//   byte 0  Y overflow, X overflow, Y sign, X sign, 1, middle, right, left
//   byte 1  dx, low 8 bits (9-bit two's complement with the X sign)
//   byte 2  dy, low 8 bits (positive is away from the user)
//   byte 3  wheel mice only: the wheel, signed, positive toward the user.
//           A mouse that says ID 4 (IntelliMouse Explorer) keeps the wheel
//           in the low four bits and its fourth and fifth buttons above
//           (bits 4 and 5). One that was given the IntelliMouse 4.0's knock
//           may send instead, by bits 7-6: 10, a signed 6-bit wheel; 01, a
//           signed 6-bit horizontal wheel, positive to the left. These two
//           carry no buttons: 4 and 5 stay as the last packet had them, as
//           psmouse keeps them.
#pragma once

#include <stdint.h>

namespace adapter {

enum class PacketFormat : uint8_t {
    Standard,
    Wheel,
    Explorer,         // ID 4 after the wheel knock alone: its wheel, three buttons
    ExplorerButtons,  // ID 4 after the Explorer knock: five buttons, the 4.0's wheels
};

// (A constructor, as MotionState's in ReportQueue.h.)
struct MousePacket {
    MousePacket() = default;
    constexpr MousePacket(int16_t x, int16_t y, int16_t z, uint8_t b, int16_t h = 0)
        : dx(x), dy(y), wheel(z), buttons(b), horizontalWheel(h)
    {
    }

    int16_t dx;
    int16_t dy;
    int16_t wheel;
    uint8_t buttons;          // bit 0 left, bit 1 right, bit 2 middle, 3 and 4 buttons 4 and 5
    int16_t horizontalWheel;  // positive to the left
};

// Decodes one whole packet. An axis whose overflow bit is set counts as the
// largest move its sign allows (255 or -256), never as a wrapped value.
// `heldExtras`: buttons 4 and 5 (bits 3 and 4) as the packet before left
// them, for an ExplorerButtons packet that does not carry them.
MousePacket DecodePacket(const uint8_t* bytes, PacketFormat format, uint8_t heldExtras = 0);

// Gathers stream bytes into packets and keeps in step with the device: a
// byte 0 without bit 3 cannot start a packet and is dropped, a packet whose
// bytes stop for more than kPacketGapMs starts again, and a packet with a
// damaged byte is dropped whole. The first two mean the bytes did not fit
// the packets expected: each counts as a loss of step.
class PacketReader {
public:
    static constexpr uint8_t kPacketGapMs = 4;

    void SetFormat(PacketFormat format);
    void Reset() { count_ = 0; }
    // A frame that arrived damaged at nowMs: it still takes its place in
    // the packet, so the bytes after it stay where they belong, and the
    // packet it was part of is dropped.
    void Damaged(uint32_t nowMs);
    // Whether a byte arriving at nowMs would start a packet.
    bool AtBoundary(uint32_t nowMs) const { return count_ == 0 || nowMs - last_ > kPacketGapMs; }
    // Takes one byte that arrived at nowMs. True when it completed a packet,
    // which is then in `packet`.
    bool Feed(uint8_t b, uint32_t nowMs, MousePacket& packet);
    // Losses of step since the last call.
    uint8_t TakeLosses();

private:
    void CutIfLate(uint32_t nowMs);

    uint8_t bytes_[4] = {};
    uint8_t count_ = 0;
    uint8_t size_ = 3;
    PacketFormat format_ = PacketFormat::Standard;
    bool spoiled_ = false;
    uint8_t extras_ = 0;  // buttons 4 and 5 of the last packet
    uint8_t losses_ = 0;
    uint32_t last_ = 0;
};

}  // namespace adapter
