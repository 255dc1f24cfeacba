#include "PollCycle.h"

namespace {

// Reads the eight bytes after a motion report's "a", one at a time, and
// stops at the first that does not come.
bool ReadRestOfReport(ByteLink& link, std::uint8_t (&report)[wire::kReportSize])
{
    for (std::uint8_t i = 1; i < wire::kReportSize; ++i) {
        if (link.ReadByte(report[i]) != 1)
            return false;
    }
    return true;
}

}  // namespace

PollOutcome PollCycle(ByteLink& link)
{
    link.PurgeInput();
    link.WriteByte(kPollRequest);  // a failed write shows up as a missing reply

    std::uint8_t reply[wire::kReportSize] = {};  // the code byte first
    if (link.ReadByte(reply[0]) != 1)
        return {PollKind::NoReply, {}};

    switch (reply[0]) {
    case wire::kMotion:
        if (!ReadRestOfReport(link, reply))
            return {PollKind::NoReply, {}};
        return {PollKind::Motion, wire::DecodeReport(reply)};
    case wire::kOtherDevice: return {PollKind::OtherDeviceFound, {}};
    case wire::kWheelMouse: return {PollKind::WheelMouseFound, {}};
    case wire::kKeyboard: return {PollKind::KeyboardFound, {}};
    case wire::kStandardMouse: return {PollKind::StandardMouseFound, {}};
    case wire::kNothing: return {PollKind::DeviceNotFound, {}};
    default: return {PollKind::Unrecognized, {}};
    }
}
