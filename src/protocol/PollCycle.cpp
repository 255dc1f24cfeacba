#include "PollCycle.h"

wire::Framing ReadReply(ByteLink& link, wire::Framer& framer, std::uint8_t* bytes)
{
    for (;;) {
        std::uint8_t& b = bytes[framer.Size()];
        if (link.ReadByte(b) != 1)
            return wire::Framing::More;
        const wire::Framing f = framer.Feed(b);
        if (f != wire::Framing::More)
            return f;
    }
}

PollOutcome PollCycle(ByteLink& link, std::uint8_t features, std::uint8_t request)
{
    link.PurgeInput();
    link.WriteByte(request);  // a failed write shows up as a missing reply

    wire::Framer framer(request, features);
    std::uint8_t reply[wire::kExtendedReportSize] = {};  // the code byte first
    switch (ReadReply(link, framer, reply)) {
    case wire::Framing::More: return {PollKind::NoReply, {}};
    case wire::Framing::NotReply: return {PollKind::Unrecognized, {}};
    case wire::Framing::Whole: break;
    }
    const bool outside = (features & wire::kSessionPolls) != 0 && reply[0] != wire::kSessionMotion &&
                         reply[0] != wire::kSessionMotionExtended;
    switch (framer.Kind()) {
    case wire::Framed::Report: return {PollKind::Motion, wire::DecodeReport(reply), false, outside};
    case wire::Framed::ExtendedReport: return {PollKind::Motion, wire::DecodeExtendedReport(reply), true, outside};
    default: break;
    }
    switch (reply[0]) {
    case wire::kOtherDevice: return {PollKind::OtherDeviceFound, {}};
    case wire::kWheelMouse: return {PollKind::WheelMouseFound, {}};
    case wire::kKeyboard: return {PollKind::KeyboardFound, {}};
    case wire::kStandardMouse: return {PollKind::StandardMouseFound, {}};
    case wire::kNothing: return {PollKind::DeviceNotFound, {}};
    default: return {PollKind::Unrecognized, {}};  // no code the framer takes
    }
}
