// Finding out what is in the PS/2 socket, one named step at a time, as
// psmouse does: reset and self-test, the ID, and for a mouse the wheel knock,
// the report rate and reporting on.
#pragma once

#include <stdint.h>

#include "Packet.h"
#include "Ps2Port.h"

namespace adapter {

struct Detected {
    enum class Device : uint8_t {
        Nothing,   // nothing clocked the reset in, or a line is held low
        Failed,    // no self-test, a failed one, no ID, or reporting refused
        Keyboard,
        Unknown,   // an ID neither a mouse's nor a keyboard's
        Mouse,     // found, reporting, in `format`
    };
    Device device;
    PacketFormat format;
};

// A whole detection. A mouse found is left reporting.
Detected DetectDevice(Ps2Port& line);

// The IntelliMouse knock: rates 200, 100, 80, then the ID. Returns the
// packets the mouse sends from now on.
PacketFormat WheelKnock(Ps2Port& line);

// The ID a mouse says once the knock put it in `format`.
uint8_t KnockedId(PacketFormat format);

// Whether an ID's first byte is a keyboard's.
bool IsKeyboardId(uint8_t id);

}  // namespace adapter
