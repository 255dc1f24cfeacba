// What the uploader needs of the line to a board's boot code. Nothing here
// knows which system carries it: SerialBootLine puts it on a TSerial, and the
// tests on a scripted boot code.
#pragma once

#include <cstdint>
#include <span>

namespace upload {

class BootLine {
public:
    enum class Read {
        Byte,      // b holds the byte
        TimedOut,  // nothing within the time; b untouched
        Lost,      // the line is gone (the cable pulled, the port closed)
    };

    virtual ~BootLine() = default;

    // Sends every byte; false when the line is lost or stops taking bytes.
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    // Waits at most ms for one byte.
    virtual Read ReadByte(std::uint8_t& b, int ms) = 0;
    // Throws away every byte received and not yet read.
    virtual void Drain() = 0;
    // Sets the line to bitsPerSecond; false when the driver refuses it.
    virtual bool SetSpeed(int bitsPerSecond) = 0;
    // Drives DTR and RTS together. An Arduino-type board's reset pin hangs
    // on DTR through a capacitor: the rise after a low resets it into its
    // boot code. False when the line is lost.
    virtual bool SetResetLines(bool high) = 0;
    virtual void Sleep(int ms) = 0;
};

}  // namespace upload
