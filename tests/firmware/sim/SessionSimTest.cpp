// The adapter's session in real life, in simavr: the firmware this tree
// builds and Tarvik's own line logic (SimHost.h), or a host scripted byte by
// byte. A program stopped for seconds, replies lost in the middle of a drag,
// the features changed while the mouse moves, the session's end at its
// edge, and a mouse whose answer to Set Resolution is no clean FA: each
// time the pointer goes as far as the hand, in the units the adapter really
// sends, and the mouse is not reset.

#include "Board.h"
#include "BootBoard.h"
#include "EventLog.h"
#include "SimHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// simavr frees neither its IRQs nor what it read from the ELF when a core
// is terminated: not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }

namespace {

using board::Board;
using board::Ms;
using board::Nanos;
using board::Ps2Config;
using board::Ps2Kind;
using simhost::TarvikHost;
using Bytes = std::vector<std::uint8_t>;

// What Tarvik asks for at its defaults (Poller.cpp).
constexpr std::uint8_t kTarvikWants = wire::kFullResolution | wire::kSessionPolls;

std::string ElfPath()
{
    const char* env = std::getenv("TARVIK_ADAPTER_ELF");
    return env != nullptr && *env != '\0' ? env : TARVIK_ADAPTER_ELF;
}

// pollPeriod 0: the host does the polling.
std::unique_ptr<Board> MakeBoard(Ps2Config device, Nanos pollPeriod = 0)
{
    if (!std::filesystem::exists(ElfPath()))
        throw std::runtime_error("no firmware at " + ElfPath() + ": build the avr preset first");
    board::BoardConfig config;
    config.elfPath = ElfPath();
    config.device = device;
    config.pollPeriod = pollPeriod;
    return std::make_unique<Board>(config);
}

Ps2Config Device(Ps2Kind kind, std::function<void(Ps2Config&)> change = nullptr)
{
    Ps2Config c;
    c.kind = kind;
    if (change)
        change(c);
    return c;
}

// The resets the mouse heard (FF is no parameter of any command sent).
long Resets(const Board& b)
{
    const Bytes heard = b.Device().HostBytes();
    return std::count(heard.begin(), heard.end(), 0xFF);
}

// The hand moves (dx, dy) eighths of a millimetre `times` times, every
// `every`, from `from` on.
void Hand(Board& b, Nanos from, int times, Nanos every, int dx, int dy)
{
    for (int i = 0; i < times; ++i)
        b.At(from + every * i, [&b, dx, dy] { b.Device().MoveHand(dx, dy); });
}

// At the scroll bar's start (factor 2.0) a count at 4 per millimetre moves
// the pointer 2 px and one at 8 per millimetre 1 px: an eighth of a
// millimetre is a pixel either way. The hand's dy > 0 is away from the
// user: up the screen.

// ---- a program stopped for seconds ---------------------------------------------

class StoppedHost : public ::testing::TestWithParam<int> {};

// Tarvik stopped (SIGSTOP, a suspended laptop, a debugger) with full
// resolution on, for as long as the adapter keeps a session or longer, the
// hand going on meanwhile: the same hand movement after it moves the
// pointer as far as before it.
TEST_P(StoppedHost, TheSameHandMovesThePointerAsFarAfterwards)
{
    auto b = MakeBoard(Device(Ps2Kind::WheelMouse));
    TarvikHost host(*b, kTarvikWants);
    host.RunUntil(Ms(2500));
    ASSERT_TRUE(host.Line().Features() & wire::kFullResolution);
    Hand(*b, Ms(2600), 40, Ms(10), 2, -1);
    host.RunUntil(Ms(3400));
    const ScreenPoint before = host.Travel();
    EXPECT_EQ(before.x, 80);
    EXPECT_EQ(before.y, 40);

    Hand(*b, b->Now(), 100 * GetParam(), Ms(10), 1, 0);
    b->RunFor(Ms(1000) * GetParam());  // no tick meanwhile
    host.RunUntil(b->Now() + Ms(300));
    const ScreenPoint back = host.Travel();
    Hand(*b, b->Now() + Ms(10), 40, Ms(10), 2, -1);
    host.RunUntil(b->Now() + Ms(800));
    const ScreenPoint after{host.Travel().x - back.x, host.Travel().y - back.y};
    // A change of resolution may forget what the hand did in the mouse's
    // last few milliseconds, never more; a count carried from the stop
    // (half of one at 4 counts/mm) may come with the first report.
    EXPECT_GE(after.x, 76) << "the pointer moved " << after.x << ", " << after.y << " where it moved 80, 40 before";
    EXPECT_LE(after.x, 81);
    EXPECT_GE(after.y, 38);
    EXPECT_LE(after.y, 40);
    EXPECT_EQ(Resets(*b), 1) << "the mouse was reset";
    std::printf("stopped %d s: the pointer moved %d, %d before and %d, %d after; requests %s\n", GetParam(), before.x,
                before.y, after.x, after.y, Hex(host.Requests()).c_str());
}

INSTANTIATE_TEST_SUITE_P(Session, StoppedHost, ::testing::Values(1, 2, 10),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

// ---- replies lost in the middle of a drag ---------------------------------------

struct DragCase {
    const char* name;
    int reportsPerSecond;
    int lost;  // replies in a row
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class LostReplies : public ::testing::TestWithParam<DragCase> {};

// A drag of 300 eighths of a millimetre in 1.5 s (a packet every 5 ms at 200
// reports a second, every 10 at 100) while one, or three, replies in a row
// are lost early on: one press and one release, and the pointer as far as
// the hand went; nothing at the mouse changes.
TEST_P(LostReplies, ChangeNothingInADrag)
{
    const DragCase& c = GetParam();
    auto b = MakeBoard(Device(Ps2Kind::WheelMouse, [&c](Ps2Config& d) { d.maxRate = c.reportsPerSecond; }));
    TarvikHost host(*b, kTarvikWants);
    host.RunUntil(Ms(2500));
    const Bytes handshake = host.Requests();
    b->At(Ms(2600), [&b] { b->Device().SetButtons(wire::kLeft); });
    Hand(*b, Ms(2620), 300, Ms(5), 1, 0);
    b->At(Ms(4200), [&b] { b->Device().SetButtons(0); });
    host.RunUntil(Ms(2700));
    host.Port().LoseReplies(c.lost);
    host.RunUntil(Ms(5000));

    EXPECT_GT(host.Port().LostBytes(), 0) << "no reply was lost";
    EXPECT_EQ(host.ButtonsAndWheels(), (std::vector<std::string>{"down left", "up left"}));
    EXPECT_EQ(host.Travel().x, 300);
    EXPECT_EQ(host.Travel().y, 0);
    EXPECT_EQ(host.Requests(), handshake) << "a session started again";
    EXPECT_EQ(Resets(*b), 1) << "the mouse was reset";
    std::printf("%s: %d bytes of replies lost; the pointer moved %d, buttons %zu\n", c.name, host.Port().LostBytes(),
                host.Travel().x, host.ButtonsAndWheels().size());
}

const DragCase kDragCases[] = {
    {"OneLostAt200", 200, 1},
    {"ThreeLostAt200", 200, 3},
    {"OneLostAt100", 100, 1},
    {"ThreeLostAt100", 100, 3},
};

INSTANTIATE_TEST_SUITE_P(Session, LostReplies, ::testing::ValuesIn(kDragCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the features changed while the mouse moves ----------------------------------

// A host of its own, byte by byte, polling every 10 ms: at each of these
// moments it says hello and, 2 ms later (PS/2 bytes come in between), asks
// for full resolution or for nothing; the last asks again for what is on.
// It reads every report in the units the features frame before it said (a
// count at 8 per millimetre an eighth, at 4 two), and the mouse's packets
// count as the resolution they were made at says.
TEST(Session, FeaturesChangedWhileTheMouseMovesKeepTheirUnits)
{
    auto b = MakeBoard(Device(Ps2Kind::WheelMouse), Ms(10));
    const struct {
        int atMs;
        std::uint8_t features;
    } changes[] = {{2003, wire::kFullResolution}, {2403, 0}, {2803, wire::kFullResolution}, {3203, 0},
                   {3603, wire::kFullResolution}, {4003, wire::kFullResolution}};
    for (const auto& c : changes) {
        b->At(Ms(c.atMs), [&b] { b->SendHostByte(wire::kHello); });
        b->At(Ms(c.atMs + 2), [&b, f = c.features] { b->SendHostByte(wire::kFeatures | f); });
    }
    Hand(*b, Ms(1500), 1500, Ms(2), 1, 1);
    b->RunUntil(Ms(5000));

    long reported = 0;
    bool fine = false;
    int frames = 0;
    for (const board::Reply& r : b->Replies()) {
        if (r.code == wire::kFrame) {
            ++frames;
            fine = r.bytes.size() == 4 && (r.bytes[2] & wire::kFullResolution);
        } else if (r.report) {
            reported += r.report->dx * (fine ? 1 : 2);
        }
    }
    long sent = 0;
    for (const board::Ps2Packet& p : b->Device().Packets())
        if (p.intact)
            sent += p.dx * 8 / p.countsPerMm;
    EXPECT_EQ(frames, 12) << "a hello or a features byte went unanswered";
    // What the last halving carried: an eighth at most.
    EXPECT_LE(std::abs(reported - sent), 1) << "reported " << reported << " eighths of the " << sent << " sent";
    // At each change the mouse forgets what the hand did since its last
    // packet and while it is told (some 7 ms: 3 or 4 eighths).
    EXPECT_GE(sent, 1500 - 5 * 6) << "the mouse sent " << sent << " of the hand's 1500 eighths";
    EXPECT_EQ(Resets(*b), 1) << "the mouse was reset";
    const Bytes heard = b->Device().HostBytes();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 0xE8), 5) << "Set Resolution at each change, and only then";
    std::printf("features changed 5 times while moving: %ld eighths reported, %ld sent, the hand's 1500\n", reported,
                sent);
}

// ---- the session's end at its edge ------------------------------------------------

// A session with full resolution on, polled until 2000 ms, the mouse at
// rest; then nothing until a features byte: within the time-out it is
// answered, after it not (the session is over).
TEST(Session, EndsWhenTheTimeOutIsOverToTheMillisecond)
{
    const struct {
        int gapMs;
        bool answered;
    } rows[] = {{300, true}, {wire::kSessionTimeoutMs - 4, true}, {wire::kSessionTimeoutMs + 4, false},
                {1900, false}};
    for (const auto& row : rows) {
        auto b = MakeBoard(Device(Ps2Kind::Mouse));
        b->At(Ms(1503), [&b] { b->SendHostByte(wire::kHello); });
        b->At(Ms(1505), [&b] { b->SendHostByte(wire::kFeatures | wire::kFullResolution); });
        for (int t = 1510; t <= 2000; t += 10)
            b->At(Ms(t) + board::Us(300), [&b] { b->Poll(); });
        const Nanos ask = Ms(2000 + row.gapMs) + board::Us(300);
        b->At(ask, [&b] { b->SendHostByte(wire::kFeatures | wire::kFullResolution); });
        b->RunUntil(ask + Ms(20));
        const bool answered = std::any_of(b->Replies().begin(), b->Replies().end(), [ask](const board::Reply& r) {
            return r.start > ask && r.code == wire::kFrame;
        });
        EXPECT_EQ(answered, row.answered) << "a features byte " << row.gapMs << " ms after the last poll";
    }
}

// ---- Set Resolution answered with something else than a clean FA ---------------------

// What the mouse answers to Set Resolution's parameter, and whether it took
// it: the adapter reads the resolution in force from the status (E9) where
// the answer was no clean FA, and the pointer goes as far as the hand.
TEST(Session, SetResolutionSettledByTheMousesStatus)
{
    const struct {
        const char* what;
        Bytes answer;
        bool kept;
        int countsPerMm;
        bool status;  // E9 asked
    } rows[] = {
        {"a clean FA", {}, false, 8, false},
        {"noise about the FA, taken", {0xAA, 0xAA, 0xFA}, false, 8, true},
        {"a resend asked each time, taken", {0xFE}, false, 8, true},
        {"refused", {0xFC}, true, 4, true},
    };
    for (const auto& row : rows) {
        auto b = MakeBoard(Device(Ps2Kind::WheelMouse, [&row](Ps2Config& d) {
            d.resolutionAnswer = row.answer;
            d.resolutionKept = row.kept;
        }));
        TarvikHost host(*b, kTarvikWants);
        host.RunUntil(Ms(2500));
        Hand(*b, Ms(2600), 40, Ms(10), 2, 1);
        host.RunUntil(Ms(3400));
        EXPECT_EQ(b->Device().CountsPerMm(), row.countsPerMm) << row.what;
        EXPECT_EQ(host.Travel().x, 80) << row.what;
        EXPECT_EQ(host.Travel().y, -40) << row.what;
        const Bytes heard = b->Device().HostBytes();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), 0xE9) != 0, row.status) << row.what;
        EXPECT_EQ(Resets(*b), 1) << row.what;
    }
}

}  // namespace
