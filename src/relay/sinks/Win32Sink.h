// PointerSink on the Windows desktop: user32's mouse_event and GetCursorPos.
#pragma once

#include "relay/PointerRelay.h"

class Win32Sink : public PointerSink {
public:
    // Relative motion: Windows applies its pointer speed and acceleration.
    void MoveRelative(int dx, int dy) override;
    // The amount as it is, as Windows counts it (120 per notch).
    void WheelRotate(int amount) override;
    void ButtonDown(Button button) override;
    void ButtonUp(Button button) override;
    // Each mouse_event is an input of its own: nothing to end.
    void EndReport() override {}
    std::optional<ScreenPoint> CursorPosition() override;
};
