// The PS/2 device model against a plain host on the lines (no AVR): the
// frames it clocks, the answers it gives, and what it does when the host
// inhibits it, so that the firmware's scenarios stand on a model that is
// right by itself.

#include "Ps2Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

namespace {

using board::Ms;
using board::Nanos;
using board::Ps2Config;
using board::Ps2Device;
using board::Ps2Kind;
using board::Us;

// Time, the wired-AND of the two lines, and a host that reads each bit on
// the device's falling clock edge and writes its own bits after it.
class Bench final : public board::Scheduler, public board::Ps2Connector {
public:
    Nanos Now() const override { return now_; }
    EventId At(Nanos at, std::function<void()> fn) override
    {
        events_.emplace(std::make_pair(std::max(at, now_), next_), std::move(fn));
        return next_++;
    }

    void RunUntil(Nanos t)
    {
        while (!events_.empty() && events_.begin()->first.first <= t) {
            auto node = events_.extract(events_.begin());
            now_ = node.key().first;
            node.mapped()();
        }
        now_ = t;
    }
    void RunFor(Nanos d) { RunUntil(now_ + d); }

    bool ClockHigh() const override { return !devClockLow_ && !hostClockLow_; }
    bool DataHigh() const override { return !devDataLow_ && !hostDataLow_; }

    void DeviceDrive(bool clockLow, bool dataLow) override
    {
        const bool falling = clockLow && !devClockLow_ && !hostClockLow_;
        devClockLow_ = clockLow;
        devDataLow_ = dataLow;
        if (!falling)
            return;
        fallingEdges_.push_back(now_);
        if (sending_)
            SendEdge();
        else
            ReceiveEdge();
    }

    // The host pulls the clock low for 100 us, then data, then lets the clock go.
    void Send(std::uint8_t b, bool badParity = false)
    {
        hostClockLow_ = true;
        device->HostChanged();
        At(now_ + Us(100), [this, b, badParity] {
            hostDataLow_ = true;
            const bool parity = (std::popcount(b) % 2 == 0) != badParity;
            txBits_ = static_cast<std::uint16_t>(b | (parity ? 1 : 0) << 8 | 1 << 9);
            txBit_ = 0;
            sending_ = true;
            hostClockLow_ = false;
            device->HostChanged();
        });
    }
    void Inhibit(bool on)
    {
        rxBit_ = 0;   // a frame cut short is forgotten
        hostClockLow_ = on;
        device->HostChanged();
    }

    Ps2Device* device = nullptr;
    std::vector<std::uint8_t> received;
    std::vector<bool> receivedOk;
    std::vector<Nanos> fallingEdges_;
    bool acked = false;

private:
    void SendEdge()
    {
        // Edges 1..10 put data, parity and the stop bit on the line; the 11th is the acknowledge.
        if (txBit_ < 10) {
            hostDataLow_ = ((txBits_ >> txBit_) & 1) == 0;
            ++txBit_;
            return;
        }
        acked = devDataLow_;
        sending_ = false;
        rxBit_ = 0;
    }
    void ReceiveEdge()
    {
        const bool bit = DataHigh();
        if (rxBit_ == 0) {
            if (bit)
                return;
            rxBits_ = 0;
        } else {
            rxBits_ |= static_cast<std::uint16_t>(bit ? 1 : 0) << (rxBit_ - 1);
        }
        if (++rxBit_ < 11)
            return;
        rxBit_ = 0;
        const auto value = static_cast<std::uint8_t>(rxBits_ & 0xFF);
        const bool parity = (rxBits_ >> 8) & 1;
        received.push_back(value);
        receivedOk.push_back(parity == (std::popcount(value) % 2 == 0) && ((rxBits_ >> 9) & 1));
    }

