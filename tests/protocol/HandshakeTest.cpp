// The handshake's answer frame as the host reads it: every answer that is no
// good frame means the poll protocol alone, and no answer is read past one
// frame of the longest payload.
#include <gtest/gtest.h>

#include "protocol/Handshake.h"
#include "support/Fakes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A device that sends first, then rest without end.
Bytes Flood(std::uint8_t first, std::uint8_t rest)
{
    Bytes b(200, rest);
    b[0] = first;
    return b;
}

Bytes HelloFrame() { return AnswerFrame({1, 0, 2, wire::kFullResolution | wire::kExtraButtons}); }

}  // namespace

TEST(Handshake, WrongAnswersAreThePollProtocolAloneAndReadNoFurtherThanAFrame)
{
    const Bytes good = HelloFrame();
    Bytes badCheck = good;
    badCheck.back() ^= 0x01;
    Bytes badPayload = good;
    badPayload[3] ^= 0x40;  // a payload byte changed, the check left as it was
    const struct {
        const char* name;
        Bytes answer;
        AnswerKind kind;
    } rows[] = {
        {"silence", {}, AnswerKind::Silence},
        {"an echo of the hello", {wire::kHello}, AnswerKind::Echo},
        {"an echo of everything", Bytes(40, wire::kHello), AnswerKind::Echo},
        {"a poll reply: takes every byte for a poll", {wire::kNothing}, AnswerKind::PollReply},
        {"a motion report to the hello", {'a', 'm', 1, 0, 0, 0, 0, 0, 0}, AnswerKind::PollReply},
        {"noise", {0x00, 0xFF, 0x54}, AnswerKind::Noise},
        {"a flood of frame bytes", Bytes(200, wire::kFrame), AnswerKind::BadLength},
        {"a flood of 0xFF", Bytes(200, 0xFF), AnswerKind::Noise},
        {"a flood that reads as the longest frame", Flood(wire::kFrame, wire::kMaxPayload), AnswerKind::BadCheck},
        {"no length", {wire::kFrame}, AnswerKind::CutShort},
        {"length 0", {wire::kFrame, 0, 0xF1}, AnswerKind::BadLength},
        {"length beyond the longest payload", {wire::kFrame, wire::kMaxPayload + 1}, AnswerKind::BadLength},
        {"length 255", {wire::kFrame, 0xFF}, AnswerKind::BadLength},
        {"payload cut short", Bytes(good.begin(), good.begin() + 4), AnswerKind::CutShort},
        {"check missing", Bytes(good.begin(), good.end() - 1), AnswerKind::CutShort},
        {"bad check", badCheck, AnswerKind::BadCheck},
        {"payload changed", badPayload, AnswerKind::BadCheck},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.AnswerNext(row.answer);
        const AdapterAnswer a = Ask(link, wire::kHello);
        EXPECT_EQ(a.kind, row.kind) << row.name;
        EXPECT_FALSE(ReadHello(a)) << row.name;
        EXPECT_LE(link.reads, kMaxAnswerBytes) << row.name;
        EXPECT_TRUE(link.pending.empty()) << row.name << ": what is left is purged before the next poll";
        EXPECT_EQ(link.written, Bytes{wire::kHello}) << row.name;
    }
}

TEST(Handshake, ReadsAGoodHelloAndWhatALaterVersionAdds)
{
    const struct {
        const char* name;
        Bytes payload;
        Hello hello;
    } rows[] = {
        {"firmware 0.2", {1, 0, 2, 0x03}, {1, 0, 2, 0x03}},
        {"offers nothing", {1, 0, 2, 0x00}, {1, 0, 2, 0x00}},
        {"firmware 0.3, the device after the four", {1, 0, 3, 0x0F, 'i', 0x03, 0xFF}, {1, 0, 3, 0x0F}},
        {"unknown capability bits are dropped", WithHelloCheck({1, 0, 4, 0xC1, 'n', 0xFF, 0xFF}), {1, 0, 4, 0x01}},
        {"a later version's longer payload, its check last",
         WithHelloCheck({2, 1, 0, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22, 0x33, 0x44}), {2, 1, 0, 0x02}},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.Arrive({wire::kNothing});  // stale, from the poll before
        link.AnswerNext(AnswerFrame(row.payload));
        const AdapterAnswer a = Ask(link, wire::kHello);
        ASSERT_EQ(a.kind, AnswerKind::Frame) << row.name;
        EXPECT_EQ(a.length, row.payload.size()) << row.name;
        const auto hello = ReadHello(a);
        ASSERT_TRUE(hello) << row.name;
        EXPECT_EQ(hello->version, row.hello.version) << row.name;
        EXPECT_EQ(hello->firmwareMajor, row.hello.firmwareMajor) << row.name;
        EXPECT_EQ(hello->firmwareMinor, row.hello.firmwareMinor) << row.name;
        EXPECT_EQ(hello->capabilities, row.hello.capabilities) << row.name;
    }
}

TEST(Handshake, AGoodFrameThatIsNoHello)
{
    for (const Bytes& payload : {Bytes{1, 0, 2}, Bytes{0, 0, 2, 3}, Bytes{0x03}}) {
        ScriptedLink link;
        link.AnswerNext(AnswerFrame(payload));
        const AdapterAnswer a = Ask(link, wire::kHello);
        EXPECT_EQ(a.kind, AnswerKind::Frame);
        EXPECT_FALSE(ReadHello(a)) << payload.size() << " bytes, version " << int(payload[0]);
    }
}

TEST(Handshake, FeaturesAreTheBitsTurnedOnOfThoseAsked)
{
    const std::uint8_t asked = wire::kFullResolution;
    const struct {
        Bytes answer;
        std::optional<std::uint8_t> features;
    } rows[] = {
        {AnswerFrame({0x01}), 0x01},
        {AnswerFrame({0x00}), 0x00},
        {AnswerFrame({0x03}), 0x01},  // more than was asked: only what was asked counts
        {AnswerFrame({0x01, 0x99}), 0x01},
        {{0x81}, std::nullopt},  // the features byte echoed
        {{}, std::nullopt},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.AnswerNext(row.answer);
        EXPECT_EQ(ReadFeatures(Ask(link, wire::kFeatures | asked), asked), row.features);
        EXPECT_EQ(link.written, Bytes{wire::kFeatures | asked});
    }
}
