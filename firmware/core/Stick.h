// A pointing stick (a TrackPoint) among the mice: found by its secondary ID
// (E1) as a PC's PS/2 driver finds one, and on an IBM-type stick the two
// settings it keeps in its RAM, sensitivity and press-to-select (Wire.h,
// kStick). A reset clears them on the stick, so the adapter writes them each
// time it has found it.
#pragma once

#include <stdint.h>

#include "Ps2Port.h"
#include "Wire.h"

namespace adapter {

// The settings as the host handed them over.
struct StickSettings {
    uint8_t sensitivity;  // 0: the stick's own
    bool pressToSelect;
};

inline bool operator==(const StickSettings& a, const StickSettings& b)
{
    return a.sensitivity == b.sensitivity && a.pressToSelect == b.pressToSelect;
}
inline bool operator!=(const StickSettings& a, const StickSettings& b) { return !(a == b); }

// What the secondary ID says: a stick's maker (wire::kStickIbm, ...) and
// firmware ID, or wire::kNoIdByte for both.
struct StickId {
    uint8_t maker;
    uint8_t firmware;
};

// Asks the mouse for its secondary ID. A mouse that is no stick refuses it,
// says something else or nothing: no stick.
StickId ReadStickId(Ps2Port& line);

// Makes an IBM-type stick's RAM hold the settings: the sensitivity written
// where it is not 0, press-to-select read and toggled where it differs.
// True when the stick acknowledged every byte.
bool WriteStickSettings(Ps2Port& line, const StickSettings& settings);

// Whether an IBM-type stick still holds what WriteStickSettings wrote: one
// that was reset behind the adapter's back (a KVM switch, a power dip) has
// its power-on values again. True when nothing was written to check, and
// when the stick does not answer (that is for the caller's next command to
// find out).
bool StickStillSet(Ps2Port& line, const StickSettings& settings);

}  // namespace adapter