    Nanos now_ = 0;
    EventId next_ = 1;
    std::map<std::pair<Nanos, EventId>, std::function<void()>> events_;
    bool devClockLow_ = false, devDataLow_ = false;
    bool hostClockLow_ = false, hostDataLow_ = false;
    bool sending_ = false;
    std::uint16_t txBits_ = 0;
    int txBit_ = 0;
    std::uint16_t rxBits_ = 0;
    int rxBit_ = 0;
};

struct Rig {
    explicit Rig(Ps2Config config)
    {
        config.announceAtPowerUp = false;
        device = std::make_unique<Ps2Device>(bench, bench, config);
        bench.device = device.get();
    }
    // Sends each byte once the answers to the last one are in.
    void Say(std::initializer_list<std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes) {
            bench.Send(b);
            bench.RunFor(Ms(5));
        }
    }
    Bench bench;
    std::unique_ptr<Ps2Device> device;
};

std::vector<std::uint8_t> Bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

TEST(Ps2Model, ResetAnswersAckSelfTestAndIdWithTheClockItIsGiven)
{
    for (double hz : {10000.0, 16700.0}) {
        Ps2Config config;
        config.clockHz = hz;
        Rig rig(config);
        rig.Say({0xFF});
        EXPECT_TRUE(rig.bench.acked);
        EXPECT_EQ(rig.bench.received, Bytes({0xFA}));
        rig.bench.RunFor(Ms(400));
        EXPECT_EQ(rig.bench.received, Bytes({0xFA, 0xAA, 0x00}));
        EXPECT_EQ(rig.bench.receivedOk, (std::vector<bool>{true, true, true}));
        const auto& edges = rig.bench.fallingEdges_;
        ASSERT_GE(edges.size(), 2u);
        EXPECT_NEAR(static_cast<double>(edges[edges.size() - 1] - edges[edges.size() - 2]), 1e9 / hz, 1000);
    }
}

TEST(Ps2Model, KnockMakesAWheelMouseAnswerThree)
{
    for (Ps2Kind kind : {Ps2Kind::Mouse, Ps2Kind::WheelMouse}) {
        Ps2Config config;
        config.kind = kind;
        Rig rig(config);
        rig.Say({0xF3, 200, 0xF3, 100, 0xF3, 80, 0xF2});
        EXPECT_EQ(rig.bench.received, Bytes({0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, kind == Ps2Kind::Mouse ? 0 : 3}));
    }
}

TEST(Ps2Model, PacketsCarryNineBitMotionAndOverflowClampedAsAHostReadsIt)
{
    Rig rig(Ps2Config{});
    rig.Say({0xF3, 200, 0xF4});
    rig.bench.received.clear();
    rig.device->SetButtons(0x05);
    rig.device->Move(300, -600);
    rig.bench.RunFor(Ms(100));
    const auto& packets = rig.device->Packets();
    ASSERT_GE(packets.size(), 3u);
    // 300, -600: X and Y overflow, Y negative; the low bytes as they are.
    EXPECT_EQ(packets[0].bytes, Bytes({0xE8 | 0x05, 0x2C, 0xA8}));
    EXPECT_EQ(packets[0].dx, 255);
    EXPECT_EQ(packets[0].dy, -256);
    int dx = 0, dy = 0;
    for (const auto& p : packets) {
        dx += p.dx;
        dy += p.dy;
        EXPECT_EQ(p.buttons, 0x05);
    }
    EXPECT_EQ(dx, 300);
    EXPECT_EQ(dy, -600);
    // The last one fits: -88 has the Y sign and no overflow.
    EXPECT_EQ(packets.back().bytes, Bytes({0x28 | 0x05, 0x00, 0xA8}));
    EXPECT_EQ(rig.bench.received.size(), 3 * packets.size());
}

