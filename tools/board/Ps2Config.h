// A PS/2 device's personality: what is plugged in, how fast it clocks, how
// long it takes, and the quirks of real devices. The device model's parts
// (Ps2Device.h) read it as it is now: a test may change it while the device
// runs (Ps2Device::Config).
#pragma once

#include "Ps2Kind.h"
#include "SimTime.h"

#include <cstdint>
#include <vector>

namespace board {

struct Ps2Config {
    Ps2Kind kind = Ps2Kind::Mouse;
    double clockHz = 12500;            // 10 000 .. 16 700
    Nanos selfTest = Ms(300);          // FF: FA, this long, then AA
    int selfTestFailures = 0;          // this many resets answer FC in place of AA
    Nanos replyDelay = Us(300);        // end of a host byte to the first answer
    Nanos plugDelay = Ms(100);         // power on to the unprompted AA
    Nanos interByteGap = Us(100);      // between the bytes of a chunk
    bool omitAckBeforeId = false;      // F2 answers the ID without FA
    bool ackGetIdTwice = false;        // F2 answers FA FA ID
    std::vector<std::uint8_t> unknownId = {0x42};
    std::vector<std::uint8_t> keyboardId = {0xAB, 0x83};
    bool announceAtPowerUp = true;     // AA 00 (AA) plugDelay after the board starts

    // Personalities of real devices.
    // Bytes already queued (the rest of a packet, an announcement's 00) go
    // out after a command arrives, ahead of its acknowledgement; a device
    // by the book drops them.
    bool finishesQueuedBytes = false;
    // Until plugDelay after power-up the device clocks nothing in (its own
    // power-on self-test) and then announces itself.
    bool deafUntilAnnounced = false;
    // This sample rate is refused each time it is sent, with refusal (FE:
    // send it again, FC: error) to the rate byte; -1: every rate is taken.
    int refusedRate = -1;
    std::uint8_t refusal = 0xFE;
    // Set Resolution's parameter is answered with these bytes in place of
    // its FA (noise about it, a resend request, a refusal), the resolution
    // taken all the same unless resolutionKept; empty: FA.
    std::vector<std::uint8_t> resolutionAnswer;
    bool resolutionKept = false;
    // Sends at most this many packets a second, whatever rate it takes.
    int maxRate = 200;
    bool explorerOnWheelKnock = false; // ExplorerMouse, TiltWheelMouse: ID 4 after 200-100-80 already

    // Read Secondary ID (E1). A TrackPoint answers FA, then its maker and
    // firmware ID: secondaryIdDelay after the FA, twice over with
    // secondaryIdTwice, and after answering FE to the first
    // secondaryIdRefusals. A mouse that is no stick answers FE, as to any
    // command it does not know, unless it has an answer of its own
    // (notStickAnswer: FA and two bytes that name no maker, say) or
    // ignores E1 altogether (notStickSilent: not even FA).
    std::vector<std::uint8_t> stickId = {0x01, 0x0E};  // IBM, firmware 0x0E
    Nanos secondaryIdDelay = 0;
    bool secondaryIdTwice = false;
    int secondaryIdRefusals = 0;
    std::vector<std::uint8_t> notStickAnswer;
    bool notStickSilent = false;
    // A TrackPoint that answers this (FE or FC) to every E2: its RAM out of
    // reach; 0: it takes them.
    std::uint8_t stickCommandRefusal = 0;
};

}  // namespace board
