#include "X11Sink.h"

#include "UinputSink.h"

namespace {

// The core button number XTest uses for each mouse button.
unsigned XButtonNumber(Button button)
{
    switch (button) {
    case Button::Left: return 1;
    case Button::Middle: return 2;
    case Button::Right: return 3;
    case Button::Back: return 8;
    case Button::Forward: return 9;
    }
    return 1;
}

}  // namespace

Made<X11Sink> X11Sink::Create()
{
    Made<XDisplay> display = XDisplay::Open(true);
    if (!display)
        return {nullptr, std::move(display.error)};
    return std::make_unique<X11Sink>(std::move(display.value));
}

X11Sink::X11Sink(std::unique_ptr<XServer> server) : server_(std::move(server)) {}

void X11Sink::MoveRelative(int dx, int dy)
{
    // XTest carries a relative move in 16 signed bits: a larger one would
    // wrap round and go the other way. No X screen is wider than that, so
    // the cut move still takes the pointer to the edge it was going to.
    constexpr int kMost = 32767;
    const auto cut = [](int v) { return v > kMost ? kMost : v < -kMost ? -kMost : v; };
    if (dx != 0 || dy != 0)
        server_->FakeRelativeMotion(cut(dx), cut(dy));
}

void X11Sink::WheelRotate(int amount, WheelAxis axis)
{
    constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
    const bool vertical = axis == WheelAxis::Vertical;
    const int notches = (vertical ? wheelNotches_ : hwheelNotches_).Take(amount);
    const unsigned button = vertical ? (notches > 0 ? kWheelUp : kWheelDown) : (notches > 0 ? kWheelRight : kWheelLeft);
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        server_->FakeButton(button, true);
        server_->FakeButton(button, false);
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

UinputOnX::UinputOnX(std::unique_ptr<PointerSink> injector, std::string deviceNode, std::unique_ptr<XServer> server)
    : injector_(std::move(injector)), deviceNode_(std::move(deviceNode)), server_(std::move(server))
{
    if (!server_)
        return;
    // Watch first, then look: a device that arrives in between is reported.
    server_->WatchInput(-1);
    LookForDevice();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kAppearWait;
    while (deviceId_ < 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero())
            break;
        const XInputNews news = server_->AwaitInput(true, 0, left);
        if (!news.devicesChanged)
            break;
        Take(news);
    }
}

void UinputOnX::LookForDevice()
{
    for (const XPointerDevice& device : server_->PointerDevices(UinputSink::kDeviceName)) {
        // Another program's virtual mouse may carry the same name.
        if (!deviceNode_.empty() && !device.node.empty() && device.node != deviceNode_)
            continue;
        deviceId_ = device.id;
        server_->WatchInput(deviceId_);
        flat_ = server_->SetFlatAcceleration(deviceId_);
        return;
    }
}

void UinputOnX::Take(const XInputNews& news)
{
    if (news.devicesChanged && deviceId_ < 0)
        LookForDevice();
    if (news.motions > 0)
        serverFollows_ = true;
}

void UinputOnX::MoveRelative(int dx, int dy)
{
    if (server_)
        Take(server_->AwaitInput(false, 0, std::chrono::milliseconds::zero()));
    injector_->MoveRelative(dx, dy);
    if (dx != 0 || dy != 0)
        moved_ = true;
}

void UinputOnX::EndReport()
{
    injector_->EndReport();
    const bool moved = moved_;
    moved_ = false;
    if (!moved || deviceId_ < 0 || !serverFollows_)
        return;
    const XInputNews news = server_->AwaitInput(false, 1, kMotionWait);
    Take(news);
    if (news.motions == 0)
        serverFollows_ = false;
}

std::optional<ScreenPoint> UinputOnX::CursorPosition()
{
    if (!server_)
        return std::nullopt;
    return server_->QueryPointer();
}

std::optional<int> UinputOnX::ServerDeviceId() const
{
    if (deviceId_ < 0)
        return std::nullopt;
    return deviceId_;
}
