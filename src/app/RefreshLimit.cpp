#include "RefreshLimit.h"

#include "app/Config.h"

#include <utility>

RefreshLimit::RefreshLimit(int pollMs, Clock clock) : everyTick_(!FasterThanDescribed(pollMs)), clock_(std::move(clock)) {}

std::optional<TickResult> RefreshLimit::Take(const TickResult& r, int nextTickMs)
{
    if (everyTick_)
        return r;

    waiting_.kind = r.kind;
    if (r.label)
        waiting_.label = r.label;
    if (r.panel)
        waiting_.panel = r.panel;
    for (Button b : {Button::Left, Button::Right, Button::Middle})
        if (r.edges[b] != Edge::Unchanged)
            held_[b] = r.edges[b];

    const TimePoint now = clock_();
    if (shownAt_ && now - *shownAt_ < kRefreshIntervalMs && std::chrono::milliseconds(nextTickMs) < kRefreshIntervalMs)
        return std::nullopt;
    shownAt_ = now;

    TickResult show = std::exchange(waiting_, TickResult{});
    for (Button b : {Button::Left, Button::Right, Button::Middle}) {
        const bool pressed = held_[b] == Edge::Pressed;
        if (pressed != (shown_[b] == Edge::Pressed))
            show.edges[b] = held_[b];
        shown_[b] = held_[b];
    }
    return show;
}
