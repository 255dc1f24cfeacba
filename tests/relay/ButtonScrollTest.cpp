// Scrolling on the middle button, through the relay into a recording sink,
// on a clock the test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "relay/ButtonScroll.h"
#include "relay/PointerRelay.h"
#include "support/Fakes.h"

using Calls = std::vector<std::string>;

namespace {

constexpr std::uint8_t L = wire::kLeft, M = wire::kMiddle;

ButtonScrollSettings On(double speed = 1.0, int holdMs = 200)
{
    return {true, speed, std::chrono::milliseconds(holdMs)};
}

struct Step {
    int atMs;  // the report's time
    int dx;
    int dy;  // positive up, as on the wire
    std::uint8_t buttons;
    Calls calls;  // what it injects, leaving out "move 0 0" and "wheel 0"
    int wheel = 0;
};

// A relay on a clock the steps set, and the calls of each report with the
// moves and wheel turns of nothing left out.
struct Rig {
    explicit Rig(const ButtonScrollSettings& settings)
    {
        relay.SetButtonScroll(settings);
    }

    ButtonEdges Report(const Step& step, Calls& calls)
    {
        now = std::chrono::milliseconds(step.atMs);
        sink.calls.clear();
        const ButtonEdges edges =
            relay.Apply(MotionReport{'m', static_cast<std::int16_t>(step.dx), static_cast<std::int16_t>(step.dy),
                                     static_cast<std::int16_t>(step.wheel), step.buttons},
                        1.0);
        calls.clear();
        for (const std::string& c : sink.calls)
            if (c != "move 0 0" && c != "wheel 0")
                calls.push_back(c);
        return edges;
    }

    std::chrono::milliseconds now{0};
    RecordingSink sink;
    PointerRelay relay{sink, [this] { return ButtonScroll::TimePoint{} + now; }};
};

// The indicators' edges for a change of buttons: as the mouse holds them,
// whatever reached the desktop.
ButtonEdges MouseEdges(std::uint8_t before, std::uint8_t after)
{
    ButtonEdges edges;
    const auto edge = [&](std::uint8_t mask) {
        return ((before ^ after) & mask) == 0 ? Edge::Unchanged : (after & mask) ? Edge::Pressed : Edge::Released;
    };
    edges.left = edge(wire::kLeft);
    edges.right = edge(wire::kRight);
    edges.middle = edge(wire::kMiddle);
    return edges;
}

}  // namespace

// At speed 1.0 a pixel of motion is 8 units (a notch per 15 pixels); the
// sensitivity is 1.0, so a count is a pixel. Travel before scrolling: 8
// pixels within the hold time, 2 after it.
TEST(ButtonScroll, MiddleButtonClicksOrScrolls)
{
    const struct {
        const char* name;
        ButtonScrollSettings settings;
        std::vector<Step> steps;
    } rows[] = {
        {"a quick click is one middle click, at the release", On(),
         {{0, 0, 0, M, {}}, {50, 0, 0, 0, {"down middle", "up middle"}}}},
        {"released just within the hold time: a click", On(),
         {{0, 0, 0, M, {}}, {199, 0, 0, 0, {"down middle", "up middle"}}}},
        {"held for the hold time: no click, and no scroll without motion", On(),
         {{0, 0, 0, M, {}}, {100, 0, 0, M, {}}, {200, 0, 0, 0, {}}}},
        {"a longer hold time set", On(1.0, 400), {{0, 0, 0, M, {}}, {350, 0, 0, 0, {"down middle", "up middle"}}}},
        {"a hold time below the least is the least", On(1.0, 0),
         {{0, 0, 0, M, {}}, {49, 0, 0, 0, {"down middle", "up middle"}}}},
        {"a wobble short of the travel, there and back, is still a click; the pointer stays", On(),
         {{0, 0, 0, M, {}}, {10, 7, -7, M, {}}, {20, -7, 7, M, {}}, {30, 7, 7, M, {}},
          {40, 0, 0, 0, {"down middle", "up middle"}}}},
        {"the press's report moves the pointer, the release's belongs to the hold", On(),
         {{0, 5, 0, M, {"move 5 0"}}, {50, 5, 0, 0, {"down middle", "up middle"}}, {60, 5, 0, 0, {"move 5 0"}}}},
        {"motion past the travel scrolls what is past it, either way; no click after", On(),
         {{0, 0, 0, M, {}}, {10, 0, 5, M, {}}, {20, 0, 5, M, {"wheel 16"}}, {30, 0, -3, M, {"wheel -24"}},
          {40, 0, 0, 0, {}}}},
        {"down the screen is toward the user", On(), {{0, 0, 0, M, {}}, {10, 0, -10, M, {"wheel -16"}}}},
        {"after the hold time a little motion picks the axis", On(),
         {{0, 0, 0, M, {}}, {250, 0, 3, M, {"wheel 8"}}, {260, 0, 1, M, {"wheel 8"}}}},
        {"what was held back before the hold time counts toward the axis after it", On(),
         {{0, 0, 0, M, {}}, {100, 0, 5, M, {}}, {250, 0, 0, M, {"wheel 24"}}}},
        {"the larger direction locks the axis: no sideways scroll while vertical", On(),
         {{0, 0, 0, M, {}}, {10, 6, 10, M, {"wheel 16"}}, {20, 30, 1, M, {"wheel 8"}}, {30, -30, 0, M, {}}}},
        {"a diagonal tie scrolls vertically", On(), {{0, 0, 0, M, {}}, {10, -9, 9, M, {"wheel 8"}}}},
        {"locked horizontal: to the right is positive, up and down scroll nothing", On(),
         {{0, 0, 0, M, {}}, {10, 10, 3, M, {"hwheel 16"}}, {20, -2, 0, M, {"hwheel -16"}}, {30, 0, 40, M, {}}}},
        {"the axis stays locked until the release, then starts anew", On(),
         {{0, 0, 0, M, {}}, {10, 10, 0, M, {"hwheel 16"}}, {20, 0, 0, 0, {}}, {30, 0, 0, M, {}},
          {40, 0, 10, M, {"wheel 16"}}}},
        {"a scroll can start in the release's report", On(), {{0, 0, 0, M, {}}, {10, 0, 20, 0, {"wheel 96"}}}},
        {"parts of a unit carry from report to report", On(0.1),
         {{0, 0, 0, M, {}}, {10, 0, 9, M, {}}, {20, 0, 1, M, {"wheel 1"}}, {30, 0, 1, M, {"wheel 1"}},
          {40, 0, 1, M, {"wheel 1"}}, {50, 0, -1, M, {}}, {60, 0, -2, M, {"wheel -2"}}}},
        {"twice the speed", On(2.0), {{0, 0, 0, M, {}}, {10, 0, 10, M, {"wheel 32"}}}},
        {"a speed above the most is the most", On(100.0), {{0, 0, 0, M, {}}, {10, 0, 10, M, {"wheel 160"}}}},
        {"a speed below the least is the least", On(0.0), {{0, 0, 0, M, {}}, {10, 0, 28, M, {"wheel 16"}}}},
        {"at most the most a report may turn", On(),
         {{0, 0, 0, M, {}}, {10, 0, 32767, M, {"wheel " + std::to_string(16 * 120)}}}},
        {"the wheel and the scroll share the report's turn", On(),
         {{0, 0, 0, M, {}}, {10, 0, 10, M, {"wheel -104"}, 1}}},
        {"left and right go through while the middle scrolls", On(),
         {{0, 0, 0, M, {}}, {10, 0, 10, M | L, {"wheel 16", "down left"}}, {20, 0, 1, M | L, {"wheel 8"}},
          {30, 0, 0, M, {"up left"}}, {40, 0, 0, 0, {}}}},
        {"a middle press while left is held is held back too", On(),
         {{0, 0, 0, L, {"down left"}}, {10, 0, 0, L | M, {}}, {20, 0, 0, 0, {"up left", "down middle", "up middle"}}}},
        {"off: the middle button is pressed and dragged at once", ButtonScrollSettings{},
         {{0, 0, 0, M, {"down middle"}}, {10, 0, 10, M, {"move 0 -10"}}, {300, 0, 0, 0, {"up middle"}}}},
    };
    for (const auto& row : rows) {
        Rig rig(row.settings);
        std::uint8_t before = 0;
        Calls calls;
        for (const Step& step : row.steps) {
            const ButtonEdges edges = rig.Report(step, calls);
            EXPECT_EQ(calls, step.calls) << row.name << ", at " << step.atMs << " ms";
            EXPECT_EQ(edges, MouseEdges(before, step.buttons)) << row.name << ", at " << step.atMs << " ms";
            before = step.buttons;
        }
        EXPECT_EQ(rig.relay.HoldsButtons(), before != 0) << row.name;
    }
}

