// What answers on a line: the polls and the hello that --check sends, and
// that --flash sends to confirm what it wrote. Nothing here writes anything
// but polls ("s") and one hello ("h"), both safe for a board's boot code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Config.h"
#include "protocol/Handshake.h"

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
};

// The speed the adapter answers at: config.ini's baud_rate as it comes.
inline constexpr int kAdapterBaud = kDefaultBaudRate;

// Polls line every kCheckPollMs until the adapter answers (for at most
// waitMs, as a board's boot code hands over only after a few polls), then on
// while it is still finding the device ("n", at most settleMs), then sends
// the hello.
inline constexpr int kCheckPollMs = 100;
LineAnswer ListenToLine(PortLink& line, int waitMs, int settleMs);

// The answer as lines for the user ("Answer: ...", "Device: ..."), with
// advice where there is something to do; port is what to name in it.
std::string LineAnswerText(const LineAnswer& answer, const std::string& port);

// Bytes as " 0x5A 0x0D".
std::string ByteList(const std::vector<std::uint8_t>& bytes);

// The device a poll code stands for, in words ("a standard PS/2 mouse").
std::string DeviceText(std::uint8_t code);
