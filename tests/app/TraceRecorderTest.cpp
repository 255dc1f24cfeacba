// The trace file's text as TraceRecorder writes it: the header, each
// session's adapter line, and the records of frame after frame on one time
// line.
#include <gtest/gtest.h>

#include "app/TraceRecorder.h"
#include "support/Fakes.h"

namespace {

using Lines = std::vector<std::string>;

std::vector<std::uint8_t> Record(bool toDevice, std::uint16_t time, std::uint8_t value)
{
    return {static_cast<std::uint8_t>((toDevice ? wire::kTraceToDevice : 0) | time >> 8),
            static_cast<std::uint8_t>(time & 0xFF), value};
}

std::vector<std::uint8_t> Frame(std::uint8_t remaining, std::initializer_list<std::vector<std::uint8_t>> records)
{
    std::vector<std::uint8_t> p{remaining};
    for (const auto& r : records)
        p.insert(p.end(), r.begin(), r.end());
    return AnswerFrame(p);
}

}  // namespace

TEST(TraceRecorder, HeaderSessionsAndRecordsAcrossFrames)
{
    Lines lines;
    TraceRecorder recorder([&](const std::string& l) { lines.push_back(l); }, "tarvik 1.2", "/dev/ttyUSB0", "CH340");
    recorder.Session("adapter: answers polls only (no hello): Tarvik adapter firmware 0.1, or another maker's adapter",
                     0);
    recorder.Session("adapter: Tarvik firmware 0.3, protocol 1, offers trace; on: trace", wire::kTrace);

    ScriptedLink link;
    link.AnswerNext(Frame(1, {Record(true, 8190, 0xF2), Record(false, 8191, 0xFA)}));
    link.AnswerNext(Frame(0, {Record(false, 1, 0x00)}));
    link.AnswerNext({});
    EXPECT_TRUE(recorder.ReadFrom(link)) << "more waits";
    EXPECT_FALSE(recorder.ReadFrom(link));
    EXPECT_FALSE(recorder.ReadFrom(link)) << "no answer: nothing written";

    EXPECT_EQ(lines, (Lines{
                         "# Tarvik trace: the PS/2 bytes between the adapter and its device",
                         "# tarvik 1.2",
                         "# port /dev/ttyUSB0 (CH340)",
                         "# ms since the first byte, -> to the device, <- from it, the byte, what it means",
                         "# adapter: answers polls only (no hello): Tarvik adapter firmware 0.1, or another "
                         "maker's adapter",
                         "# the adapter records no trace in this session",
                         "# adapter: Tarvik firmware 0.3, protocol 1, offers trace; on: trace",
                         "         0  ->  F2  get ID",
                         "         1  <-  FA  acknowledge",
                         "         3  <-  00  ID 00: standard mouse",
                     }));
}
