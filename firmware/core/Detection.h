// Finding out what is in the PS/2 socket, one named step at a time, as
// psmouse does: reset and self-test and the ID (Identify); for a mouse the
// wheel knock, the knocks for more buttons when the host wants them, the
// report rate, the resolution the host wants and reporting on (SetUpMouse).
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
        Mouse,     // a mouse's ID; once set up, reporting in `format`
    };
    Device device;
    PacketFormat format;
    uint8_t features;  // of the capability bits asked for (wire::kFullResolution, ...), those the mouse took
};

// Reset, self-test and the ID: what is in the socket. A mouse is left as
// its reset left it. `id` (two bytes) gets what the device said to Get ID:
// a keyboard's two bytes, a mouse's one, wire::kNoIdByte where there is none.
Detected::Device Identify(Ps2Port& line, uint8_t* id);

// Sets a mouse just identified up as `features` (the host's capability
// bits) ask, and leaves it reporting; Device::Failed when it refused to
// report. Without features this is the poll protocol's mouse: the wheel
// knock alone, the power-on resolution.
Detected SetUpMouse(Ps2Port& line, uint8_t features);

// The IntelliMouse knock: rates 200, 100, 80, then the ID. Returns the
// packets the mouse sends from now on.
PacketFormat WheelKnock(Ps2Port& line);

// After a wheel knock: the Explorer knock (rates 200, 200, 80, then the ID).
// A mouse that says 4 gets the IntelliMouse 4.0's knock for its horizontal
// wheel too (rates 200, 80, 40) and sends ExplorerButtons packets; any other
// keeps `knocked`, the wheel knock's packets.
PacketFormat ExplorerKnock(Ps2Port& line, PacketFormat knocked);

// Set Resolution: 8 counts per millimetre (fine) or the power-on 4. Returns
// the resolution in force after it: 1 at 8 counts/mm, 0 at 4, -1 when it is
// not known (or the device announced itself meanwhile). Where the answer to
// the parameter is not a clean FA (refused, or noise around it), the mouse's
// status (E9) says which it took.
int8_t SetResolution(Ps2Port& line, bool fine);

// The ID a mouse says once the knocks put it in `format`.
uint8_t KnockedId(PacketFormat format);

// Whether an ID's first byte is a keyboard's.
bool IsKeyboardId(uint8_t id);

}  // namespace adapter
