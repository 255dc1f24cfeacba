// XDisplay: the XServer requests on Xlib, XTest and XInput2.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <cstring>

#include "X11Sink.h"

namespace {

// Xlib's default error handler ends the program. While one of these lives,
// errors on its display are noted instead; others go to the handler that was
// there before.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display)
    {
        XSync(display_, False);  // errors of earlier requests are not ours
        trapped_ = display_;
        error_ = 0;
        previous_ = XSetErrorHandler(&ErrorTrap::Handle);
    }
    ~ErrorTrap()
    {
        XSync(display_, False);
        XSetErrorHandler(previous_);
        trapped_ = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Whether any request so far failed; waits for the server's answer.
    bool Failed()
    {
        XSync(display_, False);
        return error_ != 0;
    }

private:
    static int Handle(Display* display, XErrorEvent* event)
    {
        if (display != trapped_)
            return previous_ ? previous_(display, event) : 0;
        error_ = event->error_code;
        return 0;
    }

    Display* display_;
    static inline Display* trapped_ = nullptr;
    static inline int error_ = 0;
    static inline XErrorHandler previous_ = nullptr;
};

struct PropertyValue {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;  // format 32 items are 4 bytes each here, as on the wire
    unsigned long items = 0;
};

// One device property; type None when the device has no such property.
PropertyValue GetDeviceProperty(Display* d, int deviceId, Atom property)
{
    PropertyValue value;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XIGetProperty(d, deviceId, property, 0, 256, False, AnyPropertyType, &value.type, &value.format,
                      &value.items, &after, &data) != Success)
        return {};
    if (data) {
        value.bytes.assign(data, data + value.items * (value.format / 8));
        XFree(data);
    }
    return value;
}

}  // namespace

struct XDisplay::Impl {
    Display* display = nullptr;
    int xiOpcode = -1;     // XInputExtension's major opcode, when the server has XI 2.2
    int watchedId = -1;    // the device whose raw motion is counted
    ~Impl()
    {
        if (display)
            XCloseDisplay(display);
    }
};

Made<XDisplay> XDisplay::Open(bool needXTest)
{
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display)
        return {nullptr, "no X display could be opened (DISPLAY is not set or the server refuses the connection)"};
    int eventBase, errorBase, major, minor;
    if (needXTest && !XTestQueryExtension(impl->display, &eventBase, &errorBase, &major, &minor))
        return {nullptr, "the X server has no XTest extension"};
    int opcode;
    if (XQueryExtension(impl->display, "XInputExtension", &opcode, &eventBase, &errorBase)) {
        major = 2;
        minor = 2;  // raw events for every client, also during grabs
        if (XIQueryVersion(impl->display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2)))
            impl->xiOpcode = opcode;
    }
    return std::unique_ptr<XDisplay>(new XDisplay(std::move(impl)));
}

XDisplay::XDisplay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XDisplay::~XDisplay() = default;

void XDisplay::FakeRelativeMotion(int dx, int dy)
{
    // Not flushed on its own: the position read that follows every move
    // carries it to the server in the same write.
    XTestFakeRelativeMotionEvent(impl_->display, dx, dy, CurrentTime);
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

std::vector<XPointerDevice> XDisplay::PointerDevices(const std::string& name)
{
    std::vector<XPointerDevice> found;
    if (impl_->xiOpcode < 0)
        return found;
    Display* d = impl_->display;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; info && i < count; ++i) {
        if ((info[i].use == XISlavePointer || info[i].use == XIFloatingSlave) && name == info[i].name)
            found.push_back({info[i].deviceid, ""});
    }
    if (info)
        XIFreeDeviceInfo(info);

    const Atom nodeAtom = XInternAtom(d, "Device Node", True);
    if (nodeAtom == None)
        return found;
    ErrorTrap trap(d);  // a device may go between the two requests
    for (XPointerDevice& device : found) {
        const PropertyValue node = GetDeviceProperty(d, device.id, nodeAtom);
        if (node.type == XA_STRING && node.format == 8)
            device.node.assign(node.bytes.begin(), node.bytes.end());
    }
    return found;
}

bool XDisplay::SetFlatAcceleration(int deviceId)
{
    if (impl_->xiOpcode < 0)
        return false;
    Display* d = impl_->display;
    // Only a server with a libinput device knows these names.
    const Atom profile = XInternAtom(d, "libinput Accel Profile Enabled", True);
    const Atom speed = XInternAtom(d, "libinput Accel Speed", True);
    const Atom floatType = XInternAtom(d, "FLOAT", True);
    if (profile == None || speed == None || floatType == None)
        return false;

    ErrorTrap trap(d);
    // One 8-bit flag per profile: adaptive, flat, and custom since libinput
    // 1.23. Write as many as the driver has, flat alone set.
    PropertyValue profiles = GetDeviceProperty(d, deviceId, profile);
    if (profiles.type != XA_INTEGER || profiles.format != 8 || profiles.items < 2)
        return false;
    std::vector<unsigned char> flat(profiles.items, 0);
    flat[1] = 1;
    XIChangeProperty(d, deviceId, profile, XA_INTEGER, 8, PropModeReplace, flat.data(),
                     static_cast<int>(flat.size()));
    // One 32-bit float; libXi sends format-32 data as 4-byte items.
    const float zero = 0.0f;
    unsigned char speedBytes[sizeof zero];
    std::memcpy(speedBytes, &zero, sizeof zero);
    XIChangeProperty(d, deviceId, speed, floatType, 32, PropModeReplace, speedBytes, 1);
    return !trap.Failed();
}

void XDisplay::WatchInput(int deviceId)
{
    if (impl_->xiOpcode < 0)
        return;
    Display* d = impl_->display;
    unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
    unsigned char motionBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchyBits, XI_HierarchyChanged);
    XISetMask(motionBits, XI_RawMotion);
    XIEventMask masks[2] = {{XIAllDevices, sizeof hierarchyBits, hierarchyBits},
                            {deviceId, sizeof motionBits, motionBits}};
    ErrorTrap trap(d);  // the device may have gone already
    XISelectEvents(d, DefaultRootWindow(d), masks, deviceId >= 0 ? 2 : 1);
    if (deviceId >= 0 && !trap.Failed())
        impl_->watchedId = deviceId;
}

XInputNews XDisplay::AwaitInput(bool untilDeviceChange, int untilMotions, std::chrono::milliseconds timeout)
{
    XInputNews news;
    if (impl_->xiOpcode < 0)
        return news;
    Display* d = impl_->display;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != impl_->xiOpcode || !XGetEventData(d, cookie))
                continue;
            if (cookie->evtype == XI_HierarchyChanged) {
                news.devicesChanged = true;
            } else if (cookie->evtype == XI_RawMotion) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                if (raw->deviceid == impl_->watchedId || raw->sourceid == impl_->watchedId)
                    ++news.motions;
            }
            XFreeEventData(d, cookie);
        }
        const bool done = (untilDeviceChange && news.devicesChanged) ||
                          (untilMotions > 0 && news.motions >= untilMotions) || (!untilDeviceChange && untilMotions <= 0);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (done || left <= std::chrono::milliseconds::zero())
            return news;
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
}
