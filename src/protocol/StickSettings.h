// The host's half of the stick's settings (Wire.h, kStickSettings): the
// request with its value bytes, and what the adapter's frame says of the
// pointing stick it found. Like the handshake, nothing here knows about an
// operating system, and how long the link waits for the answer's first
// byte is the link's business.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/Handshake.h"

// The settings handed over: a sensitivity of 0 leaves the stick's own.
struct StickWanted {
    std::uint8_t sensitivity = 0;
    bool pressToSelect = false;

    bool operator==(const StickWanted&) const = default;
};

// A pointing stick the adapter found: its maker (wire::kStickIbm, ...) and
// firmware ID.
struct StickId {
    std::uint8_t maker = 0;
    std::uint8_t firmware = 0;

    bool operator==(const StickId&) const = default;
};

// What the frame says.
struct StickAnswer {
    std::optional<StickId> stick;  // none: no stick (or none found yet)
    bool looked = false;           // the adapter has looked at the mouse now in the socket with these settings
    bool written = false;          // the settings went to the stick
};

// Purge, send kStickSettings and the value bytes for wanted, read the frame,
// purge again. Nothing for an answer that is no good frame, and for one that
// holds other settings than those sent.
std::optional<StickAnswer> AskStick(ByteLink& link, const StickWanted& wanted);

// The stick a hello names, if any.
std::optional<StickId> HelloStick(const Hello& hello);

// The maker's name, as its secondary ID's byte says it: "IBM", ...
const char* StickMakerName(std::uint8_t maker);
