// The refresh limit on a clock the test moves: ticks every millisecond, and
// what the window is told to show.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/RefreshLimit.h"

namespace {

using std::chrono::milliseconds;
using Time = RefreshLimit::TimePoint;

constexpr Edge P = Edge::Pressed, R = Edge::Released, U = Edge::Unchanged;

TickResult Result(const char* label, ButtonEdges edges = {}, const char* panel = nullptr)
{
    TickResult r;
    r.kind = PollKind::Motion;
    if (label)
        r.label = label;
    if (panel)
        r.panel = panel;
    r.edges = edges;
    return r;
}

class RefreshLimitTest : public ::testing::Test {
protected:
    Time now{};
    RefreshLimit::Clock clock = [this] { return now; };

    // One tick every millisecond for as many results as given; what was shown
    // at each, in order.
    std::vector<std::optional<TickResult>> Run(RefreshLimit& limit, const std::vector<TickResult>& results,
                                               int nextTickMs = 1)
    {
        std::vector<std::optional<TickResult>> shown;
        for (const TickResult& r : results) {
            shown.push_back(limit.Take(r, nextTickMs));
            now += milliseconds(1);
        }
        return shown;
    }
};

TEST_F(RefreshLimitTest, AtTenMillisecondsEveryTickShowsWhatItFound)
{
    RefreshLimit limit(10, clock);
    const std::vector<TickResult> results = {Result("x=1, y=1", {P, U, U}, "Standard PS/2 mouse"),
                                             Result("x=2, y=1", {R, U, U}), Result(nullptr)};
    const auto shown = Run(limit, results, 10);
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(shown[i]) << i;
        EXPECT_EQ(shown[i]->label, results[i].label) << i;
        EXPECT_EQ(shown[i]->panel, results[i].panel) << i;
        EXPECT_EQ(shown[i]->edges, results[i].edges) << i;
    }
}

TEST_F(RefreshLimitTest, FasterTheLatestTextsAreShownAboutSixtyTimesASecond)
{
    RefreshLimit limit(1, clock);
    std::vector<TickResult> results;
    for (int i = 0; i < 1000; ++i)
        results.push_back(
            Result(("x=" + std::to_string(i) + ", y=0").c_str(), {}, i == 3 ? "PS/2 M$ Intellimouse" : nullptr));
    const auto shown = Run(limit, results);

    std::vector<int> at;
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i])
            at.push_back(static_cast<int>(i));
    ASSERT_GE(at.size(), 2u);
    EXPECT_EQ(at[0], 0) << "the first tick shows at once";
    for (std::size_t k = 1; k < at.size(); ++k)
        EXPECT_GE(at[k] - at[k - 1], kRefreshIntervalMs.count()) << k;
    EXPECT_GE(at.size(), 55u);
    EXPECT_LE(at.size(), 61u);
    for (int i : at)
        EXPECT_EQ(shown[i]->label, results[i].label) << "the latest, not the first gathered: " << i;
    EXPECT_EQ(shown[at[1]]->panel, std::optional<std::string>("PS/2 M$ Intellimouse"))
        << "a panel set between refreshes";
    EXPECT_FALSE(shown[at[2]]->panel) << "and not again";
}

// Each row: one button's edges on ticks 1 ms apart, the first shown at
// once and the rest within one refresh; then what the next refresh shows.
TEST_F(RefreshLimitTest, IndicatorsShowHowTheButtonIsHeldAtEachRefresh)
{
    const struct {
        const char* name;
        std::vector<Edge> edges;
        Edge first;  // shown by the first tick
        Edge next;   // shown at the refresh after
    } rows[] = {
        {"pressed and held", {P, U, U}, P, U},
        {"pressed, released within the refresh", {U, P, R}, U, U},
        {"pressed at once, released later", {P, R}, P, R},
        {"released, pressed again within the refresh", {P, R, P}, P, U},
        {"two clicks within the refresh", {U, P, R, P, R}, U, U},
    };
    for (const auto& row : rows) {
        now = Time{};
        RefreshLimit limit(1, clock);
        std::vector<TickResult> results;
        for (Edge e : row.edges)
            results.push_back(Result(nullptr, {e, U, U}));
        const auto shown = Run(limit, results);
        ASSERT_TRUE(shown[0]) << row.name;
        EXPECT_EQ(shown[0]->edges.left, row.first) << row.name;
        for (std::size_t i = 1; i < shown.size(); ++i)
            EXPECT_FALSE(shown[i]) << row.name << " " << i;
        now += kRefreshIntervalMs;
        const auto refresh = limit.Take(Result(nullptr), 1);
        ASSERT_TRUE(refresh) << row.name;
        EXPECT_EQ(refresh->edges, (ButtonEdges{row.next, U, U})) << row.name;
    }
}

TEST_F(RefreshLimitTest, ATickFarFromTheNextShowsAtOnce)
{
    RefreshLimit limit(1, clock);
    ASSERT_TRUE(limit.Take(Result("x=0, y=0", {P, U, U}), 1));
    // The port is lost: the next tick is half a second off, and the window
    // must not wait that long to say so, nor to clear the indicator.
    const auto lost = limit.Take(Result("Adapter unplugged? Waiting ...", {R, U, U}, ""), 500);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->label, std::optional<std::string>("Adapter unplugged? Waiting ..."));
    EXPECT_EQ(lost->panel, std::optional<std::string>(""));
    EXPECT_EQ(lost->edges.left, R);
    // A silent line: each tick waited out the 101 ms time-out, so each one
    // is past the refresh and shows its "HW not connected?".
    for (int i = 0; i < 3; ++i) {
        now += milliseconds(101);
        const auto silent = limit.Take(Result("HW not connected?"), 1);
        ASSERT_TRUE(silent) << i;
        EXPECT_EQ(silent->label, std::optional<std::string>("HW not connected?"));
    }
}

}  // namespace
