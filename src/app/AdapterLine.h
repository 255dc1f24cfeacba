// The adapter's line over the program's whole run: polls it while it is
// there, and copes with the two ways a mouse can go dead under the user's hand.
//
// - The port is lost (the USB adapter pulled out or reset): every button the
//   relay holds is released, the port is closed so that the system can give
//   the same name to the adapter when it returns, and the port is opened again
//   every kReopenIntervalMs until it is back, with the whole line set-up.
// - The port is fine but the adapter has stopped answering (it lost power):
//   once nothing has answered for kSilenceReleaseMs, held buttons are
//   released. A later report that still holds one presses it again. Codes
//   the adapter does not send (line noise, a confused adapter) count as
//   silence here: they say nothing about the mouse.
// - The adapter answers that there is no mouse: "n" (the mouse came out of
//   the adapter, mid-drag perhaps), "k" or "d". Every held button is released
//   at once: no mouse holds a button. "m" and "i" release nothing, since a
//   mouse at rest with a button down is a drag.
//
// And it starts each adapter session (Session.h): once the adapter answers a
// poll for the first time, and again after the port came back, a hello
// follows in the same tick. What the adapter turned on holds until the next
// hello says otherwise. When the adapter offers wire::kSessionPolls (asked
// for whenever it is), its replies say when its session is over (a reset,
// its time-out): a report made outside the session is shown in the poll
// protocol's units, and a hello follows it. A poll it left unanswered is
// then polled for again with the same byte, and nothing else changes. Of
// an adapter whose replies do not show the session (firmware 0.2 and 0.3,
// and one that answers polls alone) Tarvik cannot tell: a hello follows
// every answer after a poll it did not answer, and, in a session of
// firmware 0.2 or 0.3, every tick that comes kSessionTimeoutMs less
// kSessionMarginMs or more after the last exchange answered (a stopped or
// sleeping program) starts with one.
//
// The fast line (wire::kFastLine), when asked for and turned on: the port
// goes to wire::kFastBaud once the features frame is in. Should the adapter
// then give no answer for longer than wire::kFastLineSilenceMs (three polls'
// time-outs), the port goes back to the speed it was opened at, where the
// adapter too returns by itself; the next answer there starts a new session
// with a hello, and the fast line is not asked for again in this run. A
// driver that does not take the speed keeps the line as it is, and the fast
// line is not asked for again either. Each is told once (Notice.h). A tick
// that comes so late (the program stopped) that the adapter has surely gone
// back by itself goes back first, and its new session asks again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/Config.h"
#include "app/Notice.h"
#include "app/StickSession.h"
#include "app/Tick.h"
#include "protocol/PollCycle.h"
#include "relay/PointerRelay.h"

// Shown in place of the status line while the port is gone.
inline constexpr const char* kTextPortLost = "Adapter unplugged? Waiting ...";

// How often a lost port is tried again. Short enough that polling resumes
// within a second of the adapter's return, long enough to cost nothing.
inline constexpr int kReopenIntervalMs = 500;

// How long the line may stay silent before held buttons are let go. A single
// missed reply costs about 101 ms (the read time-out; the next poll follows at
// once), so half a second is four or more polls in a row without an answer: that does not
// happen on a working line, and it never cuts a drag short for one lost
// reply, while a dead mouse gives its buttons back before the user wonders.
inline constexpr int kSilenceReleaseMs = 500;

// The margin by which a session of firmware that does not show it in its
// replies is started again before the adapter's time-out ends it: more than
// the line's latency and the two clocks' drift over a second, less than the
// three missed replies (303 ms) that must change nothing.
inline constexpr int kSessionMarginMs = 250;

// After a gap of the program's own (no poll unanswered, just none sent) of
// more than wire::kFastLineSilenceMs and this, the adapter has gone back to
// its start speed for sure.
inline constexpr int kFastLineMarginMs = 50;

// Polls between two trace reads while the adapter's record is nearly empty:
// 50 ms, about as long as a frame of records takes to fill from a mouse
// streaming at 100 packets a second.
inline constexpr int kTracePollsBetweenReads = 5;

class AdapterLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Opens and sets up the configured port; nullptr while it cannot be opened.
    using Opener = std::function<std::unique_ptr<PortLink>()>;
    // Hears what the adapter turned out to be, and what became of the fast line.
    using Notices = std::function<void(const Notice& notice)>;

    // port is the line opened at start-up; reopen brings it back after a loss.
    AdapterLine(std::unique_ptr<PortLink> port, Opener reopen,
                Clock clock = [] { return std::chrono::steady_clock::now(); });

    // One timer tick. With the port open: a poll tick, then the loss and
    // silence rules. With the port lost: one attempt to open it again, and a
    // poll tick at once when that succeeds. Nothing after Close().
    TickResult Tick(PointerRelay& relay, int sensitivityPosition);

    // Milliseconds until the next tick should come: the window's own
    // interval while polling, kReopenIntervalMs while the port is lost.
    int NextTickMs(int pollIntervalMs) const { return port_ || closed_ ? pollIntervalMs : kReopenIntervalMs; }

    // The capabilities to ask for when the adapter offers them (full
    // resolution unless told otherwise), who hears each session's notice
    // (each different one once a run), and the speed the port is opened at,
    // to go back to from the fast line.
    void AskFor(std::uint8_t wanted, Notices notices, int openBaud = kDefaultBaudRate);
    // With wire::kTrace among the wanted: read is called between two polls,
    // every kTracePollsBetweenReads polls while the adapter has the trace on,
    // and after the next poll again while it returns true (more records wait).
    using TraceRead = std::function<bool(ByteLink& port)>;
    void TraceBetweenPolls(TraceRead read) { traceRead_ = std::move(read); }
    // What the adapter has turned on in this session.
    std::uint8_t Features() const { return features_; }
    // With wire::kStick among the wanted: the settings handed over for a
    // pointing stick, and the stick the adapter says is in the socket
    // (StickSession.h).
    void HandStick(const StickWanted& wanted) { stick_ = StickSession(wanted); }
    const std::optional<StickId>& Stick() const { return stick_.Stick(); }

    bool PortOpen() const { return port_ != nullptr; }
    bool WaitingForPort() const { return !port_ && !closed_; }
    bool Closed() const { return closed_; }

    // The close handler: releases every button the relay holds, then closes
    // the port for good. Returns the releases for the indicators.
    ButtonEdges Close(PointerRelay& relay);

private:
    TickResult Poll(PointerRelay& relay, int sensitivityPosition);
    void AfterAGap(std::chrono::steady_clock::time_point now);
    void StartSession();
    void LeaveFastLine();
    void Tell(const Notice& notice);

    std::unique_ptr<PortLink> port_;
    Opener reopen_;
    Clock clock_;
    std::chrono::steady_clock::time_point lastAnswer_;
    std::chrono::steady_clock::time_point lastExchange_;  // when the last exchange answered started
    bool unanswered_ = false;  // a poll went unanswered since lastAnswer_
    bool closed_ = false;
    std::uint8_t wanted_ = wire::kFullResolution;
    Notices notices_;
    std::vector<Notice> told_;
    std::uint8_t features_ = 0;
    TraceRead traceRead_;
    int pollsUntilTrace_ = kTracePollsBetweenReads;
    StickSession stick_;
    int openBaud_ = kDefaultBaudRate;
    bool fastLineGivenUp_ = false;  // refused by the driver, or silent once: not asked for again
    bool helloDue_ = true;
    bool hello_ = false;  // the session's hello was answered (a Tarvik adapter)
    std::uint8_t pollByte_ = wire::kPoll;  // the next poll's byte (kSessionPolls: by turns)
};
