// The adapter simulator's script: one step per line, each step a reply to a
// poll plus how many polls it answers.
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

// The demo scene: the pointer drawing a slow circle. The first reply
// announces a standard mouse; every later one is a motion report whose dx/dy
// follow the circle's derivative over the time since the previous poll, with
// the fractions carried so small steps stay smooth.
class CircleDemo {
public:
    // radiusCounts is the circle's radius in mouse counts (the pixels on
    // screen are that times the host's sensitivity factor).
    explicit CircleDemo(double radiusCounts = 40.0, double secondsPerTurn = 4.0);
    std::vector<std::uint8_t> NextReply(double nowSeconds);

private:
    double radius_;
    double omega_;  // radians per second
    bool announced_ = false;
    std::optional<double> lastTime_;
    double angle_ = 0.0;
    double carryX_ = 0.0;
    double carryY_ = 0.0;
};

// ---- The PS/2 side ------------------------------------------------------
//
// With the real firmware behind the line (tarvik-adapter-sim --firmware) the
// firmware makes the replies; a script says what happens at its PS/2
// socket instead, one step per line:
//
//   plug mouse|wheel|keyboard|other|nothing   a device of this kind is
//                                  plugged in (and announces itself)
//   unplug                         the device is pulled out
//   move [dx=N] [dy=N] [wheel=N]   the hand moves the mouse (dy > 0 away from
//                                  the user, wheel > 0 toward the user)
//   wheel N                        the wheel alone
//   buttons <byte>                 the buttons held from now on
//   press|release|click left|right|middle   one button; a click is pressed
//                                  and released at once
//   personality <name>             the device takes on the quirks of another
//                                  real device (the kind plugged in stays):
//                                  plain, no-ack, two-acks, late, deaf,
//                                  refuses-fe, refuses-fc, slow-clock,
//                                  fast-clock, slow-self-test
//   kvm standard|announced|silent  a KVM switch is switched away from this
//                                  port and back; the mouse comes back reset
//                                  and streaming three-byte packets, reset
//                                  with AA 00, or reset and silent
//   wait MS                        the steps after it come MS ms later

// Unknown: a device that answers with an ID the adapter does not know (the
// script's "plug other").
enum class DeviceKind { Nothing, Mouse, WheelMouse, Keyboard, Unknown };

// The quirk sets of real devices a script can choose (see "personality").
enum class Ps2Personality { Plain, NoAck, TwoAcks, Late, Deaf, RefusesFE, RefusesFC, SlowClock, FastClock,
                            SlowSelfTest };
// What a KVM switch leaves behind when it comes back (see "kvm").
enum class KvmWay { Standard, Announced, Silent };

// The names scripts give them.
const char* PersonalityName(Ps2Personality p);
const char* KvmWayName(KvmWay way);

struct Ps2Step {
    enum class Action { Plug, Move, Buttons, Press, Release, Click, Personality, Kvm, Wait };
    Action action = Action::Wait;
    DeviceKind device = DeviceKind::Nothing;  // Plug
    Ps2Personality personality = Ps2Personality::Plain;  // Personality
    KvmWay kvm = KvmWay::Standard;                       // Kvm
    int dx = 0, dy = 0, wheel = 0;            // Move
    std::uint8_t buttons = 0;                 // Buttons: the state; Press, Release, Click: the button
    int ms = 0;                               // Wait

    friend bool operator==(const Ps2Step&, const Ps2Step&) = default;
};

// One parsed line of a PS/2 script: a step, nothing (blank or comment
// line), or an error.
struct Ps2StepLine {
    std::optional<Ps2Step> step;
    std::string error;  // non-empty when the line is bad

    bool ok() const { return error.empty(); }
};

Ps2StepLine ParsePs2StepLine(std::string_view line);

// A whole PS/2 script; on the first bad line, steps is empty and error reads
// "line N: <message>".
struct Ps2Script {
    std::vector<Ps2Step> steps;
    std::string error;
};

Ps2Script ParsePs2Script(std::string_view text);

// Hands out the queued PS/2 steps when they are due: at once, except after a
// wait, which holds back everything queued behind it (later ones too) until
// its time has passed. Times are the caller's, in nanoseconds.
class Ps2StepQueue {
public:
    void Push(Ps2Step step) { steps_.push_back(step); }
    // The next step due at now; nothing while a wait lasts or none is queued.
    std::optional<Ps2Step> NextDue(std::int64_t now);
    bool Empty() const { return steps_.empty(); }

private:
    std::deque<Ps2Step> steps_;
    std::int64_t resumeAt_ = 0;
};
