// From a trace that tarvik --trace wrote (protocol/Trace.h) to the device
// model's personality: what the device answered to each command, as far as
// the bytes and their millisecond times show it, and the PS/2 script that
// makes the simulator's device do the same:
//
//   personality <name>   the one of the script's personalities that it has
//   plug <kind>          the kind its last answer to Get ID names
//
// with comment lines above them for the rest (the IDs and the knocks that
// gave them, the self-test's time, a refused rate, what fits no
// personality). What the trace cannot show is said there too: the clock
// rate (the times are whole milliseconds) and a device deaf before its
// announcement (its lost bytes look like nothing plugged in).
#pragma once

#include "Ps2Script.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TraceDevice {
    std::optional<std::uint8_t> id;  // the last answer to Get ID
    // Each Get ID answered, after the three rates set before it when there
    // were three: "200-100-80: ID 03".
    std::vector<std::string> answers;
    bool omitsAckBeforeId = false;     // Get ID answered by the ID alone
    bool acksGetIdTwice = false;       // FA FA ID
    bool finishesQueuedBytes = false;  // bytes of its own before a command's FA
    int refusedRate = -1;              // the first rate answered FE or FC
    std::uint8_t refusal = 0xFE;
    std::optional<int> selfTestMs;     // reset's FA to AA, the longest seen
    int selfTestFailures = 0;          // FC in place of AA after a reset
};

// Reads the lines of a trace file; lines that are no trace lines are skipped.
TraceDevice DeriveTraceDevice(std::string_view traceText);

// The personality and kind of the script below. A device with more than one
// personality's quirks gets the first (in the script's order) and the others
// as comments.
struct TracePersonality {
    Ps2Personality personality = Ps2Personality::Plain;
    board::Ps2Kind kind = board::Ps2Kind::Nothing;  // Nothing: no ID was answered
    std::vector<std::string> notes;                 // the comment lines, without "# "
};
TracePersonality PersonalityOf(const TraceDevice& device);

// The PS/2 script: comment lines, then "personality ..." and "plug ...".
std::string PersonalityScript(const TracePersonality& p);
