#include "Win32Sink.h"

#include <windows.h>

namespace {

DWORD DownFlag(Button button)
{
    switch (button) {
    case Button::Left: return MOUSEEVENTF_LEFTDOWN;
    case Button::Right: return MOUSEEVENTF_RIGHTDOWN;
    case Button::Middle: return MOUSEEVENTF_MIDDLEDOWN;
    case Button::Back:
    case Button::Forward: return MOUSEEVENTF_XDOWN;
    }
    return 0;
}

DWORD UpFlag(Button button)
{
    switch (button) {
    case Button::Left: return MOUSEEVENTF_LEFTUP;
    case Button::Right: return MOUSEEVENTF_RIGHTUP;
    case Button::Middle: return MOUSEEVENTF_MIDDLEUP;
    case Button::Back:
    case Button::Forward: return MOUSEEVENTF_XUP;
    }
    return 0;
}

// Which X button, for MOUSEEVENTF_XDOWN and XUP; 0 for the others.
DWORD XButton(Button button)
{
    return button == Button::Back ? XBUTTON1 : button == Button::Forward ? XBUTTON2 : 0;
}

// The NT family's major version; 0 on Windows 95, 98 and ME.
DWORD NtMajorVersion()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&version))
        return 0;
#pragma GCC diagnostic pop
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT ? version.dwMajorVersion : 0;
}

}  // namespace

Win32Sink::Win32Sink()
{
    // A mouse_event with flags the system does not know may do anything;
    // these are only made where they are documented.
    const DWORD nt = NtMajorVersion();
    xButtons_ = nt >= 5;
    horizontalWheel_ = nt >= 6;
}

void Win32Sink::MoveRelative(int dx, int dy)
{
    // dx and dy are 32-bit signed values to Windows, which keeps the pointer
    // on the screen: any move the relay makes goes the right way.
    mouse_event(MOUSEEVENTF_MOVE, static_cast<DWORD>(dx), static_cast<DWORD>(dy), 0, 0);
}

void Win32Sink::WheelRotate(int amount, WheelAxis axis)
{
    // Windows hands the rotation on in 16 bits (WM_MOUSEWHEEL's delta); the
    // relay's bound on a report's turn keeps it well inside them. A
    // horizontal turn (WM_MOUSEHWHEEL) is positive to the right.
    if (axis == WheelAxis::Vertical)
        mouse_event(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(amount), 0);
    else if (horizontalWheel_ && amount != 0)
        mouse_event(MOUSEEVENTF_HWHEEL, 0, 0, static_cast<DWORD>(amount), 0);
}

void Win32Sink::ButtonDown(Button button)
{
    if (XButton(button) == 0 || xButtons_)
        mouse_event(DownFlag(button), 0, 0, XButton(button), 0);
}

void Win32Sink::ButtonUp(Button button)
{
    if (XButton(button) == 0 || xButtons_)
        mouse_event(UpFlag(button), 0, 0, XButton(button), 0);
}

std::optional<ScreenPoint> Win32Sink::CursorPosition()
{
    POINT p{};
    if (!GetCursorPos(&p))
        return std::nullopt;
    return ScreenPoint{p.x, p.y};
}
