// The PS/2 script: with the real firmware behind the line
// (tarvik-adapter-sim --firmware or --board) the firmware makes the replies,
// and a script says what happens at its PS/2 socket instead, one step per
// line:
//
//   plug mouse|wheel|explorer|tilt|trackpoint|keyboard|other|nothing   a
//                                  device of this kind is plugged in (and
//                                  announces itself)
//   unplug                         the device is pulled out
//   move [dx=N] [dy=N] [wheel=N] [hwheel=N]   the hand moves the mouse, in
//                                  counts as they go out (dy > 0 away from
//                                  the user, wheel > 0 toward the user,
//                                  hwheel > 0 tilted to the left)
//   hand [dx=N] [dy=N]             the hand moves the mouse N/8 mm, counted
//                                  at the mouse's resolution
//   wheel N, hwheel N              one wheel alone
//   buttons <byte>                 the three buttons held from now on
//   press|release|click left|right|middle|back|forward   one button; a
//                                  click is pressed and released at once
//   tap                            a tap on a TrackPoint's stick: a left
//                                  click with press-to-select on
//   personality <name>             the device takes on the quirks of another
//                                  real device (the kind plugged in stays):
//                                  plain, no-ack, two-acks, late, deaf,
//                                  refuses-fe, refuses-fc, slow-clock,
//                                  fast-clock, slow-self-test, e1-garbage,
//                                  e1-silent, rate-100
//   kvm standard|announced|silent  a KVM switch is switched away from this
//                                  port and back; the mouse comes back reset
//                                  and streaming three-byte packets, reset
//                                  with AA 00, or reset and silent
//   lose N                         the firmware's next N replies to polls
//                                  do not reach the host (a line that drops
//                                  them)
//   wait MS                        the steps after it come MS ms later
//
// Nothing in here touches a file descriptor or the board, so it can be
// tested on its own.
#pragma once

#include "Ps2Kind.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The quirk sets of real devices a script can choose (see "personality").
enum class Ps2Personality { Plain, NoAck, TwoAcks, Late, Deaf, RefusesFE, RefusesFC, SlowClock, FastClock,
                            SlowSelfTest, SecondaryIdGarbage, SecondaryIdSilent, Rate100 };
// What a KVM switch leaves behind when it comes back (see "kvm").
enum class KvmWay { Standard, Announced, Silent };

// The names scripts give them.
const char* PersonalityName(Ps2Personality p);
const char* KvmWayName(KvmWay way);

struct Ps2Step {
    enum class Action { Plug, Move, Hand, Buttons, Press, Release, Click, Tap, Personality, Kvm, Lose, Wait };
    Action action = Action::Wait;
    board::Ps2Kind device = board::Ps2Kind::Nothing;  // Plug ("other": Unknown)
    Ps2Personality personality = Ps2Personality::Plain;  // Personality
    KvmWay kvm = KvmWay::Standard;                       // Kvm
    int dx = 0, dy = 0, wheel = 0;                    // Move (counts); Hand: dx, dy in 1/8 mm
    int hwheel = 0;                                   // Move
    std::uint8_t buttons = 0;                         // Buttons: the state; Press, Release, Click: the button
    int ms = 0;                                       // Wait
    int replies = 0;                                  // Lose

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

// A step as a script line ("move dx=3 dy=-2 wheel=0"), for the log.
std::string DescribePs2Step(const Ps2Step& step);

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