TEST(Ps2Model, InhibitInsideAPacketSendsTheWholePacketAgain)
{
    Rig rig(Ps2Config{});
    rig.Say({0xF4});
    rig.bench.received.clear();
    rig.device->Move(7, 7);
    // Wait for the packet's second byte to start, then hold the clock low.
    while (rig.bench.fallingEdges_.empty() || rig.bench.received.size() < 1)
        rig.bench.RunFor(Us(10));
    rig.bench.RunFor(Us(300));
    rig.bench.Inhibit(true);
    rig.bench.RunFor(Ms(2));
    ASSERT_EQ(rig.bench.received.size(), 1u);
    rig.bench.Inhibit(false);
    rig.bench.RunFor(Ms(10));
    EXPECT_EQ(rig.bench.received, Bytes({0x08, 0x08, 0x07, 0x07}));
    ASSERT_EQ(rig.device->Packets().size(), 1u);
    EXPECT_TRUE(rig.device->Packets()[0].intact);
    const auto& frames = rig.device->Frames();
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.aborted; }));
}

TEST(Ps2Model, BadParityFromTheHostIsAnsweredWithResend)
{
    Rig rig(Ps2Config{});
    rig.bench.Send(0xF2, true);
    rig.bench.RunFor(Ms(5));
    EXPECT_EQ(rig.bench.received, Bytes({0xFE}));
    rig.Say({0xF2});
    EXPECT_EQ(rig.bench.received, Bytes({0xFE, 0xFA, 0x00}));
}

// Personalities of real devices: what each answers.
TEST(Ps2Model, PersonalitiesAnswerAsTheDevicesDo)
{
    struct Row {
        const char* what;
        Ps2Kind kind;
        std::function<void(Ps2Config&)> personality;
        std::initializer_list<std::uint8_t> host;
        std::vector<std::uint8_t> answers;
    };
    const Row rows[] = {
        {"no FA before the ID", Ps2Kind::Mouse, [](Ps2Config& c) { c.omitAckBeforeId = true; }, {0xF2}, Bytes({0x00})},
        {"two FAs before the ID", Ps2Kind::Mouse, [](Ps2Config& c) { c.ackGetIdTwice = true; }, {0xF2},
         Bytes({0xFA, 0xFA, 0x00})},
        // FE asks for the byte again: the next byte is still the rate.
        {"a refused rate: FE each time it is sent", Ps2Kind::WheelMouse, [](Ps2Config& c) { c.refusedRate = 100; },
         {0xF3, 100, 100, 200, 0xF2}, Bytes({0xFA, 0xFE, 0xFE, 0xFA, 0xFA, 0x00})},
        {"a refused rate: FC, the command dropped", Ps2Kind::WheelMouse,
         [](Ps2Config& c) {
             c.refusedRate = 80;
             c.refusal = 0xFC;
         },
         {0xF3, 80, 0xF2}, Bytes({0xFA, 0xFC, 0xFA, 0x00})},
        {"an Explorer: 3 after the wheel knock, 4 after 200-200-80", Ps2Kind::ExplorerMouse, nullptr,
         {0xF3, 200, 0xF3, 100, 0xF3, 80, 0xF2, 0xF3, 200, 0xF3, 200, 0xF3, 80, 0xF2},
         Bytes({0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0x03, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0x04})},
        {"an Explorer that says 4 at once", Ps2Kind::ExplorerMouse, [](Ps2Config& c) { c.explorerOnWheelKnock = true; },
         {0xF3, 200, 0xF3, 100, 0xF3, 80, 0xF2}, Bytes({0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0x04})},
    };
    for (const Row& row : rows) {
        Ps2Config config;
        config.kind = row.kind;
        if (row.personality)
            row.personality(config);
        Rig rig(config);
        rig.Say(row.host);
        EXPECT_EQ(rig.bench.received, row.answers) << row.what;
    }
}

