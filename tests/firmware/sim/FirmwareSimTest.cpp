// The real firmware in simavr, a PS/2 device on its pins and the host on its
// serial line polling every 10 ms of simulated time. Every scenario checks
// what the host must always get (every poll answered at once, reports back
// to back, nothing unprompted) and what the PS/2 side must never see (a line
// driven high, an inhibit under 100 us, a reset of the AVR); then what the
// scenario is about.

#include "Board.h"
#include "EventLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// simavr frees neither its IRQs nor what it read from the ELF when a core
// is terminated: not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }

namespace {

using board::Board;
using board::BoardConfig;
using board::Ms;
using board::Nanos;
using board::Ps2Config;
using board::Ps2Kind;
using board::Us;

// The first reply byte must start within this of the poll's stop bit.
constexpr Nanos kFirstByteLimit = Us(100);
// A report's bytes go back to back. simavr's transmitter has no second
// buffer: it raises UDRE 93 us after a write (it counts 11 bits a byte),
// where silicon raises it as the byte starts and the next write has a whole
// byte time (85 us) before the line would go idle. So writes up to 93 + 85
// us apart here leave no gap on the wire.
constexpr Nanos kByteGapLimit = Us(93 + 85);

std::string Code(std::uint8_t c) { return std::string(1, static_cast<char>(c)); }

// The PS/2 frames around time t, for a failure's message.
std::string TraceAround(const Board& b, Nanos t, Nanos span = Ms(30))
{
    std::ostringstream s;
    for (const board::Ps2Frame& f : b.Device().Frames()) {
        if (f.end < t - span || f.start > t + span)
            continue;
        s << "  " << std::fixed << std::setprecision(3) << f.start / 1e6 << " ms "
          << (f.dir == board::Ps2Frame::Dir::HostToDevice ? "host->dev " : "dev->host ") << std::hex
          << std::setw(2) << std::setfill('0') << int(f.value) << std::dec << (f.parityOk ? "" : " bad-parity")
          << (f.stopOk ? "" : " bad-stop") << (f.aborted ? " aborted" : "") << "\n";
    }
    return s.str();
}

std::string RepliesAround(const Board& b, Nanos t, Nanos span)
{
    std::ostringstream s;
    for (const board::Reply& r : b.Replies())
        if (r.start > t - span && r.start < t + span && r.report)
            s << "  " << std::fixed << std::setprecision(3) << r.start / 1e6 << " ms reply " << Hex(r.bytes) << "\n";
    return s.str();
}

struct Totals {
    long dx = 0, dy = 0, wheel = 0;
    friend bool operator==(const Totals&, const Totals&) = default;
};

std::ostream& operator<<(std::ostream& o, const Totals& t)
{
    return o << "dx " << t.dx << " dy " << t.dy << " wheel " << t.wheel;
}

// What the host was told, summed over the reports.
Totals ReportedTotals(const Board& b)
{
    Totals t;
    for (const board::Reply& r : b.Replies())
        if (r.report) {
            t.dx += r.report->dx;
            t.dy += r.report->dy;
            t.wheel += r.report->wheel;
        }
    return t;
}

// What the device sent in packets that reached the adapter whole.
Totals SentTotals(const Board& b)
{
    Totals t;
    for (const board::Ps2Packet& p : b.Device().Packets())
        if (p.intact) {
            t.dx += p.dx;
            t.dy += p.dy;
            t.wheel += p.wheel;
        }
    return t;
}

// Button states as the host saw them, repeats folded.
std::vector<std::uint8_t> ReportedButtons(const Board& b)
{
    std::vector<std::uint8_t> states = {0};
    for (const board::Reply& r : b.Replies())
        if (r.report && r.report->buttons != states.back())
            states.push_back(r.report->buttons);
    return states;
}

// The code of the last reply: after a second at rest, the device's.
std::uint8_t LastCode(const Board& b) { return b.Replies().empty() ? 0 : b.Replies().back().code; }

// First reply at or after t with this code; -1 if none.
Nanos FirstCodeAfter(const Board& b, Nanos t, std::uint8_t code)
{
    for (const board::Reply& r : b.Replies())
        if (r.start >= t && r.code == code)
            return r.start;
    return -1;
}

// What every run must show, whatever the device does. `resets` watchdog
// resets are expected: a poll that comes while the AVR starts again (before
// its serial port is set up) goes unanswered.
void CheckAlways(const Board& b, int resets = 0)
{
    ASSERT_FALSE(b.Stopped()) << "the AVR stopped; simavr said:\n"
                              << [&] {
                                     std::string s;
                                     for (const std::string& l : b.SimLog())
                                         s += "  " + l + "\n";
                                     return s;
                                 }();
    EXPECT_EQ(b.Resets(), resets) << "the AVR was reset (watchdog?)";
    const auto duringReset = [&b](Nanos t) {
        return std::any_of(b.ResetTimes().begin(), b.ResetTimes().end(),
                           [t](Nanos r) { return t >= r - Ms(1) && t < r + Ms(2); });
    };

    int unanswered = 0;
    for (std::size_t i = 0; i < b.Polls().size(); ++i) {
        const board::PollRecord& p = b.Polls()[i];
        if (p.start > b.Now() - Ms(2) || duringReset(p.start))
            continue;  // its reply may still be on its way
        if (p.reply < 0) {
            if (++unanswered <= 3)
                ADD_FAILURE() << "poll " << i << " at " << p.start / 1e6 << " ms got no reply; PS/2 around it:\n"
                              << TraceAround(b, p.start, Ms(5));
            continue;
        }
        const board::Reply& r = b.Replies()[p.reply];
        if (r.start - p.stopEnd > kFirstByteLimit && ++unanswered <= 3)
            ADD_FAILURE() << "poll " << i << " at " << p.start / 1e6 << " ms answered "
                          << (r.start - p.stopEnd) / 1000 << " us after its stop bit";
    }
    EXPECT_EQ(unanswered, 0) << "polls unanswered or answered late, of " << b.Polls().size();

    int bad = 0;
    for (const board::Reply& r : b.Replies()) {
        if (r.poll < 0 && ++bad <= 3)
            ADD_FAILURE() << "reply " << Hex(r.bytes) << " at " << r.start / 1e6 << " ms answers no poll";
        if (r.code == wire::kMotion && r.maxGap > kByteGapLimit && ++bad <= 3)
            ADD_FAILURE() << "report " << Hex(r.bytes) << " at " << r.start / 1e6 << " ms has a gap of "
                          << r.maxGap / 1000 << " us between two bytes";
        const bool known = r.code == wire::kMotion || r.code == wire::kStandardMouse || r.code == wire::kWheelMouse ||
                           r.code == wire::kKeyboard || r.code == wire::kOtherDevice || r.code == wire::kNothing;
        if (!known && ++bad <= 3)
            ADD_FAILURE() << "unknown reply byte " << Hex(r.bytes) << " at " << r.start / 1e6 << " ms";
    }
    EXPECT_EQ(bad, 0);

    for (const board::Violation& v : b.Violations()) {
        if (v.kind == board::Violation::Kind::DrivesHigh)
            ADD_FAILURE() << "the AVR drove the " << (v.clockPin ? "clock" : "data") << " line high at "
                          << v.at / 1e6 << " ms";
        else
            ADD_FAILURE() << "inhibit of only " << v.duration / 1000 << " us before a request to send at "
                          << v.at / 1e6 << " ms";
    }
}

// The build's ELF; TARVIK_ADAPTER_ELF in the environment runs another one.
std::string ElfPath()
{
    const char* env = std::getenv("TARVIK_ADAPTER_ELF");
    return env != nullptr && *env != '\0' ? env : TARVIK_ADAPTER_ELF;
}

class FirmwareSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(ElfPath()))
            FAIL() << "no firmware at " << ElfPath()
                   << ": build the avr preset first (cmake --preset avr && cmake --build --preset avr)";
    }

    Board& Make(Ps2Config device)
    {
        BoardConfig config;
        config.elfPath = ElfPath();
        config.device = device;
        board_ = std::make_unique<Board>(config);
        return *board_;
    }

    std::unique_ptr<Board> board_;
};

