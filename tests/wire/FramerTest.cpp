// The wire's framer fed a byte at a time: every reply a poll or a request may
// get, what it makes of each, how far it reads, and how many bytes it says
// are still to come on the way.
#include <gtest/gtest.h>

#include <vector>

#include "Framer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using wire::Framed;
using wire::Framing;

Bytes Frame(const Bytes& payload)
{
    Bytes f = {wire::kFrame, static_cast<std::uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(wire::FrameCheck(static_cast<std::uint8_t>(payload.size()), payload.data()));
    return f;
}

Bytes Cut(Bytes b, std::size_t size)
{
    b.resize(size);
    return b;
}

Bytes Then(Bytes b, std::uint8_t more)
{
    b.push_back(more);
    return b;
}

const Bytes kReport = {wire::kMotion, 'm', 3, 0, 0xFE, 0xFF, 0, 0, 1};
const Bytes kExtended = {wire::kMotionExtended, 'i', 2, 0, 0xFF, 0xFF, 1, 0, 0x19, 0xFE, 0xFF};
const Bytes kHello = Frame({1, 0, 3, 0x0F, wire::kWheelMouse, 0x03, wire::kNoIdByte});
// The same reports as the session's with kSessionPolls.
const Bytes kSessionReport = {wire::kSessionMotion, 'm', 3, 0, 0xFE, 0xFF, 0, 0, 1};
const Bytes kSessionExtended = {wire::kSessionMotionExtended, 'i', 2, 0, 0xFF, 0xFF, 1, 0, 0x19, 0xFE, 0xFF};
constexpr std::uint8_t kShown = wire::kSessionPolls;
const Bytes kTraceFull = Frame(Bytes(wire::kMaxTracePayload, 0x42));
const Bytes kStick = Frame({wire::kStickIbm, 0x0E, 0x80, wire::kStickLooked | wire::kStickWritten});

}  // namespace

