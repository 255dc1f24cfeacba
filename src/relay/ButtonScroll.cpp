#include "ButtonScroll.h"

#include <cmath>

#include "WheelNotches.h"

namespace {

template <typename T>
T Within(T value, T low, T high)
{
    // A speed that is no number (NaN) takes the low end.
    return !(value >= low) ? low : value > high ? high : value;
}

}  // namespace

ButtonScroll::ButtonScroll(const ButtonScrollSettings& settings)
    : on_(settings.on),
      unitsPerPixel_(WheelNotches::kNotch / kPixelsPerNotch * Within(settings.speed, kMinSpeed, kMaxSpeed)),
      hold_(Within(settings.hold, kMinHold, kMaxHold))
{
}

void ButtonScroll::Press(TimePoint now)
{
    Drop();
    held_ = true;
    pressedAt_ = now;
}

ButtonScroll::Turn ButtonScroll::Move(double dx, double dy, TimePoint now)
{
    Turn turn;
    if (!held_)
        return turn;
    double along = 0.0;  // the motion that scrolls
    if (axis_ == Axis::Undecided) {
        travelX_ += dx;
        travelY_ += dy;
        const double needed = now - pressedAt_ >= hold_ ? kAxisTravel : kTravel;
        const double x = std::fabs(travelX_), y = std::fabs(travelY_);
        if (x < needed && y < needed)
            return turn;
        // A tie goes to the vertical axis, the one most scrolling is on.
        axis_ = y >= x ? Axis::Vertical : Axis::Horizontal;
        const double travelled = axis_ == Axis::Vertical ? travelY_ : travelX_;
        // Only the motion past the threshold scrolls, so the scroll starts
        // from nothing rather than with a jump.
        along = travelled - std::copysign(needed, travelled);
    } else {
        along = axis_ == Axis::Vertical ? dy : dx;
    }
    (axis_ == Axis::Vertical ? turn.vertical : turn.horizontal) = TakeWhole(along * unitsPerPixel_);
    return turn;
}

int ButtonScroll::TakeWhole(double amount)
{
    carry_ += amount;
    const double whole = std::trunc(carry_);
    carry_ -= whole;
    // Far more than a report may turn is cut by the relay; here it only has
    // to stay an int.
    constexpr double kMost = 1e9;
    return static_cast<int>(Within(whole, -kMost, kMost));
}

bool ButtonScroll::Release(TimePoint now)
{
    const bool click = held_ && !Scrolling() && now - pressedAt_ < hold_;
    Drop();
    return click;
}

void ButtonScroll::Drop()
{
    held_ = false;
    axis_ = Axis::Undecided;
    travelX_ = travelY_ = carry_ = 0.0;
}
