#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "relay/PointerRelay.h"
#include "relay/WheelNotches.h"
#include "support/Fakes.h"

using Calls = std::vector<std::string>;

namespace {
MotionReport Report(int dx, int dy, int wheel = 0, std::uint8_t buttons = 0)
{
    const auto field = [](int v) { return static_cast<std::int16_t>(v); };
    return MotionReport{'m', field(dx), field(dy), field(wheel), buttons};
}

// Leaves carry (strictly between -1 and 1) as the horizontal motion the relay
// has received and not yet moved: one count at that factor, all of it kept.
void CarryX(PointerRelay& relay, RecordingSink& sink, double carry)
{
    if (carry != 0.0)
        relay.Apply(Report(carry > 0 ? 1 : -1, 0), std::fabs(carry));
    sink.calls.clear();
}

struct Step {
    int dx;
    int dy;
    double sensitivity;
    const char* move;
};

// Runs the steps from startX carried, checking the move each makes.
void ExpectMoves(const char* name, double startX, const std::vector<Step>& steps, RecordingSink& sink,
                 PointerRelay& relay)
{
    CarryX(relay, sink, startX);
    for (const Step& step : steps) {
        sink.calls.clear();
        relay.Apply(Report(step.dx, step.dy), step.sensitivity);
        ASSERT_FALSE(sink.calls.empty()) << name;
        EXPECT_EQ(sink.calls.front(), step.move) << name << ", " << step.dx << " at " << step.sensitivity;
    }
}
}  // namespace

// Each row: what is carried at the start, then reports and the move each
// makes. A second step shows what the first left carried.
TEST(PointerRelay, ScalesMotionAndCarriesTheRemainder)
{
    const struct {
        const char* name;
        double startX;
        std::vector<Step> steps;
    } rows[] = {
        {"factor 2 right", 0.0, {{3, 0, 2.0, "move 6 0"}}},
        {"factor 2 left", 0.0, {{-3, 0, 2.0, "move -6 0"}}},
        {"positive dy moves up", 0.0, {{0, 3, 2.0, "move 0 -6"}}},
        {"factor 1", 0.0, {{1, 0, 1.0, "move 1 0"}}},
        {"half a pixel waits, the second half moves", 0.0, {{-1, 0, 0.5, "move 0 0"}, {-1, 0, 0.5, "move -1 0"}}},
        {"cut toward zero, remainder keeps the sign", 0.5,
         {{-34, 0, 0.05, "move -1 0"}, {-1, 0, 0.9, "move -1 0"}}},  // -0.2 kept
        {"positive remainder", 0.25, {{7, 0, 0.35, "move 2 0"}, {1, 0, 0.4, "move 1 0"}}},  // 0.7 kept
        {"largest report at the largest factor", 0.0, {{32767, 0, 5.0, "move 163835 0"}}},
    };
    for (const auto& row : rows) {
        RecordingSink sink;
        PointerRelay relay(sink);
        ExpectMoves(row.name, row.startX, row.steps, sink, relay);
    }
}

// Motion that adds up to whole pixels in doubles moves them at once and keeps
// no remainder. Arithmetic in wider registers than a double (the x87 unit)
// could compare a sum a hair below 1 there and then store it as exactly 1.
TEST(PointerRelay, SumsOnAWholePixelMoveAtOnce)
{
    const struct {
        const char* name;
        double startX;
        std::vector<Step> steps;
    } rows[] = {
        {"0.7 carried, then 3 at 0.1", 0.7, {{3, 0, 0.1, "move 1 0"}}},
        {"-0.7 carried, then -3 at 0.1", -0.7, {{-3, 0, 0.1, "move -1 0"}}},
        {"-20 at 0.05, then 4 at 0.25", 0.0, {{-20, 0, 0.05, "move -1 0"}, {4, 0, 0.25, "move 1 0"}}},
        {"20 at 0.05, then -4 at 0.25", 0.0, {{20, 0, 0.05, "move 1 0"}, {-4, 0, 0.25, "move -1 0"}}},
        {"-39 at 0.1 and back", 0.0, {{-39, 0, 0.1, "move -3 0"}, {39, 0, 0.1, "move 3 0"}}},
    };
    for (const auto& row : rows) {
        RecordingSink sink;
        PointerRelay relay(sink);
        ExpectMoves(row.name, row.startX, row.steps, sink, relay);
        // Nothing kept: just short of a pixel either way moves nothing.
        ExpectMoves(row.name, 0.0, {{1, 0, 0.999, "move 0 0"}, {-1, 0, 0.999, "move 0 0"},
                                    {-1, 0, 0.999, "move 0 0"}}, sink, relay);
    }
}

