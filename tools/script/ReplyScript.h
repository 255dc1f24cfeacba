// The reply script of the scripted adapter (tarvik-adapter-sim without
// --firmware): one step per line, each step a reply to a poll plus how many
// polls it answers.
//
//   <reply> [*N | hold]            # comment
//
// Replies: m i k d n (that code byte), code <byte>, silence,
// motion [dx=N] [dy=N] [wheel=N] [buttons=<byte>] [type=<byte>], raw <hex bytes>.
// A <byte> is 0xNN, a decimal 0..255, or one non-digit character.
// Nothing in here touches a file descriptor, so it can be tested on its own.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SimStep {
    std::vector<std::uint8_t> reply;  // empty: stay silent for this poll
    unsigned count = 1;               // polls this step answers
    bool hold = false;                // answer every poll until a newer step is queued

    friend bool operator==(const SimStep&, const SimStep&) = default;
};

// One parsed line: a step, nothing (blank or comment line), or an error.
struct SimLine {
    std::optional<SimStep> step;
    std::string error;  // non-empty when the line is bad

    bool ok() const { return error.empty(); }
};

SimLine ParseStepLine(std::string_view line);

// A whole script. On the first bad line, steps is empty and error reads
// "line N: <message>".
struct SimScript {
    std::vector<SimStep> steps;
    std::string error;
};

SimScript ParseScript(std::string_view text);

// The 9-byte motion report: 'a', type, dx, dy, wheel (16-bit little-endian), buttons.
std::vector<std::uint8_t> EncodeMotion(int dx, int dy, int wheel, std::uint8_t buttons,
                                       std::uint8_t mouseType = 'm');

// Hands out one reply per poll from the queued steps.
class StepQueue {
public:
    // Appends a step. A hold step waiting at the front gives way to it.
    void Push(SimStep step);
    // The reply for the next poll; an empty reply means silence. When the
    // steps have run out the simulator stays silent.
    std::vector<std::uint8_t> NextReply();
    bool Empty() const { return steps_.empty(); }

private:
    void DropHeldFront();

    std::deque<SimStep> steps_;
    unsigned answered_ = 0;  // polls the front step has answered so far
};
