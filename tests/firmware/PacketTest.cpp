#include <gtest/gtest.h>

#include <vector>

#include "Packet.h"
#include "Ps2Port.h"
#include "ReportQueue.h"

using adapter::DecodePacket;
using adapter::MotionState;
using adapter::MousePacket;
using adapter::PacketFormat;
using adapter::PacketReader;
using adapter::ReportQueue;

TEST(DecodePacket, SignsOverflowAndWheel)
{
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        PacketFormat format;
        MousePacket want;
    };
    const Row rows[] = {
        {"right and up", {0x08, 5, 3}, PacketFormat::Standard, {5, 3, 0, 0}},
        {"9-bit negatives", {0x38, 0xFB, 0x00}, PacketFormat::Standard, {-5, -256, 0, 0}},
        {"-1 both ways", {0x38, 0xFF, 0xFF}, PacketFormat::Standard, {-1, -1, 0, 0}},
        {"largest positive", {0x08, 0xFF, 0xFF}, PacketFormat::Standard, {255, 255, 0, 0}},
        {"x overflow, positive: clamped", {0x48, 0x10, 0}, PacketFormat::Standard, {255, 0, 0, 0}},
        {"y overflow, negative: clamped", {0xA8, 0, 0x10}, PacketFormat::Standard, {0, -256, 0, 0}},
        {"buttons left right middle", {0x0F, 0, 0}, PacketFormat::Standard, {0, 0, 0, 7}},
        {"wheel toward the user", {0x08, 0, 0, 0x01}, PacketFormat::Wheel, {0, 0, 1, 0}},
        {"wheel away, signed", {0x08, 0, 0, 0xFE}, PacketFormat::Wheel, {0, 0, -2, 0}},
        {"no wheel byte on a standard mouse", {0x08, 0, 0, 0x05}, PacketFormat::Standard, {0, 0, 0, 0}},
        {"an Explorer's wheel: the low four bits, signed", {0x08, 0, 0, 0x0F}, PacketFormat::Explorer, {0, 0, -1, 0}},
        {"an Explorer's fourth and fifth buttons are not the wheel", {0x08, 0, 0, 0x32}, PacketFormat::Explorer,
         {0, 0, 2, 0}},
        {"an Explorer's wheel at its most", {0x08, 0, 0, 0x07}, PacketFormat::Explorer, {0, 0, 7, 0}},
        {"and its least", {0x08, 0, 0, 0x18}, PacketFormat::Explorer, {0, 0, -8, 0}},
    };
    for (const Row& row : rows) {
        const MousePacket p = DecodePacket(row.bytes.data(), row.format);
        EXPECT_EQ(p.dx, row.want.dx) << row.what;
        EXPECT_EQ(p.dy, row.want.dy) << row.what;
        EXPECT_EQ(p.wheel, row.want.wheel) << row.what;
        EXPECT_EQ(p.buttons, row.want.buttons) << row.what;
    }
}