TEST(PointerRelay, EveryReportInjectsOneMoveAndOneWheelEvenWhenZero)
{
    RecordingSink sink;
    PointerRelay relay(sink);
    relay.Apply(Report(0, 0), 2.0);
    EXPECT_EQ(sink.calls, (Calls{"move 0 0", "wheel 0"}));
}

TEST(PointerRelay, WheelIsMinus120PerUnit)
{
    RecordingSink sink;
    PointerRelay relay(sink);
    relay.Apply(Report(0, 0, 1), 2.0);
    relay.Apply(Report(0, 0, -2), 2.0);
    EXPECT_EQ(sink.calls, (Calls{"move 0 0", "wheel -120", "move 0 0", "wheel 240"}));
}

// Every sink gets at most kMaxNotchesPerTurn notches a report, either way;
// what is beyond is dropped, not kept for the next report.
TEST(PointerRelay, WheelTurnsAtMostTheMostAReportMay)
{
    const int most = WheelNotches::kMaxNotchesPerTurn * WheelNotches::kNotch;
    const struct {
        int wheel;
        int amount;
    } rows[] = {
        {WheelNotches::kMaxNotchesPerTurn, -most}, {WheelNotches::kMaxNotchesPerTurn + 1, -most},
        {-WheelNotches::kMaxNotchesPerTurn - 1, most}, {32767, -most}, {-32768, most},
    };
    for (const auto& row : rows) {
        RecordingSink sink;
        PointerRelay relay(sink);
        relay.Apply(Report(0, 0, row.wheel), 2.0);
        relay.Apply(Report(0, 0, 1), 2.0);
        EXPECT_EQ(sink.calls, (Calls{"move 0 0", "wheel " + std::to_string(row.amount), "move 0 0", "wheel -120"}))
            << row.wheel;
    }
}

TEST(PointerRelay, ButtonEdgesInLeftRightMiddleOrder)
{
    RecordingSink sink;
    PointerRelay relay(sink);

    const ButtonEdges pressed = relay.Apply(Report(0, 0, 0, 0x07), 2.0);
    const ButtonEdges released = relay.Apply(Report(0, 0, 0, 0x00), 2.0);

    EXPECT_EQ(sink.calls, (Calls{"move 0 0", "wheel 0", "down left", "down right", "down middle",
                                 "move 0 0", "wheel 0", "up left", "up right", "up middle"}));
    EXPECT_EQ(pressed, (ButtonEdges{Edge::Pressed, Edge::Pressed, Edge::Pressed}));
    EXPECT_EQ(released, (ButtonEdges{Edge::Released, Edge::Released, Edge::Released}));
}

TEST(PointerRelay, OnlyChangedButtonsCauseEvents)
{
    RecordingSink sink;
    PointerRelay relay(sink);
    relay.Apply(Report(0, 0, 0, 0x01), 2.0);
    sink.calls.clear();

    const ButtonEdges edges = relay.Apply(Report(0, 0, 0, 0x03), 2.0);  // left held, right pressed
    EXPECT_EQ(sink.calls, (Calls{"move 0 0", "wheel 0", "down right"}));
    EXPECT_EQ(edges, (ButtonEdges{Edge::Unchanged, Edge::Pressed, Edge::Unchanged}));

    sink.calls.clear();
    relay.Apply(Report(0, 0, 0, 0xFB), 2.0);  // bits 3 to 7 change, 0 to 2 stay
    EXPECT_EQ(sink.calls, (Calls{"move 0 0", "wheel 0"}));

    sink.calls.clear();
    relay.Apply(Report(0, 0, 0, 0x00), 2.0);  // still held, so released now
    EXPECT_EQ(sink.calls, (Calls{"move 0 0", "wheel 0", "up left", "up right"}));
}

