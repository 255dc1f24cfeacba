#include <gtest/gtest.h>

#include "protocol/PollCycle.h"
#include "support/Fakes.h"

using Bytes = std::vector<std::uint8_t>;

TEST(PollCycle, PurgesThenSendsOneRequestThenReads)
{
    ScriptedLink link;
    link.Arrive({0x6E});  // left over from an earlier exchange
    link.ReplyNext({0x6D});

    const PollOutcome out = PollCycle(link);

    EXPECT_EQ(link.purges, 1);
    EXPECT_EQ(link.written, Bytes{0x73});
    EXPECT_EQ(out.kind, PollKind::StandardMouseFound);  // not the stale "n"
}

TEST(PollCycle, ClassifiesEveryCodeByte)
{
    const struct {
        std::uint8_t code;
        PollKind kind;
    } rows[] = {
        {0x64, PollKind::OtherDeviceFound}, {0x69, PollKind::WheelMouseFound}, {0x6B, PollKind::KeyboardFound},
        {0x6D, PollKind::StandardMouseFound}, {0x6E, PollKind::DeviceNotFound},
        // Bytes from 0x80 up never match a code with the same low seven bits.
        {0xE1, PollKind::Unrecognized}, {0xE4, PollKind::Unrecognized}, {0xED, PollKind::Unrecognized},
        {0xEE, PollKind::Unrecognized}, {0x00, PollKind::Unrecognized}, {0x41, PollKind::Unrecognized},
        {0x73, PollKind::Unrecognized}, {0xFF, PollKind::Unrecognized},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.ReplyNext({row.code, 0x61, 0x61});
        const PollOutcome out = PollCycle(link);
        EXPECT_EQ(out.kind, row.kind) << "code 0x" << std::hex << int(row.code);
        EXPECT_EQ(link.reads, 1) << "nothing is read after a code other than \"a\"";
    }
}

TEST(PollCycle, SilentLineIsNoReply)
{
    ScriptedLink link;
    EXPECT_EQ(PollCycle(link).kind, PollKind::NoReply);
    EXPECT_EQ(link.reads, 1);
}

TEST(PollCycle, ReadsAMotionReport)
{
    ScriptedLink link;
    link.ReplyNext({0x61, 0x6D, 0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01});

    const PollOutcome out = PollCycle(link);

    ASSERT_EQ(out.kind, PollKind::Motion);
    EXPECT_EQ(out.report, (MotionReport{'m', 3, -2, 0, 0x01}));
}

TEST(PollCycle, CarriesAnUnknownMouseTypeAndAllButtonBits)
{
    ScriptedLink link;
    link.ReplyNext({0x61, 'x', 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0xF8});

    const PollOutcome out = PollCycle(link);

    ASSERT_EQ(out.kind, PollKind::Motion);
    EXPECT_EQ(out.report, (MotionReport{'x', -32768, 32767, -1, 0xF8}));
}

TEST(PollCycle, ReportCutShortIsNoReplyAtEveryLength)
{
    const Bytes full{0x61, 0x6D, 0xFE, 0x00, 0x05, 0x00, 0x01, 0x00, 0x07};
    for (std::size_t len = 1; len < full.size(); ++len) {
        ScriptedLink link;
        link.ReplyNext(Bytes(full.begin(), full.begin() + static_cast<long>(len)));
        const PollOutcome out = PollCycle(link);
        EXPECT_EQ(out.kind, PollKind::NoReply) << len << " bytes";
        EXPECT_EQ(link.reads, static_cast<int>(len) + 1) << "stops at the first missing byte";
    }
}

TEST(PollCycle, StrayByteAfterAReplyIsPurgedBeforeTheNextPoll)
{
    ScriptedLink link;
    link.ReplyNext({0x6D, 0x6B});  // "m" and a surplus "k"
    link.ReplyNext({0x69});

    EXPECT_EQ(PollCycle(link).kind, PollKind::StandardMouseFound);
    EXPECT_EQ(PollCycle(link).kind, PollKind::WheelMouseFound);
    EXPECT_EQ(link.purges, 2);
}

// Each 16-bit field at its own place, low byte first and signed.
TEST(PollCycle, ReadsEachFieldLowByteFirstSigned)
{
    const struct {
        std::uint8_t low, high;
        int value;
    } rows[] = {{0xFE, 0xFF, -2}, {0x00, 0x80, -32768}, {0xFF, 0x7F, 32767}, {0x05, 0x00, 5}, {0x00, 0x01, 256}};
    for (const auto& row : rows) {
        for (const std::size_t offset : {2, 4, 6}) {
            Bytes reply{0x61, 0x69, 0, 0, 0, 0, 0, 0, 0};
            reply[offset] = row.low;
            reply[offset + 1] = row.high;
            ScriptedLink link;
            link.ReplyNext(reply);

            const PollOutcome out = PollCycle(link);

            ASSERT_EQ(out.kind, PollKind::Motion);
            const int fields[] = {out.report.dx, out.report.dy, out.report.wheel};
            for (std::size_t f = 0; f < 3; ++f)
                EXPECT_EQ(fields[f], 2 + 2 * f == offset ? row.value : 0) << "offset " << offset << ", field " << f;
        }
    }
}