TEST(Ps2Model, ExplorerPacketsCarryTheWheelInFourBitsAndButtonsFourAndFive)
{
    Ps2Config config;
    config.kind = Ps2Kind::ExplorerMouse;
    config.explorerOnWheelKnock = true;
    Rig rig(config);
    rig.Say({0xF3, 200, 0xF3, 100, 0xF3, 80, 0xF4});
    rig.bench.received.clear();
    rig.device->SetButtons(0x09);   // left and the fourth
    rig.device->Move(1, 0, -20);    // the wheel at most 8 a packet
    rig.bench.RunFor(Ms(100));
    const auto& packets = rig.device->Packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].bytes, Bytes({0x09, 0x01, 0x00, 0x18}));
    EXPECT_EQ(packets[0].wheel, -8);
    EXPECT_EQ(packets[0].buttons, 0x01);
    EXPECT_EQ(packets[2].wheel, -4);
}

std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<std::uint8_t> kWheelKnock = Bytes({0xF3, 200, 0xF3, 100, 0xF3, 80});
const std::vector<std::uint8_t> kExplorerKnock = Bytes({0xF3, 200, 0xF3, 200, 0xF3, 80});
const std::vector<std::uint8_t> kTiltKnock = Bytes({0xF3, 200, 0xF3, 80, 0xF3, 40});

void SayAll(Rig& rig, const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes)
        rig.Say({b});
}

