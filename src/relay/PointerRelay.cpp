#include "PointerRelay.h"

#include <cmath>

#include "WheelNotches.h"

namespace {

// Adds delta to the remainder and takes out the whole pixels, cut toward zero;
// what stays keeps the sign of the sum.
int TakeWholePixels(double& accum, double delta)
{
    accum += delta;
    int n = 0;
    if (accum >= 1.0) {
        n = static_cast<int>(std::floor(accum));
        accum -= n;
    }
    if (accum <= -1.0) {
        n = static_cast<int>(std::ceil(accum));
        accum -= n;
    }
    return n;
}

constexpr struct {
    Button button;
    std::uint8_t mask;
    bool shown;  // has an indicator, so an edge
} kButtons[] = {{Button::Left, wire::kLeft, true},   {Button::Right, wire::kRight, true},
                {Button::Middle, wire::kMiddle, true}, {Button::Back, wire::kBack, false},
                {Button::Forward, wire::kForward, false}};

constexpr std::uint8_t kExtendedButtonBits = wire::kButtonBits | wire::kBack | wire::kForward;

}  // namespace

void PointerRelay::SetButtonScroll(const ButtonScrollSettings& settings)
{
    scroll_ = ButtonScroll(settings);
}

ButtonEdges PointerRelay::Apply(const MotionReport& report, double sensitivity, bool extended)
{
    const ButtonScroll::TimePoint now = scroll_.On() ? clock_() : ButtonScroll::TimePoint{};
    ButtonScroll::Turn turn;
    if (scroll_.Held()) {
        turn = scroll_.Move(report.dx * sensitivity, report.dy * sensitivity, now);
        sink_.MoveRelative(0, 0);
    } else {
        const int n = TakeWholePixels(accumX, report.dx * sensitivity);
        const int m = TakeWholePixels(accumY, report.dy * sensitivity);
        sink_.MoveRelative(n, -m);
    }
    // The wire's wheel is positive toward the user, the sink's away: one unit
    // is a notch the other way round. So is the horizontal wheel: positive to
    // the left on the wire, to the right in the sink.
    sink_.WheelRotate(WheelNotches::Bounded(-WheelNotches::kNotch * report.wheel + turn.vertical));
    if (extended || turn.horizontal != 0) {
        const int tilt = extended ? -WheelNotches::kNotch * report.horizontalWheel : 0;
        sink_.WheelRotate(WheelNotches::Bounded(tilt + turn.horizontal), WheelAxis::Horizontal);
    }

    const std::uint8_t buttons = report.buttons & (extended ? kExtendedButtonBits : wire::kButtonBits);
    // A middle button the desktop does not hold is ButtonScroll's, when on.
    const bool middleHeldBack = scroll_.On() && (previousButtons & wire::kMiddle) == 0;
    ButtonEdges edges;
    for (const auto& [button, mask, shown] : kButtons) {
        const bool down = (buttons & mask) != 0;
        if (button == Button::Middle && middleHeldBack) {
            if (down == scroll_.Held())
                continue;
            edges[button] = down ? Edge::Pressed : Edge::Released;
            if (down) {
                scroll_.Press(now);
            } else if (scroll_.Release(now)) {
                sink_.ButtonDown(button);
                sink_.EndReport();
                sink_.ButtonUp(button);
            }
            continue;
        }
        if (((buttons ^ previousButtons) & mask) == 0)
            continue;
        if (down)
            sink_.ButtonDown(button);
        else
            sink_.ButtonUp(button);
        if (shown)
            edges[button] = down ? Edge::Pressed : Edge::Released;
    }
    previousButtons = middleHeldBack ? static_cast<std::uint8_t>(buttons & ~wire::kMiddle) : buttons;
    sink_.EndReport();
    return edges;
}

ButtonEdges PointerRelay::ReleaseAll()
{
    ButtonEdges edges;
    if (scroll_.Held()) {
        scroll_.Drop();
        edges.middle = Edge::Released;
    }
    if (previousButtons == 0)
        return edges;
    for (const auto& [button, mask, shown] : kButtons) {
        if (previousButtons & mask) {
            sink_.ButtonUp(button);
            if (shown)
                edges[button] = Edge::Released;
        }
    }
    previousButtons = 0;
    sink_.EndReport();
    return edges;
}
