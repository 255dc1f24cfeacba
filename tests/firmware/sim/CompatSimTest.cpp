// Which host meets which firmware, in simavr: firmware 0.1 as it was
// released (its Intel HEX, kept as a fixture) and the firmware this tree
// builds, each against a host that only polls (the board's own poll every
// 10 ms) and against Tarvik's own line logic (SimHost.h). Every cell runs the
// same hand on the same mouse, one whose wheel tilts and that has buttons 4
// and 5, and shows what its host gets:
//   polls only: the same reply bytes from both firmwares, byte for byte, and
//     the same PS/2 commands to the mouse (its power-on resolution, three
//     buttons, the wheel);
//   Tarvik and 0.1: one hello that nothing answers, one line saying so, and
//     the poll protocol from then on;
//   Tarvik and this firmware: full resolution (twice the counts for the same
//     hand, the same distance on screen) and, with extra_buttons, back and
//     forward and the horizontal wheel.
// Then what full resolution does to the pointer's path, and what the hello
// costs at the open.

#include "Board.h"
#include "BootBoard.h"
#include "EventLog.h"
#include "SimHost.h"

#include "app/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
using board::Ps2Kind;
using simhost::TarvikHost;
using Bytes = std::vector<std::uint8_t>;

enum class Firmware { Released01, ThisTree };

const char* Name(Firmware f) { return f == Firmware::Released01 ? "firmware 0.1" : "this firmware"; }

std::string PathOf(Firmware f)
{
    if (f == Firmware::Released01)
        return TARVIK_FIRMWARE_01_HEX;
    const char* env = std::getenv("TARVIK_ADAPTER_ELF");
    return env != nullptr && *env != '\0' ? env : TARVIK_ADAPTER_ELF;
}

// A board with f in its flash and a tilt-wheel mouse in the socket;
// pollPeriod 0: the host does the polling.
std::unique_ptr<Board> MakeBoard(Firmware f, Nanos pollPeriod, Ps2Kind kind = Ps2Kind::TiltWheelMouse)
{
    if (!std::filesystem::exists(PathOf(f)))
        throw std::runtime_error("no firmware at " + PathOf(f) + ": build the avr preset first");
    board::BoardConfig config;
    config.device.kind = kind;
    config.pollPeriod = pollPeriod;
    auto b = std::make_unique<Board>(config);
    LoadFirmware(*b, PathOf(f));
    return b;
}

constexpr Nanos kHandStarts = Ms(2500);
constexpr Nanos kRunEnds = Ms(4500);

// The hand, the same in every cell, well after the mouse was found: moves
// (1/8 mm), the three buttons, the wheel both ways, then back, forward and
// the wheel tilted both ways, which only a mouse set up for them sends.
// Moves and buttons 10+ ms apart, so that each reaches its own poll.
void PlayHand(Board& b)
{
    using D = board::Ps2Device;
    const std::vector<std::pair<int, std::function<void(D&)>>> steps = {
        {0, [](D& d) { d.MoveHand(40, -24); }},
        {100, [](D& d) { d.SetButtons(wire::kLeft); }},
        {150, [](D& d) { d.MoveHand(16, 16); }},
        {200, [](D& d) { d.SetButtons(0); }},
        {300, [](D& d) { d.SetButtons(wire::kRight | wire::kMiddle); }},
        {350, [](D& d) { d.SetButtons(0); }},
        {400, [](D& d) { d.Move(0, 0, 2); }},
        {500, [](D& d) { d.Move(0, 0, -1); }},
        {600, [](D& d) { d.SetButtons(wire::kBack); }},
        {700, [](D& d) { d.SetButtons(0); }},
        {800, [](D& d) { d.SetButtons(wire::kForward); }},
        {900, [](D& d) { d.SetButtons(0); }},
        {1000, [](D& d) { d.Move(0, 0, 0, 3); }},
        {1100, [](D& d) { d.Move(0, 0, 0, -2); }},
        {1200, [](D& d) { d.MoveHand(-100, 60); }},
    };
    for (const auto& step : steps)
        b.At(kHandStarts + Ms(step.first), [&b, fn = step.second] { fn(b.Device()); });
}

// The hand's moves in all: -44, 52 eighth millimetres. What a host sees of
// them at 4 and at 8 counts per millimetre.
constexpr int kHandDx = -44, kHandDy = 52;

struct Counts {
    long dx = 0, dy = 0;
};

// The mouse's counts as its packets carried them.
Counts SentCounts(const Board& b)
{
    Counts c;
    for (const board::Ps2Packet& p : b.Device().Packets())
        if (p.intact) {
            c.dx += p.dx;
            c.dy += p.dy;
        }
    return c;
}

