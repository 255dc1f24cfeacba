// What the mouse did since the host last asked: its button states in order,
// each with the motion that came with it.
//
// One state goes to the host per motion report, so a click pressed and
// released between two polls reaches it as a press, then a release. Motion,
// wheels and the buttons' latest state are summed into the newest state while
// the buttons stay as they are. Sums saturate at +-32767, the most one report
// carries.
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

class ReportQueue {
public:
    static constexpr uint8_t kCapacity = 8;

    // Adds a packet's motion and button state, received at nowMs. A packet
    // that brings nothing new (no motion, the same buttons) changes nothing.
    // When every place is taken, the newest state takes the change: the
    // buttons end right, an in-between state is lost.
    void Add(const MotionState& packet, uint32_t nowMs);
    // The mouse is gone: a held button goes up, as a last state of its own.
    void ReleaseButtons(uint32_t nowMs);
    // Forgets the states not yet sent, keeping the buttons' latest state.
    void Forget();
    // Takes the oldest state not yet sent; false when there is none.
    bool Take(MotionState& state);
    // Whether something was new during the last second.
    bool RecentlyNew(uint32_t nowMs) const;
    // The buttons' latest state.
    uint8_t Buttons() const { return buttons_; }

private:
    static constexpr uint16_t kRecentMs = 1000;

    MotionState states_[kCapacity] = {};
    uint8_t head_ = 0;
    uint8_t count_ = 0;
    uint8_t buttons_ = 0;
    bool anyNew_ = false;
    uint32_t lastNew_ = 0;
};

}  // namespace adapter