// The sink hears of the end of each report once, after all of the report's
// calls; a release of held buttons is a report of its own.
TEST(PointerRelay, EachReportEndsOnceAfterItsLastCall)
{
    RecordingSink sink;
    PointerRelay relay(sink);
    using Ends = std::vector<std::size_t>;

    relay.Apply(Report(3, -1, 1, 0x05), 1.0);
    EXPECT_EQ(sink.calls, (Calls{"move 3 1", "wheel -120", "down left", "down middle"}));
    EXPECT_EQ(sink.reportEnds, (Ends{4}));

    relay.Apply(Report(0, 0), 1.0);
    relay.Apply(Report(0, 0, 0, 0x02), 1.0);
    EXPECT_EQ(sink.reportEnds, (Ends{4, 8, 11}));

    relay.ReleaseAll();
    EXPECT_EQ(sink.calls.back(), "up right");
    EXPECT_EQ(sink.reportEnds, (Ends{4, 8, 11, 12}));
    relay.ReleaseAll();  // nothing held: nothing injected, no report
    EXPECT_EQ(sink.reportEnds, (Ends{4, 8, 11, 12}));
}

TEST(PointerRelay, ReleaseAllLetsGoOfHeldButtonsOnce)
{
    RecordingSink sink;
    PointerRelay relay(sink);
    relay.Apply(Report(0, 0, 0, 0x0D), 2.0);  // left and middle, and bit 3
    sink.calls.clear();

    EXPECT_EQ(relay.ReleaseAll(), (ButtonEdges{Edge::Released, Edge::Unchanged, Edge::Released}));
    EXPECT_EQ(sink.calls, (Calls{"up left", "up middle"}));
    EXPECT_EQ(relay.ReleaseAll(), ButtonEdges{});
    EXPECT_EQ(sink.calls.size(), 2u);
}

// Over any run of reports, the pixels injected stay within one pixel of the
// scaled motion received: nothing is lost, nothing invented, and what is
// carried is less than a pixel.
TEST(PointerRelay, NoMotionIsLostOrInvented)
{
    RecordingSink sink;
    PointerRelay relay(sink);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> delta(-300, 300);
    std::uniform_int_distribution<int> position(1, 100);
    double receivedX = 0, receivedY = 0;
    long movedX = 0, movedY = 0;
    for (int i = 0; i < 5000; ++i) {
        const double s = position(rng) * 0.05;
        const MotionReport r = Report(delta(rng), delta(rng));
        receivedX += r.dx * s;
        receivedY += r.dy * s;
        sink.calls.clear();
        relay.Apply(r, s);
        int n = 0, m = 0;
        ASSERT_EQ(std::sscanf(sink.calls.front().c_str(), "move %d %d", &n, &m), 2);
        movedX += n;
        movedY -= m;
        ASSERT_LT(std::fabs(receivedX - movedX), 1.0 + 1e-6) << "report " << i;
        ASSERT_LT(std::fabs(receivedY - movedY), 1.0 + 1e-6) << "report " << i;
    }
}

// The wheel rule the notch-only sinks share: parts of a notch add up within
// one direction; a turn the other way starts from nothing.
TEST(WheelNotches, WholeNotchesAndWhatIsCarried)
{
    const struct {
        const char* name;
        std::vector<int> amounts;
        std::vector<int> notches;  // given out for each amount
        int carry;                 // left at the end
    } rows[] = {
        {"one notch each way", {120, -120}, {1, -1}, 0},
        {"several at once", {-360}, {-3}, 0},
        {"halves add up", {60, 60}, {0, 1}, 0},
        {"halves toward add up", {-60, -60}, {0, -1}, 0},
        {"the part left after a notch carries", {200, 40}, {1, 1}, 0},
        {"no turn keeps the carry", {90, 0, 0, 30}, {0, 0, 0, 1}, 0},
        {"turning back drops the other way's part", {100, -120}, {0, -1}, 0},
        {"a part back does not undo a part forward", {100, -20, 100}, {0, 0, 0}, 100},
        {"carry keeps the sign of the turn", {-200}, {-1}, -80},
        {"largest report in one go", {-120 * 32768}, {-32768}, 0},
    };
    for (const auto& row : rows) {
        WheelNotches wheel;
        std::vector<int> given;
        for (int amount : row.amounts)
            given.push_back(wheel.Take(amount));
        EXPECT_EQ(given, row.notches) << row.name;
        EXPECT_EQ(wheel.Carry(), row.carry) << row.name;
    }
}