// ---- a host that only polls ---------------------------------------------------

struct PollOnlyRun {
    std::vector<Bytes> replies;
    Bytes ps2Commands;
    int countsPerMm = 0;
    std::uint8_t id = 0;
    long reportedDx = 0, reportedDy = 0, reportedWheel = 0;
    std::vector<std::uint8_t> buttonStates;
};

PollOnlyRun RunPollOnly(Firmware f)
{
    auto b = MakeBoard(f, Ms(10));
    PlayHand(*b);
    b->RunUntil(kRunEnds);
    PollOnlyRun run;
    for (const board::Reply& r : b->Replies()) {
        run.replies.push_back(r.bytes);
        if (r.report) {
            run.reportedDx += r.report->dx;
            run.reportedDy += r.report->dy;
            run.reportedWheel += r.report->wheel;
            if (run.buttonStates.empty() || run.buttonStates.back() != r.report->buttons)
                run.buttonStates.push_back(r.report->buttons);
        }
    }
    for (const board::PollRecord& p : b->Polls())
        EXPECT_TRUE(p.reply >= 0 || p.start > b->Now() - Ms(2)) << Name(f) << ": a poll at " << p.start / 1e6
                                                                 << " ms got no reply";
    run.ps2Commands = b->Device().HostBytes();
    run.countsPerMm = b->Device().CountsPerMm();
    run.id = b->Device().Id();
    return run;
}

// The firmware 0.1 cell: today's behaviour, which the other cell is
// compared with. The mouse stays at its power-on 4 counts/mm with ID 3:
// three buttons and the wheel reach the host; back, forward and the tilt
// never leave the mouse.
TEST(FirmwareCompat, PollOnlyHostAndFirmware01)
{
    const PollOnlyRun run = RunPollOnly(Firmware::Released01);
    EXPECT_EQ(run.countsPerMm, 4);
    EXPECT_EQ(run.id, 0x03);
    EXPECT_EQ(run.reportedDx, kHandDx / 2);
    EXPECT_EQ(run.reportedDy, kHandDy / 2);
    EXPECT_EQ(run.reportedWheel, 1);
    EXPECT_EQ(run.buttonStates, (Bytes{0, wire::kLeft, 0, wire::kRight | wire::kMiddle, 0}));
    EXPECT_NE(std::find(run.replies.begin(), run.replies.end(), Bytes{wire::kWheelMouse}), run.replies.end())
        << "never answered as a wheel mouse";
    std::printf("polls only, firmware 0.1: %zu replies; reported dx %ld dy %ld wheel %ld at %d counts/mm, ID %d\n",
                run.replies.size(), run.reportedDx, run.reportedDy, run.reportedWheel, run.countsPerMm, run.id);
}

// This firmware to a host that only polls: every reply byte and every PS/2
// command as firmware 0.1's.
TEST(FirmwareCompat, PollOnlyHostAndThisFirmware)
{
    const PollOnlyRun old = RunPollOnly(Firmware::Released01);
    const PollOnlyRun now = RunPollOnly(Firmware::ThisTree);
    ASSERT_EQ(now.replies.size(), old.replies.size());
    std::size_t reports = 0;
    for (std::size_t i = 0; i < old.replies.size(); ++i) {
        ASSERT_EQ(now.replies[i], old.replies[i]) << "reply " << i << ": " << Hex(now.replies[i]) << " where 0.1 sent "
                                                  << Hex(old.replies[i]);
        reports += old.replies[i].size() > 1;
    }
    EXPECT_EQ(now.ps2Commands, old.ps2Commands) << "this firmware said " << Hex(now.ps2Commands) << "\n0.1 said "
                                                << Hex(old.ps2Commands);
    EXPECT_EQ(now.countsPerMm, 4);
    EXPECT_EQ(now.id, 0x03);
    std::printf("polls only, this firmware: %zu replies (%zu reports) and the PS/2 commands %s, all as 0.1's\n",
                now.replies.size(), reports, Hex(now.ps2Commands).c_str());
}

// ---- Tarvik ---------------------------------------------------------------

constexpr std::uint8_t kTarvikWants = wire::kFullResolution | wire::kExtraButtons;  // extra_buttons=1

// Everything in a Tarvik run must show: once the mouse is found, every tick
// answered; no reply or frame unasked for.
void CheckTicks(const TarvikHost& host)
{
    int unanswered = 0;
    for (const TarvikHost::TickRecord& t : host.Ticks())
        if (t.start > Ms(1500) && (t.kind == PollKind::NoReply || t.kind == PollKind::Unrecognized))
            ++unanswered;
    EXPECT_EQ(unanswered, 0) << "ticks without an answer once the mouse was found";
}

