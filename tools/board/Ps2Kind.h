// What is plugged into the PS/2 socket: the one name for it in the
// simulator, its scripts, the device model and the firmware's test devices.
#pragma once

namespace board {

// ExplorerMouse: a wheel and five buttons. It says 3 after the rates
// 200-100-80, then 4 after 200-200-80 (or 4 at once, explorerOnWheelKnock);
// with ID 4 its fourth byte holds the wheel in four bits and buttons 4, 5.
// It has no horizontal wheel and takes the rates 200-80-40 as any rates.
// TiltWheelMouse: as ExplorerMouse, and a wheel that also tilts left and
// right; 200-80-40 after it said 4 turns the horizontal wheel on, which
// then has fourth bytes of its own (Ps2PacketMaker.h).
// Unknown: a device with an ID nobody knows.
// TrackPoint: an IBM-type pointing stick, a mouse of three buttons and no
// wheel that answers Read Secondary ID (E1) with its maker and firmware and
// keeps its settings in a RAM of its own (E2 commands; Ps2CommandSet.h).
enum class Ps2Kind { Nothing, Mouse, WheelMouse, Keyboard, Unknown, ExplorerMouse, TiltWheelMouse, TrackPoint };

}  // namespace board
