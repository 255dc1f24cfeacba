// PointerSink for Linux through uinput: a virtual relative mouse that any
// desktop (X11 or Wayland) and the console pick up like a plugged-in one.
//
// The device is a mouse even when a TrackPoint is behind the adapter: it has
// no INPUT_PROP_POINTING_STICK. libinput would take that mark to turn on its
// own scrolling on the middle button for this device alone: with Tarvik's
// scrolling off, the middle button would scroll through uinput yet drag
// through XTest and on Windows, and a user who turned it off for a middle
// drag would not get one. With Tarvik's on, the mark would not make the
// desktop scroll a second time (while Tarvik scrolls the device holds no
// middle button, and a click is a press and then a release, which libinput
// passes on as a click), so it buys nothing. It would also bring libinput's
// pointing-stick acceleration, and on a laptop may pair the device with the
// touchpad (disable-while-trackpointing). A user may still turn libinput's
// button scrolling on for this device by hand: it never sees the middle
// button held while motion comes, so each scroll still comes once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/Made.h"
#include "relay/PointerRelay.h"
#include "relay/WheelNotches.h"

// Where the sink's input events go: one evdev event (type, code, value) per
// call, EV_SYN/SYN_REPORT closing each frame. Readers of the device see a
// frame's events only once its SYN_REPORT is written.
class EventWriter {
public:
    virtual ~EventWriter() = default;
    virtual void Write(unsigned type, unsigned code, int value) = 0;
    // The device's event node (/dev/input/eventN), or "" when not known.
    virtual std::string DeviceNode() const { return {}; }
};

class UinputSink : public PointerSink {
public:
    // The name the virtual device shows to the desktop (libinput, xinput).
    static constexpr const char* kDeviceName = "Tarvik PS/2 adapter mouse";

    // Creates the virtual device on /dev/uinput; the reason instead when
    // /dev/uinput is missing, not writable or refuses the device.
    static Made<UinputSink> Create();

    explicit UinputSink(std::unique_ptr<EventWriter> writer);

    // Zero deltas are not written; a (0, 0) move writes nothing at all.
    void MoveRelative(int dx, int dy) override;
    // REL_WHEEL_HI_RES carries the amount as it is (120 per notch, positive
    // away from the user, as in evdev), a part of a notch too; REL_WHEEL the
    // whole notches, counted by WheelNotches, in the frame whose amount
    // completes one, as the kernel does for a high-resolution wheel. Horizontally REL_HWHEEL_HI_RES and REL_HWHEEL,
    // positive to the right, counted apart.
    // A move goes out as it is: evdev's values are 32 bits wide.
    void WheelRotate(int amount, WheelAxis axis = WheelAxis::Vertical) override;
    // Back and Forward are BTN_SIDE and BTN_EXTRA, as a five-button mouse's.
    void ButtonDown(Button button) override;
    void ButtonUp(Button button) override;
    // One SYN_REPORT for all the events written since the last one, so a
    // report's move, wheel and buttons reach the desktop as one frame, as
    // from a real mouse; nothing when nothing was written.
    void EndReport() override;
    // uinput only sends; it cannot tell where the pointer is.
    std::optional<ScreenPoint> CursorPosition() override;

    // Where the desktop reads the device from, for finding it among the
    // desktop's own devices; "" when not known.
    std::string DeviceNode() const { return writer_->DeviceNode(); }

private:
    void Write(unsigned type, unsigned code, int value);

    std::unique_ptr<EventWriter> writer_;
    WheelNotches wheelNotches_;   // hi-res units not yet sent as a whole REL_WHEEL notch
    WheelNotches hwheelNotches_;  // the same for REL_HWHEEL
    bool frameOpen_ = false;     // events written that no SYN_REPORT has closed yet
};
