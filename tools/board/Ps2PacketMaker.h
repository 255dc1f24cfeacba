// The packet maker of the PS/2 device model: what the hand does to a mouse
// (motion, wheels, buttons) made into stream packets. Kept apart from the
// firmware on purpose, as an independent witness (Ps2Device.h).
//
// Packets: three bytes, and a fourth from a mouse that said 3 or 4 to Get
// ID. ID 3: the wheel in eight bits. ID 4: bits 3-0 the wheel in four bits,
// bit 4 button 4, bit 5 button 5, bits 7-6 00. A TiltWheelMouse with its
// horizontal wheel on (200-80-40 after it said 4) also has the 6-bit
// layouts: bits 7-6 01 and a signed 6-bit horizontal turn, or 10 and a
// signed 6-bit vertical turn. They have no room for buttons 4 and 5, which a
// host keeps as the last four-bit packet told them; so the mouse sends a
// packet in which button 4 or 5 changed, and one with no turn at all, in the
// four-bit layout, and every other packet with a turn in a 6-bit one: one
// wheel a packet, the horizontal first, the other's turn in the next.
#pragma once

#include "SimTime.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace board {

// One stream packet as the device meant it: the motion it carries after an
// overflow is clamped the way a host reads it (+255 / -256).
struct Ps2Packet {
    Nanos end = 0;          // end of its last byte on the wire
    int dx = 0, dy = 0, wheel = 0;
    int hwheel = 0;         // the horizontal wheel, > 0 to the left
    std::uint8_t buttons = 0;     // left, right, middle (bits 0-2)
    // Buttons 4 and 5 (0x08, 0x10) as the host holds them after this packet:
    // a packet with a 6-bit wheel leaves them as the packet before told them.
    std::uint8_t buttons45 = 0;
    bool intact = true;     // the transmission that went out whole had no bad parity
    int countsPerMm = 4;    // the resolution its counts were made at
    std::vector<std::uint8_t> bytes;
};

class Ps2PacketMaker {
public:
    // Motion adds up in the newest sample; a button change starts a new
    // sample, so every state reaches the host in order (Ps2Device::Move).
    void Move(int dx, int dy, int wheel, int hwheel);
    // The hand's movement in 1/8 mm, counted at `resolution` (E8's 0..3: 1,
    // 2, 4 or 8 counts/mm); what makes no whole count yet is carried.
    void MoveHand(int dxEighthMm, int dyEighthMm, std::uint8_t resolution);
    // False when the buttons were already so.
    bool SetButtons(std::uint8_t buttons);
    std::uint8_t Buttons() const { return buttons_; }

    // Whether a sample waits for a packet.
    bool Pending() const { return !samples_.empty(); }
    // The next packet of the oldest sample, for a mouse whose ID is `id`,
    // with its horizontal wheel on or off; what the sample carries beyond
    // it (a move past +255, a long turn) waits for the next one.
    Ps2Packet Make(std::uint8_t id, bool horizontal);

    void DropMotion() { samples_.clear(); }
    void DropCarry() { carryX_ = carryY_ = 0; }
    // As at power-up, but for the buttons the hand holds.
    void Reset();
    // The hand lets go with the cable.
    void LetGo() { buttons_ = 0; }

private:
    struct Sample {
        int dx = 0, dy = 0, wheel = 0, hwheel = 0;
        std::uint8_t buttons = 0;
    };

    std::uint8_t FourthByte(Sample& s, Ps2Packet& meant, bool horizontal);

    std::uint8_t buttons_ = 0;
    std::deque<Sample> samples_;
    int carryX_ = 0, carryY_ = 0;  // 1/8 mm moved past the last whole count
    std::uint8_t told45_ = 0;      // buttons 4, 5 as the last packet that carried them told them
};

}  // namespace board
