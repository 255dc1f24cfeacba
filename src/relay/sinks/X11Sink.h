// PointerSink on an X11 display through the XTest extension, and the pointer
// position from the X server for any sink (uinput cannot tell it).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "relay/PointerRelay.h"

// The few X server requests the sink makes. XDisplay carries them on Xlib;
// tests put a recording fake in its place.
class XServer {
public:
    virtual ~XServer() = default;
    // XTestFakeRelativeMotionEvent; the server's pointer acceleration applies.
    virtual void FakeRelativeMotion(int dx, int dy) = 0;
    // XTestFakeButtonEvent with a core button number (1 left, 2 middle,
    // 3 right, 4 wheel up, 5 wheel down).
    virtual void FakeButton(unsigned button, bool press) = 0;
    // XQueryPointer on the root window of the default screen.
    virtual std::optional<ScreenPoint> QueryPointer() = 0;
};

// The display named by $DISPLAY, closed on destruction. Every request is
// flushed at once, so injected input reaches the server without waiting for
// a later round trip.
class XDisplay : public XServer {
public:
    // Nothing, with the reason in error, when no display opens or (when
    // needXTest) the server lacks XTest.
    static std::unique_ptr<XDisplay> Open(bool needXTest, std::string& error);
    ~XDisplay() override;

    void FakeRelativeMotion(int dx, int dy) override;
    void FakeButton(unsigned button, bool press) override;
    std::optional<ScreenPoint> QueryPointer() override;

private:
    struct Impl;
    explicit XDisplay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class X11Sink : public PointerSink {
public:
    // XTest on the display named by $DISPLAY; nothing, with the reason in
    // error, when there is none or it has no XTest.
    static std::unique_ptr<X11Sink> Create(std::string& error);

    explicit X11Sink(std::unique_ptr<XServer> server);

    // A (0, 0) move sends nothing.
    void MoveRelative(int dx, int dy) override;
    // One click of button 4 (positive, away from the user) or 5 (negative)
    // per 120 units; the part of a notch left over is carried into the next
    // call with its sign.
    void WheelRotate(int amount) override;
    void ButtonDown(Button button) override;
    void ButtonUp(Button button) override;
    std::optional<ScreenPoint> CursorPosition() override;

private:
    std::unique_ptr<XServer> server_;
    int wheelCarry_ = 0;  // wheel units not yet sent as a whole click, |carry| < 120
};

// Injects through another sink (uinput) and asks the X server, when there is
// one, where the pointer is. Without a server the position is not known.
class PositionFromX : public PointerSink {
public:
    PositionFromX(std::unique_ptr<PointerSink> injector, std::unique_ptr<XServer> server);

    void MoveRelative(int dx, int dy) override { injector_->MoveRelative(dx, dy); }
    void WheelRotate(int amount) override { injector_->WheelRotate(amount); }
    void ButtonDown(Button button) override { injector_->ButtonDown(button); }
    void ButtonUp(Button button) override { injector_->ButtonUp(button); }
    std::optional<ScreenPoint> CursorPosition() override;

private:
    std::unique_ptr<PointerSink> injector_;
    std::unique_ptr<XServer> server_;  // may be null
};

// The core button number XTest uses for each mouse button.
unsigned XButtonNumber(Button button);