TEST(PollCycle, ExtendedReportOnlyWhileTheExtraButtonsAreOn)
{
    const Bytes b{0x62, 0x69, 0x02, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x19, 0xFE, 0xFF};
    const struct {
        std::uint8_t features;
        PollKind kind;
        int reads;
    } rows[] = {
        {0, PollKind::Unrecognized, 1},
        {wire::kFullResolution, PollKind::Unrecognized, 1},
        {wire::kExtraButtons, PollKind::Motion, 11},
        {wire::kFullResolution | wire::kExtraButtons, PollKind::Motion, 11},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.ReplyNext(b);
        const PollOutcome out = PollCycle(link, row.features);
        EXPECT_EQ(out.kind, row.kind) << int(row.features);
        EXPECT_EQ(link.reads, row.reads) << int(row.features);
        EXPECT_EQ(out.extended, row.kind == PollKind::Motion);
        if (out.kind == PollKind::Motion) {
            MotionReport expected{'i', 2, -1, 1, 0x19};
            expected.horizontalWheel = -2;
            EXPECT_EQ(out.report, expected);
        }
    }

    // An "a" report stays a plain one with the extra buttons on.
    ScriptedLink link;
    link.ReplyNext({0x61, 0x6D, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09});
    const PollOutcome out = PollCycle(link, wire::kExtraButtons);
    EXPECT_EQ(out.kind, PollKind::Motion);
    EXPECT_FALSE(out.extended);
}

TEST(PollCycle, ExtendedReportCutShortIsNoReplyAtEveryLength)
{
    const Bytes full{0x62, 0x6D, 0xFE, 0x00, 0x05, 0x00, 0x01, 0x00, 0x08, 0x01, 0x00};
    for (std::size_t len = 1; len < full.size(); ++len) {
        ScriptedLink link;
        link.ReplyNext(Bytes(full.begin(), full.begin() + static_cast<long>(len)));
        EXPECT_EQ(PollCycle(link, wire::kExtraButtons).kind, PollKind::NoReply) << len << " bytes";
    }
}

// With the session shown in the replies: the poll byte asked is the one
// written, "A" and "B" are the session's reports, and any other report was
// made outside it.
TEST(PollCycle, ReportsSayWhetherTheSessionMadeThem)
{
    const Bytes report{0x6D, 0x03, 0x00, 0xFE, 0xFF, 0x01, 0x00, 0x01};
    const auto with = [&report](std::uint8_t code, bool extended) {
        Bytes r = report;
        r.insert(r.begin(), code);
        if (extended) {
            r.push_back(0x02);
            r.push_back(0x00);
        }
        return r;
    };
    constexpr std::uint8_t shown = wire::kSessionPolls;
    const struct {
        const char* name;
        std::uint8_t features;
        std::uint8_t request;
        Bytes reply;
        PollKind kind;
        bool extended, outside;
    } rows[] = {
        {"A", shown, wire::kPoll, with(wire::kSessionMotion, false), PollKind::Motion, false, false},
        {"A to the other poll", shown, wire::kAlternatePoll, with(wire::kSessionMotion, false), PollKind::Motion, false,
         false},
        {"B", shown | wire::kExtraButtons, wire::kAlternatePoll, with(wire::kSessionMotionExtended, true),
         PollKind::Motion, true, false},
        {"a: the session is over", shown, wire::kAlternatePoll, with(wire::kMotion, false), PollKind::Motion, false,
         true},
        {"a with the extra buttons on: over too", shown | wire::kExtraButtons, wire::kPoll, with(wire::kMotion, false),
         PollKind::Motion, false, true},
        {"a, the session not shown", wire::kFullResolution, wire::kPoll, with(wire::kMotion, false), PollKind::Motion,
         false, false},
        {"A, the session not shown", wire::kFullResolution, wire::kPoll, with(wire::kSessionMotion, false),
         PollKind::Unrecognized, false, false},
        {"a code is no report", shown, wire::kAlternatePoll, {wire::kWheelMouse}, PollKind::WheelMouseFound, false,
         false},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.ReplyNext(row.reply);
        const PollOutcome out = PollCycle(link, row.features, row.request);
        EXPECT_EQ(link.written, Bytes{row.request}) << row.name;
        EXPECT_EQ(out.kind, row.kind) << row.name;
        EXPECT_EQ(out.extended, row.extended) << row.name;
        EXPECT_EQ(out.outsideSession, row.outside) << row.name;
        if (out.kind == PollKind::Motion) {
            EXPECT_EQ(out.report.dx, 3) << row.name;
        }
    }
}
