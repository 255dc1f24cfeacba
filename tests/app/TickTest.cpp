#include <gtest/gtest.h>

#include <cstdio>

#include "app/Tick.h"
#include "support/Fakes.h"

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;
using Text = std::optional<std::string>;

TEST(PollTick, WhatEachOutcomeShows)
{
    // std::nullopt means the tick gives no text at all, which differs from giving an empty one.
    // The position 640, 512 is where the fake's pointer starts, as these reports move it by
    // nothing. A motion report of an unlisted type still shows the position but names no mouse.
    const struct {
        const char* name;
        Bytes reply;
        Text label;
        Text panel;
    } rows[] = {
        {"silence", {}, "HW not connected?", ""},
        {"report cut short", {0x61, 0x6D, 0x03}, "HW not connected?", ""},
        {"n", {0x6E}, "PS/2 device not found ...", ""},
        {"d", {0x64}, "Some PS/2 device found ...", ""},
        {"k", {0x6B}, "PS/2 keyboard found?", ""},
        {"m", {0x6D}, "Standard PS/2 mouse found ...", "Standard PS/2 mouse"},
        {"i", {0x69}, "PS/2 M$ Intellimouse mouse found ...", "PS/2 M$ intelimouse"},
        {"unknown code", {0xE1}, std::nullopt, std::nullopt},
        {"motion of type m", {0x61, 'm', 0, 0, 0, 0, 0, 0, 0}, "x=640, y=512", "Standard PS/2 mouse"},
        {"motion of type i", {0x61, 'i', 0, 0, 0, 0, 0, 0, 0}, "x=640, y=512", "PS/2 M$ Intellimouse"},
        {"motion of another type", {0x61, 'x', 0, 0, 0, 0, 0, 0, 0}, "x=640, y=512", std::nullopt},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        // With nothing queued the link stays silent, which is the first row's case.
        if (!row.reply.empty())
            link.ReplyNext(row.reply);
        RecordingSink sink;
        PointerRelay relay(sink);

        const TickResult r = PollTick(link, relay, 40);

        EXPECT_EQ(r.label, row.label) << row.name;
        EXPECT_EQ(r.panel, row.panel) << row.name;
        EXPECT_EQ(r.edges, ButtonEdges{}) << row.name;
        // A whole report is nine bytes. Even one with no movement reaches the sink, as a move by 0
        // 0 and a wheel by 0.
        const bool motion = row.reply.size() == 9;
        EXPECT_EQ(sink.calls.empty(), !motion) << row.name << ": only a whole report injects";
    }
}

// The label shows where the report's move put the pointer, not where it was.
TEST(PollTick, MotionMovesThenShowsThePositionAndTheEdges)
{
    ScriptedLink link;
    // Movement comes low byte first and signed: dx is 3 and dy is 0xFFFE, or -2. At position 40
    // the factor is 2, and y is turned round, so the pointer moves by 6 and 4, from -5, 0 to 1, 4.
    // The 1 in the last byte is the left button.
    link.ReplyNext({0x61, 0x6D, 0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01});
    RecordingSink sink;
    sink.position = ScreenPoint{-5, 0};
    PointerRelay relay(sink);

    const TickResult r = PollTick(link, relay, 40);

    EXPECT_EQ(r.kind, PollKind::Motion);
    // The move has to come before the button, or the press would land at the old place.
    EXPECT_EQ(sink.calls, (Calls{"move 6 4", "wheel 0", "down left"}));
    EXPECT_EQ(r.edges, (ButtonEdges{Edge::Pressed, Edge::Unchanged, Edge::Unchanged}));
    EXPECT_EQ(r.label, "x=1, y=4");
}

TEST(PollTick, ADesktopThatDoesNotTellThePositionSaysSo)
{
    ScriptedLink link;
    link.ReplyNext({0x61, 0x6D, 0, 0, 0, 0, 0, 0, 0});
    RecordingSink sink;
    sink.position = std::nullopt;
    PointerRelay relay(sink);

    EXPECT_EQ(PollTick(link, relay, 40).label, kTextPositionUnknown);
}

TEST(PollTick, TheScrollBarSetsTheFactorEachTickAndTheRemainderCarriesOver)
{
    ScriptedLink link;
    RecordingSink sink;
    PointerRelay relay(sink);
    const Bytes dx10{0x61, 0x6D, 10, 0, 0, 0, 0, 0, 0};

    link.ReplyNext(dx10);
    PollTick(link, relay, 40);  // factor 2.0
    link.ReplyNext(dx10);
    PollTick(link, relay, 1);  // factor 0.05: half a pixel waits
    link.ReplyNext(dx10);
    PollTick(link, relay, 1);

    // The first tick gives 10 * 2.0 = 20 and leaves nothing over. The second gives 10 * 0.05 =
    // 0.5, sent as 0 with the half kept, and the third adds another half and sends 1.
    EXPECT_EQ(sink.calls, (Calls{"move 20 0", "wheel 0", "move 0 0", "wheel 0", "move 1 0", "wheel 0"}));
}

