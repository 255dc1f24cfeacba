#include "Tick.h"

double SensitivityFactor(int position)
{
    return position * 0.05;
}

std::string PositionText(const std::optional<ScreenPoint>& position)
{
    if (!position)
        return kTextPositionUnknown;
    return "x=" + std::to_string(position->x) + ", y=" + std::to_string(position->y);
}

double CountFactor(int position, std::uint8_t features)
{
    const double factor = SensitivityFactor(position);
    return (features & wire::kFullResolution) != 0 ? factor / 2 : factor;
}

TickResult PollTick(ByteLink& link, PointerRelay& relay, int sensitivityPosition, std::uint8_t features,
                    std::uint8_t request)
{
    return ShowOutcome(PollCycle(link, features, request), relay, sensitivityPosition, features);
}

TickResult ShowOutcome(const PollOutcome& outcome, PointerRelay& relay, int sensitivityPosition, std::uint8_t features)
{
    const double sensitivity = CountFactor(sensitivityPosition, outcome.outsideSession ? 0 : features);

    TickResult r;
    r.kind = outcome.kind;
    switch (outcome.kind) {
    case PollKind::NoReply: r.label = kTextNoReply; r.panel = ""; break;
    case PollKind::DeviceNotFound: r.label = kTextDeviceNotFound; r.panel = ""; break;
    case PollKind::OtherDeviceFound: r.label = kTextOtherDevice; r.panel = ""; break;
    case PollKind::KeyboardFound: r.label = kTextKeyboard; r.panel = ""; break;
    case PollKind::StandardMouseFound: r.label = kTextStandardMouse; r.panel = kPanelStandardMouse; break;
    case PollKind::WheelMouseFound: r.label = kTextWheelMouse; r.panel = kPanelWheelMouseFound; break;
    case PollKind::Unrecognized: break;
    case PollKind::Motion:
        if (outcome.report.mouseType == wire::kStandardMouse)
            r.panel = kPanelStandardMouse;
        else if (outcome.report.mouseType == wire::kWheelMouse)
            r.panel = kPanelWheelMouseMotion;
        r.edges = relay.Apply(outcome.report, sensitivity, outcome.extended);
        r.label = PositionText(relay.CursorPosition());
        break;
    }
    return r;
}
