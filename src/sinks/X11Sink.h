// PointerSink on an X11 display through the XTest extension, and the uinput
// mouse as an X server sees it: its position, its acceleration, and when the
// server has taken in a move.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Made.h"
#include "relay/PointerRelay.h"
#include "relay/WheelNotches.h"

// An XInput2 pointer device of the server's.
struct XPointerDevice {
    int id = 0;
    std::string node;  // its "Device Node" (/dev/input/eventN); empty when the driver does not say
};

// What the server has reported since the last look.
struct XInputNews {
    bool devicesChanged = false;  // an input device was added, removed, enabled or disabled
    int motions = 0;              // raw motions of the watched device
};

// The X server requests the sinks make. XDisplay carries them on Xlib and
// XInput2; tests put a recording fake in its place.
class XServer {
public:
    virtual ~XServer() = default;
    // XTestFakeRelativeMotionEvent. XTest's relative motion is not
    // accelerated by the server.
    virtual void FakeRelativeMotion(int dx, int dy) = 0;
    // XTestFakeButtonEvent with a core button number (1 left, 2 middle,
    // 3 right, 4 wheel up, 5 wheel down, 6 wheel left, 7 wheel right,
    // 8 back, 9 forward).
    virtual void FakeButton(unsigned button, bool press) = 0;
    // XQueryPointer on the root window of the default screen.
    virtual std::optional<ScreenPoint> QueryPointer() = 0;

    // The rest is XInput2; without XI 2.2 on the server they find nothing
    // and report nothing.

    // The slave and floating pointer devices with this name.
    virtual std::vector<XPointerDevice> PointerDevices(const std::string& name) = 0;
    // Sets the libinput driver's flat acceleration profile at speed 0 on one
    // device and on no other. False when the device has no libinput
    // properties (another driver) or the server refuses the change.
    virtual bool SetFlatAcceleration(int deviceId) = 0;
    // From now on reports device changes and, for a deviceId of 0 or more,
    // that device's raw motion (the server's note that it has taken in a move
    // of the device, made before it moves the pointer).
    virtual void WatchInput(int deviceId) = 0;
    // Collects what has been reported. Waits up to timeout for a device
    // change (untilDeviceChange) or for untilMotions raw motions; asked for
    // neither, it takes only what has already arrived.
    virtual XInputNews AwaitInput(bool untilDeviceChange, int untilMotions, std::chrono::milliseconds timeout) = 0;
};

// The display named by $DISPLAY, closed on destruction. Buttons are flushed
// at once, so they reach the server without waiting for a later round trip;
// a relative move waits for the next request, which for the relay is the
// position read that follows every report (one write for both). Errors the
// server returns for XInput2 requests (a device that went away, a property
// the driver refuses) are caught and end the request, never the program.
class XDisplay : public XServer {
public:
    // The reason instead when no display opens or (when needXTest) the
    // server lacks XTest.
    static Made<XDisplay> Open(bool needXTest);
    ~XDisplay() override;

    void FakeRelativeMotion(int dx, int dy) override;
    void FakeButton(unsigned button, bool press) override;
    std::optional<ScreenPoint> QueryPointer() override;
    std::vector<XPointerDevice> PointerDevices(const std::string& name) override;
    bool SetFlatAcceleration(int deviceId) override;
    void WatchInput(int deviceId) override;
    XInputNews AwaitInput(bool untilDeviceChange, int untilMotions, std::chrono::milliseconds timeout) override;

private:
    struct Impl;
    explicit XDisplay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class X11Sink : public PointerSink {
public:
    // XTest on the display named by $DISPLAY; the reason instead when there
    // is none or it has no XTest.
    static Made<X11Sink> Create();

    explicit X11Sink(std::unique_ptr<XServer> server);

    // A (0, 0) move sends nothing; each axis is cut to what one request
    // carries (±32767). The server moves the pointer while it handles the
    // request, so a position asked for afterwards on the same connection is
    // already the moved one; that read also sends the move.
    void MoveRelative(int dx, int dy) override;
    // One click of button 4 (positive, away from the user) or 5 (negative)
    // per whole notch, counted by WheelNotches; horizontally button 7 (to
    // the right) or 6, counted apart.
    void WheelRotate(int amount, WheelAxis axis = WheelAxis::Vertical) override;
    void ButtonDown(Button button) override;
    void ButtonUp(Button button) override;
    // XTest takes each request as an event of its own: nothing to end.
    void EndReport() override {}
    std::optional<ScreenPoint> CursorPosition() override;

private:
    std::unique_ptr<XServer> server_;
    WheelNotches wheelNotches_;  // wheel units not yet sent as a whole click
    WheelNotches hwheelNotches_;  // the same for the horizontal wheel
};

// Injects through the uinput mouse and, when there is an X server, asks it
// where the pointer is. Without a server the position is not known.
//
// The X server reads the uinput device through its own input driver, some
// time after the device is created and some time after each event is
// written. So, on X:
//  - once the server has picked up the device (found by its name and device
//    node), the device, and only it, is set to libinput's flat profile at
//    speed 0, so a move of n is n pixels, as with XTest;
//  - after a report with a move, once the report's frame is written, the
//    sink waits (at most kMotionWait) for the server's raw motion of the
//    device, so the position read next is the moved one.
//    Waiting, rather than adding the move to the last position read, shows
//    where the server really put the pointer: stopped at a screen edge, with
//    another driver's acceleration, or moved meanwhile by another mouse. It
//    costs the time the server takes to read the move, once per move (and
//    nothing for a report without motion). When a wait runs out (the server
//    is not reading the device: another virtual terminal, a disabled device)
//    moves are no longer waited for until the server's raw motion shows up
//    again, so polling keeps its pace.
class UinputOnX : public PointerSink {
public:
    // How long start-up waits for the server to pick up a new device before
    // going on. A device that comes later is set up at the next report,
    // before its move (a mouse at rest reports zeros at every poll).
    static constexpr std::chrono::milliseconds kAppearWait{500};
    static constexpr std::chrono::milliseconds kMotionWait{100};

    // deviceNode is the uinput device's /dev/input/eventN ("" when unknown:
    // then the name alone tells the device). server may be null.
    UinputOnX(std::unique_ptr<PointerSink> injector, std::string deviceNode, std::unique_ptr<XServer> server);

    void MoveRelative(int dx, int dy) override;
    void WheelRotate(int amount, WheelAxis axis = WheelAxis::Vertical) override
    {
        injector_->WheelRotate(amount, axis);
    }
    void ButtonDown(Button button) override { injector_->ButtonDown(button); }
    void ButtonUp(Button button) override { injector_->ButtonUp(button); }
    // Ends the report on the device, which hands its frame to the server,
    // and waits for the server's raw motion when the report moved.
    void EndReport() override;
    std::optional<ScreenPoint> CursorPosition() override;

    // The server's id of the device, once it has picked it up.
    std::optional<int> ServerDeviceId() const;
    // Whether the flat profile at speed 0 is set on it.
    bool FlatAcceleration() const { return flat_; }

private:
    void Take(const XInputNews& news);
    void LookForDevice();

    std::unique_ptr<PointerSink> injector_;
    std::string deviceNode_;
    std::unique_ptr<XServer> server_;  // may be null
    int deviceId_ = -1;                // the server's id of the device, -1 until found
    bool flat_ = false;
    bool serverFollows_ = true;        // the server took in the last move in time
    bool moved_ = false;               // the report being written has a move
};
