// The trace as the host reads it: the longer frame of records, the adapter's
// wrapping milliseconds on one time line, what each byte means, and the
// file's lines read back as they were written.
#include <gtest/gtest.h>

#include "protocol/Trace.h"
#include "support/Fakes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One record's three bytes.
Bytes Record(std::uint8_t flags, std::uint16_t time, std::uint8_t value)
{
    return {static_cast<std::uint8_t>(flags | (time >> 8 & wire::kTraceTimeHigh)),
            static_cast<std::uint8_t>(time & 0xFF), value};
}

Bytes TracePayload(std::uint8_t remaining, std::initializer_list<Bytes> records)
{
    Bytes p{remaining};
    for (const Bytes& r : records)
        p.insert(p.end(), r.begin(), r.end());
    return p;
}

TraceRecord To(std::uint8_t b) { return {0, true, false, false, b}; }
TraceRecord From(std::uint8_t b) { return {0, false, false, false, b}; }

}  // namespace

TEST(Trace, ReadsAFullFrameOfRecordsPastTheHandshakesLongestPayload)
{
    Bytes payload{3};
    for (int i = 0; i < wire::kTraceRecordsPerFrame; ++i) {
        const Bytes r = Record(i % 2 ? wire::kTraceToDevice : 0, static_cast<std::uint16_t>(8000 + i), 0xF0 + i % 16);
        payload.insert(payload.end(), r.begin(), r.end());
    }
    ASSERT_EQ(payload.size(), wire::kMaxTracePayload);
    ScriptedLink link;
    link.AnswerNext(AnswerFrame(payload));
    const auto frame = ReadTrace(link);
    ASSERT_TRUE(frame);
    EXPECT_EQ(link.written, Bytes{wire::kTraceRead});
    EXPECT_EQ(frame->remaining, 3);
    ASSERT_EQ(frame->records.size(), wire::kTraceRecordsPerFrame);
    EXPECT_EQ(frame->records[31].time, 8031);
    EXPECT_TRUE(frame->records[31].toDevice);
    EXPECT_EQ(frame->records[31].value, 0xFF);
    EXPECT_FALSE(frame->records[30].toDevice);
}

TEST(Trace, FramesThatAreNoTraceAreNothing)
{
    Bytes tooLong(wire::kMaxTracePayload + 1, 0);
    tooLong[0] = 0;
    Bytes badCheck = AnswerFrame(TracePayload(0, {Record(0, 1, 0xFA)}));
    badCheck.back() ^= 1;
    const struct {
        const char* name;
        Bytes answer;
    } rows[] = {
        {"silence: the trace is off, or the adapter reset", {}},
        {"a poll reply", {wire::kNothing}},
        {"a payload beyond the trace's longest", AnswerFrame(tooLong)},
        {"a bad check", badCheck},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.AnswerNext(row.answer);
        EXPECT_FALSE(ReadTrace(link)) << row.name;
        EXPECT_TRUE(link.pending.empty()) << row.name;
    }
}

TEST(Trace, DecodesFlagsAndDropsAPartialRecord)
{
    Bytes p = TracePayload(0, {Record(wire::kTraceToDevice | wire::kTraceFault, 0x1ABC, 0xF4),
                               Record(wire::kTraceFault, 5, 0), Record(wire::kTraceLost, 6, 17)});
    p.push_back(0x80);  // a record cut short
    const TraceFrame f = DecodeTraceFrame(p.data(), static_cast<std::uint8_t>(p.size()));
    ASSERT_EQ(f.records.size(), 3u);
    EXPECT_EQ(f.records[0].time, 0x1ABC);
    EXPECT_TRUE(f.records[0].toDevice && f.records[0].fault && !f.records[0].lost);
    EXPECT_TRUE(!f.records[1].toDevice && f.records[1].fault);
    EXPECT_TRUE(f.records[2].lost);
    EXPECT_EQ(f.records[2].value, 17);
    EXPECT_TRUE(DecodeTraceFrame(p.data(), 1).records.empty()) << "a frame with no record";
}