// The three buttons and the wheel, as the sink gets them from the hand.
const std::vector<std::string> kThreeButtonsAndWheel = {
    "down left", "up left", "down right", "down middle", "up right", "up middle", "wheel -240", "wheel 120",
};

TEST(FirmwareCompat, TarvikAndFirmware01)
{
    auto b = MakeBoard(Firmware::Released01, 0);
    TarvikHost host(*b, kTarvikWants);
    PlayHand(*b);
    host.RunUntil(kRunEnds);

    // One hello, in the tick of the first answered poll; no features.
    EXPECT_EQ(host.Requests(), Bytes{wire::kHello});
    const auto firstAnswered = std::find_if(host.Ticks().begin(), host.Ticks().end(), [](const auto& t) {
        return t.kind != PollKind::NoReply && t.kind != PollKind::Unrecognized;
    });
    ASSERT_NE(firstAnswered, host.Ticks().end());
    const auto& sent = host.Port().SentBytes();
    const auto hello = std::find_if(sent.begin(), sent.end(), [](const auto& s) { return s.value == wire::kHello; });
    ASSERT_NE(hello, sent.end());
    EXPECT_GE(hello->at, firstAnswered->start);
    EXPECT_LE(hello->at, firstAnswered->end);
    EXPECT_EQ(host.Notices(),
              std::vector<std::string>{
                  "adapter: answers polls only (no hello): Tarvik adapter firmware 0.1, or another maker's adapter"});
    EXPECT_EQ(host.Line().Features(), 0);
    CheckTicks(host);

    // The poll protocol alone: power-on resolution, three buttons, the wheel.
    EXPECT_EQ(b->Device().CountsPerMm(), 4);
    EXPECT_EQ(b->Device().Id(), 0x03);
    const Counts c = SentCounts(*b);
    EXPECT_EQ(c.dx, kHandDx / 2);
    EXPECT_EQ(host.ButtonsAndWheels(), kThreeButtonsAndWheel);
    EXPECT_EQ(host.Travel().x, kHandDx);   // 2 px a count at the default sensitivity
    EXPECT_EQ(host.Travel().y, -kHandDy);  // the mouse's up is the screen's up
    std::printf("Tarvik, firmware 0.1: asked %s; %s; counts dx %ld dy %ld at %d counts/mm; pointer moved %d, %d\n",
                Hex(host.Requests()).c_str(), host.Notices()[0].c_str(), c.dx, c.dy, b->Device().CountsPerMm(),
                host.Travel().x, host.Travel().y);
}

TEST(FirmwareCompat, TarvikAndThisFirmware)
{
    auto b = MakeBoard(Firmware::ThisTree, 0);
    TarvikHost host(*b, kTarvikWants);
    PlayHand(*b);
    host.RunUntil(kRunEnds);

    EXPECT_EQ(host.Requests(), (Bytes{wire::kHello, wire::kFeatures | kTarvikWants}));
    ASSERT_EQ(host.Notices().size(), 1u);
    const std::string version = std::to_string(wire::kFirmwareMajor) + "." + std::to_string(wire::kFirmwareMinor);
    EXPECT_EQ(host.Notices()[0].rfind("adapter: Tarvik firmware " + version + ", protocol 1, offers full resolution, "
                                      "extra buttons",
                                      0),
              0u)
        << host.Notices()[0];
    EXPECT_NE(host.Notices()[0].find("; on: full resolution, extra buttons"), std::string::npos) << host.Notices()[0];
    EXPECT_EQ(host.Line().Features(), kTarvikWants);
    CheckTicks(host);

    // Full resolution: twice the counts for the same hand, the same way on
    // screen at the same scroll bar position.
    EXPECT_EQ(b->Device().CountsPerMm(), 8);
    const Counts c = SentCounts(*b);
    EXPECT_EQ(c.dx, kHandDx);
    EXPECT_EQ(c.dy, kHandDy);
    EXPECT_EQ(host.Travel().x, kHandDx);
    EXPECT_EQ(host.Travel().y, -kHandDy);

    // Extra buttons: the Explorer's ID and its tilt wheel turned on; back,
    // forward and the tilt reach the desktop after what a wheel mouse does.
    EXPECT_EQ(b->Device().Id(), 0x04);
    EXPECT_TRUE(b->Device().HorizontalWheel());
    std::vector<std::string> expected = kThreeButtonsAndWheel;
    for (const char* more : {"down back", "up back", "down forward", "up forward", "hwheel -360", "hwheel 240"})
        expected.push_back(more);
    EXPECT_EQ(host.ButtonsAndWheels(), expected);
    std::printf("Tarvik, this firmware: asked %s; %s; counts dx %ld dy %ld at %d counts/mm; pointer moved %d, %d\n",
                Hex(host.Requests()).c_str(), host.Notices()[0].c_str(), c.dx, c.dy, b->Device().CountsPerMm(),
                host.Travel().x, host.Travel().y);
}