// ---- a device plugged in from power-up, used as a mouse ----------------------

// The hand's moves: small and large (over the 9-bit range: overflow), the
// wheel both ways, a press and release within one poll, two buttons at once.
struct Hand {
    Totals moved;
    std::vector<std::uint8_t> buttons = {0};

    void Script(Board& b, Nanos start)
    {
        Step(b, start, 5, -3, 0);
        Step(b, start + Ms(2), 300, 0, 0);
        Press(b, start + Ms(100), wire::kLeft);
        Step(b, start + Ms(100), -7, 12, 0);
        Press(b, start + Ms(101), 0);
        Step(b, start + Ms(200), -600, 400, 0);
        Press(b, start + Ms(300), wire::kRight | wire::kMiddle);
        Step(b, start + Ms(300), 1, 1, 3);
        Press(b, start + Ms(400), 0);
        Step(b, start + Ms(400), 0, 0, -5);
        for (int i = 0; i < 20; ++i)
            Step(b, start + Ms(500 + 10 * i), i - 10, 3, i % 3 == 0 ? 1 : 0);
    }
    void Step(Board& b, Nanos at, int dx, int dy, int wheel)
    {
        moved.dx += dx;
        moved.dy += dy;
        moved.wheel += wheel;
        b.At(at, [&b, dx, dy, wheel] { b.Device().Move(dx, dy, wheel); });
    }
    void Press(Board& b, Nanos at, std::uint8_t state)
    {
        buttons.push_back(state);
        b.At(at, [&b, state] { b.Device().SetButtons(state); });
    }
};

struct MouseCase {
    const char* name;
    Ps2Config device;
    std::uint8_t code;   // the answer at rest
    std::function<void(Board&)> faults = nullptr;
    bool packetsLost = false;   // some packets carry a bad byte: the host cannot get all that was moved
};

Ps2Config With(Ps2Kind kind, std::function<void(Ps2Config&)> change = nullptr)
{
    Ps2Config c;
    c.kind = kind;
    if (change)
        change(c);
    return c;
}

void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }

class MouseScenario : public FirmwareSim, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(MouseScenario, FoundAndEveryMoveAndButtonReachesTheHost)
{
    const MouseCase& c = GetParam();
    Board& b = Make(c.device);
    if (c.faults)
        c.faults(b);
    Hand hand;
    hand.Script(b, Ms(2000));
    b.RunFor(Ms(4500));
    CheckAlways(b);

    EXPECT_EQ(Code(LastCode(b)), Code(c.code)) << "the answer after a second at rest";
    EXPECT_EQ(ReportedTotals(b), SentTotals(b)) << "the host's sums against the packets the device sent";
    if (c.packetsLost)
        EXPECT_NE(SentTotals(b), hand.moved) << "no packet was lost: the faults missed";
    else if (c.code == wire::kWheelMouse)
        EXPECT_EQ(SentTotals(b), hand.moved);
    else
        EXPECT_EQ(SentTotals(b), (Totals{hand.moved.dx, hand.moved.dy, 0}));
    EXPECT_EQ(ReportedButtons(b), hand.buttons);
    for (const board::Reply& r : b.Replies())
        if (r.report)
            EXPECT_EQ(Code(r.report->mouseType), Code(c.code)) << "report at " << r.start / 1e6 << " ms";

    // Reports go on for a second after the last new thing, then the code.
    Nanos lastNew = -1, firstCode = -1;
    std::uint8_t buttons = 0;
    for (const board::Reply& r : b.Replies()) {
        if (r.report && (r.report->dx || r.report->dy || r.report->wheel || r.report->buttons != buttons)) {
            lastNew = r.start;
            firstCode = -1;
            buttons = r.report->buttons;
        } else if (!r.report && lastNew >= 0 && firstCode < 0) {
            firstCode = r.start;
        }
    }
    ASSERT_GE(lastNew, 0);
    ASSERT_GE(firstCode, 0);
    EXPECT_NEAR((firstCode - lastNew) / 1e6, 1000, 50) << "ms from the last new report to the first code";
}

