#include "X11Sink.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

struct XDisplay::Impl {
    Display* display = nullptr;
    ~Impl()
    {
        if (display)
            XCloseDisplay(display);
    }
};

std::unique_ptr<XDisplay> XDisplay::Open(bool needXTest, std::string& error)
{
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display) {
        error = "no X display could be opened (DISPLAY is not set or the server refuses the connection)";
        return nullptr;
    }
    int eventBase, errorBase, major, minor;
    if (needXTest && !XTestQueryExtension(impl->display, &eventBase, &errorBase, &major, &minor)) {
        error = "the X server has no XTest extension";
        return nullptr;
    }
    return std::unique_ptr<XDisplay>(new XDisplay(std::move(impl)));
}

XDisplay::XDisplay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XDisplay::~XDisplay() = default;

void XDisplay::FakeRelativeMotion(int dx, int dy)
{
    XTestFakeRelativeMotionEvent(impl_->display, dx, dy, CurrentTime);
    XFlush(impl_->display);
}

void XDisplay::FakeButton(unsigned button, bool press)
{
    XTestFakeButtonEvent(impl_->display, button, press ? True : False, CurrentTime);
    XFlush(impl_->display);
}

std::optional<ScreenPoint> XDisplay::QueryPointer()
{
    Display* d = impl_->display;
    Window root = DefaultRootWindow(d), rootReturn, child;
    int rootX, rootY, winX, winY;
    unsigned mask;
    // False only when the pointer is on another screen; root_x/y still hold
    // its place there.
    XQueryPointer(d, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    return ScreenPoint{rootX, rootY};
}

unsigned XButtonNumber(Button button)
{
    switch (button) {
    case Button::Left: return 1;
    case Button::Middle: return 2;
    case Button::Right: return 3;
    }
    return 1;
}

std::unique_ptr<X11Sink> X11Sink::Create(std::string& error)
{
    auto display = XDisplay::Open(true, error);
    if (!display)
        return nullptr;
    return std::make_unique<X11Sink>(std::move(display));
}

X11Sink::X11Sink(std::unique_ptr<XServer> server) : server_(std::move(server)) {}

void X11Sink::MoveRelative(int dx, int dy)
{
    if (dx != 0 || dy != 0)
        server_->FakeRelativeMotion(dx, dy);
}

void X11Sink::WheelRotate(int amount)
{
    constexpr int kNotch = 120;
    constexpr unsigned kWheelUp = 4, kWheelDown = 5;
    wheelCarry_ += amount;
    while (wheelCarry_ >= kNotch) {
        server_->FakeButton(kWheelUp, true);
        server_->FakeButton(kWheelUp, false);
        wheelCarry_ -= kNotch;
    }
    while (wheelCarry_ <= -kNotch) {
        server_->FakeButton(kWheelDown, true);
        server_->FakeButton(kWheelDown, false);
        wheelCarry_ += kNotch;
    }
}

void X11Sink::ButtonDown(Button button)
{
    server_->FakeButton(XButtonNumber(button), true);
}

void X11Sink::ButtonUp(Button button)
{
    server_->FakeButton(XButtonNumber(button), false);
}

std::optional<ScreenPoint> X11Sink::CursorPosition()
{
    return server_->QueryPointer();
}

PositionFromX::PositionFromX(std::unique_ptr<PointerSink> injector, std::unique_ptr<XServer> server)
    : injector_(std::move(injector)), server_(std::move(server))
{
}

std::optional<ScreenPoint> PositionFromX::CursorPosition()
{
    if (!server_)
        return std::nullopt;
    return server_->QueryPointer();
}
