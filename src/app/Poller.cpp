#include "Poller.h"

#include <utility>

Poller::Poller(const PortSettings& settings, Seams seams)
    : notices_(std::move(seams.notices)),
      observer_(std::move(seams.observer)),
      // Replies that show the session, whenever the adapter offers them.
      wanted_(static_cast<std::uint8_t>(WantedFeatures(settings) | wire::kSessionPolls |
                                        (WantsStick(settings) ? wire::kStick : 0))),
      scroll_(settings),
      openBaud_(settings.baudRate),
      pollMs_(settings.pollMs),
      timerStep_(seams.timerStep),
      grid_(seams.clock),
      refresh_(settings.pollMs, seams.clock)
{
    for (const ConfigValueNotUnderstood& value : settings.notUnderstood)
        Tell(value);

    std::unique_ptr<PortLink> port = seams.open(settings);
    Made<PointerSink> sink = seams.makeSink();
    if (!sink)
        throw NoPointerSink(sink.error);
    sink_ = observer_ ? observer_->Observe(std::move(sink.value)) : std::move(sink.value);
    relay_ = std::make_unique<PointerRelay>(*sink_);
    scrolling_ = settings.middleScroll == MiddleScroll::On;
    relay_->SetButtonScroll(ScrollSettings(settings, scrolling_));

    auto reopen = [open = std::move(seams.open), settings]() -> std::unique_ptr<PortLink> {
        try {
            return open(settings);
        } catch (const Exception&) {
            return nullptr;
        }
    };
    line_ = std::make_unique<AdapterLine>(std::move(port), std::move(reopen));
    line_->AskFor(wanted_, [this](const Notice& notice) { Tell(notice); }, openBaud_);
    line_->HandStick({static_cast<std::uint8_t>(settings.stickSensitivity), settings.pressToSelect});
}

// middle_scroll=auto: the scrolling follows what the adapter says is in the
// socket. A change drops a press held back for it, without a click.
void Poller::FollowStick()
{
    const bool on = scroll_.middleScroll == MiddleScroll::On ||
                    (scroll_.middleScroll == MiddleScroll::Auto && line_->Stick().has_value());
    if (on == scrolling_)
        return;
    scrolling_ = on;
    relay_->SetButtonScroll(ScrollSettings(scroll_, on));
}

void Poller::Tell(const Notice& notice)
{
    if (notices_)
        notices_(notice);
}

std::optional<Poller::TimerStart> Poller::NextTimerStart()
{
    if (line_->Closed())
        return std::nullopt;
    const int interval = IntervalMs();
    std::chrono::nanoseconds delay = grid_.UntilNextTick(std::chrono::milliseconds(interval));
    if (timerStep_ > std::chrono::nanoseconds::zero())
        delay = (delay + timerStep_ - std::chrono::nanoseconds(1)) / timerStep_ * timerStep_;
    if (observer_)
        observer_->TimerStarted(delay);
    return TimerStart{interval, delay};
}

std::optional<Poller::TimerStart> Poller::Tick(int sensitivityPosition, const Show& show)
{
    if (line_->Closed())
        return std::nullopt;  // polling has ended and the port is gone
    const ObservedPhase tick(observer_.get(), TickObserver::Phase::Tick);

    TickResult r;
    {
        const ObservedPhase poll(observer_.get(), TickObserver::Phase::Poll);
        r = line_->Tick(*relay_, sensitivityPosition);
    }
    FollowStick();
    if (const auto shown = refresh_.Take(r, IntervalMs())) {
        const ObservedPhase showing(observer_.get(), TickObserver::Phase::Show);
        show(*shown);
    }
    return NextTimerStart();
}

ButtonEdges Poller::ReleaseHeld()
{
    TickResult r;
    r.edges = relay_->ReleaseAll();
    // Called while an error is being shown: the releases are shown even when
    // the refresh limit cannot take them.
    try {
        // As before a tick far off: shown at once.
        if (const auto shown = refresh_.Take(r, kReopenIntervalMs))
            return shown->edges;
    } catch (...) {
    }
    return r.edges;
}

ButtonEdges Poller::Close()
{
    return line_->Close(*relay_);
}

Poller::PortOpener OpenedFirst(std::unique_ptr<PortLink> port, AdapterLine::Opener reopen)
{
    auto first = std::make_shared<std::unique_ptr<PortLink>>(std::move(port));
    auto given = std::make_shared<bool>(false);
    return [first, given, reopen = std::move(reopen)](const PortSettings&) -> std::unique_ptr<PortLink> {
        if (!std::exchange(*given, true))
            return std::move(*first);
        return reopen ? reopen() : nullptr;
    };
}

Poller::SinkMaker GivenSink(std::unique_ptr<PointerSink> sink)
{
    auto held = std::make_shared<std::unique_ptr<PointerSink>>(std::move(sink));
    return [held]() -> Made<PointerSink> { return std::move(*held); };
}
