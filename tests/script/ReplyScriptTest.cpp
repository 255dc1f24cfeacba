// The reply script's lines and its step queue, without a pty.
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReplyScript.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct GoodLine {
    const char* line;
    Bytes reply;
    unsigned count;
    bool hold;
};

TEST(SimScriptTest, LinesGiveTheirBytesAndRepeat)
{
    const GoodLine cases[] = {
        {"m", {0x6D}, 1, false},
        {"i *3", {0x69}, 3, false},
        {"k hold", {0x6B}, 1, true},
        {"d", {0x64}, 1, false},
        {"n", {0x6E}, 1, false},
        {"code 0xE1", {0xE1}, 1, false},
        {"code 225 *2", {0xE1}, 2, false},
        {"code x", {'x'}, 1, false},
        {"code 0", {0x00}, 1, false},
        {"motion dx=3 dy=-2 buttons=1", {0x61, 0x6D, 0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01}, 1, false},
        {"motion", {0x61, 0x6D, 0, 0, 0, 0, 0, 0, 0}, 1, false},
        {"motion dx=-32768 dy=32767 wheel=-1 buttons=0x07 type=i",
         {0x61, 0x69, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x07}, 1, false},
        {"motion type=0x78 wheel=0x8000", {0x61, 'x', 0, 0, 0, 0, 0x00, 0x80, 0}, 1, false},
        {"motion buttons=0xF8 dx=+5 *400", {0x61, 0x6D, 0x05, 0, 0, 0, 0, 0, 0xF8}, 400, false},
        {"silence", {}, 1, false},
        {"silence hold", {}, 1, true},
        {"raw 61 6d 03", {0x61, 0x6D, 0x03}, 1, false},
        {"raw 0x6E fF 7", {0x6E, 0xFF, 0x07}, 1, false},
        {"\t m  *2   # two polls\r", {0x6D}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const SimLine parsed = ParseStepLine(c.line);
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        ASSERT_TRUE(parsed.step.has_value());
        EXPECT_EQ(parsed.step->reply, c.reply);
        EXPECT_EQ(parsed.step->count, c.count);
        EXPECT_EQ(parsed.step->hold, c.hold);
    }
}

TEST(SimScriptTest, BlankAndCommentLinesAreNoSteps)
{
    for (const char* line : {"", "   ", "# a comment", "  # indented comment", "\r"}) {
        SCOPED_TRACE(line);
        const SimLine parsed = ParseStepLine(line);
        EXPECT_TRUE(parsed.ok()) << parsed.error;
        EXPECT_FALSE(parsed.step.has_value());
    }
}

struct BadLine {
    const char* line;
    const char* errorPart;  // the error must name what is wrong
};

TEST(SimScriptTest, BadLinesGiveClearErrors)
{
    const BadLine cases[] = {
        {"q", "unknown reply 'q'"},
        {"a", "unknown reply 'a'"},
        {"M", "unknown reply 'M'"},
        {"m *0", "'*0'"},
        {"m *", "'*'"},
        {"m *-1", "'*-1'"},
        {"m *2x", "'*2x'"},
        {"*3", "repeat without a reply"},
        {"hold", "repeat without a reply"},
        {"m hold *2", "must come last"},
        {"m *2 *3", "must come last"},
        {"m x", "takes no arguments"},
        {"silence now", "takes no arguments"},
        {"code", "exactly one byte"},
        {"code 1 2", "exactly one byte"},
        {"code 256", "'256'"},
        {"code 0x1FF", "'0x1FF'"},
        {"code -1", "'-1'"},
        {"code ab", "'ab'"},
        {"motion dx=40000", "dx must be -32768..32767"},
        {"motion dy=-32769", "dy must be"},
        {"motion wheel=x", "wheel must be"},
        {"motion buttons=300", "buttons must be a byte"},
        {"motion type=", "type must be a byte"},
        {"motion dx=3 dx=4", "twice: 'dx'"},
        {"motion speed=1", "unknown field 'speed'"},
        {"motion dx", "expected name=value"},
        {"raw", "at least one hex byte"},
        {"raw 6g", "not a hex byte: '6g'"},
        {"raw 123", "not a hex byte: '123'"},
        {"raw -1", "not a hex byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const SimLine parsed = ParseStepLine(c.line);
        EXPECT_FALSE(parsed.ok());
        EXPECT_FALSE(parsed.step.has_value());
        EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << "error was: " << parsed.error;
    }
}

TEST(SimScriptTest, ScriptCollectsStepsAndNamesTheBadLine)
{
    const SimScript good = ParseScript("# start\nn *2\n\nmotion dx=1 # right\nsilence hold");
    ASSERT_TRUE(good.error.empty()) << good.error;
    ASSERT_EQ(good.steps.size(), 3u);
    EXPECT_EQ(good.steps[0], (SimStep{{0x6E}, 2, false}));
    EXPECT_EQ(good.steps[1].reply, EncodeMotion(1, 0, 0, 0));
    EXPECT_EQ(good.steps[2], (SimStep{{}, 1, true}));

    const SimScript bad = ParseScript("m\n# fine\n\nmotion dx=99999\nn\n");
    EXPECT_TRUE(bad.steps.empty());
    EXPECT_EQ(bad.error.rfind("line 4: ", 0), 0u) << bad.error;
}

// One poll's reply.
Bytes Poll(StepQueue& q) { return q.NextReply(); }

TEST(SimScriptTest, QueueAnswersCountsThenStaysSilent)
{
    StepQueue q;
    EXPECT_EQ(Poll(q), Bytes{});  // nothing queued yet
    q.Push({{0x6E}, 2, false});
    q.Push({{}, 1, false});
    q.Push({{0x6D}, 1, false});
    EXPECT_EQ(Poll(q), Bytes{0x6E});
    EXPECT_EQ(Poll(q), Bytes{0x6E});
    EXPECT_EQ(Poll(q), Bytes{});
    EXPECT_EQ(Poll(q), Bytes{0x6D});
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(Poll(q), Bytes{});
    q.Push({{0x6B}, 1, false});  // steps queued later still get answered
    EXPECT_EQ(Poll(q), Bytes{0x6B});
}

TEST(SimScriptTest, HoldAnswersUntilANewerStepIsQueued)
{
    StepQueue q;
    q.Push({{0x6D}, 1, true});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Poll(q), Bytes{0x6D});
    q.Push({{0x6B}, 2, false});
    EXPECT_EQ(Poll(q), Bytes{0x6B});
    EXPECT_EQ(Poll(q), Bytes{0x6B});
    EXPECT_EQ(Poll(q), Bytes{});

    // A hold that is not at the front waits its turn, then holds.
    q.Push({{0x6E}, 1, false});
    q.Push({{0x69}, 1, true});
    EXPECT_EQ(Poll(q), Bytes{0x6E});
    EXPECT_EQ(Poll(q), Bytes{0x69});
    EXPECT_EQ(Poll(q), Bytes{0x69});

    // A hold with steps already behind it gives way to them at once.
    StepQueue r;
    r.Push({{0x6E}, 1, false});
    r.Push({{0x69}, 1, true});
    r.Push({{0x64}, 1, false});
    EXPECT_EQ(Poll(r), Bytes{0x6E});
    EXPECT_EQ(Poll(r), Bytes{0x64});
}

}  // namespace
