// PointerSink on the Windows desktop: user32's mouse_event and GetCursorPos.
#pragma once

#include "relay/PointerRelay.h"

class Win32Sink : public PointerSink {
public:
    // Asks the system's version once: the X buttons come with Windows 2000
    // (NT 5.0), the horizontal wheel with Vista (NT 6.0); an older system
    // gets neither, and nothing is injected for them.
    Win32Sink();

    // Relative motion: Windows applies its pointer speed and acceleration.
    void MoveRelative(int dx, int dy) override;
    // The amount as it is, as Windows counts it (120 per notch), a part of a
    // notch too, which applications that follow WM_MOUSEWHEEL's rules add up
    // until they make a notch.
    void WheelRotate(int amount, WheelAxis axis = WheelAxis::Vertical) override;
    // Back and Forward are XBUTTON1 and XBUTTON2.
    void ButtonDown(Button button) override;
    void ButtonUp(Button button) override;
    // Each mouse_event is an input of its own: nothing to end.
    void EndReport() override {}
    std::optional<ScreenPoint> CursorPosition() override;

private:
    bool xButtons_ = false;
    bool horizontalWheel_ = false;
};
