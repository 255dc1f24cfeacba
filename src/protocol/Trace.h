// The adapter's record of the PS/2 bytes both ways (wire::kTrace): reading
// its frames, putting the adapter's wrapping milliseconds on one time line,
// and saying what each byte means where the PS/2 command set makes it plain.
//
// The text of a trace file is written here too, one line a byte:
//
//       1204  ->  F3  set sample rate
//       1206  <-  FA  acknowledge
//
// the time in ms since the trace's first record, "->" a byte to the device
// and "<-" one from it, the byte in hex ("--" for a frame from the device
// that failed its parity or stop bit), and what it means. A byte to the
// device that nobody clocked in or that the device did not acknowledge ends
// in "(not taken)". A gap where the adapter's ring ran over is a line of
// its own: "<time>  --  --  lost N records".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Handshake.h"

// The PS/2 bytes a trace is read by, here and by whoever derives a device's
// answers from a trace.
namespace ps2 {
constexpr std::uint8_t kAck = 0xFA;
constexpr std::uint8_t kResend = 0xFE;  // also the host's command: send it again
constexpr std::uint8_t kError = 0xFC;   // also a self-test that failed
constexpr std::uint8_t kSelfTestPassed = 0xAA;
constexpr std::uint8_t kReset = 0xFF;
constexpr std::uint8_t kGetId = 0xF2;
constexpr std::uint8_t kSetRate = 0xF3;
constexpr std::uint8_t kSetResolution = 0xE8;
constexpr std::uint8_t kEnableReporting = 0xF4;
}  // namespace ps2

struct TraceRecord {
    std::uint16_t time = 0;  // the adapter's milliseconds modulo wire::kTraceTimeModulo
    bool toDevice = false;   // a byte the adapter sent; else one from the device
    bool fault = false;      // not taken by the device, or a bad frame from it
    bool lost = false;       // no byte: value records (255: or more) were lost here
    std::uint8_t value = 0;
};

struct TraceFrame {
    std::uint8_t remaining = 0;  // records the adapter still holds after these
    std::vector<TraceRecord> records;
};

// The records of a trace frame's payload (its first byte and whole records
// after it; a partial record at the end is dropped).
TraceFrame DecodeTraceFrame(const std::uint8_t* payload, std::uint8_t length);

// Sends kTraceRead and reads its frame (up to wire::kMaxTracePayload);
// nothing for any answer that is no frame. Input is purged before and
// after, as for the handshake's requests.
std::optional<TraceFrame> ReadTrace(ByteLink& link);

// Milliseconds since the first record a timeline was given. The adapter's
// time wraps every kTraceTimeModulo ms; records come in time order, so each
// one is taken to follow the last by less than one wrap.
class TraceTimeline {
public:
    std::uint64_t At(std::uint16_t time);

private:
    bool started_ = false;
    std::uint16_t last_ = 0;
    std::uint64_t ms_ = 0;
};

// What each byte means, from the bytes before it: a command, its parameter,
// an acknowledgement, the device's ID after Get ID or after its self-test.
// "" for a byte nothing can be said of (a movement packet's bytes).
class TraceMeaning {
public:
    std::string Of(const TraceRecord& r);

private:
    std::uint8_t command_ = 0;  // the last command to the device
    bool param_ = false;        // the next byte to the device is command_'s parameter
    bool lastWasParam_ = false; // the last byte to the device was command_'s parameter
    bool awaitingAck_ = false;  // a byte went to the device and nothing has answered it
    bool reporting_ = false;    // enable reporting was acknowledged: bytes from the device are packets
    bool idDue_ = false;        // the next byte from the device that is no FA is an ID
};

// One line of a trace file (above), without its newline.
std::string TraceLine(std::uint64_t ms, const TraceRecord& r, const std::string& meaning);

// A trace line read back; nothing for a comment, a blank line or one that
// is no trace line.
struct TraceLineRead {
    std::uint64_t ms = 0;
    TraceRecord record;  // time unset: ms is the time
};
std::optional<TraceLineRead> ParseTraceLine(const std::string& line);
