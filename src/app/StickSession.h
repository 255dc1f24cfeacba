// The pointing stick's part of an adapter session (Wire.h, kStick): once a
// session has the stick on, the settings are handed over (AskStick), and
// asked again whenever a mouse newly shows in the polls, while the adapter
// is still looking at it, and now and then while a mouse shows (a mouse
// swapped for another, or a KVM switch, may be found again without a reply
// that shows no mouse in between), so that Tarvik knows whether the mouse
// in the socket is a pointing stick. AdapterLine runs it beside the polls.
#pragma once

#include <cstdint>
#include <optional>

#include "app/Notice.h"
#include "protocol/PollCycle.h"
#include "protocol/StickSettings.h"

// Polls between two asks while the adapter is still looking: 100 ms at the
// described interval, a small part of a detection.
inline constexpr int kStickPollsBetweenAsks = 10;
// Polls between two asks once it has: a second at the described interval.
inline constexpr int kStickPollsBetweenChecks = 100;
// Answers that are no good frame in a row after which a session asks no more.
inline constexpr int kStickBadAnswers = 3;

class StickSession {
public:
    explicit StickSession(StickWanted wanted = {}) : wanted_(wanted) {}

    // A session has started with features on; session is its notice and
    // names the stick its hello named. With the stick on, the settings go
    // over at once. Returns the notice again when the answer tells more of
    // the stick than the hello did.
    std::optional<Notice> Started(PortLink& port, std::uint8_t features, const Notice& session);

    // After each poll tick with the port open: a mouse newly shown is asked
    // about at once, one the adapter is still looking at every
    // kStickPollsBetweenAsks polls, one it has looked at every
    // kStickPollsBetweenChecks; a reply without a mouse forgets the stick.
    // Returns the session's notice once what is known of the stick changes.
    std::optional<Notice> Polled(PortLink& port, PollKind kind);

    // The pointing stick in the socket, as far as the adapter has said.
    const std::optional<StickId>& Stick() const { return stick_; }

private:
    std::optional<Notice> Ask(PortLink& port);
    std::optional<Notice> Told();

    StickWanted wanted_;
    bool on_ = false;
    std::optional<TarvikFirmware> session_;  // the session's notice, as last told
    std::optional<StickId> stick_;
    bool written_ = false;
    bool looked_ = false;      // the last answer stood for the mouse in the socket
    bool mouseAsked_ = false;  // the mouse the polls show was asked about since it showed
    int pollsUntilAsk_ = 0;
    int badAnswers_ = 0;
};
