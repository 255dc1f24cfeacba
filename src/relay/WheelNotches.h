// Whole wheel notches out of WheelRotate amounts, for a desktop that takes
// only whole notches (X core buttons 4 and 5, evdev's REL_WHEEL).
#pragma once

class WheelNotches {
public:
    static constexpr int kNotch = 120;

    // The most the relay passes on to a sink for one report, either way. A
    // PS/2 wheel turns a few notches per packet (its field holds -8 to 7); a
    // report that claims thousands is a fault, and played out it would scroll
    // for ever, wrap round Windows' 16-bit wheel delta and turn the other way,
    // and, through XTest's two button events per notch, stall the ticks.
    static constexpr int kMaxNotchesPerTurn = 16;

    // amount (120 per notch) cut to kMaxNotchesPerTurn notches either way;
    // what is beyond that is dropped, not kept for later.
    static constexpr int Bounded(int amount)
    {
        constexpr int most = kMaxNotchesPerTurn * kNotch;
        return amount > most ? most : amount < -most ? -most : amount;
    }

    // Adds amount (120 per notch, positive away from the user) and returns the
    // whole notches now due, with their sign. What is left of a notch is
    // carried into the next turn the same way; a turn the other way drops it
    // first. 0 changes nothing.
    int Take(int amount)
    {
        if ((amount > 0 && carry_ < 0) || (amount < 0 && carry_ > 0))
            carry_ = 0;
        carry_ += amount;
        const int notches = carry_ / kNotch;  // toward zero: the carry keeps the turn's sign
        carry_ -= notches * kNotch;
        return notches;
    }

    // Units not yet given out as a whole notch; |Carry()| < 120.
    int Carry() const { return carry_; }

private:
    int carry_ = 0;
};
