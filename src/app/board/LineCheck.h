// What answers on a line: the polls and the hello that --check sends, and
// that --flash sends to confirm what it wrote. ListenToLine writes nothing
// but polls ("s") and one hello ("h"), both safe for a board's boot code;
// LookForStick, to a Tarvik adapter only, the stick's bytes (Wire.h), as
// safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Config.h"
#include "protocol/Handshake.h"
#include "protocol/StickSettings.h"

struct LineAnswer {
    enum class Kind {
        TarvikAdapter,  // the polls answered, and the hello
        PollsOnly,      // the polls answered, not the hello: firmware 0.1 or another adapter
        WrongBytes,     // bytes came, none a poll reply
        Nothing,        // no byte at all
    };
    Kind kind = Kind::Nothing;
    std::optional<Hello> hello;
    std::uint8_t device = 0;  // the device's poll code: from the hello where it says it, else the last poll's
    bool idKnown = false;     // the hello carried the device's ID
    std::uint8_t id[2] = {wire::kNoIdByte, wire::kNoIdByte};
    std::vector<std::uint8_t> wrong;  // the first bytes that were no poll reply
    std::optional<StickId> stick;     // the pointing stick LookForStick found
};

// The speed the adapter answers at: config.ini's baud_rate as it comes.
inline constexpr int kAdapterBaud = kDefaultBaudRate;

// Polls line every kCheckPollMs until the adapter answers (for at most
// waitMs, as a board's boot code hands over only after a few polls), then on
// while it is still finding the device ("n", at most settleMs), then sends
// the hello.
inline constexpr int kCheckPollMs = 100;
LineAnswer ListenToLine(PortLink& line, int waitMs, int settleMs);

// A Tarvik adapter that offers the pointing stick (wire::kStick) is asked
// whether the mouse is one: the stick on in a session of its own, its
// settings asked every 0.1 s until the adapter has found the mouse again
// (at most 2 s), then a hello that turns everything off again. True when it
// was asked.
bool LookForStick(PortLink& line, LineAnswer& answer);

// The answer as lines for the user ("Answer: ...", "Device: ..."), with
// advice where there is something to do; port is what to name in it.
std::string LineAnswerText(const LineAnswer& answer, const std::string& port);

// Bytes as " 0x5A 0x0D".
std::string ByteList(const std::vector<std::uint8_t>& bytes);

// The device a poll code stands for, in words ("a standard PS/2 mouse").
std::string DeviceText(std::uint8_t code);
