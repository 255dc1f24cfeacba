// The poll timer's grid on a clock the test moves: a window's timer started
// with the grid's delay fires a little late, each tick takes its time, and the
// ticks must begin every 10 ms all the same.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/PollGrid.h"

namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Time = PollGrid::TimePoint;

constexpr milliseconds kInterval{10};

class PollGridTest : public ::testing::Test {
protected:
    Time now{};
    PollGrid grid{[this] { return now; }};

    // Runs one tick per length as a window does: starts the timer with the
    // grid's delay, which fires lateBy after it, then the tick takes its
    // length. Returns when each tick began, in microseconds from the start.
    std::vector<long long> Run(const std::vector<microseconds>& lengths, microseconds lateBy = microseconds(300),
                               milliseconds interval = kInterval)
    {
        std::vector<long long> begun;
        for (const microseconds length : lengths) {
            const nanoseconds delay = grid.UntilNextTick(interval);
            EXPECT_GE(delay, nanoseconds::zero());
            EXPECT_LE(delay, interval);
            now += delay + lateBy;
            begun.push_back(std::chrono::duration_cast<microseconds>(now.time_since_epoch()).count());
            now += length;
        }
        return begun;
    }
};

std::vector<microseconds> Lengths(int count, microseconds each) { return std::vector<microseconds>(count, each); }

TEST_F(PollGridTest, TicksBeginEveryIntervalWhateverTheyTakeAndHowLateTheTimerIs)
{
    // The tick's own time and the timer's lateness do not add up from one
    // tick to the next: the 100th tick begins 990 ms after the first.
    for (const microseconds length : {microseconds(0), microseconds(2500), microseconds(9500)}) {
        now = Time{};
        grid = PollGrid([this] { return now; });
        const std::vector<long long> begun = Run(Lengths(100, length));
        EXPECT_EQ(begun.front(), 10300) << length.count();
        EXPECT_EQ(begun.back() - begun.front(), 990000) << length.count();
    }
}

TEST_F(PollGridTest, ATickThatOverrunsIsFollowedAtOnceAndNeverByABurst)
{
    // Tick 3 begins at 40 ms and overruns; tick 4 begins the moment it ends.
    // Tick 5 comes at the grid's next slot, or one interval after tick 4
    // when that slot is less than half an interval away.
    const struct {
        const char* what;
        microseconds overrun;
        long long tick5;
    } cases[] = {
        {"a slow tick", microseconds(12000), 60000},
        {"a read time-out", milliseconds(101), 150000},
        {"a lost adapter's four time-outs", milliseconds(404), 450000},
        {"a stall late in a slot", milliseconds(107), 157000},
    };
    for (const auto& c : cases) {
        now = Time{};
        grid = PollGrid([this] { return now; });
        std::vector<microseconds> lengths = Lengths(10, microseconds(1000));
        lengths[3] = c.overrun;
        const std::vector<long long> begun = Run(lengths, microseconds(0));
        EXPECT_EQ(begun[3], 40000) << c.what;
        EXPECT_EQ(begun[4], begun[3] + c.overrun.count()) << c.what;
        EXPECT_EQ(begun[5], c.tick5) << c.what;
        for (std::size_t i = 6; i < begun.size(); ++i)
            EXPECT_EQ(begun[i] - begun[i - 1], 10000) << c.what << ", tick " << i;
    }
}

// poll_ms=1: the tick and the timer's lateness take most of each slot, and
// a read time-out still costs one slot's worth of catching up, no burst.
TEST_F(PollGridTest, AtOneMillisecondTheGridHoldsAsAtTen)
{
    constexpr milliseconds oneMs{1};
    const struct {
        const char* what;
        microseconds length;
        microseconds lateBy;
    } rows[] = {
        {"a quick tick", microseconds(100), microseconds(50)},
        {"a tick and a late timer that fill the slot", microseconds(600), microseconds(350)},
    };
    for (const auto& row : rows) {
        now = Time{};
        grid = PollGrid([this] { return now; });
        const std::vector<long long> begun = Run(Lengths(1000, row.length), row.lateBy, oneMs);
        EXPECT_EQ(begun.back() - begun.front(), 999000) << row.what;
    }

    now = Time{};
    grid = PollGrid([this] { return now; });
    std::vector<microseconds> lengths = Lengths(10, microseconds(200));
    lengths[3] = milliseconds(101);  // the adapter did not answer one poll
    const std::vector<long long> begun = Run(lengths, microseconds(0), oneMs);
    EXPECT_EQ(begun[4], begun[3] + 101000) << "at once after the time-out";
    EXPECT_EQ(begun[5], begun[4] + 1000) << "then the grid's next slot";
    for (std::size_t i = 6; i < begun.size(); ++i)
        EXPECT_EQ(begun[i] - begun[i - 1], 1000) << "tick " << i;
}

TEST_F(PollGridTest, AClockJumpCostsAtMostOneInterval)
{
    Run(Lengths(5, microseconds(1000)));

    now -= hours(1);  // back
    EXPECT_EQ(grid.UntilNextTick(kInterval), kInterval);
    now += kInterval;
    EXPECT_EQ(grid.UntilNextTick(kInterval), kInterval) << "the grid goes on from the new time";

    now += hours(2);  // far forward: one tick at once, none made up
    EXPECT_EQ(grid.UntilNextTick(kInterval), nanoseconds::zero());
    now += microseconds(1000);
    EXPECT_EQ(grid.UntilNextTick(kInterval), milliseconds(9));
}

TEST_F(PollGridTest, TheIntervalMayChangeFromOneTickToTheNext)
{
    // Half a second between tries while the port is gone, then polling again.
    EXPECT_EQ(grid.UntilNextTick(kInterval), kInterval);
    now += kInterval + microseconds(200);
    EXPECT_EQ(grid.UntilNextTick(milliseconds(500)), microseconds(499800));
    now += microseconds(499800 + 300);
    EXPECT_EQ(grid.UntilNextTick(kInterval), microseconds(9700));
}

}  // namespace