const MouseCase kMouseCases[] = {
    {"StandardMouse", With(Ps2Kind::Mouse), wire::kStandardMouse},
    {"WheelMouse", With(Ps2Kind::WheelMouse), wire::kWheelMouse},
    {"Clock10kHz", With(Ps2Kind::WheelMouse, [](Ps2Config& c) { c.clockHz = 10000; }), wire::kWheelMouse},
    {"Clock12k5Hz", With(Ps2Kind::Mouse, [](Ps2Config& c) { c.clockHz = 12500; }), wire::kStandardMouse},
    {"Clock16k7Hz", With(Ps2Kind::WheelMouse, [](Ps2Config& c) { c.clockHz = 16700; }), wire::kWheelMouse},
    // AA comes 900 ms after the reset (the adapter allows 1 s).
    {"SlowSelfTest", With(Ps2Kind::WheelMouse, [](Ps2Config& c) { c.selfTest = Ms(900); }), wire::kWheelMouse},
    {"ResendOnGetId", With(Ps2Kind::WheelMouse), wire::kWheelMouse,
     [](Board& b) { b.Device().ResendOnce(0xF2); }},
    {"ResendOnReset", With(Ps2Kind::Mouse), wire::kStandardMouse, [](Board& b) { b.Device().ResendOnce(0xFF); }},
    {"IdWithoutAck", With(Ps2Kind::Mouse, [](Ps2Config& c) { c.omitAckBeforeId = true; }), wire::kStandardMouse},
    {"IdAfterTwoAcks", With(Ps2Kind::WheelMouse, [](Ps2Config& c) { c.ackGetIdTwice = true; }),
     wire::kWheelMouse},
    // The first acknowledge the device sends, and the ID after the knock,
    // reach the adapter with a bad parity: it asks for them again.
    {"ParityErrorsWhileDetecting", With(Ps2Kind::WheelMouse), wire::kWheelMouse,
     [](Board& b) {
         b.Device().CorruptParity(0xFA);
         b.Device().CorruptParity(0x03);
     }},
    // Bad bytes inside stream packets: those packets are lost, no others.
    {"ParityErrorsInPackets", With(Ps2Kind::WheelMouse), wire::kWheelMouse,
     [](Board& b) {
         b.Device().CorruptPacket(1, 1);
         b.Device().CorruptPacket(4, 0);
         b.Device().CorruptPacket(9, 3);
     },
     true},

    // Mice as they are. A mouse powered up with the board: deaf during its
    // own self-test, then AA 00 while the adapter retries, and the bytes it
    // had queued still go out after the adapter's reset, ahead of the FA.
    {"PoweredUpWithTheBoard", With(Ps2Kind::WheelMouse,
                                   [](Ps2Config& c) {
                                       c.deafUntilAnnounced = true;
                                       c.finishesQueuedBytes = true;
                                       c.plugDelay = Ms(519);
                                   }),
     wire::kWheelMouse},
    // FA at once, AA 00 only 750 ms later.
    {"SelfTest750ms", With(Ps2Kind::WheelMouse, [](Ps2Config& c) { c.selfTest = Ms(750); }), wire::kWheelMouse},
    {"WheelMouseIdWithoutAck", With(Ps2Kind::WheelMouse, [](Ps2Config& c) { c.omitAckBeforeId = true; }),
     wire::kWheelMouse},
    // A rate of the knock refused: a standard mouse, its motion relayed.
    {"KnockRate100RefusedWithFE", With(Ps2Kind::WheelMouse, [](Ps2Config& c) { c.refusedRate = 100; }),
     wire::kStandardMouse},
    {"KnockRate80RefusedWithFC", With(Ps2Kind::WheelMouse,
                                      [](Ps2Config& c) {
                                          c.refusedRate = 80;
                                          c.refusal = 0xFC;
                                      }),
     wire::kStandardMouse},
    // Explorer-type mice: a wheel mouse whatever they answer to the knock,
    // their fourth and fifth buttons (pressed and let go meanwhile) unseen.
    {"ExplorerMouse", With(Ps2Kind::ExplorerMouse), wire::kWheelMouse,
     [](Board& b) {
         b.At(Ms(2050), [&b] { b.Device().SetButtons(0x18); });
         b.At(Ms(2070), [&b] { b.Device().SetButtons(0x08); });
         b.At(Ms(2090), [&b] { b.Device().SetButtons(0); });
     }},
    {"ExplorerSays4ToTheWheelKnock",
     With(Ps2Kind::ExplorerMouse, [](Ps2Config& c) { c.explorerOnWheelKnock = true; }), wire::kWheelMouse},
};