namespace {
MotionReport Extended(std::uint8_t buttons, int horizontalWheel = 0)
{
    MotionReport r{'i', 0, 0, 0, buttons};
    r.horizontalWheel = static_cast<std::int16_t>(horizontalWheel);
    return r;
}
}  // namespace

// Each row: a sequence of reports (extended or not) and the calls each makes
// after the move and the wheel.
TEST(PointerRelay, ExtraButtonsAndHorizontalWheelOnlyFromExtendedReports)
{
    struct Step {
        MotionReport report;
        bool extended;
        Calls calls;  // after "move 0 0", "wheel 0"
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"back pressed and released",
         {{Extended(wire::kBack), true, {"hwheel 0", "down back"}}, {Extended(0), true, {"hwheel 0", "up back"}}}},
        {"forward with left, in left-right-middle-back-forward order",
         {{Extended(wire::kForward | wire::kLeft), true, {"hwheel 0", "down left", "down forward"}}}},
        {"a held back is no new edge", {{Extended(wire::kBack), true, {"hwheel 0", "down back"}},
                                        {Extended(wire::kBack), true, {"hwheel 0"}}}},
        {"horizontal wheel: the wire's left is the sink's negative", {{Extended(0, 1), true, {"hwheel -120"}},
                                                                      {Extended(0, -2), true, {"hwheel 240"}}}},
        {"horizontal wheel bounded as the wheel",
         {{Extended(0, -30000), true, {"hwheel " + std::to_string(WheelNotches::kMaxNotchesPerTurn * 120)}}}},
        {"bits 5-7 are never buttons", {{Extended(0xE0), true, {"hwheel 0"}}}},
        // A plain report carries bits 3-7 as the mouse sent them (bit 3 is
        // always set in a PS/2 packet): they press nothing.
        {"key off: bits 3-7 inject nothing", {{Extended(0xF8, 5), false, {}}, {Extended(0x08, 5), false, {}}}},
        {"a plain report after an extended one releases what it held",
         {{Extended(wire::kBack | wire::kForward), true, {"hwheel 0", "down back", "down forward"}},
          {Extended(0xF8), false, {"up back", "up forward"}}}},
    };
    for (const auto& row : rows) {
        RecordingSink sink;
        PointerRelay relay(sink);
        for (const Step& step : row.steps) {
            sink.calls.clear();
            const ButtonEdges edges = relay.Apply(step.report, 1.0, step.extended);
            Calls expected{"move 0 0", "wheel 0"};
            expected.insert(expected.end(), step.calls.begin(), step.calls.end());
            EXPECT_EQ(sink.calls, expected) << row.name;
            if ((step.report.buttons & wire::kButtonBits) == 0) {
                EXPECT_EQ(edges, ButtonEdges{}) << row.name << ": back and forward have no indicator";
            }
        }
    }
}

TEST(PointerRelay, HeldExtraButtonsAreHeldAndReleasedByReleaseAll)
{
    RecordingSink sink;
    PointerRelay relay(sink);
    relay.Apply(Extended(wire::kForward), 1.0, true);
    EXPECT_TRUE(relay.HoldsButtons()) << "so that silence and a lost port let it go";
    sink.calls.clear();
    EXPECT_EQ(relay.ReleaseAll(), ButtonEdges{});
    EXPECT_EQ(sink.calls, (Calls{"up forward"}));
    EXPECT_FALSE(relay.HoldsButtons());
}
