// What the adapter's logic needs of the PS/2 line and of time. The firmware
// drives the real pins; the tests play a device on a virtual clock.
#pragma once

#include <stdint.h>

namespace adapter {

// Results of Receive besides a byte (0..255).
constexpr int kTimeout = -1;   // nothing came in time
constexpr int kBadFrame = -2;  // a frame with a bad parity or stop bit

class Ps2Port {
public:
    // Sends one byte to the device: inhibits the line, requests to send and
    // clocks the frame out as the device clocks. False when no device clocked
    // it in (nothing plugged) or the device did not acknowledge the frame.
    virtual bool Send(uint8_t b) = 0;
    // Waits at most timeoutMs for the next byte from the device; 0 only
    // looks. Returns the byte, kTimeout or kBadFrame.
    virtual int Receive(uint16_t timeoutMs) = 0;
    // Watches both lines for forMs: true when the clock or the data line
    // never went high meanwhile (a pinched cable, a device holding a line).
    // A sound line is high between frames and in every frame's 1 bits.
    virtual bool HeldLow(uint16_t forMs) = 0;
    // Milliseconds since start; wraps after 49 days, so compare differences.
    virtual uint32_t Now() = 0;

protected:
    ~Ps2Port() = default;
};

// Holds off the poll's interrupt while the adapter changes what a reply is
// made of. The firmware disables interrupts; a native build needs nothing.
// Defined by the platform's build.
class Critical {
public:
    Critical();
    ~Critical();
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;

private:
    uint8_t saved_;
};

}  // namespace adapter
