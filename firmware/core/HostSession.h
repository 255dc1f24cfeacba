// The host's side of the adapter: the reply to each byte from the host (a
// poll's, a hello's, a features byte's, a trace read's, the stick settings';
// wire/Wire.h), and the session those requests make.
//
// A hello starts a session with nothing turned on, a features byte turns on
// what it asks of what is offered, and the session ends when no request has
// come for wire::kSessionTimeoutMs, on the millisecond clock. The fast line
// goes back to 115200 when polls stop for wire::kFastLineSilenceMs, on time
// from the clock's interrupt too.
//
// Motion is queued in the units the mouse measured it in; each reply gives
// it in the units the session in force promises: 8 counts per millimetre
// with full resolution on, the mouse's power-on 4 otherwise.
//
// The serial interrupt calls Reply() and the clock's interrupt Tick(); the
// main loop, reading the device, tells the session what the host is to see
// of it (Show, Add, ...), each call a Critical section of its own, and asks
// it which features the mouse is to be set up with.
#pragma once

#include <stdint.h>

#include "HostLine.h"
#include "ReportQueue.h"
#include "Stick.h"
#include "Trace.h"
#include "Wire.h"

namespace adapter {

class HostSession {
public:
    // `trace` is the device's line, which the host turns the trace on for.
    HostSession(HostLine& host, TracedPort& trace) : host_(host), trace_(trace) {}

    // The hello's payload: the four bytes of every version, the device, the
    // stick, then its own check.
    static constexpr uint8_t kHelloDataLength = wire::kHelloStickFirmware + 1;
    static constexpr uint8_t kHelloLength = kHelloDataLength + wire::kHelloCheckSize;
    // The most a reply takes: a trace frame.
    static constexpr uint8_t kReplyRoom = 3 + wire::kMaxTracePayload;

    // The reply to one byte from the host at nowMs: a poll's (a code or a
    // motion report), a hello's, a features byte's or a trace read's frame.
    // Fills `out` (room for kReplyRoom bytes) and returns its length; 0 for
    // any other byte, and for the session's requests outside one (a trace
    // read: with the trace off), which get nothing. The stick settings' value
    // bytes get nothing until the last (StickValue).
    uint8_t Reply(uint8_t request, uint8_t* out, uint32_t nowMs);

    // Each millisecond, from the clock's interrupt, which never comes in
    // the middle of a Reply (nor a Reply in the middle of it).
    void Tick(uint32_t nowMs);

    // From the main loop, inline below (on the AVR a call costs more than
    // most of them do).
    // The features that concern the mouse (wire::kFullResolution,
    // wire::kExtraButtons, wire::kStick) as the session has settled them: those of its
    // features byte, once the handshake is over; none outside a session.
    uint8_t MouseFeatures();

    // What the hello says of the device in the socket: its status code
    // (wire::kNothing, wire::kKeyboard, a mouse's type, ...) and its ID.
    void Show(uint8_t status, uint8_t id, uint8_t id2);
    // A mouse set up with the features `asked` for, of which it took
    // `took`, sends motion reports of `type` from now on. What it refused
    // stays off in the features' answers.
    void Stream(uint8_t type, uint8_t asked, uint8_t took);
    // The motion reports stop until Stream.
    void StopStream();
    // Another device than a mouse: the next mouse may take what this one's
    // refusals kept off.
    void ForgetRefusals();
    // One packet's motion and buttons, received at atMs, its counts at 8
    // per millimetre (fine) or the power-on 4. A host that is not listening
    // gets only the latest, so that one that starts later gets no clicks
    // and moves from long ago.
    void Add(const MotionState& motion, bool fine, uint32_t atMs);
    // The device went, or another came: a held button goes up, and the
    // motion reports stop.
    void LetGo();

    // The stick (Stick.h), inline below: the settings the host handed over;
    // what the adapter found of the mouse it set up with `used` (a stick
    // written to or not); that a new look has begun (none found yet); and
    // whether the look stands for the settings held now.
    StickSettings HeldStick();
    void ShowStick(const StickId& id, bool written, const StickSettings& used);
    void ForgetStick();
    bool StickAsHeld();

private:
    // The features that change how the mouse is set up.
    static constexpr uint8_t kMouseFeatures = wire::kFullResolution | wire::kExtraButtons | wire::kStick;

