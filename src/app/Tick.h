// What one poll tick changes on screen. PollTick is the tick on an open port;
// AdapterLine::Tick calls it and adds what a lost port or a silent adapter
// changes. Both windows and the program without a window tick through the
// Poller (Poller.h), which calls AdapterLine, and show what it returns.
#pragma once

#include <optional>
#include <string>

#include "protocol/PollCycle.h"
#include "relay/PointerRelay.h"

struct TickResult {
    PollKind kind = PollKind::NoReply;
    std::optional<std::string> label;  // new text of Label1; nothing keeps the old one
    std::optional<std::string> panel;  // new text of the status panel; "" clears it
    ButtonEdges edges;                 // indicators to check or clear
};

// The sensitivity factor for a scroll bar position (1..100).
double SensitivityFactor(int position);

// The factor for one count of a report: with wire::kFullResolution among
// features the mouse counts twice as many per millimetre, so a count is
// worth half the scroll bar's factor and the pointer goes as far per
// millimetre as at the mouse's power-on resolution.
double CountFactor(int position, std::uint8_t features);

// One tick: runs a poll cycle over link with the poll byte request, then
// shows its outcome (ShowOutcome). features are what the adapter has turned
// on (PollCycle).
TickResult PollTick(ByteLink& link, PointerRelay& relay, int sensitivityPosition, std::uint8_t features = 0,
                    std::uint8_t request = kPollRequest);

// What a poll's outcome changes: a motion report goes through relay at the
// factor of the scroll bar position for the units it is in (those features
// promise; the poll protocol's for a report outside the session), and then
// the pointer's position is read through it, so the label shows where the
// move put it.
TickResult ShowOutcome(const PollOutcome& outcome, PointerRelay& relay, int sensitivityPosition,
                       std::uint8_t features = 0);

// "x=640, y=512", or a plain note where the desktop does not tell the position.
std::string PositionText(const std::optional<ScreenPoint>& position);

inline constexpr const char* kTextNoReply = "HW not connected?";
inline constexpr const char* kTextDeviceNotFound = "PS/2 device not found ...";
inline constexpr const char* kTextOtherDevice = "Some PS/2 device found ...";
inline constexpr const char* kTextKeyboard = "PS/2 keyboard found?";
inline constexpr const char* kTextStandardMouse = "Standard PS/2 mouse found ...";
inline constexpr const char* kTextWheelMouse = "PS/2 M$ Intellimouse mouse found ...";
inline constexpr const char* kPanelStandardMouse = "Standard PS/2 mouse";
inline constexpr const char* kPanelWheelMouseFound = "PS/2 M$ intelimouse";   // after an "i" reply
inline constexpr const char* kPanelWheelMouseMotion = "PS/2 M$ Intellimouse"; // after motion of type "i"
inline constexpr const char* kTextPositionUnknown = "Pointer position not available on this desktop";
