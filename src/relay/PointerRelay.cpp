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
} kButtons[] = {{Button::Left, wire::kLeft}, {Button::Right, wire::kRight}, {Button::Middle, wire::kMiddle}};

}  // namespace

ButtonEdges PointerRelay::Apply(const MotionReport& report, double sensitivity)
{
    const int n = TakeWholePixels(accumX, report.dx * sensitivity);
    const int m = TakeWholePixels(accumY, report.dy * sensitivity);
    sink_.MoveRelative(n, -m);
    // The wire's wheel is positive toward the user, the sink's away: one unit
    // is a notch the other way round.
    sink_.WheelRotate(WheelNotches::Bounded(-WheelNotches::kNotch * report.wheel));

    ButtonEdges edges;
    for (const auto& [button, mask] : kButtons) {
        if (((report.buttons ^ previousButtons) & mask) == 0)
            continue;
        if (report.buttons & mask) {
            sink_.ButtonDown(button);
            edges[button] = Edge::Pressed;
        } else {
            sink_.ButtonUp(button);
            edges[button] = Edge::Released;
        }
    }
    previousButtons = report.buttons;
    sink_.EndReport();
    return edges;
}

ButtonEdges PointerRelay::ReleaseAll()
{
    ButtonEdges edges;
    if (!HoldsButtons())
        return edges;
    for (const auto& [button, mask] : kButtons) {
        if (previousButtons & mask) {
            sink_.ButtonUp(button);
            edges[button] = Edge::Released;
        }
    }
    previousButtons &= static_cast<std::uint8_t>(~wire::kButtonBits);
    sink_.EndReport();
    return edges;
}
