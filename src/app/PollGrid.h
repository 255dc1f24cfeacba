// When the poll timer's next tick is due. Each tick is due one interval after
// the one before it was due, not one interval after it ended, so the time a
// tick takes (the poll, the wire, the screen) does not stretch the cadence:
// at 10 ms the adapter is polled 100 times a second.
//
// The timer is still stopped while a tick runs and started again after it
// (no tick re-enters another, none comes while the window handles its own
// messages); only the delay it is started with comes from here. A tick that
// runs past the next one's time (a read time-out of 101 ms, a lost adapter,
// a message box, a busy machine) is followed by the next tick at once, and
// missed ticks are never made up in a burst: the tick after that comes at
// the grid's next slot, or one interval later when that slot is less than
// half an interval away. A clock that jumps, either way, costs at most one
// interval.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

class PollGrid {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    explicit PollGrid(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // The delay to start the timer with, from now until the next tick is due:
    // one interval after the previous tick was due (the first time, one
    // interval from now), never more than one interval, and zero when that
    // time has passed. Each call moves the grid on by one tick: call it once
    // per start of the timer.
    std::chrono::nanoseconds UntilNextTick(std::chrono::milliseconds interval);

private:
    Clock clock_;
    std::optional<TimePoint> due_;  // when the tick last scheduled was due
};