// ---- full resolution and the pointer's path ---------------------------------

// A slow hand, 1/8 mm right and away every 20 ms (both axes cross a count
// at the same step, so a position is one step of the hand), at the default
// sensitivity: Tarvik without full resolution (the mouse at 4 counts/mm, 2 px
// a count) and with it (8 counts/mm, 1 px a count). The pointer must go as
// far, through about twice as many places.
TEST(FirmwareResolution, SameDistanceInHalfTheSteps)
{
    struct Path {
        ScreenPoint travel;
        std::size_t positions;
        int countsPerMm;
    };
    const auto run = [](std::uint8_t wanted) {
        auto b = MakeBoard(Firmware::ThisTree, 0, Ps2Kind::WheelMouse);
        TarvikHost host(*b, wanted);
        for (int i = 0; i < 200; ++i)
            b->At(kHandStarts + Ms(20) * i, [&b] { b->Device().MoveHand(1, 1); });
        host.RunUntil(kHandStarts + Ms(20) * 200 + Ms(200));
        EXPECT_EQ(host.Line().Features(), wanted);
        return Path{host.Travel(), host.DistinctPositions(), b->Device().CountsPerMm()};
    };
    const Path coarse = run(0);
    const Path fine = run(wire::kFullResolution);
    EXPECT_EQ(coarse.countsPerMm, 4);
    EXPECT_EQ(fine.countsPerMm, 8);
    EXPECT_LE(std::abs(fine.travel.x - coarse.travel.x), 1);
    EXPECT_LE(std::abs(fine.travel.y - coarse.travel.y), 1);
    EXPECT_GE(static_cast<double>(fine.positions), 1.8 * static_cast<double>(coarse.positions));
    std::printf("the same hand (200 steps of 1/8 mm): at 4 counts/mm the pointer moved %d, %d through %zu positions; "
                "at 8 counts/mm %d, %d through %zu positions\n",
                coarse.travel.x, coarse.travel.y, coarse.positions, fine.travel.x, fine.travel.y, fine.positions);
}

// ---- what the hello costs at the open -------------------------------------------

// From the first answered poll to the next poll: one tick of 10 ms where
// nothing is asked, longer by the hello's wait (firmware 0.1 says nothing:
// the whole short wait) or by the two frames (this firmware). Printed, with a
// generous bound: the host goes on polling at once.
TEST(FirmwareHandshake, CostAtTheOpen)
{
    for (Firmware f : {Firmware::Released01, Firmware::ThisTree}) {
        auto b = MakeBoard(f, 0);
        TarvikHost host(*b, kTarvikWants);
        host.RunUntil(Ms(1500));
        const auto& sent = host.Port().SentBytes();
        std::vector<Nanos> polls;
        Nanos hello = -1, lastRequest = -1;
        for (const simhost::SimPort::Sent& s : sent) {
            if (s.value == wire::kPoll)
                polls.push_back(s.at);
            else if (hello < 0)
                hello = lastRequest = s.at;
            else
                lastRequest = s.at;
        }
        ASSERT_GE(hello, 0) << Name(f);
        Nanos answered = -1, next = -1;
        for (Nanos p : polls) {
            if (p < hello)
                answered = p;
            else if (next < 0)
                next = p;
        }
        ASSERT_GE(answered, 0) << Name(f);
        ASSERT_GE(next, 0) << Name(f);
        const Nanos tickEnd = [&] {
            for (const TarvikHost::TickRecord& t : host.Ticks())
                if (t.start == answered)
                    return t.end;
            return Nanos{-1};
        }();
        std::printf("%s: the tick with the hello took %.2f ms (the handshake %.2f ms after the poll's answer, last "
                    "request at +%.2f ms); the next poll %.2f ms after the answered one\n",
                    Name(f), (tickEnd - answered) / 1e6, (tickEnd - hello) / 1e6, (lastRequest - hello) / 1e6,
                    (next - answered) / 1e6);
        EXPECT_LT(next - answered, Ms(10) + Ms(kAnswerWaitMs) + Ms(10)) << Name(f);
    }
}

}  // namespace