// The same hand movement, counted at each resolution; Move's counts are
// the counts whatever the resolution.
TEST(Ps2Model, SetResolutionCountsTheHandsMovementAtItsCountsPerMm)
{
    struct Row {
        const char* what;
        std::vector<std::uint8_t> host;   // before reporting is enabled
        std::vector<std::pair<int, int>> hand;   // MoveHand, 1/8 mm each
        int countsPerMm, dx, dy;
        std::pair<int, int> counts = {0, 0};   // Move afterwards, counts
        std::vector<std::uint8_t> between = {};   // host bytes after the first movement
    };
    const Row rows[] = {
        {"power-on: 4/mm", {}, {{24, -8}}, 4, 12, -4},
        {"E8 00: 1/mm", Bytes({0xE8, 0}), {{24, -8}}, 1, 3, -1},
        {"E8 01: 2/mm", Bytes({0xE8, 1}), {{24, -8}}, 2, 6, -2},
        {"E8 02: 4/mm", Bytes({0xE8, 2}), {{24, -8}}, 4, 12, -4},
        {"E8 03: 8/mm", Bytes({0xE8, 3}), {{24, -8}}, 8, 24, -8},
        {"fractions carried to a whole count", Bytes({0xE8, 0}), {{3, 5}, {3, 5}, {3, -2}}, 1, 1, 1},
        {"short of a count: nothing", Bytes({0xE8, 0}), {{7, 0}}, 1, 0, 0},
        // A count is crossed going back as going forth: back and forth ends where it began.
        {"back and forth over a count", Bytes({0xE8, 1}), {{-1, 0}, {1, 0}, {-1, 0}, {1, 0}, {-3, 0}}, 2, -1, 0},
        {"E8 drops the fraction", Bytes({0xE8, 0}), {{7, 0}, {1, 0}}, 1, 0, 0, {0, 0}, Bytes({0xE8, 0})},
        {"a reset: 4/mm again", Bytes({0xE8, 3, 0xFF}), {{24, -8}}, 4, 12, -4},
        {"defaults: 4/mm again", Bytes({0xE8, 0, 0xF6}), {{24, -8}}, 4, 12, -4},
        {"Move's counts at 8/mm", Bytes({0xE8, 3}), {}, 8, 5, -3, {5, -3}},
        {"E8 04 is refused (FC) and changes nothing", Bytes({0xE8, 1, 0xE8, 4}), {{24, -8}}, 2, 6, -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(Ps2Config{});
        SayAll(rig, row.host);
        rig.bench.RunFor(Ms(500));   // a reset's self-test
        rig.Say({0xF4});
        for (std::size_t i = 0; i < row.hand.size(); ++i) {
            rig.device->MoveHand(row.hand[i].first, row.hand[i].second);
            if (i == 0)
                SayAll(rig, row.between);
        }
        rig.device->Move(row.counts.first, row.counts.second);
        rig.bench.RunFor(Ms(100));
        EXPECT_EQ(rig.device->CountsPerMm(), row.countsPerMm);
        int dx = 0, dy = 0;
        for (const auto& p : rig.device->Packets()) {
            dx += p.dx;
            dy += p.dy;
        }
        EXPECT_EQ(dx, row.dx);
        EXPECT_EQ(dy, row.dy);
    }
    Rig rig(Ps2Config{});
    rig.Say({0xE8, 4});
    EXPECT_EQ(rig.bench.received, Bytes({0xFA, 0xFC}));
}

// Each kind and the knocks it is given: its ID, whether the horizontal
// wheel is on, and the packet one notch tilted to the left makes.
TEST(Ps2Model, KnocksGiveEachKindItsIdAndPacketLayout)
{
    struct Row {
        const char* what;
        Ps2Kind kind;
        bool explorerAtOnce;
        std::vector<std::uint8_t> knocks;
        std::uint8_t id;
        bool horizontal;
        std::vector<std::uint8_t> tiltedLeft;   // the packet of Move(0, 0, 0, 1)
    };
    const Row rows[] = {
        {"a mouse takes no knock", Ps2Kind::Mouse, false, Cat({kWheelKnock, kExplorerKnock, kTiltKnock}), 0, false,
         Bytes({0x08, 0, 0})},
        {"a wheel mouse: 3, then no more", Ps2Kind::WheelMouse, false, Cat({kWheelKnock, kExplorerKnock, kTiltKnock}),
         3, false, Bytes({0x08, 0, 0, 0})},
        {"an Explorer: 4, no horizontal wheel", Ps2Kind::ExplorerMouse, false,
         Cat({kWheelKnock, kExplorerKnock, kTiltKnock}), 4, false, Bytes({0x08, 0, 0, 0})},
        {"a tilt wheel before 200-80-40", Ps2Kind::TiltWheelMouse, false, Cat({kWheelKnock, kExplorerKnock}), 4, false,
         Bytes({0x08, 0, 0, 0})},
        {"a tilt wheel after 200-80-40", Ps2Kind::TiltWheelMouse, false,
         Cat({kWheelKnock, kExplorerKnock, kTiltKnock}), 4, true, Bytes({0x08, 0, 0, 0x41})},
        {"200-80-40 while it says 3 does nothing", Ps2Kind::TiltWheelMouse, false, Cat({kWheelKnock, kTiltKnock}), 3,
         false, Bytes({0x08, 0, 0, 0})},
        {"a tilt wheel that says 4 at once", Ps2Kind::TiltWheelMouse, true, Cat({kWheelKnock, kTiltKnock}), 4, true,
         Bytes({0x08, 0, 0, 0x41})},
        {"the wheel knock again: 3, horizontal off", Ps2Kind::TiltWheelMouse, false,
         Cat({kWheelKnock, kExplorerKnock, kTiltKnock, kWheelKnock}), 3, false, Bytes({0x08, 0, 0, 0})},
        {"a reset undoes the knocks", Ps2Kind::TiltWheelMouse, false,
         Cat({kWheelKnock, kExplorerKnock, kTiltKnock, Bytes({0xFF})}), 0, false, Bytes({0x08, 0, 0})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Ps2Config config;
        config.kind = row.kind;
        config.explorerOnWheelKnock = row.explorerAtOnce;
        Rig rig(config);
        SayAll(rig, row.knocks);
        rig.bench.RunFor(Ms(500));
        rig.bench.received.clear();
        rig.Say({0xF2});
        EXPECT_EQ(rig.bench.received, Bytes({0xFA, row.id}));
        EXPECT_EQ(rig.device->HorizontalWheel(), row.horizontal);
        rig.Say({0xF4});
        rig.device->Move(0, 0, 0, 1);
        rig.bench.RunFor(Ms(100));
        ASSERT_EQ(rig.device->Packets().size(), 1u);
        EXPECT_EQ(rig.device->Packets()[0].bytes, row.tiltedLeft);
        EXPECT_EQ(rig.device->Packets()[0].hwheel, row.horizontal ? 1 : 0);
    }
}

// An ID-4 packet's fourth byte and what it means to a host.
struct Fourth {
    std::uint8_t byte;
    int wheel, hwheel;
    std::uint8_t buttons45;
    bool operator==(const Fourth&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Fourth& f)
{
    return out << std::hex << "{0x" << int{f.byte} << std::dec << " wheel " << f.wheel << " hwheel " << f.hwheel
               << " buttons45 0x" << std::hex << int{f.buttons45} << std::dec << "}";
}

// The fourth byte of an ID-4 mouse, and what each packet means to a host
// that keeps buttons 4 and 5 through the 6-bit layouts.
TEST(Ps2Model, FourthByteLayoutsOfAnIdFourMouse)
{
    struct Row {
        const char* what;
        bool horizontal;
        std::function<void(Ps2Device&)> hand;
        std::vector<Fourth> packets;
    };
    const Row rows[] = {
        {"four bits: the wheel up", false, [](Ps2Device& d) { d.Move(0, 0, -3); }, {{0x0D, -3, 0, 0}}},
        {"four bits: a tilt is dropped", false, [](Ps2Device& d) { d.Move(0, 0, 0, 2); }, {{0x00, 0, 0, 0}}},
        {"four bits: buttons 4, 5", false,
         [](Ps2Device& d) {
             d.SetButtons(0x08);
             d.SetButtons(0x18);
             d.SetButtons(0x10);
         },
         {{0x10, 0, 0, 0x08}, {0x30, 0, 0, 0x18}, {0x20, 0, 0, 0x10}}},
        {"01: left", true, [](Ps2Device& d) { d.Move(0, 0, 0, 3); }, {{0x43, 0, 3, 0}}},
        {"01: right", true, [](Ps2Device& d) { d.Move(0, 0, 0, -3); }, {{0x7D, 0, -3, 0}}},
        {"01: 31 at most", true, [](Ps2Device& d) { d.Move(0, 0, 0, 40); }, {{0x5F, 0, 31, 0}, {0x49, 0, 9, 0}}},
        {"10: toward the user", true, [](Ps2Device& d) { d.Move(0, 0, 5); }, {{0x85, 5, 0, 0}}},
        {"10: -32 at most", true, [](Ps2Device& d) { d.Move(0, 0, -40); }, {{0xA0, -32, 0, 0}, {0xB8, -8, 0, 0}}},
        {"both wheels: the horizontal first", true, [](Ps2Device& d) { d.Move(0, 0, 2, 1); },
         {{0x41, 0, 1, 0}, {0x82, 2, 0, 0}}},
        {"no turn: four bits with the buttons held", true,
         [](Ps2Device& d) {
             d.SetButtons(0x10);
             d.Move(4, 0);
         },
         {{0x20, 0, 0, 0x10}}},
        // A change of button 4 or 5 goes in four bits; the turns beside it follow in 6-bit packets.
        {"a press with a turn", true,
         [](Ps2Device& d) {
             d.SetButtons(0x08);
             d.Move(0, 0, 1, -2);
         },
         {{0x11, 1, 0, 0x08}, {0x7E, 0, -2, 0x08}}},
        {"held through the 6-bit packets, then let go", true,
         [](Ps2Device& d) {
             d.SetButtons(0x08);
             d.Move(0, 0, 0, 1);
             d.SetButtons(0x18);
             d.SetButtons(0);
         },
         {{0x10, 0, 0, 0x08}, {0x41, 0, 1, 0x08}, {0x30, 0, 0, 0x18}, {0x00, 0, 0, 0}}},
        {"four-bit wheel beside a press: 7 at most, the rest in 10", true,
         [](Ps2Device& d) {
             d.SetButtons(0x10);
             d.Move(0, 0, 9);
         },
         {{0x27, 7, 0, 0x10}, {0x82, 2, 0, 0x10}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Ps2Config config;
        config.kind = Ps2Kind::TiltWheelMouse;
        Rig rig(config);
        SayAll(rig, row.horizontal ? Cat({kWheelKnock, kExplorerKnock, kTiltKnock}) : Cat({kWheelKnock, kExplorerKnock}));
        rig.Say({0xF4});
        row.hand(*rig.device);
        rig.bench.RunFor(Ms(200));
        std::vector<Fourth> packets;
        for (const auto& p : rig.device->Packets()) {
            ASSERT_EQ(p.bytes.size(), 4u);
            packets.push_back({p.bytes[3], p.wheel, p.hwheel, p.buttons45});
        }
        EXPECT_EQ(packets, row.packets);
    }
}

// A command in the middle of a packet: a device by the book answers first
// and sends the packet after; one that finishes what it queued sends the
// packet first, ahead of the acknowledgement.
TEST(Ps2Model, QueuedBytesGoBeforeTheAnswerOnlyForADeviceThatFinishesThem)
{
    for (bool finishes : {false, true}) {
        Ps2Config config;
        config.finishesQueuedBytes = finishes;
        Rig rig(config);
        rig.Say({0xF4});
        rig.bench.received.clear();
        rig.device->Move(7, 7);
        while (rig.bench.received.empty())
            rig.bench.RunFor(Us(10));
        rig.bench.Send(0xE6);
        rig.bench.RunFor(Ms(20));
        EXPECT_EQ(rig.bench.received, finishes ? Bytes({0x08, 0x08, 0x07, 0x07, 0xFA}) : Bytes({0x08, 0xFA, 0x08, 0x07, 0x07}))
            << (finishes ? "finishes its bytes" : "by the book");
    }
}

// Read Secondary ID (E1) and a TrackPoint's E2 commands, each byte
// acknowledged; what a mouse that is no stick answers to them.
TEST(Ps2Model, ASticksSecondaryIdAndItsRam)
{
    struct Row {
        const char* what;
        Ps2Kind kind;
        std::function<void(Ps2Config&)> quirk;
        std::vector<std::uint8_t> host;
        std::vector<std::uint8_t> answers;
        int sensitivity, pressToSelect;  // afterwards
    };
    const Row rows[] = {
        {"a TrackPoint: its maker and firmware", Ps2Kind::TrackPoint, nullptr, {0xE1}, Bytes({0xFA, 0x01, 0x0E}),
         0x80, 0},
        {"its sensitivity and flags at power-on", Ps2Kind::TrackPoint, nullptr, {0xE2, 0x4A, 0xE2, 0x80, 0x2C},
         Bytes({0xFA, 0xFA, 0x80, 0xFA, 0xFA, 0xFA, 0x00}), 0x80, 0},
        {"written, toggled, read back", Ps2Kind::TrackPoint, nullptr,
         {0xE2, 0x81, 0x4A, 0xC0, 0xE2, 0x47, 0x2C, 0x01, 0xE2, 0x4A, 0xE2, 0x2C},
         Bytes({0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xC0, 0xFA, 0xFA, 0x01}), 0xC0, 1},
        {"a reset clears them", Ps2Kind::TrackPoint, nullptr, {0xE2, 0x81, 0x4A, 0xC0, 0xE2, 0x47, 0x2C, 0x01, 0xFF},
         Bytes({0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xAA, 0x00}), 0x80, 0},
        {"so does its power-on reset", Ps2Kind::TrackPoint, nullptr, {0xE2, 0x81, 0x4A, 0xC0, 0xE2, 0x7F},
         Bytes({0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xAA, 0x00}), 0x80, 0},
        {"three buttons", Ps2Kind::TrackPoint, nullptr, {0xE2, 0x4B}, Bytes({0xFA, 0xFA, 0x03}), 0x80, 0},
        {"E2 refused", Ps2Kind::TrackPoint, [](Ps2Config& c) { c.stickCommandRefusal = 0xFC; },
         {0xE2, 0x81, 0x4A, 0xC0}, Bytes({0xFC, 0xFE, 0xFE, 0xFE}), 0x80, 0},
        {"FE to E1 first", Ps2Kind::TrackPoint, [](Ps2Config& c) { c.secondaryIdRefusals = 1; }, {0xE1, 0xE1},
         Bytes({0xFE, 0xFA, 0x01, 0x0E}), 0x80, 0},
        {"its ID twice", Ps2Kind::TrackPoint, [](Ps2Config& c) { c.secondaryIdTwice = true; }, {0xE1},
         Bytes({0xFA, 0x01, 0x0E, 0x01, 0x0E}), 0x80, 0},
        {"a mouse refuses E1 and E2", Ps2Kind::Mouse, nullptr, {0xE1, 0xE2}, Bytes({0xFE, 0xFE}), 0x80, 0},
        {"a mouse that answers E1 with garbage", Ps2Kind::WheelMouse,
         [](Ps2Config& c) { c.notStickAnswer = {0xFA, 0x42, 0x17}; }, {0xE1}, Bytes({0xFA, 0x42, 0x17}), 0x80, 0},
        {"a mouse that ignores E1", Ps2Kind::Mouse, [](Ps2Config& c) { c.notStickSilent = true; }, {0xE1}, Bytes({}),
         0x80, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Ps2Config config;
        config.kind = row.kind;
        if (row.quirk)
            row.quirk(config);
        Rig rig(config);
        SayAll(rig, row.host);
        rig.bench.RunFor(Ms(500));
        EXPECT_EQ(rig.bench.received, row.answers);
        EXPECT_EQ(rig.device->StickSensitivity(), row.sensitivity);
        EXPECT_EQ(rig.device->PressToSelect(), row.pressToSelect != 0);
    }
}

// Its answer late: the FA at once, the ID after the delay.
TEST(Ps2Model, ASticksLateSecondaryId)
{
    Ps2Config config;
    config.kind = Ps2Kind::TrackPoint;
    config.secondaryIdDelay = Ms(150);
    Rig rig(config);
    rig.Say({0xE1});
    EXPECT_EQ(rig.bench.received, Bytes({0xFA}));
    rig.bench.RunFor(Ms(150));
    EXPECT_EQ(rig.bench.received, Bytes({0xFA, 0x01, 0x0E}));
}

// A tap on the stick is a left click with press-to-select on, and nothing
// without it.
TEST(Ps2Model, PressToSelectMakesATapALeftClick)
{
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        Ps2Config config;
        config.kind = Ps2Kind::TrackPoint;
        Rig rig(config);
        if (on)
            rig.Say({0xE2, 0x47, 0x2C, 0x01});
        rig.Say({0xF4});
        rig.device->TapStick();
        rig.bench.RunFor(Ms(100));
        std::vector<std::uint8_t> buttons;
        for (const auto& p : rig.device->Packets())
            buttons.push_back(p.buttons);
        EXPECT_EQ(buttons, on ? Bytes({0x01, 0x00}) : Bytes({}));
    }
}

TEST(Ps2Model, UnpluggedDeviceNeverClocks)
{
    Ps2Config config;
    config.kind = Ps2Kind::Nothing;
    Rig rig(config);
    rig.Say({0xFF});
    rig.bench.RunFor(Ms(500));
    EXPECT_TRUE(rig.bench.fallingEdges_.empty());
    EXPECT_FALSE(rig.bench.acked);
}

}  // namespace
