// The demo scene: the hand drawing a slow circle with the mouse. Each call
// yields the move since the call before, in mouse counts; the scripted
// adapter sends it as a motion report, the firmware's mouse makes it.
#pragma once

#include <optional>

struct CircleMove {
    int dx = 0, dy = 0;
};

class CircleDemo {
public:
    // radiusCounts is the circle's radius in mouse counts (the pixels on
    // screen are that times the host's sensitivity factor).
    explicit CircleDemo(double radiusCounts = 40.0, double secondsPerTurn = 4.0);
    // The first call starts the circle and yields nothing; each later one
    // the move along it since the call before (its derivative over that
    // time, with the fractions carried so small steps stay smooth).
    std::optional<CircleMove> Next(double nowSeconds);

private:
    double radius_;
    double omega_;  // radians per second
    std::optional<double> lastTime_;
    double angle_ = 0.0;
    double carryX_ = 0.0;
    double carryY_ = 0.0;
};
