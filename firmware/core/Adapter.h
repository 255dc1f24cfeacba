// The adapter: finds what is plugged into the PS/2 socket, reads the mouse,
// and answers the host through its session (HostSession.h). The steps of a
// detection are Detection.h's; how a command goes out and its answers come
// back is Ps2Command.h's.
//
// The device's side is a state machine the main loop drives: it calls
// Step() over and over, and Step() detects the device, reads its packets and
// notices when it is pulled out or replaced, waiting on the line as it goes.
// What the host sees of it, it hands to the session; of the session it asks
// only which features the mouse is to be set up with (and, with the stick
// on, the stick's settings). Whenever those differ
// from the features it was set up with, the mouse is told: a change of
// resolution alone with Set Resolution, reporting off meanwhile; a change
// of the stick turned on likewise; one of the extra buttons, other stick
// settings or the stick turned off by finding the mouse again (its knocks take a reset
// to undo). The fast line and the trace leave the mouse as it is.
//
// The serial interrupt calls Reply() for each byte from the host, at once,
// whatever Step() is waiting for, and the clock's interrupt calls Tick()
// every millisecond; both go to the session.
#pragma once

#include <stdint.h>

#include "HostLine.h"
#include "HostSession.h"
#include "Packet.h"
#include "Ps2Port.h"
#include "Stick.h"
#include "Trace.h"
#include "Wire.h"

namespace adapter {

// How long the adapter waits, in milliseconds.
namespace waits {
constexpr uint16_t kAnnounced = 20;   // the 00 after a mouse's AA; nothing: a keyboard
constexpr uint16_t kRetry = 500;      // between tries while nothing works
constexpr uint16_t kQuiet = 1000;     // nothing sound for this long: check the device is still there
constexpr uint16_t kFollow = 10;      // a quiet mouse is waited for this long at a time: the session's changes between
constexpr uint16_t kStepLost = 1000;  // kStepLosses within this: the packets no longer fit
}  // namespace waits

// Losses of step (bytes that do not fit the packets expected) that make the
// adapter find the device again: a switch or a new mouse changed its packets.
constexpr uint8_t kStepLosses = 3;

class Adapter {
public:
    Adapter(Ps2Port& line, HostLine& host) : session_(host, line_), line_(line) {}

    // One piece of work: a whole detection, or one byte (or a quiet second)
    // from the device found. Returns within a few seconds.
    void Step();

    static constexpr uint8_t kHelloLength = HostSession::kHelloLength;
    static constexpr uint8_t kReplyRoom = HostSession::kReplyRoom;

    // HostSession::Reply and Tick, from the serial and the clock's interrupts.
    uint8_t Reply(uint8_t request, uint8_t* out, uint32_t nowMs) { return session_.Reply(request, out, nowMs); }
    void Tick(uint32_t nowMs) { session_.Tick(nowMs); }

private:
    enum class State : uint8_t { Detect, Absent, Mouse, Watch };

    void FollowSession();
    void ChangeSetUp(uint8_t wanted);
    void LookForStick();
    bool StickStale();
    void Detect();
    void Found(uint8_t status, State next, uint8_t id = wire::kNoIdByte, uint8_t id2 = wire::kNoIdByte);
    void ReadMouse();
    void WatchDevice();
    void WaitForRetry();
    void CheckMouse();
    void CountLosses(uint32_t nowMs);
    bool StillThere();
    void Announced();
    void Unplugged();
    void Redetect();

    // The small members first, the session and the trace's ring last (see
    // HostSession's members). The session, made before the line, only keeps
    // where it is.
    State state_ = State::Detect;
    uint32_t lastByte_ = 0;  // the last sound byte
    uint32_t retryAt_ = 0;
    uint8_t mouseId_ = 0;  // what the mouse says to Get ID since its knock
    uint8_t losses_ = 0;
    uint32_t firstLoss_ = 0;
    uint8_t setUpWith_ = 0;  // the features the mouse was set up with (those that concern it)
    bool fine_ = false;      // the mouse counts 8 per millimetre (not its power-on 4)
    bool stickWritten_ = false;  // the settings went to the mouse, an IBM-type stick
    StickSettings stickSet_ = {0, false};  // what they were
    StickId stickId_ = {wire::kNoIdByte, wire::kNoIdByte};
    PacketReader reader_;
    HostSession session_;
    TracedPort line_;
};

}  // namespace adapter
