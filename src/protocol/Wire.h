// The adapter's serial protocol as bytes on the wire, for both ends of the
// line: the host's poll cycle, the adapter's firmware, the simulator and the
// tests all read it from here, so they cannot drift apart.
//
// Plain C++14 with no library beyond <stdint.h>: the firmware's compiler
// (avr-g++ 5.4) builds it too.
#pragma once

#include <stdint.h>

namespace wire {

// The host's one request.
constexpr uint8_t kPoll = 0x73;  // "s"

// The adapter's reply starts with one of these codes.
constexpr uint8_t kMotion = 0x61;          // "a": eight more bytes follow (below)
constexpr uint8_t kOtherDevice = 0x64;     // "d": some other PS/2 device
constexpr uint8_t kWheelMouse = 0x69;      // "i": an IntelliMouse-type wheel mouse
constexpr uint8_t kKeyboard = 0x6B;        // "k": a PS/2 keyboard
constexpr uint8_t kStandardMouse = 0x6D;   // "m": a standard PS/2 mouse
constexpr uint8_t kNothing = 0x6E;         // "n": no PS/2 device found

// A motion report: "a", the mouse type ("m" or "i"), dx, dy and wheel as
// signed 16-bit values low byte first, then the buttons (bit 0 left, bit 1
// right, bit 2 middle). Positive dy is away from the user; positive wheel is
// turned toward the user (the host turns both into screen directions).
constexpr uint8_t kReportSize = 9;
constexpr uint8_t kTypeOffset = 1;
constexpr uint8_t kDxOffset = 2;
constexpr uint8_t kDyOffset = 4;
constexpr uint8_t kWheelOffset = 6;
constexpr uint8_t kButtonsOffset = 8;

// How many bytes a reply that starts with this code has: a motion report's
// nine, any other code's one.
constexpr uint8_t ReplySize(uint8_t code) { return code == kMotion ? kReportSize : 1; }

constexpr uint8_t kLeft = 0x01;
constexpr uint8_t kRight = 0x02;
constexpr uint8_t kMiddle = 0x04;
// The three buttons' bits. The other five are carried on the wire as the
// mouse sent them, and the host presses nothing for them.
constexpr uint8_t kButtonBits = kLeft | kRight | kMiddle;

// The eight bytes after the "a" of a motion report.
struct Report {
    uint8_t mouseType = 0;  // kStandardMouse or kWheelMouse; any other byte is carried through
    int16_t dx = 0;
    int16_t dy = 0;
    int16_t wheel = 0;
    uint8_t buttons = 0;
};

constexpr bool operator==(const Report& a, const Report& b)
{
    return a.mouseType == b.mouseType && a.dx == b.dx && a.dy == b.dy && a.wheel == b.wheel &&
           a.buttons == b.buttons;
}

// The signed value of two bytes, low byte first.
constexpr int16_t Int16(uint8_t low, uint8_t high)
{
    return static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
}

inline void PutInt16(uint8_t* out, int16_t v)
{
    const uint16_t u = static_cast<uint16_t>(v);
    out[0] = static_cast<uint8_t>(u & 0xFF);
    out[1] = static_cast<uint8_t>(u >> 8);
}

// Writes the nine bytes of a motion report, "a" first.
inline void EncodeReport(const Report& r, uint8_t* out)
{
    out[0] = kMotion;
    out[kTypeOffset] = r.mouseType;
    PutInt16(out + kDxOffset, r.dx);
    PutInt16(out + kDyOffset, r.dy);
    PutInt16(out + kWheelOffset, r.wheel);
    out[kButtonsOffset] = r.buttons;
}

// Reads the nine bytes of a motion report; in[0] is the "a".
inline Report DecodeReport(const uint8_t* in)
{
    Report r;
    r.mouseType = in[kTypeOffset];
    r.dx = Int16(in[kDxOffset], in[kDxOffset + 1]);
    r.dy = Int16(in[kDyOffset], in[kDyOffset + 1]);
    r.wheel = Int16(in[kWheelOffset], in[kWheelOffset + 1]);
    r.buttons = in[kButtonsOffset];
    return r;
}

}  // namespace wire