// The click's press ends a report of its own, so that a desktop that reads
// frames sees it before the release.
TEST(ButtonScroll, AClickIsAPressThenAReleaseInFramesOfTheirOwn)
{
    Rig rig(On());
    Calls calls;
    rig.Report({0, 0, 0, M, {}}, calls);
    rig.sink.reportEnds.clear();
    rig.Report({50, 0, 0, 0, {}}, calls);
    EXPECT_EQ(rig.sink.calls, (Calls{"move 0 0", "wheel 0", "down middle", "up middle"}));
    EXPECT_EQ(rig.sink.reportEnds, (std::vector<std::size_t>{3, 4}));
}

// The unplug, silence and close path: ReleaseAll leaves nothing held and no
// scroll running. A press held back ends without a click.
TEST(ButtonScroll, ReleaseAllEndsAHoldOrAScrollWithoutAClick)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
        Calls released;  // what ReleaseAll injects
        ButtonEdges edges;
    } rows[] = {
        {"mid-hold", {{0, 0, 0, M, {}}}, {}, {Edge::Unchanged, Edge::Unchanged, Edge::Released}},
        {"mid-scroll", {{0, 0, 0, M, {}}, {10, 0, 20, M, {"wheel 96"}}}, {},
         {Edge::Unchanged, Edge::Unchanged, Edge::Released}},
        {"mid-scroll with left held", {{0, 0, 0, M, {}}, {10, 0, 20, M | L, {"wheel 96", "down left"}}}, {"up left"},
         {Edge::Released, Edge::Unchanged, Edge::Released}},
    };
    for (const auto& row : rows) {
        Rig rig(On());
        Calls calls;
        for (const Step& step : row.steps)
            rig.Report(step, calls);
        EXPECT_TRUE(rig.relay.HoldsButtons()) << row.name << ": so that silence and a lost port let it go";
        rig.sink.calls.clear();
        EXPECT_EQ(rig.relay.ReleaseAll(), row.edges) << row.name;
        EXPECT_EQ(rig.sink.calls, row.released) << row.name;
        EXPECT_FALSE(rig.relay.HoldsButtons()) << row.name;

        // The mouse back without the button: no click, and motion moves the
        // pointer again.
        rig.Report({20, 0, 0, 0, {}}, calls);
        EXPECT_EQ(calls, Calls{}) << row.name;
        rig.Report({30, 0, 20, 0, {}}, calls);
        EXPECT_EQ(calls, Calls{"move 0 -20"}) << row.name;
    }
}
