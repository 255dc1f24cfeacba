// The program, composed once from its settings: the port, opened through the
// face's opener; the adapter line, its sessions and the features they ask
// for; the pointer relay into the sink, scrolling on the middle button as
// middle_scroll says (auto: while the adapter names a pointing stick in the
// socket); the poll grid; the refresh limit; the trace when it is asked
// for; and the tick observer's phases. The Win32
// window, the Qt window and the loop without a window each own their timer
// and what they show, and run it the same way:
//
//   start   the timer is started with NextTimerStart()
//   tick    the timer off; Tick(the scroll bar's position, show); the timer
//           started again with what Tick returns (nothing: closed)
//   close   Close(): held buttons released, then the port closed; a tick
//           after it touches nothing
//
// What there is to say beside the window's texts (each session's adapter,
// the fast line, config.ini values not understood) reaches the face as values
// (Notice.h), each different one once a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/AdapterLine.h"
#include "app/Config.h"
#include "app/Exception.h"
#include "app/Notice.h"
#include "app/PollGrid.h"
#include "app/RefreshLimit.h"
#include "app/Tick.h"
#include "app/TickObserver.h"
#include "common/Made.h"
#include "protocol/PollCycle.h"
#include "relay/PointerRelay.h"

class TraceRecorder;

// Start-up found no way to inject input: the program cannot act as a mouse.
class NoPointerSink : public Exception {
public:
    using Exception::Exception;
};

class Poller {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Opens the port that settings name and sets its line up. What it throws
    // at start ends start-up; while the port is lost it is asked again every
    // kReopenIntervalMs, an Exception or nothing meaning not yet.
    using PortOpener = std::function<std::unique_ptr<PortLink>(const PortSettings& settings)>;
    // Makes the sink the relay drives, or says why it cannot.
    using SinkMaker = std::function<Made<PointerSink>()>;
    using Notices = std::function<void(const Notice& notice)>;
    // Shows one tick's findings: the texts to set and the indicators to change.
    using Show = std::function<void(const TickResult& shown)>;

    // What a face hands in.
    struct Seams {
        PortOpener open{};
        SinkMaker makeSink{};
        Notices notices{};                         // none: nothing is said
        std::unique_ptr<TickObserver> observer{};  // none: nothing is told
        // The poll grid's and the refresh limit's clock.
        Clock clock = [] { return std::chrono::steady_clock::now(); };
        // The face's timer counts in these: each delay is rounded up to one
        // (zero: taken as it is).
        std::chrono::nanoseconds timerStep{0};
    };

    // Says each value of settings that was not understood, opens the port,
    // then makes the sink: the port first, so that a busy or missing port is
    // said as such on any desktop. Throws what open throws, and NoPointerSink
    // with the sink's reason.
    Poller(const PortSettings& settings, Seams seams);

    // tarvik --trace: the adapter is asked for its trace as well, which is
    // read between polls into recorder, with each notice of the line (kept
    // by the caller while the poller lives). Before the first tick.
    // (PollerTrace.cpp)
    void RecordTrace(TraceRecorder& recorder);

    struct TimerStart {
        int intervalMs;                  // the poll interval; kReopenIntervalMs while the port is lost
        std::chrono::nanoseconds delay;  // until the next tick is due (PollGrid)
    };
    // How to start the timer: each call moves the grid on by one tick, and
    // the observer hears of it. Nothing after Close.
    std::optional<TimerStart> NextTimerStart();

    // One tick of the face's timer, the observer's Tick phase: the poll with
    // the scroll bar's position (its Poll phase), then show with what is to
    // be shown now (RefreshLimit; its Show phase), then the timer's next
    // start. Nothing at all after Close.
    std::optional<TimerStart> Tick(int sensitivityPosition, const Show& show);

    // Releases every button the relay holds, as closing does, but polls on
    // afterwards; the releases to show (the refresh limit knows of them).
    ButtonEdges ReleaseHeld();

    // Releases every button the relay holds, then closes the port for good.
    // Returns the releases for the indicators.
    ButtonEdges Close();
    bool Closed() const { return line_->Closed(); }

    // The timer's interval now: the poll interval, or kReopenIntervalMs.
    int IntervalMs() const { return line_->NextTickMs(pollMs_); }

    // The observer handed in (none: nullptr), for a face's phases of its own.
    TickObserver* Observer() const { return observer_.get(); }

private:
    void Tell(const Notice& notice);
    void FollowStick();

    Notices notices_;
    std::unique_ptr<TickObserver> observer_;  // outlives the sink it may have wrapped
    std::unique_ptr<PointerSink> sink_;
    std::unique_ptr<PointerRelay> relay_;
    std::unique_ptr<AdapterLine> line_;  // holds the port
    std::uint8_t wanted_;
    PortSettings scroll_;  // middle_scroll and the scroll's settings
    bool scrolling_ = false;  // the relay's scrolling on the middle button is on
    int openBaud_;
    int pollMs_;
    std::chrono::nanoseconds timerStep_;
    PollGrid grid_;
    RefreshLimit refresh_;
};

// An opener that gives port first (nothing: not open yet), then whatever
// reopen gives (none: the port never comes back): a port made elsewhere,
// for tests.
Poller::PortOpener OpenedFirst(std::unique_ptr<PortLink> port, AdapterLine::Opener reopen = {});

// A sink maker that gives sink.
Poller::SinkMaker GivenSink(std::unique_ptr<PointerSink> sink);
