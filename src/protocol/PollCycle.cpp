#include "PollCycle.h"

namespace {

std::optional<std::uint8_t> ReadOne(ByteLink& link)
{
    std::uint8_t b = 0;
    if (link.ReadByte(b) != 1)
        return std::nullopt;
    return b;
}

std::optional<MotionReport> ReadMotionReport(ByteLink& link)
{
    MotionReport r;
    auto type = ReadOne(link);
    if (!type)
        return std::nullopt;
    r.mouseType = *type;
    for (int* field : {&r.dx, &r.dy, &r.wheel}) {
        auto v = ReadInt16(link);
        if (!v)
            return std::nullopt;
        *field = *v;
    }
    auto buttons = ReadOne(link);
    if (!buttons)
        return std::nullopt;
    r.buttons = *buttons;
    return r;
}

}  // namespace

std::optional<int> ReadInt16(ByteLink& link)
{
    auto low = ReadOne(link);
    if (!low)
        return std::nullopt;
    auto high = ReadOne(link);
    if (!high)
        return std::nullopt;
    return wire::Int16(*low, *high);
}

PollOutcome PollCycle(ByteLink& link)
{
    link.PurgeInput();
    link.WriteByte(kPollRequest);  // a failed write shows up as a missing reply

    auto code = ReadOne(link);
    if (!code)
        return {PollKind::NoReply, {}};

    switch (*code) {
    case wire::kMotion: {
        auto report = ReadMotionReport(link);
        if (!report)
            return {PollKind::NoReply, {}};
        return {PollKind::Motion, *report};
    }
    case wire::kOtherDevice: return {PollKind::OtherDeviceFound, {}};
    case wire::kWheelMouse: return {PollKind::WheelMouseFound, {}};
    case wire::kKeyboard: return {PollKind::KeyboardFound, {}};
    case wire::kStandardMouse: return {PollKind::StandardMouseFound, {}};
    case wire::kNothing: return {PollKind::DeviceNotFound, {}};
    default: return {PollKind::Unrecognized, {}};
    }
}
