// The adapter: finds what is plugged into the PS/2 socket, reads the mouse,
// and answers the host's polls, hellos, features and trace reads
// (Wire.h). The
// steps of a detection are Detection.h's; how a command goes out and its
// answers come back is Ps2Command.h's.
//
// Two sides share it. The main loop calls Step() over and over: it detects
// the device, reads its packets and notices when it is pulled out or
// replaced, waiting on the line as it goes. The serial interrupt calls
// Reply() for each byte from the host, at once, whatever Step() is waiting
// for; Step() changes what a reply is made of only inside a Critical
// section.
//
// The host's session: a hello starts one with nothing turned on, a features
// byte turns on what it asks of what is offered, and the session ends when
// polls stop for kHostGone (and at the adapter's reset). Whenever the
// features that concern the mouse differ from those it was set up with, the
// mouse is found again: with nothing on, as the poll protocol has it. The
// fast line and the trace leave the mouse as it is.
//
// The clock's interrupt calls Tick() every millisecond: the fast line goes
// back to 115200 there, on time whatever Step() waits for.
#pragma once

#include <stdint.h>

#include "HostLine.h"
#include "Packet.h"
#include "Ps2Port.h"
#include "ReportQueue.h"
#include "Trace.h"
#include "Wire.h"

namespace adapter {

// How long the adapter waits, in milliseconds.
namespace waits {
constexpr uint16_t kAnnounced = 20;   // the 00 after a mouse's AA; nothing: a keyboard
constexpr uint16_t kRetry = 500;      // between tries while nothing works
constexpr uint16_t kQuiet = 1000;     // nothing sound for this long: check the device is still there
constexpr uint16_t kHostGone = 1000;  // no poll for this long: nobody is listening
constexpr uint16_t kStepLost = 1000;  // kStepLosses within this: the packets no longer fit
}  // namespace waits

// Losses of step (bytes that do not fit the packets expected) that make the
// adapter find the device again: a switch or a new mouse changed its packets.
constexpr uint8_t kStepLosses = 3;

class Adapter {
public:
    Adapter(Ps2Port& line, HostLine& host) : line_(line), host_(host) {}

    // One piece of work: a whole detection, or one byte (or a quiet second)
    // from the device found. Returns within a few seconds.
    void Step();

    // The hello's payload: the four bytes of every version, then the device.
    static constexpr uint8_t kHelloLength = wire::kHelloDeviceId2 + 1;
    // The most a reply takes: a trace frame.
    static constexpr uint8_t kReplyRoom = 3 + wire::kMaxTracePayload;

    // The reply to one byte from the host at nowMs: a poll's (a code or a
    // motion report), a hello's, a features byte's or a trace read's frame.
    // Fills `out` (room for kReplyRoom bytes) and returns its length; 0 for
    // any other byte, and for the session's requests outside one (a trace
    // read: with the trace off), which get nothing.
    uint8_t Reply(uint8_t request, uint8_t* out, uint32_t nowMs);

    // Each millisecond, from the clock's interrupt, which never comes in
    // the middle of a Reply (nor a Reply in the middle of it).
    void Tick(uint32_t nowMs);

private:
    enum class State : uint8_t { Detect, Absent, Mouse, Watch };

    uint8_t PollReply(uint8_t* out, uint32_t nowMs);
    uint8_t HelloReply(uint8_t* out, uint32_t nowMs);
    uint8_t FeaturesReply(uint8_t request, uint8_t* out, uint32_t nowMs);
    uint8_t TraceReply(uint8_t* out, uint32_t nowMs);
    void SetFast(bool fast);
    void FollowSession();
    void Detect();
    void Found(uint8_t status, State next, uint8_t id = wire::kNoIdByte, uint8_t id2 = wire::kNoIdByte);
    void ReadMouse();
    void WatchDevice();
    void WaitForRetry();
    void CheckMouse();
    void CountLosses(uint32_t nowMs);
    bool StillThere();
    void Announced();
    void LetGo();
    void Unplugged();
    void Redetect();

    TracedPort line_;
    HostLine& host_;
    PacketReader reader_;
    State state_ = State::Detect;
    uint32_t lastByte_ = 0;  // the last sound byte
    uint32_t retryAt_ = 0;
    uint8_t mouseId_ = 0;  // what the mouse says to Get ID since its knock
    uint8_t losses_ = 0;
    uint32_t firstLoss_ = 0;
    uint8_t setUpWith_ = 0;  // the features the mouse was set up with (those that concern it)
    bool doubled_ = false;   // full resolution promised and refused: the counts are doubled here

    // Read by Reply().
    ReportQueue queue_;
    uint8_t status_ = wire::kNothing;
    uint8_t id_[2] = {wire::kNoIdByte, wire::kNoIdByte};  // what the device found said to Get ID
    uint8_t type_ = wire::kStandardMouse;
    bool streaming_ = false;
    bool polled_ = false;
    uint32_t lastPoll_ = 0;  // or the last hello, features byte or trace read
    bool session_ = false;   // a hello came, and polls since
    uint8_t features_ = 0;   // the capability bits turned on
    bool fast_ = false;      // the line as the host line was last told
    uint8_t refused_ = 0;    // what the mouse refused when it was set up (kFullResolution)
};

}  // namespace adapter
