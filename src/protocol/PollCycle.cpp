#include "PollCycle.h"

namespace {

// Reads the bytes after a motion report's code, one at a time, and stops at
// the first that does not come.
bool ReadRestOfReport(ByteLink& link, std::uint8_t* report, std::uint8_t size)
{
    for (std::uint8_t i = 1; i < size; ++i) {
        if (link.ReadByte(report[i]) != 1)
            return false;
    }
    return true;
}

}  // namespace

PollOutcome PollCycle(ByteLink& link, std::uint8_t features)
{
    link.PurgeInput();
    link.WriteByte(kPollRequest);  // a failed write shows up as a missing reply

    std::uint8_t reply[wire::kExtendedReportSize] = {};  // the code byte first
    if (link.ReadByte(reply[0]) != 1)
        return {PollKind::NoReply, {}};

    if (reply[0] == wire::kMotionExtended && (features & wire::kExtraButtons) != 0) {
        if (!ReadRestOfReport(link, reply, wire::kExtendedReportSize))
            return {PollKind::NoReply, {}};
        return {PollKind::Motion, wire::DecodeExtendedReport(reply), true};
    }
    switch (reply[0]) {
    case wire::kMotion:
        if (!ReadRestOfReport(link, reply, wire::kReportSize))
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