INSTANTIATE_TEST_SUITE_P(Firmware, MouseScenario, ::testing::ValuesIn(kMouseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A packet's first byte arrives with a bad parity while the mouse streams a
// packet every sample (no gap to resync on), and its other bytes look like a
// packet's first byte (bit 3 set): only that packet may be lost.
TEST_F(FirmwareSim, BadFirstByteLosesOnlyItsPacket)
{
    Board& b = Make(With(Ps2Kind::WheelMouse));
    // One move each 5 ms sample: every packet is 08 09 09 00.
    for (int i = 0; i < 20; ++i)
        b.At(Ms(1500) + Ms(5) * i, [&b] { b.Device().Move(9, 9, 0); });
    b.Device().CorruptPacket(3, 0);
    b.RunFor(Ms(3000));
    CheckAlways(b);
    ASSERT_EQ(b.Device().Packets().size(), 20u);
    EXPECT_EQ(SentTotals(b), (Totals{19 * 9, 19 * 9, 0}));
    EXPECT_EQ(ReportedTotals(b), SentTotals(b)) << "PS/2 and reports around the bad byte:\n"
                                                << TraceAround(b, b.Device().Packets()[3].end, Ms(12))
                                                << RepliesAround(b, b.Device().Packets()[3].end, Ms(30));
}

// Half a minute of a random hand (moves big and small, the wheel, buttons
// up and down, at random moments) at a random clock rate, some packets
// spoiled by a bad parity: the host's sums and button states are exactly
// those of the packets that arrived whole.
class RandomHand : public FirmwareSim, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RandomHand, HostGetsExactlyWhatArrivedWhole)
{
    std::mt19937 random(GetParam());
    Ps2Config device = With(GetParam() % 2 ? Ps2Kind::WheelMouse : Ps2Kind::Mouse);
    device.clockHz = std::uniform_real_distribution<double>(10000, 16700)(random);
    Board& b = Make(device);
    for (int i = 0; i < 5; ++i)
        b.Device().CorruptPacket(static_cast<int>(random() % 2000), static_cast<int>(random() % 3));

    std::uniform_int_distribution<int> axis(-20, 20), wheel(-1, 1), kind(0, 9), state(0, 7);
    for (Nanos t = Ms(1500); t < Ms(30000);) {
        t += Us(100) + static_cast<Nanos>(random() % 20000) * board::kMicro;
        if (kind(random) < 7) {
            const int scale = random() % 50 == 0 ? 40 : 1;
            const int dx = axis(random) * scale, dy = axis(random), w = wheel(random);
            b.At(t, [&b, dx, dy, w] { b.Device().Move(dx, dy, w); });
        } else {
            const auto buttons = static_cast<std::uint8_t>(state(random));
            b.At(t, [&b, buttons] { b.Device().SetButtons(buttons); });
        }
    }
    b.RunFor(Ms(32000));
    CheckAlways(b);

    EXPECT_EQ(ReportedTotals(b), SentTotals(b)) << [&] {
        std::string s = "around the spoiled packets:\n";
        for (const board::Ps2Packet& p : b.Device().Packets())
            if (!p.intact)
                s += TraceAround(b, p.end, Ms(12)) + RepliesAround(b, p.end, Ms(25)) + "\n";
        return s;
    }();
    std::vector<std::uint8_t> sentButtons = {0};
    for (const board::Ps2Packet& p : b.Device().Packets())
        if (p.intact && p.buttons != sentButtons.back())
            sentButtons.push_back(p.buttons);
    EXPECT_EQ(ReportedButtons(b), sentButtons);
    EXPECT_GT(b.Device().Packets().size(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(Firmware, RandomHand, ::testing::Values(1u, 2u, 3u),
                         [](const auto& info) { return "Seed" + std::to_string(info.param); });

// ---- devices the host is only told about ------------------------------------

struct OtherCase {
    const char* name;
    Ps2Config device;
    std::uint8_t code;
};

void PrintTo(const OtherCase& c, std::ostream* os) { *os << c.name; }

class OtherDeviceScenario : public FirmwareSim, public ::testing::WithParamInterface<OtherCase> {};

TEST_P(OtherDeviceScenario, AnsweredWithItsCodeAndNoMotion)
{
    const OtherCase& c = GetParam();
    Board& b = Make(c.device);
    b.At(Ms(1500), [&b] { b.Device().Type({0x1C, 0xF0, 0x1C, 0x32, 0xF0, 0x32}); });
    b.RunFor(Ms(4000));
    CheckAlways(b);
    // After the first detection (3 s at most) every answer is the code.
    for (const board::Reply& r : b.Replies())
        if (r.start > Ms(3000))
            ASSERT_EQ(Code(r.code), Code(c.code)) << "reply at " << r.start / 1e6 << " ms";
    EXPECT_TRUE(std::none_of(b.Replies().begin(), b.Replies().end(), [](const board::Reply& r) { return r.report; }));
}

Ps2Config KeyboardWithId(std::vector<std::uint8_t> id)
{
    return With(Ps2Kind::Keyboard, [&id](Ps2Config& c) { c.keyboardId = id; });
}

Ps2Config DeviceWithId(std::vector<std::uint8_t> id)
{
    return With(Ps2Kind::Unknown, [&id](Ps2Config& c) { c.unknownId = id; });
}

const OtherCase kOtherCases[] = {
    {"Keyboard", With(Ps2Kind::Keyboard), wire::kKeyboard},
    {"KeyboardAC", KeyboardWithId({0xAC, 0xA1}), wire::kKeyboard},
    {"Keyboard2B", KeyboardWithId({0x2B}), wire::kKeyboard},
    {"Keyboard5D", KeyboardWithId({0x5D}), wire::kKeyboard},
    {"Keyboard60", KeyboardWithId({0x60}), wire::kKeyboard},
    {"Keyboard47", KeyboardWithId({0x47}), wire::kKeyboard},
    {"UnknownId", DeviceWithId({0x42}), wire::kOtherDevice},
    {"FiveButtonMouseId", DeviceWithId({0x04}), wire::kOtherDevice},
};

INSTANTIATE_TEST_SUITE_P(Firmware, OtherDeviceScenario, ::testing::ValuesIn(kOtherCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareSim, NothingPluggedIsNothingFromTheFirstPoll)
{
    Board& b = Make(With(Ps2Kind::Nothing));
    b.RunFor(Ms(2500));
    CheckAlways(b);
    for (const board::Reply& r : b.Replies())
        ASSERT_EQ(Code(r.code), Code(wire::kNothing)) << "reply at " << r.start / 1e6 << " ms";
    EXPECT_GE(b.Polls().size(), 240u);
}

// ---- plugging and pulling ----------------------------------------------------

TEST_F(FirmwareSim, MousePowerCycledIsFoundAgainAndMoves)
{
    Board& b = Make(With(Ps2Kind::Mouse));
    b.At(Ms(1500), [&b] { b.Device().Move(10, 20); });
    b.At(Ms(3000), [&b] { b.Device().Unplug(); });
    b.At(Ms(6000), [&b] { b.Device().Plug(Ps2Kind::Mouse); });
    b.At(Ms(8000), [&b] { b.Device().Move(-4, 7); });
    b.At(Ms(8010), [&b] { b.Device().SetButtons(wire::kLeft); });
    b.At(Ms(8100), [&b] { b.Device().SetButtons(0); });
    b.RunFor(Ms(9500));
    CheckAlways(b);

    const Nanos gone = FirstCodeAfter(b, Ms(3000), wire::kNothing);
    ASSERT_GE(gone, 0) << "never answered n after the unplug";
    EXPECT_LE(gone - Ms(3000), Ms(2000)) << "n came too late after the unplug";
    EXPECT_GE(FirstCodeAfter(b, Ms(6000), wire::kStandardMouse), 0) << "never found again after the plug";
    EXPECT_EQ(Code(LastCode(b)), Code(wire::kStandardMouse));
    EXPECT_EQ(ReportedTotals(b), (Totals{6, 27, 0}));
    EXPECT_EQ(ReportedTotals(b), SentTotals(b));
    EXPECT_EQ(ReportedButtons(b), (std::vector<std::uint8_t>{0, wire::kLeft, 0}));
}

TEST_F(FirmwareSim, MousePulledOutMidDragReleasesTheButtonThenSaysNothing)
{
    Board& b = Make(With(Ps2Kind::Mouse));
    b.At(Ms(1500), [&b] { b.Device().SetButtons(wire::kLeft); });
    for (int i = 0; i < 10; ++i)
        b.At(Ms(1510 + 10 * i), [&b] { b.Device().Move(3, -2); });
    const Nanos unplug = Ms(1605);
    b.At(unplug, [&b] { b.Device().Unplug(); });
    b.RunFor(Ms(4500));
    CheckAlways(b);

    const Nanos gone = FirstCodeAfter(b, unplug, wire::kNothing);
    ASSERT_GE(gone, 0) << "never answered n after the unplug";
    EXPECT_LE(gone - unplug, Ms(2000));
    // Before the first n: a report that lets the button go.
    const board::Reply* release = nullptr;
    for (const board::Reply& r : b.Replies())
        if (r.start > unplug && r.start < gone && r.report && r.report->buttons == 0)
            release = &r;
    ASSERT_NE(release, nullptr) << "no report with the button released between the unplug and the first n";
    EXPECT_EQ(ReportedButtons(b), (std::vector<std::uint8_t>{0, wire::kLeft, 0}));
    EXPECT_EQ(ReportedTotals(b), SentTotals(b));
    for (const board::Reply& r : b.Replies())
        if (r.start > gone)
            ASSERT_EQ(Code(r.code), Code(wire::kNothing)) << "reply at " << r.start / 1e6 << " ms";
}

// One device swapped for another (or a mouse that resets itself, as behind a
// KVM switch): the newcomer announces itself with AA (00) and is detected.
struct SwapCase {
    const char* name;
    Ps2Kind first, second;
    Nanos gap;           // unplugged this long
    std::uint8_t code;   // the answer for the second device
    bool held = false;   // the left button is down when it goes
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwapScenario : public FirmwareSim, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapScenario, TheNewDeviceIsDetectedAndMoves)
{
    const SwapCase& c = GetParam();
    Board& b = Make(With(c.first));
    const Nanos swap = Ms(2000);
    b.At(Ms(1500), [&b] { b.Device().Move(2, 2); });
    if (c.held)
        b.At(Ms(1600), [&b] { b.Device().SetButtons(wire::kLeft); });
    b.At(swap, [&b] { b.Device().Unplug(); });
    b.At(swap + c.gap, [&b, &c] { b.Device().Plug(c.second); });
    b.At(Ms(4000), [&b] { b.Device().Move(-9, 4, 1); });
    b.At(Ms(4000), [&b] { b.Device().Type({0x1C, 0xF0, 0x1C}); });
    b.RunFor(Ms(6000));
    CheckAlways(b);

    EXPECT_EQ(Code(LastCode(b)), Code(c.code));
    EXPECT_EQ(ReportedTotals(b), SentTotals(b));
    bool resetAfterSwap = false;
    for (const board::Ps2Frame& f : b.Device().Frames())
        resetAfterSwap |= f.dir == board::Ps2Frame::Dir::HostToDevice && f.start > swap + c.gap && f.value == 0xFF;
    EXPECT_TRUE(resetAfterSwap) << "the adapter never reset the new device";
    if (c.held)
        EXPECT_EQ(ReportedButtons(b), (std::vector<std::uint8_t>{0, wire::kLeft, 0}));
}

const SwapCase kSwapCases[] = {
    {"MouseResetsItself", Ps2Kind::Mouse, Ps2Kind::Mouse, 0, wire::kStandardMouse, true},
    {"MouseToKeyboard", Ps2Kind::Mouse, Ps2Kind::Keyboard, Ms(50), wire::kKeyboard},
    {"KeyboardToWheelMouse", Ps2Kind::Keyboard, Ps2Kind::WheelMouse, Ms(50), wire::kWheelMouse},
    {"WheelMouseToMouse", Ps2Kind::WheelMouse, Ps2Kind::Mouse, Ms(300), wire::kStandardMouse, true},
};

INSTANTIATE_TEST_SUITE_P(Firmware, SwapScenario, ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A mouse plugged in (or powered up with the board) announces itself just
// as the adapter's next try goes out: whatever the moment, the AA 00 and the
// bytes the mouse still finishes after the reset are not taken for answers.
TEST_F(FirmwareSim, AnnouncementRacingTheResetIsNotTakenForItsAnswer)
{
    for (int delay = 508; delay <= 530; ++delay) {
        Board& b = Make(With(Ps2Kind::WheelMouse, [delay](Ps2Config& c) {
            c.deafUntilAnnounced = true;
            c.finishesQueuedBytes = true;
            c.plugDelay = Ms(delay);
        }));
        b.At(Ms(2500), [&b] { b.Device().Move(3, 4, 1); });
        b.RunFor(Ms(4000));
        CheckAlways(b);
        EXPECT_EQ(Code(LastCode(b)), Code(wire::kWheelMouse)) << "announced at " << delay << " ms";
        EXPECT_EQ(ReportedTotals(b), (Totals{3, 4, 1})) << "announced at " << delay << " ms";
    }
}

// What a mouse meets on its way: a KVM switch, another mouse, a bad line, a
// firmware that hangs. The hand holds the left button and moves from 1.5 s
// on; the disturbance comes at 2 s and lasts `lasts`; the hand lets go and
// rests; then, 1.5 s after the disturbance ended, a stretch of moves and a
// click must reach the host exactly.
struct Disturbance {
    const char* name;
    Ps2Config device;
    Nanos lasts;
    std::function<void(Board&, Nanos at, Nanos end)> make;
    std::uint8_t code;            // the answer at the end
    Nanos foundWithin;            // from the disturbance's start to reporting turned on again (0: not checked)
    bool gone = false;            // the host is told n within 2 s, the held button released first
    int resets = 0;               // watchdog resets
};

void PrintTo(const Disturbance& c, std::ostream* os) { *os << c.name; }

class DisturbanceScenario : public FirmwareSim, public ::testing::WithParamInterface<Disturbance> {};

TEST_P(DisturbanceScenario, MotionIsExactOnceItIsOver)
{
    const Disturbance& c = GetParam();
    Board& b = Make(c.device);
    const Nanos at = Ms(2000), end = at + c.lasts, stretch = end + Ms(1500);
    b.At(Ms(1500), [&b] { b.Device().SetButtons(wire::kLeft); });
    for (Nanos t = Ms(1510); t < end + Ms(700); t += Ms(7))
        b.At(t, [&b, t] { b.Device().Move(static_cast<int>(t / Ms(1) % 9) - 4, 3, 1); });
    b.At(end + Ms(710), [&b] { b.Device().SetButtons(0); });
    c.make(b, at, end);
    Totals moved;
    for (int i = 0; i < 50; ++i) {
        const int dx = i % 11 - 5, dy = -(i % 7), wheel = i % 4 == 0 ? -1 : 0;
        moved.dx += dx;
        moved.dy += dy;
        moved.wheel += wheel;
        b.At(stretch + Ms(20) * i, [&b, dx, dy, wheel] { b.Device().Move(dx, dy, wheel); });
    }
    b.At(stretch + Ms(200), [&b] { b.Device().SetButtons(wire::kLeft); });
    b.At(stretch + Ms(400), [&b] { b.Device().SetButtons(0); });
    b.RunFor(stretch + Ms(2500));
    CheckAlways(b, c.resets);

    EXPECT_EQ(Code(LastCode(b)), Code(c.code));
    // Reporting turned on again in time.
    Nanos enabled = -1;
    for (const board::Ps2Frame& f : b.Device().Frames())
        if (f.dir == board::Ps2Frame::Dir::HostToDevice && f.value == 0xF4 && f.start > at && f.start < stretch &&
            enabled < 0)
            enabled = f.start;
    if (c.foundWithin > 0) {
        // The first F4 after the start that follows a reset.
        Nanos lastReset = -1;
        enabled = -1;
        for (const board::Ps2Frame& f : b.Device().Frames()) {
            if (f.dir != board::Ps2Frame::Dir::HostToDevice || f.start <= at || f.start >= stretch)
                continue;
            if (f.value == 0xFF)
                lastReset = f.start;
            else if (f.value == 0xF4 && lastReset > 0 && enabled < 0)
                enabled = f.start;
        }
        ASSERT_GT(enabled, 0) << "the device was never found again";
        EXPECT_LE(enabled - at, c.foundWithin) << "found again " << (enabled - at) / 1e6 << " ms after the start";
    }
    if (c.gone) {
        const Nanos gone = FirstCodeAfter(b, at, wire::kNothing);
        ASSERT_GE(gone, 0) << "never answered n";
        EXPECT_LE(gone - at, Ms(2000));
        bool released = false;
        for (const board::Reply& r : b.Replies())
            released |= r.start > at && r.start < gone && r.report && r.report->buttons == 0;
        EXPECT_TRUE(released) << "the held button was not let go before the n";
    }
    if (c.resets > 0) {
        // At most a short n while the board starts again and finds the mouse.
        Nanos firstN = -1, lastN = -1;
        for (const board::Reply& r : b.Replies())
            if (r.start > at && r.code == wire::kNothing) {
                lastN = r.start;
                if (firstN < 0)
                    firstN = r.start;
            }
        EXPECT_LE(lastN - firstN, Ms(600)) << "n from " << firstN / 1e6 << " to " << lastN / 1e6 << " ms";
    }
    // The stretch: exactly what the device sent, which is what the hand did
    // (the wheel counts only on a wheel mouse).
    Totals reported, sent;
    std::vector<std::uint8_t> buttons = {0};
    for (const board::Reply& r : b.Replies())
        if (r.start >= stretch && r.report) {
            reported.dx += r.report->dx;
            reported.dy += r.report->dy;
            reported.wheel += r.report->wheel;
            if (r.report->buttons != buttons.back())
                buttons.push_back(r.report->buttons);
        }
    for (const board::Ps2Packet& p : b.Device().Packets())
        if (p.end >= stretch && p.intact) {
            sent.dx += p.dx;
            sent.dy += p.dy;
            sent.wheel += p.wheel;
        }
    EXPECT_EQ(reported, sent);
    EXPECT_EQ(sent, (Totals{moved.dx, moved.dy, c.code == wire::kWheelMouse ? moved.wheel : 0}));
    EXPECT_EQ(buttons, (std::vector<std::uint8_t>{0, wire::kLeft, 0}));
}

const Disturbance kDisturbances[] = {
    // Switched away and back: the switch reset the mouse to three-byte
    // packets and it goes on streaming.
    {"KvmLeavesStandardPackets", With(Ps2Kind::WheelMouse), 0,
     [](Board& b, Nanos at, Nanos) { b.At(at, [&b] { b.Device().SwitchBack(board::KvmReturn::StandardStreaming); }); },
     wire::kWheelMouse, Ms(1200)},
    {"KvmAnnouncesTheMouse", With(Ps2Kind::WheelMouse), 0,
     [](Board& b, Nanos at, Nanos) { b.At(at, [&b] { b.Device().SwitchBack(board::KvmReturn::Announced); }); },
     wire::kWheelMouse, Ms(1200)},
    // Reset and silent: nothing comes until the adapter's quiet-second check
    // turns reporting on, then three-byte packets.
    {"KvmResetsTheMouseSilently", With(Ps2Kind::WheelMouse), 0,
     [](Board& b, Nanos at, Nanos) { b.At(at, [&b] { b.Device().SwitchBack(board::KvmReturn::Silent); }); },
     wire::kWheelMouse, Ms(1800)},
    {"KvmLeavesAnExplorerStandard", With(Ps2Kind::ExplorerMouse, [](Ps2Config& c) { c.explorerOnWheelKnock = true; }),
     0, [](Board& b, Nanos at, Nanos) { b.At(at, [&b] { b.Device().SwitchBack(board::KvmReturn::StandardStreaming); }); },
     wire::kWheelMouse, Ms(1200)},
    // A wheel mouse swapped for a standard one that says nothing.
    {"WheelMouseSilentlyReplaced", With(Ps2Kind::WheelMouse), 0,
     [](Board& b, Nanos at, Nanos) {
         b.At(at, [&b] {
             b.Device().Plug(Ps2Kind::Mouse, false);
             b.Device().SetButtons(wire::kLeft);
         });
     },
     wire::kStandardMouse, Ms(1800)},
    // Pulses on the clock shorter than a bit, while the mouse streams.
    {"ClockGlitches", With(Ps2Kind::WheelMouse), Ms(400),
     [](Board& b, Nanos at, Nanos) {
         for (int i = 0; i < 25; ++i)
             b.At(at + Ms(16) * i + Us(37) * i, [&b, i] { b.Device().Glitch(Us(3 + i % 15)); });
     },
     wire::kWheelMouse, 0},
    // A pinched cable: a line held low for three seconds.
    {"ClockHeldLow", With(Ps2Kind::WheelMouse), Ms(3000),
     [](Board& b, Nanos at, Nanos end) {
         b.At(at, [&b] { b.HoldLow(true, false); });
         b.At(end, [&b] { b.HoldLow(false, false); });
     },
     wire::kWheelMouse, Ms(3000 + 1200), true},
    {"DataHeldLow", With(Ps2Kind::Mouse), Ms(3000),
     [](Board& b, Nanos at, Nanos end) {
         b.At(at, [&b] { b.HoldLow(false, true); });
         b.At(end, [&b] { b.HoldLow(false, false); });
     },
     wire::kStandardMouse, Ms(3000 + 1200), true},
    // The main loop hangs: the watchdog restarts the board, which finds the
    // mouse again.
    {"MainLoopHangs", With(Ps2Kind::WheelMouse), 0,
     [](Board& b, Nanos at, Nanos) { b.At(at, [&b] { b.HangMainLoop(); }); }, wire::kWheelMouse, Ms(1200), false, 1},
};

INSTANTIATE_TEST_SUITE_P(Firmware, DisturbanceScenario, ::testing::ValuesIn(kDisturbances),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever was found, pulling it out makes the answer "n" within 2 s.
class UnplugScenario : public FirmwareSim, public ::testing::WithParamInterface<Ps2Kind> {};

TEST_P(UnplugScenario, AnswerIsNothingWithinTwoSeconds)
{
    Board& b = Make(With(GetParam()));
    const Nanos unplug = Ms(3000);
    b.At(unplug, [&b] { b.Device().Unplug(); });
    b.RunFor(Ms(6000));
    CheckAlways(b);
    std::uint8_t before = 0;
    for (const board::Reply& r : b.Replies())
        if (r.start < unplug)
            before = r.code;
    ASSERT_NE(Code(before), Code(wire::kNothing)) << "nothing was found before the unplug";
    const Nanos gone = FirstCodeAfter(b, unplug, wire::kNothing);
    ASSERT_GE(gone, 0) << "never answered n after the unplug";
    EXPECT_LE(gone - unplug, Ms(2000));
    for (const board::Reply& r : b.Replies())
        if (r.start > gone)
            ASSERT_EQ(Code(r.code), Code(wire::kNothing)) << "reply at " << r.start / 1e6 << " ms";
}

INSTANTIATE_TEST_SUITE_P(Firmware, UnplugScenario,
                         ::testing::Values(Ps2Kind::WheelMouse, Ps2Kind::Keyboard, Ps2Kind::Unknown),
                         [](const auto& info) {
                             switch (info.param) {
                             case Ps2Kind::WheelMouse: return std::string("WheelMouse");
                             case Ps2Kind::Keyboard: return std::string("Keyboard");
                             default: return std::string("UnknownDevice");
                             }
                         });

// The adapter's check after a quiet second starts while the device is
// sending: the device drops the frame, takes the command and sends the byte
// again. The run is the same every time, so a first run tells when the
// check's inhibit starts and a second one has a key pressed just before.
TEST_F(FirmwareSim, FrameCutByTheQuietCheckIsSentAgain)
{
    const auto lastCheck = [](const Board& b) {
        Nanos at = -1;
        for (const board::Ps2Frame& f : b.Device().Frames())
            if (f.dir == board::Ps2Frame::Dir::HostToDevice && f.value == 0xF4)
                at = f.start;
        return at;
    };
    Nanos check = -1;
    {
        Board& first = Make(With(Ps2Kind::Keyboard));
        first.RunFor(Ms(3000));
        check = lastCheck(first);
    }
    ASSERT_GT(check, Ms(1000)) << "the adapter sent no F4 to a quiet keyboard";
    // The request to send comes after an inhibit of at least 100 us.
    Board& b = Make(With(Ps2Kind::Keyboard));
    b.At(check - Us(100) - Us(300), [&b] { b.Device().Type({0x1C}); });
    b.RunFor(Ms(3000));
    CheckAlways(b);
    const auto& frames = b.Device().Frames();
    const bool aborted = std::any_of(frames.begin(), frames.end(), [](const board::Ps2Frame& f) { return f.aborted; });
    ASSERT_TRUE(aborted) << "no frame was cut; PS/2 around the check:\n" << TraceAround(b, check, Ms(3));
    std::vector<std::uint8_t> sent;
    for (const board::Ps2Frame& f : frames)
        if (f.dir == board::Ps2Frame::Dir::DeviceToHost && !f.aborted && f.start > check - Ms(1))
            sent.push_back(f.value);
    EXPECT_EQ(Hex(std::vector<std::uint8_t>(sent.begin(), sent.begin() + std::min<std::size_t>(2, sent.size()))),
              Hex({0xFA, 0x1C}))
        << "after the cut: the acknowledge, then the key again";
    EXPECT_EQ(Code(LastCode(b)), Code(wire::kKeyboard));
}

// Bytes other than the poll get nothing, and do not disturb the polls
// around them (one right after a poll, one between two polls).
TEST_F(FirmwareSim, OtherHostBytesGetNoReply)
{
    Board& b = Make(With(Ps2Kind::Mouse));
    const std::uint8_t others[] = {0x00, 0xFF, 'a', 'm', 0x72, 0x74, 0x53};
    for (int i = 0; i < 140; ++i) {
        const std::uint8_t other = others[i % std::size(others)];
        const Nanos at = Ms(1000) + Ms(10) * i + (i % 2 ? Us(1) : Ms(5));
        b.At(at, [&b, other] { b.SendHostByte(other); });
    }
    b.At(Ms(1500), [&b] { b.Device().Move(5, 5); });
    b.RunFor(Ms(2500));
    CheckAlways(b);   // a reply to one of them would answer no poll
    EXPECT_EQ(ReportedTotals(b), (Totals{5, 5, 0}));
}

// The host stops polling for under a second while the mouse moves far: the
// sums saturate at +-32767 and the next poll gets them.
TEST_F(FirmwareSim, LongUnpolledMotionSaturates)
{
    Board& b = Make(With(Ps2Kind::Mouse));
    const Nanos pause = Ms(2000), resume = Ms(2900);
    b.At(pause, [&b] { b.SetPollPeriod(0, 0); });
    // 255 a packet (no overflow bit) at 200 packets a second: 170 packets.
    for (int i = 0; i < 170; ++i)
        b.At(pause + Ms(5) * i, [&b] { b.Device().Move(255, -255); });
    b.At(resume, [&b] { b.SetPollPeriod(Ms(10), b.Now()); });
    b.RunFor(Ms(3500));
    CheckAlways(b);
    ASSERT_GE(SentTotals(b).dx, 32768) << "the device did not send enough to saturate";
    const board::Reply* first = nullptr;
    for (const board::Reply& r : b.Replies())
        if (r.start > resume) {
            first = &r;
            break;
        }
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->report) << "first reply after the pause: " << Hex(first->bytes);
    EXPECT_EQ(first->report->dx, 32767);
    EXPECT_EQ(first->report->dy, -32767);
}

// Calls fn once the first packet that ends after `from` is on the wire.
void AfterNextPacket(Board& b, Nanos from, std::function<void()> fn)
{
    b.At(from, [&b, fn, from] {
        for (const board::Ps2Packet& p : b.Device().Packets())
            if (p.end >= from)
                return fn();
        AfterNextPacket(b, b.Now() + Us(50), fn);
    });
}

// A stray byte between packets (bit 3 set, so it looks like a packet's first
// byte; then one with bit 3 clear): the adapter finds the packets again and
// loses none of those that came whole. The packets come 20 ms apart: a byte
// that looks like a packet's first one right before a packet could not be
// told from it.
TEST_F(FirmwareSim, StrayBytesBetweenPacketsLoseNoPacket)
{
    Board& b = Make(With(Ps2Kind::WheelMouse));
    for (int i = 0; i < 40; ++i)
        b.At(Ms(1500) + Ms(20) * i, [&b, i] { b.Device().Move(i % 7 - 3, 2, i % 5 == 0 ? 1 : 0); });
    AfterNextPacket(b, Ms(1552), [&b] { b.Device().SendRaw({0x08}); });
    AfterNextPacket(b, Ms(1653), [&b] { b.Device().SendRaw({0x42}); });
    b.RunFor(Ms(3500));
    CheckAlways(b);
    EXPECT_EQ(ReportedTotals(b), SentTotals(b)) << TraceAround(b, Ms(1600), Ms(70)) << RepliesAround(b, Ms(1600), Ms(70));
    EXPECT_EQ(Code(LastCode(b)), Code(wire::kWheelMouse));
}

TEST_F(FirmwareSim, FailedSelfTestIsAnotherDeviceUntilTheRetryFindsTheMouse)
{
    Board& b = Make(With(Ps2Kind::Mouse, [](Ps2Config& c) { c.selfTestFailures = 1; }));
    b.At(Ms(3500), [&b] { b.Device().Move(8, -8); });
    b.RunFor(Ms(5000));
    CheckAlways(b);
    const Nanos other = FirstCodeAfter(b, 0, wire::kOtherDevice);
    EXPECT_GE(other, 0) << "the failed self-test was never reported as d";
    EXPECT_GE(FirstCodeAfter(b, std::max<Nanos>(other, 0), wire::kStandardMouse), 0) << "the retry never found the mouse";
    EXPECT_EQ(ReportedTotals(b), (Totals{8, -8, 0}));
}

TEST_F(FirmwareSim, WheelMouseGetsTheKnockThenStreams)
{
    Board& b = Make(With(Ps2Kind::WheelMouse));
    b.RunFor(Ms(2000));
    CheckAlways(b);
    const std::vector<std::uint8_t> heard = b.Device().HostBytes();
    const std::vector<std::uint8_t> knock = {0xF3, 0xC8, 0xF3, 0x64, 0xF3, 0x50, 0xF2};
    EXPECT_NE(std::search(heard.begin(), heard.end(), knock.begin(), knock.end()), heard.end())
        << "the device heard " << Hex(heard);
    EXPECT_EQ(b.Device().Id(), 0x03);
    EXPECT_TRUE(b.Device().Reporting());
    EXPECT_EQ(b.Device().SampleRate(), 200);

    // At rest, the core sleeps between interrupts (a generous bound: the
    // benchmark prints the figure).
    const Nanos asleep = b.Asleep(), from = b.Now();
    b.RunFor(Ms(1000));
    EXPECT_GT(b.Asleep() - asleep, (b.Now() - from) / 2) << "the core is awake most of the time at rest";
}

}  // namespace