    uint8_t PollReply(uint8_t request, uint8_t* out, uint32_t nowMs);
    uint8_t HelloReply(uint8_t* out, uint32_t nowMs);
    uint8_t FeaturesReply(uint8_t request, uint8_t* out, uint32_t nowMs);
    uint8_t TraceReply(uint8_t* out, uint32_t nowMs);
    uint8_t StickValue(uint8_t value, uint8_t* out, uint32_t nowMs);
    bool Expired(uint32_t nowMs) const;
    // Nobody has polled for the session's time-out: what is queued is old.
    void Forget();
    // Everything off: at the session's end, and at a hello (which starts
    // the next one).
    void TurnOff();
    void End();
    void SetFast(bool fast);

    // The small members first, the queue last: the AVR loads a member up to
    // 63 bytes past the object's address in one instruction.
    HostLine& host_;
    TracedPort& trace_;
    uint8_t status_ = wire::kNothing;
    uint8_t id_[2] = {wire::kNoIdByte, wire::kNoIdByte};  // what the device found said to Get ID
    uint8_t type_ = wire::kStandardMouse;
    bool streaming_ = false;
    bool polled_ = false;
    uint32_t lastRequest_ = 0;  // a poll, or a request of the session answered
    bool session_ = false;      // a hello came, and requests since
    bool handshaking_ = false;  // a hello came, and neither its features byte nor a poll yet
    uint8_t features_ = 0;      // the capability bits turned on
    uint8_t mouseFeatures_ = 0;  // of those, what the mouse is to be set up with (MouseFeatures)
    bool fast_ = false;          // the line as the host line was last told
    uint8_t refused_ = 0;        // what the mouse refused when it was set up (kFullResolution)
    uint8_t lastPoll_ = 0;       // with kSessionPolls on: the poll byte the last reply answered
    int8_t carry_[2] = {0, 0};    // fine counts not reported yet (the odd one of halved motion), dx and dy
    int8_t carried_[2] = {0, 0};  // as they are once the state that went out is acknowledged
    uint8_t told_ = 0;            // the buttons of the last report made
    // The stick: a kStickSettings's value bytes taken so far (the next
    // one's place + 1; 0: none under way) and its sensitivity so far; the
    // settings held; those the last look used; what it found.
    uint8_t stickPlace_ = 0;
    uint8_t stickTaking_ = 0;
    StickSettings stickHeld_ = {0, false};
    StickSettings stickUsed_ = {0, false};
    StickId stick_ = {wire::kNoIdByte, wire::kNoIdByte};
    uint8_t stickFound_ = 0;  // wire::kStickLooked, wire::kStickWritten
    ReportQueue queue_;
};

inline uint8_t HostSession::MouseFeatures()
{
    Critical c;
    return mouseFeatures_;
}

inline void HostSession::Show(uint8_t status, uint8_t id, uint8_t id2)
{
    Critical c;
    status_ = status;
    id_[0] = id;
    id_[1] = id2;
}

inline void HostSession::Stream(uint8_t type, uint8_t asked, uint8_t took)
{
    Critical c;
    refused_ = static_cast<uint8_t>((refused_ & ~asked) | (asked & ~took));
    type_ = type;
    streaming_ = true;
}

inline void HostSession::StopStream()
{
    Critical c;
    streaming_ = false;
}

inline void HostSession::ForgetRefusals()
{
    Critical c;
    refused_ = 0;
}

inline void HostSession::Add(const MotionState& motion, bool fine, uint32_t atMs)
{
    Critical c;
    // (A poll may have come since the packet's last byte: signed.)
    if (!polled_ || static_cast<int32_t>(atMs - lastRequest_) > static_cast<int32_t>(wire::kSessionTimeoutMs))
        Forget();
    queue_.Add(motion, fine, atMs);
}

inline void HostSession::LetGo()
{
    Critical c;
    queue_.ReleaseButtons(trace_.Now());
    streaming_ = false;
}

inline StickSettings HostSession::HeldStick()
{
    Critical c;
    return stickHeld_;
}

inline void HostSession::ShowStick(const StickId& id, bool written, const StickSettings& used)
{
    Critical c;
    stick_ = id;
    stickUsed_ = used;
    stickFound_ = static_cast<uint8_t>(wire::kStickLooked | (written ? wire::kStickWritten : 0));
}

inline void HostSession::ForgetStick()
{
    Critical c;
    stick_.maker = stick_.firmware = wire::kNoIdByte;
    stickFound_ = 0;
}

inline bool HostSession::StickAsHeld()
{
    Critical c;
    return (stickFound_ & wire::kStickLooked) && stickUsed_ == stickHeld_;
}

}  // namespace adapter