TEST(Trace, TimelineCarriesTheAdaptersWrap)
{
    TraceTimeline t;
    EXPECT_EQ(t.At(8000), 0u);
    EXPECT_EQ(t.At(8191), 191u);
    EXPECT_EQ(t.At(3), 195u) << "wrapped past 8191";
    EXPECT_EQ(t.At(3), 195u) << "two records in one millisecond";
    EXPECT_EQ(t.At(8000), 8192u);
    EXPECT_EQ(t.At(10), 8394u);
}

TEST(Trace, SaysWhatTheBytesOfASetUpMean)
{
    const struct {
        TraceRecord r;
        const char* meaning;
    } rows[] = {
        {From(0xAA), "self-test passed"},
        {From(0x00), "ID 00: standard mouse"},
        {To(0xFF), "reset"},
        {From(0xFA), "acknowledge"},
        {From(0xAA), "self-test passed"},
        {From(0x00), "ID 00: standard mouse"},
        {To(0xF3), "set sample rate"},
        {From(0xFA), "acknowledge"},
        {To(0x50), "rate 80"},
        {From(0xFE), "resend"},
        {To(0x50), "rate 80"},  // sent again: still the rate
        {From(0xFC), "error"},
        {To(0xF2), "get ID"},
        {From(0xFA), "acknowledge"},
        {From(0xFA), "acknowledge"},  // a device that acknowledges twice
        {From(0x03), "ID 03: wheel mouse"},
        {To(0xF2), "get ID"},
        {From(0x04), "ID 04: five-button mouse"},  // no acknowledgement
        {To(0xE8), "set resolution"},
        {From(0xFA), "acknowledge"},
        {To(0x03), "resolution 8 counts/mm"},
        {From(0xFA), "acknowledge"},
        {To(0xF4), "enable reporting"},
        {From(0xFA), "acknowledge"},
        {From(0x08), ""},  // a packet: FA and AA in one are no answers
        {From(0xFA), ""},
        {From(0xAA), ""},
        {To(0xF5), "disable reporting"},
        {From(0xFA), "acknowledge"},
        {From(0xAA), "self-test passed"},  // plugged in again
        {{0, false, true, false, 0}, "bad frame (parity or stop bit)"},
    };
    TraceMeaning meaning;
    int i = 0;
    for (const auto& row : rows)
        EXPECT_EQ(meaning.Of(row.r), row.meaning) << "row " << i++;
}

TEST(Trace, LinesReadBackAsWritten)
{
    const struct {
        std::uint64_t ms;
        TraceRecord r;
        const char* meaning;
        const char* line;
    } rows[] = {
        {0, To(0xFF), "reset", "         0  ->  FF  reset"},
        {1234567, From(0xFA), "acknowledge", "   1234567  <-  FA  acknowledge"},
        {5, From(0x2A), "", "         5  <-  2A"},
        {6, {0, true, true, false, 0xF2}, "get ID", "         6  ->  F2  get ID (not taken)"},
        {7, {0, false, true, false, 0}, "bad frame (parity or stop bit)",
         "         7  <-  --  bad frame (parity or stop bit)"},
        {8, {0, false, false, true, 12}, "", "         8  --  --  lost 12 records"},
        {9, {0, false, false, true, 255}, "", "         9  --  --  lost 255 or more records"},
    };
    for (const auto& row : rows) {
        const std::string line = TraceLine(row.ms, row.r, row.meaning);
        EXPECT_EQ(line, row.line);
        const auto read = ParseTraceLine(line);
        ASSERT_TRUE(read) << line;
        EXPECT_EQ(read->ms, row.ms) << line;
        EXPECT_EQ(read->record.toDevice, row.r.toDevice) << line;
        EXPECT_EQ(read->record.fault, row.r.fault) << line;
        EXPECT_EQ(read->record.lost, row.r.lost) << line;
        EXPECT_EQ(read->record.value, row.r.value) << line;
    }
    for (const char* other : {"# port /dev/ttyUSB0", "", "12 ->", "x  ->  FA", "3  >>  FA", "3  ->  FAB"})
        EXPECT_FALSE(ParseTraceLine(other)) << other;
}
