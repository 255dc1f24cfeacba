#include "UinputSink.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kUinputPath = "/dev/uinput";

struct LibevdevFree {
    void operator()(libevdev* dev) const { libevdev_free(dev); }
};
struct UinputDestroy {
    void operator()(libevdev_uinput* uidev) const { libevdev_uinput_destroy(uidev); }
};

// The virtual device itself; destroying it removes the device from the system.
class UinputWriter : public EventWriter {
public:
    explicit UinputWriter(std::unique_ptr<libevdev_uinput, UinputDestroy> uidev) : uidev_(std::move(uidev)) {}
    void Write(unsigned type, unsigned code, int value) override
    {
        libevdev_uinput_write_event(uidev_.get(), type, code, value);
    }
    std::string DeviceNode() const override
    {
        const char* node = libevdev_uinput_get_devnode(uidev_.get());
        return node ? node : "";
    }

private:
    std::unique_ptr<libevdev_uinput, UinputDestroy> uidev_;
};

unsigned ButtonCode(Button button)
{
    switch (button) {
    case Button::Left: return BTN_LEFT;
    case Button::Right: return BTN_RIGHT;
    case Button::Middle: return BTN_MIDDLE;
    case Button::Back: return BTN_SIDE;
    case Button::Forward: return BTN_EXTRA;
    }
    return BTN_LEFT;
}

}  // namespace

Made<UinputSink> UinputSink::Create()
{
    if (access(kUinputPath, F_OK) != 0)
        return {nullptr, std::string(kUinputPath) + " does not exist (is the uinput module loaded?)"};
    if (access(kUinputPath, W_OK) != 0)
        return {nullptr, std::string(kUinputPath) + " is not writable for this user (install the Tarvik udev rule)"};

    std::unique_ptr<libevdev, LibevdevFree> dev(libevdev_new());
    if (!dev)
        return {nullptr, "cannot allocate an evdev device description"};
    libevdev_set_name(dev.get(), kDeviceName);
    // A mouse, no INPUT_PROP_POINTING_STICK even for a TrackPoint: see the header.
    libevdev_enable_event_type(dev.get(), EV_REL);
    for (unsigned code : {REL_X, REL_Y, REL_WHEEL, REL_WHEEL_HI_RES, REL_HWHEEL, REL_HWHEEL_HI_RES})
        libevdev_enable_event_code(dev.get(), EV_REL, code, nullptr);
    libevdev_enable_event_type(dev.get(), EV_KEY);
    for (unsigned code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA})
        libevdev_enable_event_code(dev.get(), EV_KEY, code, nullptr);

    libevdev_uinput* raw = nullptr;
    const int rc = libevdev_uinput_create_from_device(dev.get(), LIBEVDEV_UINPUT_OPEN_MANAGED, &raw);
    if (rc < 0)
        return {nullptr, std::string("cannot create the virtual mouse on ") + kUinputPath + ": " + std::strerror(-rc)};
    // The uinput device keeps its own copy of the description; dev goes here.
    std::unique_ptr<libevdev_uinput, UinputDestroy> uidev(raw);
    return std::make_unique<UinputSink>(std::make_unique<UinputWriter>(std::move(uidev)));
}

UinputSink::UinputSink(std::unique_ptr<EventWriter> writer) : writer_(std::move(writer)) {}

void UinputSink::Write(unsigned type, unsigned code, int value)
{
    writer_->Write(type, code, value);
    frameOpen_ = true;
}

void UinputSink::MoveRelative(int dx, int dy)
{
    if (dx != 0)
        Write(EV_REL, REL_X, dx);
    if (dy != 0)
        Write(EV_REL, REL_Y, dy);
}

void UinputSink::WheelRotate(int amount, WheelAxis axis)
{
    if (amount == 0)
        return;
    const bool vertical = axis == WheelAxis::Vertical;
    Write(EV_REL, vertical ? REL_WHEEL_HI_RES : REL_HWHEEL_HI_RES, amount);
    // Whole notches for clients that read only REL_WHEEL or REL_HWHEEL.
    const int notches = (vertical ? wheelNotches_ : hwheelNotches_).Take(amount);
    if (notches != 0)
        Write(EV_REL, vertical ? REL_WHEEL : REL_HWHEEL, notches);
}

void UinputSink::ButtonDown(Button button)
{
    Write(EV_KEY, ButtonCode(button), 1);
}

void UinputSink::ButtonUp(Button button)
{
    Write(EV_KEY, ButtonCode(button), 0);
}

void UinputSink::EndReport()
{
    if (!frameOpen_)
        return;
    writer_->Write(EV_SYN, SYN_REPORT, 0);
    frameOpen_ = false;
}

std::optional<ScreenPoint> UinputSink::CursorPosition()
{
    return std::nullopt;
}
