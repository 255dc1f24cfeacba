#include "StickSession.h"

#include "app/Session.h"

namespace {


bool ShowsMouse(PollKind kind)
{
    return kind == PollKind::StandardMouseFound || kind == PollKind::WheelMouseFound || kind == PollKind::Motion;
}

bool ShowsNoMouse(PollKind kind)
{
    return kind == PollKind::DeviceNotFound || kind == PollKind::KeyboardFound || kind == PollKind::OtherDeviceFound;
}

}  // namespace

std::optional<Notice> StickSession::Started(PortLink& port, std::uint8_t features, const Notice& session)
{
    on_ = (features & wire::kStick) != 0;
    session_.reset();
    if (const auto* firmware = std::get_if<TarvikFirmware>(&session))
        session_ = *firmware;
    stick_ = session_ ? session_->stick : std::nullopt;
    written_ = false;
    looked_ = false;
    mouseAsked_ = true;  // just below, whatever the polls show
    pollsUntilAsk_ = kStickPollsBetweenAsks;
    badAnswers_ = 0;
    if (!on_)
        return std::nullopt;
    return Ask(port);
}

std::optional<Notice> StickSession::Polled(PortLink& port, PollKind kind)
{
    if (ShowsNoMouse(kind)) {
        mouseAsked_ = false;
        looked_ = false;
        stick_.reset();
        return std::nullopt;
    }
    if (!on_ || !ShowsMouse(kind))
        return std::nullopt;
    if (mouseAsked_ && --pollsUntilAsk_ > 0)
        return std::nullopt;
    mouseAsked_ = true;
    return Ask(port);
}

std::optional<Notice> StickSession::Ask(PortLink& port)
{
    AnswerLink link(port);
    const std::optional<StickAnswer> a = AskStick(link, wanted_);
    if (!a) {
        // Not the frame asked for: a few more tries, then this session is
        // left as it is.
        on_ = ++badAnswers_ < kStickBadAnswers;
        pollsUntilAsk_ = kStickPollsBetweenAsks;
        return std::nullopt;
    }
    badAnswers_ = 0;
    looked_ = a->looked;
    pollsUntilAsk_ = looked_ ? kStickPollsBetweenChecks : kStickPollsBetweenAsks;
    if (!looked_)
        return std::nullopt;
    stick_ = a->stick;
    written_ = a->written;
    return Told();
}

// The session's notice with the stick as now known, when that differs from
// what it said before.
std::optional<Notice> StickSession::Told()
{
    if (!session_)
        return std::nullopt;
    const bool asked = wanted_.sensitivity != 0 || wanted_.pressToSelect;
    TarvikFirmware now = *session_;
    now.stick = stick_;
    now.stickWritten = stick_ && asked ? std::optional<bool>(written_) : std::nullopt;
    if (now == *session_)
        return std::nullopt;
    session_ = now;
    return Notice(now);
}
