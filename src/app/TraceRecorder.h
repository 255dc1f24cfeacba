// tarvik --trace: the adapter's record of the PS/2 bytes both ways, read
// between polls and written as the text of a trace file (protocol/Trace.h)
// that a user can attach to a bug report.
//
// The file starts with comment lines: which Tarvik wrote it, the port and
// its chip, and what the adapter said of itself in each session (its
// firmware, what it offers and turned on). A trace is only read while the
// adapter has turned kTrace on; an adapter that does not offer it leaves
// the file with its header and one line that says so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "protocol/PollCycle.h"
#include "protocol/Trace.h"

class TraceRecorder {
public:
    // Takes one finished line of the file, without its newline.
    using Write = std::function<void(const std::string& line)>;

    // Writes the header: "# Tarvik trace", the version and the port.
    TraceRecorder(Write write, const std::string& tarvikVersion, const std::string& port, const std::string& chip);

    // What AdapterLine says of each session's adapter ("adapter: ..."), as a
    // comment line; a session without the trace turned on is one more.
    void Session(const std::string& notice, std::uint8_t features);

    // One trace read over link; true when the adapter says it holds more.
    bool ReadFrom(ByteLink& link);

    // The lines of one frame's records.
    void Take(const TraceFrame& frame);

private:
    Write write_;
    TraceTimeline timeline_;
    TraceMeaning meaning_;
};
