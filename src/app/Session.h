// One adapter session's start: the hello, and the features asked for when
// the adapter offers any that Tarvik wants (Wire.h, "Beyond the poll").
// AdapterLine runs it each time the adapter starts answering polls.
#pragma once

#include <cstdint>

#include "app/Config.h"
#include "app/Notice.h"
#include "protocol/Handshake.h"
#include "protocol/PollCycle.h"
#include "protocol/StickSettings.h"

// How long a handshake answer's first byte is waited for. An adapter that
// knows the hello answers within a millisecond or two (a USB-serial chip may
// hold the bytes a few more); one that answers polls alone says nothing, and
// the tick that asked is this much longer, once a session.
inline constexpr int kAnswerWaitMs = 50;

// The port with the first read after each write waiting kAnswerWaitMs, as a
// handshake's answer is read: an adapter answers at once, a line that fails
// never.
class AnswerLink : public ByteLink {
public:
    explicit AnswerLink(PortLink& port) : port_(port) {}
    void PurgeInput() override { port_.PurgeInput(); }
    int WriteByte(std::uint8_t b) override
    {
        first_ = true;
        return port_.WriteByte(b);
    }
    int ReadByte(std::uint8_t& b) override
    {
        if (!first_)
            return port_.ReadByte(b);
        first_ = false;
        return port_.ReadByteWithin(b, kAnswerWaitMs);
    }

private:
    PortLink& port_;
    bool first_ = false;
};

struct SessionStart {
    std::uint8_t features = 0;     // the capabilities the adapter turned on
    Notice notice;                 // what the adapter turned out to be: PollsOnlyAdapter or TarvikFirmware
    bool fastLineRefused = false;  // the driver does not take wire::kFastBaud: not asked for
};

// The hello over port, then one features byte for wanted & offered when that
// is not empty. Each answer's first byte is waited for kAnswerWaitMs, the rest
// as the line waits. Anything but a good hello: nothing on, the poll protocol
// alone. A features byte that is not answered well is followed by one more
// hello, so that the adapter too has nothing on. The fast line is asked for
// only when the port took wire::kFastBaud just before (and went back to
// openBaud); switching to it once it is on is the caller's.
SessionStart StartSession(PortLink& port, std::uint8_t wanted, int openBaud = kDefaultBaudRate);

// Whether a hello's firmware is older than the one this Tarvik ships
// (wire::kFirmwareMajor/Minor). An adapter that answers polls only may be
// firmware 0.1 or another maker's: it is never called older. A session's
// notice carries the answer (TarvikFirmware::olderThanShipped).
bool OlderThanShipped(const Hello& hello);