// Each scroll bar position is a twentieth of a pixel per count: 20 counts to
// the pixel at the left end, 1 at 20, 5 pixels per count at the right end.
TEST(PollTick, PixelsPerCountAtEachEndAndBetween)
{
    // Fractions are cut, not rounded: 19 counts at position 1 make 0.95 and move nothing. The last
    // row, 32767 * 5 = 163835, needs more than 16 bits.
    const struct {
        int position;
        int dx;
        int dy;
        const char* move;
    } rows[] = {
        {1, 19, 0, "move 0 0"},   {1, 20, 0, "move 1 0"},   {1, 0, -40, "move 0 2"},
        {20, 1, 0, "move 1 0"},   {20, -7, 3, "move -7 -3"}, {40, 3, 0, "move 6 0"},
        {100, 1, 0, "move 5 0"},  {100, -1, -1, "move -5 5"}, {100, 32767, 0, "move 163835 0"},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        // Splits the signed value into its low and high byte: -7 goes out as 0xF9, 0xFF.
        link.ReplyNext({0x61, 0x6D, static_cast<std::uint8_t>(row.dx & 0xFF),
                        static_cast<std::uint8_t>((row.dx >> 8) & 0xFF), static_cast<std::uint8_t>(row.dy & 0xFF),
                        static_cast<std::uint8_t>((row.dy >> 8) & 0xFF), 0, 0, 0});
        RecordingSink sink;
        PointerRelay relay(sink);
        PollTick(link, relay, row.position);
        // Ends the test here if nothing was sent, because front() on an empty list is undefined.
        ASSERT_FALSE(sink.calls.empty()) << row.position << " " << row.dx;
        EXPECT_EQ(sink.calls.front(), row.move) << "position " << row.position << ", dx " << row.dx << ", dy " << row.dy;
    }
}

// Between two reports, replies that are not motion inject nothing and change
// nothing: the half pixel the first report left and its held button are
// still there for the second.
TEST(PollTick, NonMotionOutcomesLeaveTheRelayAlone)
{
    ScriptedLink link;
    RecordingSink sink;
    PointerRelay relay(sink);
    link.ReplyNext({0x61, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});  // dx 1 at 0.5, left pressed
    PollTick(link, relay, 10);
    // Drops the first report's calls, so that the check for emptiness below sees only the three
    // replies that follow.
    sink.calls.clear();

    link.ReplyNext({0x61, 0x6D, 0x03, 0x00, 0xFE});  // cut short
    PollTick(link, relay, 40);
    link.ReplyNext({0x6E});
    PollTick(link, relay, 40);
    PollTick(link, relay, 40);  // silence
    EXPECT_TRUE(sink.calls.empty());

    link.ReplyNext({0x61, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // dx 1 at 0.5, nothing held
    PollTick(link, relay, 10);
    // The two halves make 1. A relay that had been reset would send "move 0 0" and no "up left",
    // as it would know of no held button.
    EXPECT_EQ(sink.calls, (Calls{"move 1 0", "wheel 0", "up left"}));
}

// At full resolution the mouse counts 8 per millimetre instead of 4: the same
// movement of the hand, reported in twice the counts, must move the pointer
// as far, to within a pixel, at every scroll bar position.
TEST(PollTick, FullResolutionMovesAsFarPerMillimetre)
{
    // A movement in quarter millimetres per report, as a hand makes it: slow,
    // fast, back and forth (4 counts/mm: one count per quarter).
    std::vector<int> quarters;
    for (int i = 0; i < 300; ++i)
        quarters.push_back((i * 7) % 23 - 6);
    for (int position : {1, 3, 20, 40, 77, 100}) {
        int pixels[2] = {0, 0};
        for (int full = 0; full < 2; ++full) {
            RecordingSink sink;
            PointerRelay relay(sink);
            const std::uint8_t features = full ? wire::kFullResolution : 0;
            for (int q : quarters) {
                const int counts = full ? 2 * q : q;
                ScriptedLink link;
                link.ReplyNext({0x61, 0x6D, static_cast<std::uint8_t>(counts & 0xFF),
                                static_cast<std::uint8_t>((counts >> 8) & 0xFF), 0, 0, 0, 0, 0});
                sink.calls.clear();
                PollTick(link, relay, position, features);
                int n = 0, m = 0;
                ASSERT_EQ(std::sscanf(sink.calls.front().c_str(), "move %d %d", &n, &m), 2);
                pixels[full] += n;
            }
        }
        EXPECT_NEAR(pixels[1], pixels[0], 1) << "position " << position;
        EXPECT_EQ(CountFactor(position, wire::kFullResolution), SensitivityFactor(position) / 2);
        EXPECT_EQ(CountFactor(position, wire::kExtraButtons), SensitivityFactor(position)) << "off: as today";
    }
}
