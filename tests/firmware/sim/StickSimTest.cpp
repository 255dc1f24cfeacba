// A pointing stick on the real firmware in simavr, with Tarvik's own line
// logic as the host (SimHost.h) handing over its settings: a TrackPoint
// found by its secondary ID, its sensitivity and press-to-select written,
// and written again after each way its settings are lost; the sticks and
// mice that answer the ID wrongly; an ordinary mouse as it was; and what
// the look costs a detection, printed.

#include "Board.h"
#include "EventLog.h"
#include "SimHost.h"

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
using board::Ps2Config;
using board::Ps2Kind;
using simhost::TarvikHost;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kWants = wire::kFullResolution | wire::kStick;
const StickWanted kSettings{0xA0, true};
// Where the settings go: sensitivity written, press-to-select toggled on.
const Bytes kSensitivityWritten{0xE2, 0x81, 0x4A, 0xA0};
const Bytes kPressToSelectOn{0xE2, 0x47, 0x2C, 0x01};

std::string ElfPath()
{
    const char* env = std::getenv("TARVIK_ADAPTER_ELF");
    return env != nullptr && *env != '\0' ? env : TARVIK_ADAPTER_ELF;
}

// A board with the firmware and this device; the host does the polling.
std::unique_ptr<Board> MakeBoard(Ps2Config device)
{
    if (!std::filesystem::exists(ElfPath()))
        throw std::runtime_error("no firmware at " + ElfPath() + ": build the avr preset first");
    board::BoardConfig config;
    config.elfPath = ElfPath();
    config.device = std::move(device);
    config.pollPeriod = 0;
    return std::make_unique<Board>(config);
}

Ps2Config With(Ps2Kind kind, const std::function<void(Ps2Config&)>& change = nullptr)
{
    Ps2Config c;
    c.kind = kind;
    if (change)
        change(c);
    return c;
}

long Count(const Bytes& heard, const Bytes& part)
{
    long n = 0;
    for (auto it = heard.begin(); (it = std::search(it, heard.end(), part.begin(), part.end())) != heard.end(); ++it)
        ++n;
    return n;
}

// What no run may show: a line driven high, a short inhibit, the AVR reset,
// a tick without an answer once the mouse is found.
void CheckRun(const Board& b, const TarvikHost& host, Nanos foundBy = Ms(1500))
{
    EXPECT_FALSE(b.Stopped());
    EXPECT_EQ(b.Resets(), 0);
    EXPECT_TRUE(b.Violations().empty()) << b.Violations().size() << " violations of the PS/2 line";
    int unanswered = 0;
    for (const TarvikHost::TickRecord& t : host.Ticks())
        if (t.start > foundBy && (t.kind == PollKind::NoReply || t.kind == PollKind::Unrecognized))
            ++unanswered;
    EXPECT_EQ(unanswered, 0) << "ticks without an answer once the mouse was found";
}

