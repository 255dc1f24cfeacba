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

ButtonEdges PointerRelay::Apply(const MotionReport& report, double sensitivity, bool extended)
{
    const int n = TakeWholePixels(accumX, report.dx * sensitivity);
    const int m = TakeWholePixels(accumY, report.dy * sensitivity);
    sink_.MoveRelative(n, -m);
    // The wire's wheel is positive toward the user, the sink's away: one unit
    // is a notch the other way round. So is the horizontal wheel: positive to
    // the left on the wire, to the right in the sink.
    sink_.WheelRotate(WheelNotches::Bounded(-WheelNotches::kNotch * report.wheel));
    if (extended)
        sink_.WheelRotate(WheelNotches::Bounded(-WheelNotches::kNotch * report.horizontalWheel), WheelAxis::Horizontal);

    const std::uint8_t buttons = report.buttons & (extended ? kExtendedButtonBits : wire::kButtonBits);
    ButtonEdges edges;
    for (const auto& [button, mask, shown] : kButtons) {
        if (((buttons ^ previousButtons) & mask) == 0)
            continue;
        if (buttons & mask)
            sink_.ButtonDown(button);
        else
            sink_.ButtonUp(button);
        if (shown)
            edges[button] = buttons & mask ? Edge::Pressed : Edge::Released;
    }
    previousButtons = buttons;
    sink_.EndReport();
    return edges;
}

ButtonEdges PointerRelay::ReleaseAll()
{
    ButtonEdges edges;
    if (!HoldsButtons())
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