TEST(Framer, FramesEveryReplyAndReadsNoFurther)
{
    const std::uint8_t hello = wire::kHello, features = wire::kFeatures | wire::kExtraButtons;
    Bytes badCheck = kHello;
    badCheck.back() ^= 0x01;
    const struct {
        const char* name;
        std::uint8_t request, features;
        Bytes bytes;  // what the line holds: the framer reads part of it, or all
        Framing last;
        Framed kind;
        std::size_t read;  // bytes fed when it stops, or when the line runs dry
    } rows[] = {
        // To a poll.
        {"n", wire::kPoll, 0, {wire::kNothing, 'a'}, Framing::Whole, Framed::Code, 1},
        {"d", wire::kPoll, 0, {wire::kOtherDevice}, Framing::Whole, Framed::Code, 1},
        {"k", wire::kPoll, 0, {wire::kKeyboard}, Framing::Whole, Framed::Code, 1},
        {"m", wire::kPoll, 0, {wire::kStandardMouse}, Framing::Whole, Framed::Code, 1},
        {"i", wire::kPoll, wire::kExtraButtons, {wire::kWheelMouse}, Framing::Whole, Framed::Code, 1},
        {"a report", wire::kPoll, 0, Then(kReport, 'n'), Framing::Whole, Framed::Report, 9},
        {"a report, extra buttons on", wire::kPoll, wire::kExtraButtons, kReport, Framing::Whole, Framed::Report, 9},
        {"b report, extra buttons on", wire::kPoll, wire::kExtraButtons | wire::kFullResolution, Then(kExtended, 'n'),
         Framing::Whole, Framed::ExtendedReport, 11},
        {"b, extra buttons off", wire::kPoll, wire::kFullResolution, kExtended, Framing::NotReply, Framed::UnknownCode, 1},
        {"a frame to a poll", wire::kPoll, 0, kHello, Framing::NotReply, Framed::UnknownCode, 1},
        // The session shown in the replies: either poll byte.
        {"A report", wire::kPoll, kShown, Then(kSessionReport, 'n'), Framing::Whole, Framed::Report, 9},
        {"A report to the other poll", wire::kAlternatePoll, kShown, kSessionReport, Framing::Whole, Framed::Report, 9},
        {"a report outside the session", wire::kAlternatePoll, kShown, kReport, Framing::Whole, Framed::Report, 9},
        {"B report", wire::kAlternatePoll, kShown | wire::kExtraButtons, Then(kSessionExtended, 'n'), Framing::Whole,
         Framed::ExtendedReport, 11},
        {"a code to the other poll", wire::kAlternatePoll, kShown, {wire::kWheelMouse}, Framing::Whole, Framed::Code, 1},
        {"A, the session not shown", wire::kPoll, wire::kExtraButtons, kSessionReport, Framing::NotReply,
         Framed::UnknownCode, 1},
        {"B, extra buttons off", wire::kPoll, kShown, kSessionExtended, Framing::NotReply, Framed::UnknownCode, 1},
        {"the poll echoed", wire::kPoll, 0, {wire::kPoll}, Framing::NotReply, Framed::UnknownCode, 1},
        {"0x00", wire::kPoll, 0, {0x00, 'n'}, Framing::NotReply, Framed::UnknownCode, 1},
        {"0xE1 (a with bit 7)", wire::kPoll, 0, {0xE1}, Framing::NotReply, Framed::UnknownCode, 1},
        {"silence", wire::kPoll, 0, {}, Framing::More, Framed::Nothing, 0},
        {"a report cut short", wire::kPoll, 0, Cut(kReport, 5), Framing::More, Framed::Report, 5},
        {"b report cut short", wire::kPoll, wire::kExtraButtons, Cut(kExtended, 10), Framing::More,
         Framed::ExtendedReport, 10},
        // To a request.
        {"a hello", hello, 0, Then(kHello, 'n'), Framing::Whole, Framed::Frame, kHello.size()},
        {"features", features, 0, Frame({wire::kExtraButtons}), Framing::Whole, Framed::Frame, 4},
        {"the longest payload", hello, 0, Frame(Bytes(wire::kMaxPayload, 7)), Framing::Whole, Framed::Frame,
         3 + wire::kMaxPayload},
        {"a trace frame of the longest trace payload", wire::kTraceRead, 0, kTraceFull, Framing::Whole, Framed::Frame,
         kTraceFull.size()},
        {"a trace frame's length to a hello", hello, 0, kTraceFull, Framing::NotReply, Framed::BadFrameLength, 2},
        {"length past the longest payload", features, 0, Frame(Bytes(wire::kMaxPayload + 1, 7)), Framing::NotReply,
         Framed::BadFrameLength, 2},
        {"length past the longest trace payload", wire::kTraceRead, 0, {wire::kFrame, wire::kMaxTracePayload + 1},
         Framing::NotReply, Framed::BadFrameLength, 2},
        {"length 0", hello, 0, {wire::kFrame, 0, 0xF1}, Framing::NotReply, Framed::BadFrameLength, 2},
        {"length 255", wire::kTraceRead, 0, {wire::kFrame, 0xFF}, Framing::NotReply, Framed::BadFrameLength, 2},
        {"bad check", hello, 0, Then(badCheck, 'n'), Framing::NotReply, Framed::BadFrameCheck, kHello.size()},
        {"the hello echoed", hello, 0, {hello, hello}, Framing::NotReply, Framed::Echo, 1},
        {"the features echoed", features, 0, {features}, Framing::NotReply, Framed::Echo, 1},
        {"the stick's frame", wire::kStickSettings, 0, Then(kStick, 's'), Framing::Whole, Framed::Frame, kStick.size()},
        {"the stick's settings echoed", wire::kStickSettings, 0, {wire::kStickSettings, 0x08, 0x10, 0x01},
         Framing::NotReply, Framed::Echo, 1},
        {"a trace frame's length to the stick's settings", wire::kStickSettings, 0, kTraceFull, Framing::NotReply,
         Framed::BadFrameLength, 2},
        {"a poll's code to a hello", hello, 0, {wire::kNothing}, Framing::NotReply, Framed::PollReply, 1},
        {"a report to a hello", hello, 0, kReport, Framing::NotReply, Framed::PollReply, 1},
        {"b to a hello", hello, 0, kExtended, Framing::NotReply, Framed::PollReply, 1},
        {"A to a hello", hello, 0, kSessionReport, Framing::NotReply, Framed::PollReply, 1},
        {"the other poll echoed to a hello", hello, 0, {wire::kAlternatePoll}, Framing::NotReply, Framed::Noise, 1},
        {"noise", hello, 0, {0x00, wire::kFrame}, Framing::NotReply, Framed::Noise, 1},
        {"0xFF", wire::kTraceRead, 0, {0xFF}, Framing::NotReply, Framed::Noise, 1},
        {"no length", hello, 0, {wire::kFrame}, Framing::More, Framed::Frame, 1},
        {"payload cut short", hello, 0, Cut(kHello, 4), Framing::More, Framed::Frame, 4},
        {"check missing", wire::kTraceRead, 0, Cut(kTraceFull, kTraceFull.size() - 1), Framing::More, Framed::Frame,
         kTraceFull.size() - 1},
    };
    for (const auto& row : rows) {
        wire::Framer framer(row.request, row.features);
        // The whole reply's length, where the row holds one.
        const std::size_t whole = row.last == Framing::Whole ? row.read : 0;
        Framing last = Framing::More;
        for (std::size_t i = 0; i < row.bytes.size(); ++i) {
            last = framer.Feed(row.bytes[i]);
            if (last != Framing::More)
                break;
            EXPECT_GE(framer.Remaining(), 1) << row.name << ", byte " << i;
            // Never more to come than the reply has; exactly its rest once a
            // frame's length is in.
            if (whole != 0 && (framer.Kind() != Framed::Frame || framer.Size() >= 2))
                EXPECT_EQ(framer.Size() + framer.Remaining(), whole) << row.name << ", byte " << i;
            else if (whole != 0)
                EXPECT_LE(framer.Size() + framer.Remaining(), whole) << row.name << ", byte " << i;
        }
        EXPECT_EQ(last, row.last) << row.name;
        EXPECT_EQ(framer.Kind(), row.kind) << row.name;
        EXPECT_EQ(framer.Size(), row.read) << row.name;
        if (row.last == Framing::More)
            EXPECT_GE(framer.Remaining(), 1) << row.name;
        else
            EXPECT_EQ(framer.Remaining(), 0) << row.name;
        if (row.last == Framing::Whole && row.kind == Framed::Frame)
            EXPECT_EQ(framer.Length(), row.read - wire::kFrameOverhead) << row.name;
    }
}
