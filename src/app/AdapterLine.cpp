#include "AdapterLine.h"

#include <algorithm>
#include <variant>

#include "Session.h"

namespace {

// Releases what the relay holds and folds the releases into edges, so the
// indicators follow.
void ReleaseInto(PointerRelay& relay, ButtonEdges& edges)
{
    const ButtonEdges released = relay.ReleaseAll();
    for (Button b : {Button::Left, Button::Right, Button::Middle})
        if (released[b] != Edge::Unchanged)
            edges[b] = released[b];
}

// The replies that say no mouse is there to hold a button.
bool NoMouse(PollKind kind)
{
    return kind == PollKind::DeviceNotFound || kind == PollKind::KeyboardFound || kind == PollKind::OtherDeviceFound;
}

// The replies that show the adapter is there and talking sense.
bool Answered(PollKind kind)
{
    return kind != PollKind::NoReply && kind != PollKind::Unrecognized;
}

}  // namespace

AdapterLine::AdapterLine(std::unique_ptr<PortLink> port, Opener reopen, Clock clock)
    : port_(std::move(port)), reopen_(std::move(reopen)), clock_(std::move(clock)), lastAnswer_(clock_()),
      lastExchange_(lastAnswer_)
{
}

TickResult AdapterLine::Tick(PointerRelay& relay, int sensitivityPosition)
{
    if (closed_)
        return {};
    if (!port_) {
        port_ = reopen_();
        if (!port_) {
            TickResult waiting;
            waiting.label = kTextPortLost;
            return waiting;
        }
        lastAnswer_ = clock_();
    }
    return Poll(relay, sensitivityPosition);
}

TickResult AdapterLine::Poll(PointerRelay& relay, int sensitivityPosition)
{
    const auto start = clock_();
    AfterAGap(start);
    const PollOutcome outcome = PollCycle(*port_, features_, pollByte_);
    TickResult r = ShowOutcome(outcome, relay, sensitivityPosition, features_);

    if (port_->PortLost()) {
        helloDue_ = true;
        features_ &= static_cast<std::uint8_t>(~wire::kFastLine);  // a port opens at its open speed
        ReleaseInto(relay, r.edges);
        port_.reset();  // the name is free again for the adapter's return
        r.label = kTextPortLost;
        r.panel = "";
        return r;
    }

    const auto now = clock_();
    const bool showsSession = (features_ & wire::kSessionPolls) != 0;
    if (Answered(r.kind)) {
        lastAnswer_ = now;
        lastExchange_ = start;
        unanswered_ = false;
        if (showsSession)
            pollByte_ = pollByte_ == wire::kPoll ? wire::kAlternatePoll : wire::kPoll;
        if (outcome.outsideSession)
            helloDue_ = true;  // the session is over: the report went in the poll protocol's units
        if (helloDue_) {
            StartSession();
            lastAnswer_ = clock_();  // the wait for the hello's answer is no silence of the poll's
        }
        if (traceRead_ && (features_ & wire::kTrace) && --pollsUntilTrace_ <= 0)
            pollsUntilTrace_ = traceRead_(*port_) ? 1 : kTracePollsBetweenReads;
        if (const auto told = stick_.Polled(*port_, r.kind))
            Tell(*told);
    } else {
        unanswered_ = true;
        // Replies that show the session say when it is over; of any other
        // adapter, a poll left unanswered may have been a reset.
        if (!showsSession)
            helloDue_ = true;
        const bool fast = (features_ & wire::kFastLine) != 0;
        if (fast && now - lastAnswer_ > std::chrono::milliseconds(wire::kFastLineSilenceMs))
            LeaveFastLine();
    }
    if (NoMouse(r.kind) || (relay.HoldsButtons() && now - lastAnswer_ >= std::chrono::milliseconds(kSilenceReleaseMs)))
        ReleaseInto(relay, r.edges);
    return r;
}

void AdapterLine::AskFor(std::uint8_t wanted, Notices notices, int openBaud)
{
    wanted_ = wanted;
    notices_ = std::move(notices);
    openBaud_ = openBaud;
}

// The program itself was away (stopped, or the machine asleep) for longer
// than a session of firmware that shows none in its replies may last, or
// than the fast line lasts without polls: a new session before the poll, so
// that its reply is read as it is sent.
void AdapterLine::AfterAGap(std::chrono::steady_clock::time_point now)
{
    using std::chrono::milliseconds;
    if (helloDue_ || !hello_)
        return;
    const auto gap = now - lastExchange_;
    if ((features_ & wire::kFastLine) && !unanswered_ &&
        gap > milliseconds(wire::kFastLineSilenceMs + kFastLineMarginMs)) {
        features_ &= static_cast<std::uint8_t>(~wire::kFastLine);
        port_->SwitchSpeed(openBaud_);
    } else if ((features_ & wire::kSessionPolls) || gap < milliseconds(wire::kSessionTimeoutMs - kSessionMarginMs)) {
        return;
    }
    StartSession();
    if (hello_)
        lastAnswer_ = clock_();
}

void AdapterLine::StartSession()
{
    const auto began = clock_();
    helloDue_ = false;
    pollByte_ = wire::kPoll;
    const std::uint8_t wanted =
        fastLineGivenUp_ ? static_cast<std::uint8_t>(wanted_ & ~wire::kFastLine) : wanted_;
    const SessionStart s = ::StartSession(*port_, wanted, openBaud_);
    features_ = s.features;
    hello_ = std::holds_alternative<TarvikFirmware>(s.notice);
    lastExchange_ = began;
    Tell(s.notice);
    // The driver took the speed a moment ago; should it not now, the line
    // stays, and the adapter, hearing no poll it can read, returns to it.
    bool refused = s.fastLineRefused;
    if ((features_ & wire::kFastLine) != 0 && !port_->SwitchSpeed(static_cast<int>(wire::kFastBaud))) {
        refused = true;
        features_ &= static_cast<std::uint8_t>(~wire::kFastLine);
        port_->SwitchSpeed(openBaud_);
    }
    if (refused) {
        fastLineGivenUp_ = true;
        Tell(FastLineRefused{openBaud_});
    }
    if (const auto told = stick_.Started(*port_, features_, s.notice))
        Tell(*told);
}

void AdapterLine::LeaveFastLine()
{
    helloDue_ = true;
    features_ &= static_cast<std::uint8_t>(~wire::kFastLine);
    fastLineGivenUp_ = true;
    port_->SwitchSpeed(openBaud_);
    Tell(FastLineLeft{openBaud_});
}

void AdapterLine::Tell(const Notice& notice)
{
    if (!notices_ || std::find(told_.begin(), told_.end(), notice) != told_.end())
        return;
    told_.push_back(notice);
    notices_(notice);
}

ButtonEdges AdapterLine::Close(PointerRelay& relay)
{
    ButtonEdges edges;
    if (closed_)
        return edges;
    closed_ = true;
    ReleaseInto(relay, edges);
    port_.reset();
    return edges;
}
