// Turns motion reports into desktop input: scaled relative motion with the
// fractions of a pixel carried from report to report, wheel rotation, and a
// press or release for every button whose state changed; and, when turned on,
// scrolling with the middle button held (ButtonScroll).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "protocol/PollCycle.h"
#include "relay/ButtonScroll.h"

// Back and Forward are the mouse's buttons 4 and 5 (wire::kBack, wire::kForward).
enum class Button { Left, Right, Middle, Back, Forward };

enum class WheelAxis {
    Vertical,    // the wheel
    Horizontal,  // a tilting or second wheel
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// The injection operations the relay needs from the desktop. One file per
// desktop (Win32 mouse_event, Linux uinput, X11 XTest) implements it.
class PointerSink {
public:
    virtual ~PointerSink() = default;
    // Relative move in pixels; positive dy moves down the screen. The
    // desktop's own pointer speed and acceleration apply.
    virtual void MoveRelative(int dx, int dy) = 0;
    // 120 units are one notch; positive turns away from the user (Vertical)
    // or to the right (Horizontal). An amount may be any part of a notch:
    // the scrolling on the middle button makes them. The relay
    // turns at most WheelNotches::kMaxNotchesPerTurn notches a report, so an
    // amount is never more than that either way. A desktop
    // that takes whole notches only gets them from WheelNotches: the part of
    // a notch left over waits for the next turn in the same direction, and a
    // turn the other way drops it, so the first notch back takes a whole
    // notch of turning back, no more and no less.
    virtual void WheelRotate(int amount, WheelAxis axis = WheelAxis::Vertical) = 0;
    virtual void ButtonDown(Button button) = 0;
    virtual void ButtonUp(Button button) = 0;
    // The end of one report: what the calls since the last end asked for
    // belongs together, as one movement of the mouse. A desktop that takes
    // input in frames (evdev) sends it as one frame here; where every call
    // is already its own event, nothing is left to do.
    virtual void EndReport() = 0;
    // The pointer's screen position, or nothing where the desktop does not
    // tell it (a Wayland session without X).
    virtual std::optional<ScreenPoint> CursorPosition() = 0;
};

enum class Edge { Unchanged, Pressed, Released };

// The edges of the three buttons the window shows; Back and Forward have no
// indicator.
struct ButtonEdges {
    Edge left = Edge::Unchanged;
    Edge right = Edge::Unchanged;
    Edge middle = Edge::Unchanged;

    Edge& operator[](Button b) { return b == Button::Left ? left : b == Button::Right ? right : middle; }
    Edge operator[](Button b) const { return b == Button::Left ? left : b == Button::Right ? right : middle; }
    friend bool operator==(const ButtonEdges&, const ButtonEdges&) = default;
};

class PointerRelay {
public:
    // The time of a report, read once for each report while scrolling on the
    // middle button is on, and never while it is off.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit PointerRelay(PointerSink& sink, Clock clock = [] { return std::chrono::steady_clock::now(); })
        : sink_(sink), clock_(std::move(clock))
    {
    }

    // Scrolling on the middle button, off until turned on here. While it is
    // on, the middle button goes through ButtonScroll: a report's motion
    // made while the button was held (the reports after its press, up to and
    // including the one that releases it) scrolls or is held back, and moves
    // no pointer; the wheel's turn and the scroll share the report's one
    // WheelRotate per axis (the horizontal one made whenever it scrolls);
    // a click is injected at the release as a press that ends a report of
    // its own, then the release, so that a desktop that takes input in frames
    // sees the button change twice. The indicator shows the middle button as
    // the mouse holds it, whatever reaches the desktop. A press held back
    // when the settings change is dropped without a click.
    void SetButtonScroll(const ButtonScrollSettings& settings);

    // Injects one report scaled by sensitivity (0.025 .. 5.0), in the order
    // move, wheel (cut to WheelNotches::kMaxNotchesPerTurn notches), buttons
    // (left, right, middle), then ends the report; and returns the button
    // edges it caused. An extended report (PollOutcome::extended) also turns
    // the horizontal wheel, after the wheel, and presses and releases Back
    // and Forward, after the other buttons. Any other report leaves bits 3-7
    // of its buttons alone (a plain report carries them as the mouse sent
    // them) and releases Back and Forward if an extended one held them.
    ButtonEdges Apply(const MotionReport& report, double sensitivity, bool extended = false);

    // Releases every button the last report left pressed, as one report, so
    // that nothing stays held on the desktop once the program is gone. With
    // none held it injects nothing. A middle press held back for scrolling
    // ends without a click (its edge says Released): the mouse has gone or
    // gone quiet, the release was never seen, and a click no one finished
    // would paste or open something where the pointer happens to be; and a
    // scroll stops.
    ButtonEdges ReleaseAll();

    // Whether a button the reports pressed is still held on the desktop, or
    // a middle press is held back for scrolling.
    bool HoldsButtons() const { return previousButtons != 0 || scroll_.Held(); }

    // Where the pointer is now, as the sink tells it: read after Apply, it
    // shows where the report's move put the pointer.
    std::optional<ScreenPoint> CursorPosition() { return sink_.CursorPosition(); }

private:
    PointerSink& sink_;
    Clock clock_;
    ButtonScroll scroll_;
    // Motion received but not yet injected, each strictly between -1 and 1.
    double accumX = 0.0;
    double accumY = 0.0;  // in the adapter's direction (positive is up)
    std::uint8_t previousButtons = 0;  // the buttons held on the desktop, as their wire bits
};
