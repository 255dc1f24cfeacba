#include "CircleDemo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

CircleDemo::CircleDemo(double radiusCounts, double secondsPerTurn)
    : radius_(radiusCounts), omega_(2.0 * std::numbers::pi / secondsPerTurn)
{
}

std::optional<CircleMove> CircleDemo::Next(double nowSeconds)
{
    if (!lastTime_) {
        lastTime_ = nowSeconds;
        return std::nullopt;
    }
    // A host that paused for a while resumes the circle where it left off
    // rather than jumping across it.
    const double dt = std::clamp(nowSeconds - *lastTime_, 0.0, 0.1);
    lastTime_ = nowSeconds;

    // Position (r cos a, r sin a); the move is its change over dt (the
    // derivative integrated exactly, so the circle closes without drift).
    const double next = std::fmod(angle_ + omega_ * dt, 2.0 * std::numbers::pi);
    carryX_ += radius_ * (std::cos(next) - std::cos(angle_));
    carryY_ += radius_ * (std::sin(next) - std::sin(angle_));
    angle_ = next;
    const int dx = static_cast<int>(std::lround(carryX_));
    const int dy = static_cast<int>(std::lround(carryY_));
    carryX_ -= dx;
    carryY_ -= dy;
    return CircleMove{dx, dy};
}
