// One poll exchange with the adapter and the classification of its reply.
//
// The host sends the single byte 0x73 ("s"); the adapter answers with a code
// byte and, for a motion report, eight more bytes. Nothing here knows about a
// window, a toolkit or an operating system: the line is a ByteLink.
#pragma once

#include <cstdint>

#include "Framer.h"
#include "Wire.h"

// What the poll cycle needs of the serial line.
class ByteLink {
public:
    virtual ~ByteLink() = default;
    // Throws away every byte that was received and not yet read.
    virtual void PurgeInput() = 0;
    // Sends one byte; returns the number of bytes written (0 or 1).
    virtual int WriteByte(std::uint8_t b) = 0;
    // Waits at most the read time-out for one byte. Returns 1 and sets b, or
    // returns 0 and leaves b as it was.
    virtual int ReadByte(std::uint8_t& b) = 0;
};

// A ByteLink over a device that can go away, such as a USB adapter that is
// pulled out. Once the system has said so, every transfer fails at once and
// only opening the port again brings the line back.
class PortLink : public ByteLink {
public:
    virtual bool PortLost() const = 0;
    // ReadByte with a wait of at most ms in place of the read time-out, for
    // the one read that must not wait as long (a handshake's first byte,
    // which an adapter that answers polls alone never sends).
    virtual int ReadByteWithin(std::uint8_t& b, int ms) = 0;
    // Sets the open line to rate bit/s; true when the driver has taken it.
    // A link whose speed cannot change says false and stays as it is.
    virtual bool SwitchSpeed(int rate)
    {
        (void)rate;
        return false;
    }
};

// Reads one reply, a byte at a time, as framer frames it, into bytes: room
// for the longest reply to what the framer was asked (wire::kExtendedReportSize
// to a poll, wire::kLongestReply to a request). Returns what the framer said
// of the last byte read: Whole, NotReply (nothing more is read), or More when
// the next byte did not come within the read time-out (framer.Size() 0:
// silence; more: a reply cut short).
wire::Framing ReadReply(ByteLink& link, wire::Framer& framer, std::uint8_t* bytes);

// A motion report as the wire carries it (wire::Report): the mouse type, dx
// and dy (positive dy is away from the user), the wheel and the buttons.
using MotionReport = wire::Report;

enum class PollKind {
    NoReply,             // no code byte within the time-out, or a motion report cut short
    DeviceNotFound,      // "n"
    OtherDeviceFound,    // "d"
    KeyboardFound,       // "k"
    StandardMouseFound,  // "m"
    WheelMouseFound,     // "i"
    Motion,              // "a" followed by a complete report, or "b" while extended reports are on
    Unrecognized,        // any other code byte
};

struct PollOutcome {
    PollKind kind = PollKind::NoReply;
    MotionReport report;    // meaningful for Motion only
    bool extended = false;  // a "b" report: buttons 4 and 5 and the horizontal wheel are meant
    // With wire::kSessionPolls on: a report the adapter made with no session
    // on ("a", not "A"), in the poll protocol's units: the session is over.
    bool outsideSession = false;
};

inline constexpr std::uint8_t kPollRequest = wire::kPoll;  // "s"

// Purge, request, read and classify one reply. Keeps no state between calls.
// A motion report whose bytes stop coming part-way is reported as NoReply:
// the line went silent, and a half-read report must never reach the desktop.
// features are the capabilities the adapter has turned on (wire::kFullResolution,
// wire::kExtraButtons, ...): with kExtraButtons a "b" report is read as the
// extended report; without it "b" is Unrecognized, as any code the adapter
// does not send; with kSessionPolls "A" (and with both "B") are the
// session's reports. request is the poll byte: kPollRequest, or with
// kSessionPolls wire::kAlternatePoll by turns.
PollOutcome PollCycle(ByteLink& link, std::uint8_t features = 0, std::uint8_t request = kPollRequest);
