// The one framer of the adapter's replies (Wire.h), for every reader of the
// line: the host's poll, its handshake and its line check, and the
// simulator's record of what the firmware sent.
//
// Fed one byte at a time, it says whether the reply goes on (More), has just
// ended whole (Whole), or is no reply to what was asked (NotReply): read
// nothing more of it. A reader that hears nothing more while it says More has
// a reply cut short. It keeps no bytes: the reader keeps them, up to
// kLongestReply, and the framer tells it what they are.
//
// Plain C++ with <stdint.h> alone, as Wire.h.
#pragma once

#include <stdint.h>

#include "Wire.h"

namespace wire {

// A frame's bytes beyond its payload: kFrame, the length, the check.
constexpr uint8_t kFrameOverhead = 3;
// The longest reply: a trace frame of the longest payload.
constexpr uint8_t kLongestReply = kFrameOverhead + kMaxTracePayload;

// What one byte made of the reply.
enum class Framing : uint8_t {
    More,      // a reply is under way: feed the next byte
    Whole,     // that was the reply's last byte
    NotReply,  // no reply to what was asked: nothing more of it is to be read
};

// What the bytes fed so far are (Framer::Kind()).
enum class Framed : uint8_t {
    Nothing,         // no byte yet
    Code,            // a poll reply of one byte: kNothing, kOtherDevice, kKeyboard, kStandardMouse, kWheelMouse
    Report,          // "a" and the eight bytes of a motion report ("A" too while kSessionPolls is on)
    ExtendedReport,  // "b" and the ten bytes of an extended report, while kExtraButtons is on ("B" too
                     // with kSessionPolls)
    Frame,           // a frame, kFrame first: its check holds once it is Whole
    // NotReply to a poll:
    UnknownCode,  // any other first byte ("b" too while kExtraButtons is off)
    // NotReply to a request:
    Echo,            // the request itself came back
    PollReply,       // a poll reply's code: an adapter that takes every byte for a poll
    Noise,           // any other first byte
    BadFrameLength,  // a length of 0, or past the longest payload the request's answer may have
    BadFrameCheck,   // the check byte does not match
};

class Framer {
public:
    // What was asked decides how its answer is framed, and is all the framer
    // needs to know of the exchange: request is the byte the host sent.
    // kPoll, kAlternatePoll: the answer is a poll reply; features are the
    //   capabilities the adapter has turned on (with kExtraButtons a "b"
    //   report is read, with kSessionPolls an "A" report, and with both a
    //   "B" one).
    // Any other byte (kHello, kFeatures | bits, kTraceRead, kStickSettings,
    //   whose value bytes go out after it and are no request of their own):
    //   the answer is one frame, of up to kMaxTracePayload payload bytes for
    //   kTraceRead, kMaxPayload for any other; features do not matter.
    explicit Framer(uint8_t request, uint8_t features = 0) : request_(request), features_(features) {}

    // The next byte of the reply. Feed no more once it said Whole or NotReply.
    Framing Feed(uint8_t b)
    {
        ++size_;
        if (size_ == 1)
            return First(b);
        if (kind_ != Framed::Frame)
            return size_ == ReportSize() ? Framing::Whole : Framing::More;
        if (size_ == 2) {
            const uint8_t longest = request_ == kTraceRead ? kMaxTracePayload : kMaxPayload;
            if (b == 0 || b > longest)
                return End(Framed::BadFrameLength);
            length_ = b;
        } else if (size_ == kFrameOverhead + length_) {
            return b == check_ ? Framing::Whole : End(Framed::BadFrameCheck);
        }
        check_ = static_cast<uint8_t>(check_ ^ b);
        return Framing::More;
    }

    Framed Kind() const { return kind_; }
    // The bytes fed so far.
    uint8_t Size() const { return size_; }
    // A frame's payload length, once its length byte has come and is good
    // (the payload starts at the reply's third byte); 0 before.
    uint8_t Length() const { return length_; }
    // How many bytes are still to come, as far as the bytes so far tell: a
    // report's rest, exactly; a frame's check and the payload not yet come,
    // and before its length byte the three bytes of the shortest frame's
    // rest; 1 before the first byte; 0 once it is Whole or NotReply.
    uint8_t Remaining() const
    {
        switch (kind_) {
        case Framed::Nothing: return 1;
        case Framed::Report:
        case Framed::ExtendedReport: return static_cast<uint8_t>(ReportSize() - size_);
        case Framed::Frame:
            return size_ == 1 ? kFrameOverhead : static_cast<uint8_t>(kFrameOverhead + length_ - size_);
        default: return 0;
        }
    }

private:
    // What a poll reply that starts with b is, while features are on.
    static Framed AsPollReply(uint8_t b, uint8_t features)
    {
        switch (b) {
        case kNothing:
        case kOtherDevice:
        case kKeyboard:
        case kStandardMouse:
        case kWheelMouse: return Framed::Code;
        case kMotion: return Framed::Report;
        case kMotionExtended: return (features & kExtraButtons) != 0 ? Framed::ExtendedReport : Framed::UnknownCode;
        case kSessionMotion: return (features & kSessionPolls) != 0 ? Framed::Report : Framed::UnknownCode;
        case kSessionMotionExtended:
            return (features & kSessionPolls) != 0 && (features & kExtraButtons) != 0 ? Framed::ExtendedReport
                                                                                      : Framed::UnknownCode;
        default: return Framed::UnknownCode;
        }
    }

    Framing First(uint8_t b)
    {
        if (IsPoll(request_)) {
            kind_ = AsPollReply(b, features_);
            switch (kind_) {
            case Framed::Code: return Framing::Whole;
            case Framed::UnknownCode: return Framing::NotReply;
            default: return Framing::More;
            }
        }
        if (b == kFrame) {
            kind_ = Framed::Frame;
            check_ = static_cast<uint8_t>(kFrame ^ kCheckSeed);
            return Framing::More;
        }
        if (b == request_)
            return End(Framed::Echo);
        // Any code the adapter may send to a poll, "b", "A" and "B" too.
        return End(AsPollReply(b, kExtraButtons | kSessionPolls) == Framed::UnknownCode ? Framed::Noise
                                                                                        : Framed::PollReply);
    }

    Framing End(Framed why)
    {
        kind_ = why;
        return Framing::NotReply;
    }

    uint8_t ReportSize() const { return kind_ == Framed::ExtendedReport ? kExtendedReportSize : kReportSize; }

    uint8_t request_;
    uint8_t features_;
    uint8_t size_ = 0;
    uint8_t length_ = 0;
    uint8_t check_ = 0;
    Framed kind_ = Framed::Nothing;
};

}  // namespace wire