// An Explorer's fourth byte once it was asked for its buttons (and an
// IntelliMouse 4.0's wheels), by bits 7-6; buttons 4 and 5 are bits 3 and 4.
TEST(DecodePacket, TheExplorersFourthByte)
{
    struct Row {
        const char* what;
        std::uint8_t head, fourth, held;  // held: buttons 4 and 5 as the packet before left them
        int wheel, horizontal, buttons;
    };
    const Row rows[] = {
        {"00: four-bit wheel, buttons 4 and 5", 0x08, 0x3F, 0x00, -1, 0, 0x18},
        {"00: button 4 alone, the wheel at its most", 0x09, 0x17, 0x00, 7, 0, 0x09},
        {"00: buttons let go", 0x08, 0x01, 0x18, 1, 0, 0x00},
        {"11: read as 00", 0x08, 0xE8, 0x00, -8, 0, 0x10},
        {"10: six-bit wheel at its most, buttons 4 and 5 kept", 0x0D, 0x9F, 0x08, 31, 0, 0x0D},
        {"10: and its least", 0x08, 0xA0, 0x00, -32, 0, 0x00},
        {"10: -1", 0x08, 0xBF, 0x10, -1, 0, 0x10},
        {"01: horizontal, to the left at its most", 0x08, 0x5F, 0x10, 0, 31, 0x10},
        {"01: horizontal, to the right at its most", 0x08, 0x60, 0x18, 0, -32, 0x18},
        {"01: -1", 0x0A, 0x7F, 0x00, 0, -1, 0x02},
    };
    for (const Row& row : rows) {
        const std::uint8_t bytes[] = {row.head, 0, 0, row.fourth};
        const MousePacket p = DecodePacket(bytes, PacketFormat::ExplorerButtons, row.held);
        EXPECT_EQ(p.wheel, row.wheel) << row.what;
        EXPECT_EQ(p.horizontalWheel, row.horizontal) << row.what;
        EXPECT_EQ(p.buttons, row.buttons) << row.what;
        // Without the buttons asked for, the same byte is a four-bit wheel.
        const MousePacket plain = DecodePacket(bytes, PacketFormat::Explorer, row.held);
        EXPECT_EQ(plain.wheel, static_cast<std::int8_t>(row.fourth << 4) >> 4) << row.what;
        EXPECT_EQ(plain.horizontalWheel, 0) << row.what;
        EXPECT_EQ(plain.buttons, row.head & 0x07) << row.what;
    }
}

// The reader carries buttons 4 and 5 over a packet that does not say them.
TEST(PacketReader, KeepsButtons4And5OverTheSixBitWheels)
{
    PacketReader reader;
    reader.SetFormat(PacketFormat::ExplorerButtons);
    const std::uint8_t stream[] = {0x08, 0, 0, 0x10, 0x08, 0, 0, 0x81, 0x08, 0, 0, 0x41, 0x08, 0, 0, 0x30};
    std::vector<int> buttons;
    std::uint32_t ms = 0;
    for (std::uint8_t b : stream) {
        MousePacket p;
        if (reader.Feed(b, ms++, p))
            buttons.push_back(p.buttons);
    }
    EXPECT_EQ(buttons, (std::vector<int>{0x08, 0x08, 0x08, 0x18}));
    // A new format starts with them up.
    reader.SetFormat(PacketFormat::ExplorerButtons);
    MousePacket p;
    for (std::uint8_t b : {0x08, 0, 0, 0x81})
        reader.Feed(b, ms++, p);
    EXPECT_EQ(p.buttons, 0x00);
}

namespace {

// Feeds (byte, ms) pairs and returns the dx of each packet completed.
std::vector<int> Read(PacketReader& reader, const std::vector<std::pair<int, int>>& bytes)
{
    std::vector<int> out;
    for (auto [b, ms] : bytes) {
        MousePacket p;
        if (b == adapter::kBadFrame)
            reader.Damaged(static_cast<std::uint32_t>(ms));
        else if (reader.Feed(static_cast<std::uint8_t>(b), static_cast<std::uint32_t>(ms), p))
            out.push_back(p.dx);
    }
    return out;
}

}  // namespace