bool Has(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(FirmwareStick, ATrackPointIsFoundSetUpAndItsTapSelects)
{
    auto b = MakeBoard(With(Ps2Kind::TrackPoint));
    TarvikHost host(*b, kWants, kSettings);
    b->At(Ms(2500), [&b] { b->Device().Move(5, -3); });
    b->At(Ms(2700), [&b] { b->Device().TapStick(); });
    host.RunUntil(Ms(3000));
    CheckRun(*b, host);

    ASSERT_TRUE(host.Line().Stick());
    EXPECT_EQ(*host.Line().Stick(), (StickId{wire::kStickIbm, 0x0E}));
    EXPECT_EQ(b->Device().StickSensitivity(), 0xA0);
    EXPECT_TRUE(b->Device().PressToSelect());
    const Bytes heard = b->Device().HostBytes();
    EXPECT_EQ(Count(heard, {0xE1}), 1) << Hex(heard);
    EXPECT_EQ(Count(heard, kSensitivityWritten), 1) << Hex(heard);
    EXPECT_EQ(Count(heard, kPressToSelectOn), 1) << Hex(heard);
    EXPECT_TRUE(Has(host.Notices(), "; TrackPoint: IBM, firmware 0x0E, its settings written"))
        << testing::PrintToString(host.Notices());
    // A TrackPoint is the standard mouse it says it is; the tap a left click.
    EXPECT_EQ(host.Ticks().back().kind, PollKind::Motion);
    EXPECT_EQ(host.Travel().x, 5);
    EXPECT_EQ(host.Travel().y, 3);
    EXPECT_EQ(host.ButtonsAndWheels(), (std::vector<std::string>{"down left", "up left"}));
}

// Every way the stick loses its settings: they are written again once the
// adapter has found it again.
TEST(FirmwareStick, WrittenAgainAfterEachReset)
{
    struct Row {
        const char* what;
        std::function<void(Board&)> at2500;
    };
    const Row rows[] = {
        {"pulled out and plugged back in", [](Board& b) {
             b.Device().Unplug();
             b.At(b.Now() + Ms(1500), [&b] { b.Device().Plug(Ps2Kind::TrackPoint); });
         }},
        {"powered up again: it announces itself", [](Board& b) { b.Device().Plug(Ps2Kind::TrackPoint); }},
        {"reset by a KVM switch, without a word", [](Board& b) { b.Device().SwitchBack(board::KvmReturn::Silent); }},
        {"reset by a KVM switch, streaming", [](Board& b) {
             b.Device().SwitchBack(board::KvmReturn::StandardStreaming);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto b = MakeBoard(With(Ps2Kind::TrackPoint));
        TarvikHost host(*b, kWants, kSettings);
        b->At(Ms(2500), [&b, &row] { row.at2500(*b); });
        b->At(Ms(6500), [&b] { b->Device().Move(4, 0); });
        host.RunUntil(Ms(7000));
        EXPECT_FALSE(b->Stopped());
        EXPECT_TRUE(b->Violations().empty());
        const Bytes heard = b->Device().HostBytes();
        EXPECT_EQ(Count(heard, kSensitivityWritten), 2) << Hex(heard);
        EXPECT_EQ(b->Device().StickSensitivity(), 0xA0);
        EXPECT_TRUE(b->Device().PressToSelect());
        ASSERT_TRUE(host.Line().Stick());
        EXPECT_EQ(host.Line().Stick()->maker, wire::kStickIbm);
        EXPECT_EQ(host.Ticks().back().kind, PollKind::Motion) << "the stick relayed after";
    }
}

// Sticks and mice that answer the secondary ID wrongly, or refuse the
// stick's commands: found as what they are, or as a mouse, and relayed.
TEST(FirmwareStick, WrongAnswersToTheSecondaryId)
{
    struct Row {
        const char* what;
        Ps2Config device;
        bool stick;    // found as one
        bool written;  // its settings
    };
    const Row rows[] = {
        {"a stick that answers late, within the wait", With(Ps2Kind::TrackPoint, [](Ps2Config& c) {
             c.secondaryIdDelay = Ms(40);
         }), true, true},
        {"a stick that answers after the wait: a mouse", With(Ps2Kind::TrackPoint, [](Ps2Config& c) {
             c.secondaryIdDelay = Ms(150);
         }), false, false},
        {"a stick that answers twice", With(Ps2Kind::TrackPoint, [](Ps2Config& c) { c.secondaryIdTwice = true; }), true,
         true},
        {"a stick that asks for the ID again once", With(Ps2Kind::TrackPoint, [](Ps2Config& c) {
             c.secondaryIdRefusals = 1;
         }), true, true},
        {"a stick that refuses the ID: a mouse", With(Ps2Kind::TrackPoint, [](Ps2Config& c) {
             c.secondaryIdRefusals = 1000;
         }), false, false},
        {"a stick that refuses E2 with FE", With(Ps2Kind::TrackPoint, [](Ps2Config& c) {
             c.stickCommandRefusal = 0xFE;
         }), true, false},
        {"a stick that refuses E2 with FC", With(Ps2Kind::TrackPoint, [](Ps2Config& c) {
             c.stickCommandRefusal = 0xFC;
         }), true, false},
        {"another maker's stick", With(Ps2Kind::TrackPoint, [](Ps2Config& c) { c.stickId = {0x02, 0x11}; }), true,
         false},
        {"a wheel mouse that answers the ID with garbage", With(Ps2Kind::WheelMouse, [](Ps2Config& c) {
             c.notStickAnswer = {0xFA, 0x42, 0x17};
         }), false, false},
        {"a mouse that does not answer the ID at all", With(Ps2Kind::Mouse, [](Ps2Config& c) {
             c.notStickSilent = true;
         }), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto b = MakeBoard(row.device);
        TarvikHost host(*b, kWants, kSettings);
        b->At(Ms(2500), [&b] { b->Device().Move(7, 2); });
        host.RunUntil(Ms(3000));
        CheckRun(*b, host);
        EXPECT_EQ(host.Line().Stick().has_value(), row.stick);
        const bool written = b->Device().StickSensitivity() == 0xA0 && b->Device().PressToSelect();
        EXPECT_EQ(written, row.written);
        EXPECT_EQ(host.Travel().x, 7) << "relayed as a mouse";
        EXPECT_EQ(host.Travel().y, -2);
        EXPECT_EQ(host.Ticks().back().kind, PollKind::Motion);
    }
}

// A mouse that is no stick, with the stick asked for and without: the same
// replies' kinds, the same on the desktop; its detection hears only Read
// Secondary ID more (refused, sent twice).
TEST(FirmwareStick, AnOrdinaryMouseAsItWas)
{
    for (Ps2Kind kind : {Ps2Kind::Mouse, Ps2Kind::WheelMouse}) {
        struct Run {
            std::vector<std::string> sink;
            Bytes heard;
            PollKind last;
            bool stick;
        };
        const auto run = [kind](std::uint8_t wanted) {
            auto b = MakeBoard(With(kind));
            TarvikHost host(*b, wanted, kSettings);
            for (int i = 0; i < 10; ++i)
                b->At(Ms(2500) + Ms(40) * i, [&b, i] {
                    b->Device().Move(i - 3, 2 * i, i % 3 - 1);
                    b->Device().SetButtons(static_cast<std::uint8_t>(i % 2 ? wire::kMiddle : 0));
                });
            host.RunUntil(Ms(3500));
            CheckRun(*b, host);
            Bytes heard = b->Device().HostBytes();
            const auto on = std::find(heard.begin(), heard.end(), 0xF4);
            heard.erase(on == heard.end() ? on : on + 1, heard.end());  // up to reporting on
            return Run{host.Sink().calls, heard, host.Ticks().back().kind, host.Line().Stick().has_value()};
        };
        const Run without = run(wire::kFullResolution);
        Run with = run(kWants);
        EXPECT_EQ(with.sink, without.sink);
        EXPECT_EQ(with.last, without.last);
        EXPECT_FALSE(with.stick);
        EXPECT_EQ(Count(with.heard, {0xE1, 0xE1}), 1) << Hex(with.heard);
        with.heard.erase(std::remove(with.heard.begin(), with.heard.end(), 0xE1), with.heard.end());
        EXPECT_EQ(with.heard, without.heard);
    }
}

// What the look at the secondary ID adds to finding the mouse, in simulated
// time, for a TrackPoint (the ID, then its settings written), an ordinary
// mouse (the ID refused) and one that does not answer it (the whole wait
// for an answer): from power-up to reporting turned on (F4
// sent), and to the first answer that names the mouse (on the host's 10 ms
// ticks), with the stick asked for and without; and the look itself on the
// PS/2 line (Read Secondary ID to the knock's first rate). Printed, with
// generous bounds.
TEST(FirmwareStick, WhatTheLookCostsADetection)
{
    const struct {
        const char* what;
        Ps2Config device;
        Nanos most;  // added, at most
    } devices[] = {
        {"TrackPoint (sensitivity and press-to-select written)", With(Ps2Kind::TrackPoint), Ms(100)},
        {"standard mouse (E1 refused)", With(Ps2Kind::Mouse), Ms(30)},
        {"standard mouse that does not answer E1", With(Ps2Kind::Mouse, [](Ps2Config& c) { c.notStickSilent = true; }),
         Ms(150)},
    };
    for (const auto& device : devices) {
        struct Found {
            Nanos reporting = -1, named = -1, look = -1;
        };
        const auto found = [&device](std::uint8_t wanted) {
            auto b = MakeBoard(device.device);
            TarvikHost host(*b, wanted, kSettings);
            host.RunUntil(Ms(2000));
            Found r;
            Nanos from = -1;
            for (const board::Ps2Frame& f : b->Device().Frames()) {
                if (f.dir != board::Ps2Frame::Dir::HostToDevice)
                    continue;
                if (f.value == 0xE1 && from < 0)
                    from = f.start;
                if (f.value == 0xF3 && from >= 0 && r.look < 0)
                    r.look = f.start - from;
                if (f.value == 0xF4 && r.reporting < 0)
                    r.reporting = f.end;
            }
            for (const TarvikHost::TickRecord& t : host.Ticks())
                if (t.kind == PollKind::StandardMouseFound && r.named < 0)
                    r.named = t.start;
            return r;
        };
        const Found without = found(wire::kFullResolution);
        const Found with = found(kWants);
        ASSERT_GT(without.reporting, 0);
        ASSERT_GT(with.reporting, 0);
        std::printf("%s: reporting on %.2f ms after power-up without the look, %.2f ms with it (%+.2f ms), named to "
                    "the host at %.0f and %.0f ms; the look on the line %.2f ms\n",
                    device.what, without.reporting / 1e6, with.reporting / 1e6, (with.reporting - without.reporting) / 1e6,
                    without.named / 1e6, with.named / 1e6, with.look / 1e6);
        EXPECT_GT(with.look, 0);
        EXPECT_LT(with.reporting - without.reporting, device.most) << device.what;
    }
}

}  // namespace
