// What Tarvik has to say beside its window's texts, as values: what the
// adapter turned out to be when a session started, what became of the fast
// line, and a config.ini value it did not understand. Each face says them in
// its own way, starting from NoticeText, the line they all share; none reads
// anything back out of a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/Handshake.h"
#include "protocol/StickSettings.h"

// The hello was answered by something that is no hello: an adapter that
// answers polls only (firmware 0.1, or another maker's), and why it is taken
// for one.
struct PollsOnlyAdapter {
    AnswerKind answer = AnswerKind::Silence;  // Silence, a Frame that is no hello, or whatever else came

    bool operator==(const PollsOnlyAdapter&) const = default;
};

// Tarvik's firmware answered the hello.
struct TarvikFirmware {
    int major = 0;
    int minor = 0;
    int protocol = 0;
    std::uint8_t offers = 0;                    // its capabilities
    bool olderThanShipped = false;              // as OlderThanShipped (Session.h) decided it
    std::optional<std::uint8_t> turnedOn;       // what the features frame turned on, when one answered
    std::optional<AnswerKind> featuresRefused;  // what answered the features byte instead of that frame
    // The pointing stick the adapter found (wire::kStick), and, where
    // settings were handed over for it, whether they went to the stick.
    std::optional<StickId> stick;
    std::optional<bool> stickWritten;

    bool operator==(const TarvikFirmware&) const = default;
};

// The port's driver does not take wire::kFastBaud: the line stays at
// openBaud, and the fast line is not asked for again in this run.
struct FastLineRefused {
    int openBaud = 0;

    bool operator==(const FastLineRefused&) const = default;
};

// The adapter gave no answer on the fast line for wire::kFastLineSilenceMs:
// the line went back to openBaud, and the fast line is not asked for again.
struct FastLineLeft {
    int openBaud = 0;

    bool operator==(const FastLineLeft&) const = default;
};

// A value in config.ini that Tarvik does not understand, and what it uses in
// its place.
struct ConfigValueNotUnderstood {
    std::string key;       // as Tarvik names it: "poll_ms"
    std::string value;     // as read (blanks and quotes around it taken off)
    std::string accepted;  // what the key takes, in words: "1 to 10"
    // A number, or a word for a key that takes words ("auto").
    struct Used {
        Used(int number = 0) : text(std::to_string(number)) {}
        Used(const char* word) : text(word) {}
        std::string text;
        bool operator==(const Used&) const = default;
    } used;

    bool operator==(const ConfigValueNotUnderstood&) const = default;
};

using Notice = std::variant<PollsOnlyAdapter, TarvikFirmware, FastLineRefused, FastLineLeft, ConfigValueNotUnderstood>;

// The notice as one line: "adapter: ...", "line: ..." or "config.ini: ...".
std::string NoticeText(const Notice& notice);

// Whether the notice is of firmware older than the one this Tarvik ships.
bool OlderFirmware(const Notice& notice);

// The capabilities named, in the notices' words: "full resolution, extra
// buttons", or "nothing".
std::string CapabilityList(std::uint8_t bits);