TEST(PacketReader, KeepsInStepWithTheDevice)
{
    constexpr int kBad = adapter::kBadFrame;
    struct Row {
        const char* what;
        bool wheel;
        std::vector<std::pair<int, int>> bytes;
        std::vector<int> dxs;
        int losses = 0;   // of step: bytes that did not fit the packets
    };
    const Row rows[] = {
        {"two packets", false, {{0x08, 0}, {1, 1}, {0, 1}, {0x08, 5}, {2, 5}, {0, 6}}, {1, 2}},
        {"four bytes for a wheel mouse", true, {{0x08, 0}, {3, 0}, {0, 1}, {1, 1}, {0x08, 5}, {4, 5}, {0, 6}, {0, 6}},
         {3, 4}},
        {"a byte 0 without bit 3 is dropped", false, {{0x00, 0}, {0x08, 0}, {7, 0}, {0, 1}}, {7}, 1},
        {"a packet that stops is started again after 4 ms", false,
         {{0x08, 0}, {9, 1}, {0x08, 6}, {6, 6}, {0, 7}}, {6}, 1},
        // A standard mouse's packets read as a wheel mouse's: nothing fits.
        {"three-byte packets, four expected", true,
         {{0x08, 0}, {1, 1}, {0, 2}, {0x08, 10}, {2, 11}, {0, 12}, {0x08, 20}, {3, 21}, {0, 22}}, {}, 2},
        {"4 ms exactly is still one packet", false, {{0x08, 0}, {9, 4}, {0, 8}}, {9}},
        {"a damaged byte 0 drops its packet, the next stays in step", false,
         {{kBad, 0}, {0x09, 1}, {0x09, 1}, {0x08, 2}, {5, 2}, {0, 3}}, {5}},
        {"a damaged last byte drops its packet", true,
         {{0x08, 0}, {3, 0}, {0, 1}, {kBad, 1}, {0x08, 2}, {4, 2}, {0, 3}, {0, 3}}, {4}},
    };
    for (const Row& row : rows) {
        PacketReader reader;
        reader.SetFormat(row.wheel ? PacketFormat::Wheel : PacketFormat::Standard);
        EXPECT_EQ(Read(reader, row.bytes), row.dxs) << row.what;
        EXPECT_EQ(reader.TakeLosses(), row.losses) << row.what;
    }
}

namespace {

// The oldest state, which reaches the host.
bool Next(ReportQueue& q, MotionState& s)
{
    bool fine = false;
    if (!q.Take(s, fine))
        return false;
    q.Acknowledge();
    return true;
}

}  // namespace

TEST(ReportQueue, SumsSaturateAtTheReportsRange)
{
    ReportQueue q;
    for (int i = 0; i < 200; ++i)
        q.Add(MotionState{255, -256, 127, 0}, false, 0);
    MotionState s;
    ASSERT_TRUE(Next(q, s));
    EXPECT_EQ(s.dx, 32767);
    EXPECT_EQ(s.dy, -32767);
    EXPECT_EQ(s.wheel, 25400);
    EXPECT_FALSE(Next(q, s));
}

TEST(ReportQueue, EachButtonStateInOrderWithItsMotion)
{
    ReportQueue q;
    q.Add(MotionState{1, 0, 0, 0}, false, 0);
    q.Add(MotionState{2, 0, 0, 1}, false, 0);   // press
    q.Add(MotionState{4, 0, 0, 1}, false, 0);   // drag
    q.Add(MotionState{0, 8, 0, 0}, false, 0);   // release
    q.Add(MotionState{0, 0, 0, 0}, false, 0);   // nothing new
    const MotionState want[] = {{1, 0, 0, 0}, {6, 0, 0, 1}, {0, 8, 0, 0}};
    for (const MotionState& w : want) {
        MotionState s;
        ASSERT_TRUE(Next(q, s));
        EXPECT_EQ(s.dx, w.dx);
        EXPECT_EQ(s.dy, w.dy);
        EXPECT_EQ(s.buttons, w.buttons);
    }
    MotionState s;
    EXPECT_FALSE(Next(q, s));
}

TEST(ReportQueue, AFullQueueEndsWithTheRightButtons)
{
    ReportQueue q;
    for (int i = 0; i < 11; ++i)
        q.Add(MotionState{1, 0, 0, static_cast<std::uint8_t>(i & 1)}, false, 0);  // presses and releases in turn
    int states = 0, dx = 0;
    MotionState s{};
    MotionState last{};
    while (Next(q, s)) {
        ++states;
        dx += s.dx;
        last = s;
    }
    EXPECT_EQ(states, ReportQueue::kCapacity);
    EXPECT_EQ(dx, 11);            // no motion lost
    EXPECT_EQ(last.buttons, 0);   // the latest state wins
}
