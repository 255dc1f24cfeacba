// Scrolling with the middle button held, for a mouse that has no wheel (a
// TrackPoint, a trackball, a three-button mouse), done here so that every
// desktop scrolls alike. libinput's on-button scrolling is the model:
//
//  - A press of the middle button is held back: the desktop does not see it.
//  - Released again within the hold time, and before the motion since the
//    press has come to kTravel, it is an ordinary middle click, injected at
//    the release.
//  - Once the motion since the press comes to kTravel, or after the hold
//    time to kAxisTravel, the button scrolls: the larger of the two
//    directions travelled picks the axis, vertical or horizontal, and holds
//    it until the release (a direction lock). From then on motion along that
//    axis scrolls, motion across it is dropped, and the pointer stays still.
//  - Held past the hold time, or once it scrolled, the release injects
//    nothing: the user held the button to scroll.
//  - The middle button is never held on the desktop, so there is no dragging
//    with it while this is on.
//
// Motion is the pointer's, in pixels (the mouse's counts times the
// sensitivity), so the scroll follows the speed the user set for the pointer,
// as libinput's follows its accelerated motion.
#pragma once

#include <chrono>

// The user's choices, as config.ini will give them.
struct ButtonScrollSettings {
    bool on = false;
    // Scroll per pixel of motion: 1.0 is a notch for every
    // ButtonScroll::kPixelsPerNotch pixels; taken to kMinSpeed..kMaxSpeed.
    double speed = 1.0;
    // How long a press may last and still be a click; taken to
    // kMinHold..kMaxHold.
    std::chrono::milliseconds hold{200};
};

class ButtonScroll {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // libinput's button scrolling timeout.
    static constexpr std::chrono::milliseconds kDefaultHold{200};
    // Shorter, and a quick click lasts longer than the hold; longer, and the
    // wait before a held button counts as held for scrolling is felt.
    static constexpr std::chrono::milliseconds kMinHold{50};
    static constexpr std::chrono::milliseconds kMaxHold{1000};

    // The distance of one notch at speed 1.0: libinput's X driver turns
    // 15 units of button-scroll motion into one wheel click (its
    // ScrollPixelDistance).
    static constexpr double kPixelsPerNotch = 15.0;
    static constexpr double kMinSpeed = 0.1;
    static constexpr double kMaxSpeed = 10.0;

    // Pixels the motion since the press must reach, in one direction, to
    // scroll within the hold time: about a millimetre of a mouse's travel at
    // the default sensitivity, more than a finger resting on a stick wobbles
    // it during a click. Motion that goes one way and back adds up to
    // nothing.
    static constexpr double kTravel = 8.0;
    // The same once the hold time has passed: the press is no click any
    // more, so only enough to tell the axis from a stick's jitter.
    static constexpr double kAxisTravel = 2.0;

    explicit ButtonScroll(const ButtonScrollSettings& settings = {});

    bool On() const { return on_; }
    // Whether the middle button is down and held back.
    bool Held() const { return held_; }
    // Whether the held button has started to scroll.
    bool Scrolling() const { return axis_ != Axis::Undecided; }

    void Press(TimePoint now);

    // The scroll one report's motion makes while the button is held, in
    // 120ths of a notch: positive away from the user (vertical) or to the
    // right (horizontal), at most one of them not zero. Parts of a 120th are
    // kept for the next report.
    struct Turn {
        int vertical = 0;
        int horizontal = 0;
    };
    // dx to the right, dy up, in pixels.
    Turn Move(double dx, double dy, TimePoint now);

    // Ends the hold; true when it was a click.
    bool Release(TimePoint now);

    // Forgets a held press without a click, and any scroll it was making.
    void Drop();

private:
    // Undecided until the motion picks one (X11 headers take None for a macro).
    enum class Axis { Undecided, Vertical, Horizontal };

    // amount (120ths) added to what is carried; gives the whole 120ths.
    int TakeWhole(double amount);

    bool on_;
    double unitsPerPixel_;  // 120ths of a notch per pixel of motion
    std::chrono::milliseconds hold_;

    bool held_ = false;
    TimePoint pressedAt_{};
    Axis axis_ = Axis::Undecided;
    double travelX_ = 0.0;  // motion since the press, before it scrolled
    double travelY_ = 0.0;
    double carry_ = 0.0;  // a part of a 120th not yet given out, on the locked axis
};
