// What the mouse did since the host last asked: its button states in order,
// each with the motion that came with it, in the units the mouse measured it
// in (8 counts per millimetre, "fine", or its power-on 4).
//
// One state goes to the host per motion report, so a click pressed and
// released between two polls reaches it as a press, then a release. Motion,
// wheels and the buttons' latest state are summed into the newest state while
// the buttons and the units stay as they are. Sums saturate at +-32767, the
// most one report carries.
//
// A state handed out for a reply stays queued until the host is known to
// have it (Acknowledge): a reply that was lost on its way gets the same state
// again. Motion that comes meanwhile starts a state of its own.
#pragma once

#include <stdint.h>

namespace adapter {

// (A constructor, not member defaults: the Arduino IDE builds the sketch as
// C++11, where a struct with member defaults takes no brace list.)
struct MotionState {
    MotionState() = default;
    constexpr MotionState(int16_t x, int16_t y, int16_t z, uint8_t b, int16_t h = 0)
        : dx(x), dy(y), wheel(z), buttons(b), horizontalWheel(h)
    {
    }

    int16_t dx;
    int16_t dy;
    int16_t wheel;
    uint8_t buttons;
    int16_t horizontalWheel;
};

// Twice a count, saturating; half of one with the odd count carried in
// `carry` (-1, 0 or 1) to the next.
int16_t Doubled(int16_t v);
int16_t Halved(int16_t v, int8_t& carry);

class ReportQueue {
public:
    static constexpr uint8_t kCapacity = 8;

    // Adds a packet's motion and button state, received at nowMs, its
    // counts fine or not. A packet that brings nothing new (no motion, the
    // same buttons) changes nothing. When every place is taken, the newest
    // state takes the change (in its own units): the buttons end right, an
    // in-between state is lost.
    void Add(const MotionState& packet, bool fine, uint32_t nowMs);
    // The mouse is gone: a held button goes up, as a last state of its own.
    void ReleaseButtons(uint32_t nowMs);
    // Forgets the states not yet sent, keeping the buttons' latest state;
    // when the host was last told other buttons (`told`), that state goes
    // to it, without motion.
    void Forget(uint8_t told);
    // The oldest state the host does not have yet, and whether its counts
    // are fine; false when there is none. It goes out, and stays queued
    // until Acknowledge.
    bool Take(MotionState& state, bool& fine);
    // The state Take gave reached the host.
    void Acknowledge();
    // The state Take gave goes out again, without its motion: whether its
    // host had it or not, its buttons are right and no motion comes twice.
    void Unsend();
    // Whether something was new during the last second.
    bool RecentlyNew(uint32_t nowMs) const;
    // The buttons' latest state.
    uint8_t Buttons() const { return buttons_; }

private:
    static constexpr uint16_t kRecentMs = 1000;

    uint8_t Last() const { return static_cast<uint8_t>((head_ + count_ - 1) % kCapacity); }
    bool Fine(uint8_t i) const { return fine_ & (1u << i); }

    MotionState states_[kCapacity] = {};
    uint8_t fine_ = 0;  // bit i: the counts of states_[i] are fine
    uint8_t head_ = 0;
    uint8_t count_ = 0;
    uint8_t buttons_ = 0;
    bool sent_ = false;  // the oldest state went out and is not acknowledged yet
    bool anyNew_ = false;
    uint32_t lastNew_ = 0;
};

}  // namespace adapter
