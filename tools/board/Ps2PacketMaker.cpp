// The packet maker of the PS/2 device model (Ps2PacketMaker.h). Kept apart
// from the firmware on purpose, as an independent witness.
#include "Ps2PacketMaker.h"

#include <algorithm>

namespace board {

namespace {

constexpr std::uint8_t kWheelId = 0x03;
constexpr std::uint8_t kExplorerId = 0x04;
constexpr std::uint8_t kButtons45 = 0x18;

// What a host makes of a counter that may not fit: the value itself, or
// the extreme of its sign with the overflow bit set.
struct Axis {
    int meaning;
    std::uint16_t wire9;
    bool overflow;
};
Axis Clamp9(int v)
{
    if (v > 255)
        return {255, static_cast<std::uint16_t>(0x000 | (v & 0xFF)), true};
    if (v < -256)
        return {-256, static_cast<std::uint16_t>(0x100 | (v & 0xFF)), true};
    return {v, static_cast<std::uint16_t>(v & 0x1FF), false};
}

}  // namespace

void Ps2PacketMaker::Move(int dx, int dy, int wheel, int hwheel)
{
    if (samples_.empty())
        samples_.push_back(Sample{0, 0, 0, 0, buttons_});
    Sample& s = samples_.back();
    s.dx += dx;
    s.dy += dy;
    s.wheel += wheel;
    s.hwheel += hwheel;
}

void Ps2PacketMaker::MoveHand(int dxEighthMm, int dyEighthMm, std::uint8_t resolution)
{
    const int perCount = 8 >> resolution;   // 1/8 mm a count
    // The counts the position passed; a count is had once it is crossed, in
    // either direction (rounding down, not toward zero).
    const auto counts = [perCount](int& carry, int moved) {
        const int at = carry + moved;
        const int n = at / perCount - (at % perCount < 0 ? 1 : 0);
        carry = at - n * perCount;
        return n;
    };
    const int dx = counts(carryX_, dxEighthMm);
    const int dy = counts(carryY_, dyEighthMm);
    if (dx != 0 || dy != 0)
        Move(dx, dy, 0, 0);
}

bool Ps2PacketMaker::SetButtons(std::uint8_t buttons)
{
    if (buttons == buttons_)
        return false;
    buttons_ = buttons;
    samples_.push_back(Sample{0, 0, 0, 0, buttons});
    return true;
}

void Ps2PacketMaker::Reset()
{
    samples_.clear();
    carryX_ = carryY_ = 0;
    told45_ = 0;
}

Ps2Packet Ps2PacketMaker::Make(std::uint8_t id, bool horizontal)
{
    Sample& s = samples_.front();
    const Axis x = Clamp9(s.dx);
    const Axis y = Clamp9(s.dy);

    Ps2Packet p;
    const auto b0 = static_cast<std::uint8_t>(0x08 | (s.buttons & 0x07) | (x.wire9 & 0x100 ? 0x10 : 0) |
                                              (y.wire9 & 0x100 ? 0x20 : 0) | (x.overflow ? 0x40 : 0) |
                                              (y.overflow ? 0x80 : 0));
    p.bytes = {b0, static_cast<std::uint8_t>(x.wire9 & 0xFF), static_cast<std::uint8_t>(y.wire9 & 0xFF)};
    p.dx = x.meaning;
    p.dy = y.meaning;
    p.buttons = s.buttons & 0x07;
    if (id == kExplorerId) {
        p.bytes.push_back(FourthByte(s, p, horizontal));
    } else if (id == kWheelId) {
        p.wheel = std::clamp(s.wheel, -128, 127);
        p.bytes.push_back(static_cast<std::uint8_t>(p.wheel));
        s.wheel -= p.wheel;
    } else {
        s.wheel = 0;   // a standard mouse has no wheel: turning it sends nothing
    }
    if (id != kExplorerId || !horizontal)
        s.hwheel = 0;

    s.dx -= x.meaning;
    s.dy -= y.meaning;
    if (s.dx == 0 && s.dy == 0 && s.wheel == 0 && s.hwheel == 0)
        samples_.pop_front();
    return p;
}

// An ID-4 mouse's fourth byte, taking what it carries off the sample.
std::uint8_t Ps2PacketMaker::FourthByte(Sample& s, Ps2Packet& meant, bool horizontal)
{
    const std::uint8_t held45 = s.buttons & kButtons45;
    if (horizontal && held45 == told45_ && (s.hwheel != 0 || s.wheel != 0)) {
        meant.buttons45 = told45_;
        const bool sideways = s.hwheel != 0;
        int& turn = sideways ? s.hwheel : s.wheel;
        const int sent = std::clamp(turn, -32, 31);
        turn -= sent;
        (sideways ? meant.hwheel : meant.wheel) = sent;
        return static_cast<std::uint8_t>((sideways ? 0x40 : 0x80) | (sent & 0x3F));
    }
    meant.wheel = std::clamp(s.wheel, -8, 7);
    s.wheel -= meant.wheel;
    told45_ = held45;
    meant.buttons45 = held45;
    return static_cast<std::uint8_t>((meant.wheel & 0x0F) | held45 << 1);
}

}  // namespace board
