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
