#include "PollGrid.h"

#include <utility>

PollGrid::PollGrid(Clock clock) : clock_(std::move(clock)) {}

std::chrono::nanoseconds PollGrid::UntilNextTick(std::chrono::milliseconds interval)
{
    const TimePoint now = clock_();
    const TimePoint next = due_ ? *due_ + interval : now + interval;
    if (next <= now) {
        // Overran (or the clock leapt forward): at once, none made up. The
        // grid keeps its beat when this tick comes early in the slot it
        // missed; later in it, the grid starts again here, so that the tick
        // after is never less than half an interval away.
        const TimePoint missed = next + (now - next) / interval * interval;
        due_ = now - missed < interval / 2 ? missed : now;
        return std::chrono::nanoseconds::zero();
    }
    if (next - now > interval) {
        // The clock went back: one interval from now, not from a time that
        // has not come yet.
        due_ = now + interval;
        return interval;
    }
    due_ = next;
    return next - now;
}
