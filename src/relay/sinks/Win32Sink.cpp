#include "Win32Sink.h"

#include <windows.h>

namespace {

DWORD DownFlag(Button button)
{
    switch (button) {
    case Button::Left: return MOUSEEVENTF_LEFTDOWN;
    case Button::Right: return MOUSEEVENTF_RIGHTDOWN;
    case Button::Middle: return MOUSEEVENTF_MIDDLEDOWN;
    }
    return 0;
}

DWORD UpFlag(Button button)
{
    switch (button) {
    case Button::Left: return MOUSEEVENTF_LEFTUP;
    case Button::Right: return MOUSEEVENTF_RIGHTUP;
    case Button::Middle: return MOUSEEVENTF_MIDDLEUP;
    }
    return 0;
}

}  // namespace

void Win32Sink::MoveRelative(int dx, int dy)
{
    // dx and dy are 32-bit signed values to Windows, which keeps the pointer
    // on the screen: any move the relay makes goes the right way.
    mouse_event(MOUSEEVENTF_MOVE, static_cast<DWORD>(dx), static_cast<DWORD>(dy), 0, 0);
}

void Win32Sink::WheelRotate(int amount)
{
    // Windows hands the rotation on in 16 bits (WM_MOUSEWHEEL's delta); the
    // relay's bound on a report's turn keeps it well inside them.
    mouse_event(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(amount), 0);
}

void Win32Sink::ButtonDown(Button button)
{
    mouse_event(DownFlag(button), 0, 0, 0, 0);
}

void Win32Sink::ButtonUp(Button button)
{
    mouse_event(UpFlag(button), 0, 0, 0, 0);
}

std::optional<ScreenPoint> Win32Sink::CursorPosition()
{
    POINT p{};
    if (!GetCursorPos(&p))
        return std::nullopt;
    return ScreenPoint{p.x, p.y};
}
