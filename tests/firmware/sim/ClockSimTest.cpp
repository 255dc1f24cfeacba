// The firmware's millisecond clock in simavr while it builds trace frames.
// It turns its timer's interrupt off (TIMSK1) for the 300 us or so a full
// frame takes; a compare match within that time must wait, as on the chip,
// and not be lost: the clock moves its compare register on in that
// interrupt, so one match lost stops it for a whole turn of the counter
// (262 ms). Every byte the mouse sent is in the trace with the clock's time;
// it must be the simulated time the byte arrived, give or take a
// millisecond, from the first byte to the last.

#include "Board.h"
#include "SimHost.h"

#include "protocol/Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// simavr frees neither its IRQs nor what it read from the ELF when a core
// is terminated: not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }

namespace {

using board::Board;
using board::Ms;
using board::Nanos;

std::string ElfPath()
{
    const char* env = std::getenv("TARVIK_ADAPTER_ELF");
    return env != nullptr && *env != '\0' ? env : TARVIK_ADAPTER_ELF;
}

TEST(FirmwareClock, KeepsTimeWhileTraceFramesHoldItsTimerOff)
{
    if (!std::filesystem::exists(ElfPath()))
        GTEST_FAIL() << "no firmware at " << ElfPath() << ": build the avr preset first";
    board::BoardConfig config;
    config.elfPath = ElfPath();
    config.device.kind = board::Ps2Kind::WheelMouse;
    config.pollPeriod = 0;  // the host polls
    Board b(config);
    // Tarvik, with the trace on from its first ticks: the trace holds every
    // byte the mouse sends from the end of the self-test the adapter starts
    // it with (its AA) on.
    simhost::TarvikHost host(b, wire::kTrace);
    std::vector<TraceRecord> records;
    std::vector<Nanos> reads;  // when each frame with records came
    host.Line().TraceBetweenPolls([&](ByteLink& port) {
        const auto frame = ReadTrace(port);
        if (!frame)
            return false;
        if (!frame->records.empty())
            reads.push_back(b.Now());
        records.insert(records.end(), frame->records.begin(), frame->records.end());
        return frame->remaining > 0;
    });
    // A hand that never rests: the mouse streams a packet every sample
    // (four bytes), so nearly every read brings a full frame.
    constexpr Nanos kRunEnds = Ms(4000);
    for (Nanos t = Ms(1500); t < kRunEnds - Ms(200); t += Ms(3))
        b.At(t, [&b] { b.Device().Move(3, -2, 1); });
    host.RunUntil(kRunEnds);

    ASSERT_FALSE(b.Stopped());
    ASSERT_EQ(host.Line().Features() & wire::kTrace, wire::kTrace) << "the trace was not turned on";
    ASSERT_GT(reads.size(), 50u) << "too few trace frames with records to hold the timer off often";

    std::vector<board::Ps2Frame> arrived;  // every byte from the mouse that reached the adapter whole
    for (const board::Ps2Frame& f : b.Device().Frames())
        if (f.dir == board::Ps2Frame::Dir::DeviceToHost && !f.aborted && f.end <= reads.back())
            arrived.push_back(f);
    std::vector<TraceRecord> fromMouse;
    for (const TraceRecord& r : records) {
        ASSERT_FALSE(r.lost) << "the trace ran over: the host read too seldom";
        if (!r.toDevice)
            fromMouse.push_back(r);
    }
    // The bytes traced are the mouse's from its AA on, one for one.
    const auto first = std::find_if(arrived.begin(), arrived.end(), [](const board::Ps2Frame& f) {
        return f.value == 0xAA;
    });
    ASSERT_FALSE(fromMouse.empty());
    ASSERT_EQ(fromMouse.front().value, 0xAA);
    arrived.erase(arrived.begin(), first);
    ASSERT_GE(arrived.size(), fromMouse.size());
    for (std::size_t i = 0; i < fromMouse.size(); ++i)
        ASSERT_EQ(fromMouse[i].value, arrived[i].parityOk ? arrived[i].value : 0) << "byte " << i;

    // Each byte's trace time against its simulated time: one offset (the
    // clock's start) for all, within the millisecond of the clock's step
    // and the main loop taking the byte in.
    TraceTimeline timeline;
    double lowest = 1e18, highest = -1e18;
    std::size_t worst = 0;
    for (std::size_t i = 0; i < fromMouse.size(); ++i) {
        const double offset = arrived[i].end / 1e6 - static_cast<double>(timeline.At(fromMouse[i].time));
        lowest = std::min(lowest, offset);
        if (offset > highest) {
            highest = offset;
            worst = i;
        }
    }
    EXPECT_LT(highest - lowest, 2.0) << "the clock lost " << highest - lowest << " ms over " << fromMouse.size()
                                     << " bytes; the worst at " << arrived[worst].end / 1e6 << " ms of simulated time";
}

}  // namespace
