// How often the status line, the panel and the indicators change on screen.
//
// At the described 10 ms poll every tick shows what it found, as it found it.
// Polled faster, ticks come quicker than anyone can read them (and every
// change costs a repaint), so what they find is gathered and shown at most
// every kRefreshIntervalMs: the latest status line and panel, and each
// indicator as its button is held now. The relay has injected every report
// by then: a press and a release between two refreshes reach the desktop
// all the same; only the indicator, which would show them for no time at
// all, does not blink.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "app/Tick.h"

// About 60 refreshes a second, as fast as a screen shows them.
inline constexpr std::chrono::milliseconds kRefreshIntervalMs{17};

class RefreshLimit {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    explicit RefreshLimit(int pollMs, Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Takes one tick's result, with the milliseconds until the next tick.
    // Returns what to show now: at 10 ms the result itself; faster, what the
    // ticks since the last refresh changed, when a refresh is due or the next
    // tick is too far off to wait for (a lost port, a line that times out),
    // and nothing otherwise.
    std::optional<TickResult> Take(const TickResult& r, int nextTickMs);

private:
    bool everyTick_;
    Clock clock_;
    std::optional<TimePoint> shownAt_;
    TickResult waiting_;      // label and panel not yet shown; kind of the latest tick
    ButtonEdges shown_;       // each indicator as shown: Pressed (checked) or not
    ButtonEdges held_;        // as the latest tick left it
};
