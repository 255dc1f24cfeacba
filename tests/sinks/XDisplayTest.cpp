// XDisplay against a real X server (Xvfb; tests/support/xvfb.py starts
// one): XTest moves and the position read right after them, the buttons a
// window gets for the extra buttons and the horizontal wheel, the XInput2
// device list, the libinput properties' formats, raw motion and hierarchy
// changes, and X errors that must not end the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sinks/UinputSink.h"
#include "sinks/X11Sink.h"

// Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {

using std::chrono::milliseconds;

constexpr const char* kXTestPointer = "Virtual core XTEST pointer";

// A second client of the same server, for setting up and reading back what
// the code under test does through its own connection.
class XServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "DISPLAY not set (run under tests/support/xvfb.py)";
        d_ = XOpenDisplay(nullptr);
        ASSERT_NE(d_, nullptr);
        Made<XDisplay> opened = XDisplay::Open(true);
        ASSERT_TRUE(opened) << opened.error;
        display_ = std::move(opened.value);
    }
    void TearDown() override
    {
        display_.reset();
        if (d_)
            XCloseDisplay(d_);
    }

    void Warp(int x, int y)
    {
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XSync(d_, False);
    }

    int XTestPointerId()
    {
        auto devices = display_->PointerDevices(kXTestPointer);
        EXPECT_EQ(devices.size(), 1u);
        return devices.empty() ? -1 : devices[0].id;
    }

    void SetProperty(int device, const char* name, const char* type, int format, const void* data, int items)
    {
        XIChangeProperty(d_, device, XInternAtom(d_, name, False), XInternAtom(d_, type, False), format,
                         PropModeReplace, static_cast<unsigned char*>(const_cast<void*>(data)), items);
        XSync(d_, False);
    }

    std::vector<unsigned char> GetProperty(int device, const char* name)
    {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        std::vector<unsigned char> bytes;
        if (XIGetProperty(d_, device, XInternAtom(d_, name, False), 0, 16, False, AnyPropertyType, &type, &format,
                          &items, &after, &data) == Success &&
            data) {
            bytes.assign(data, data + items * (format / 8));
            XFree(data);
        }
        return bytes;
    }

    void DeleteProperty(int device, const char* name)
    {
        XIDeleteProperty(d_, device, XInternAtom(d_, name, False));
        XSync(d_, False);
    }

    Display* d_ = nullptr;
    std::unique_ptr<XDisplay> display_;
};

using XDisplayOnXvfb = XServerFixture;

// XTest moves the pointer by exactly the pixels asked for, and the server
// has done so before it answers the next request: the position read at once
// is the moved one.
TEST_F(XDisplayOnXvfb, XTestMoveIsThereForTheNextQuery)
{
    Warp(512, 384);
    X11Sink sink(std::move(display_));
    const struct {
        int dx, dy, x, y;
    } moves[] = {{20, 0, 532, 384}, {10, 0, 542, 384}, {-4, 7, 538, 391}, {100, -50, 638, 341}};
    for (const auto& m : moves) {
        sink.MoveRelative(m.dx, m.dy);
        auto p = sink.CursorPosition();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->x, m.x) << m.dx << "," << m.dy;
        EXPECT_EQ(p->y, m.y) << m.dx << "," << m.dy;
    }
}

// What a client's window gets from X11Sink: back and forward as buttons 8
// and 9, the horizontal wheel as 6 (left) and 7 (right), as from a mouse of
// five buttons and two wheels.
TEST_F(XDisplayOnXvfb, AWindowGetsBackForwardAndTheHorizontalWheelAsButtons6To9)
{
    const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(d_, w, ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapRaised(d_, w);
    XEvent e;
    do
        XNextEvent(d_, &e);
    while (e.type != MapNotify);
    Warp(100, 100);

    X11Sink sink(std::move(display_));
    sink.ButtonDown(Button::Back);
    sink.ButtonUp(Button::Back);
    sink.ButtonDown(Button::Forward);
    sink.ButtonUp(Button::Forward);
    sink.WheelRotate(-120, WheelAxis::Horizontal);
    sink.WheelRotate(120, WheelAxis::Horizontal);

    const std::vector<std::string> expected{"press 8", "release 8", "press 9", "release 9",
                                            "press 6", "release 6", "press 7", "release 7"};
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        if (!XPending(d_)) {
            XSync(d_, False);
            continue;
        }
        XNextEvent(d_, &e);
        if (e.type == ButtonPress || e.type == ButtonRelease)
            seen.push_back((e.type == ButtonPress ? "press " : "release ") + std::to_string(e.xbutton.button));
    }
    EXPECT_EQ(seen, expected);
    XDestroyWindow(d_, w);
    XSync(d_, False);
}

TEST_F(XDisplayOnXvfb, FindsPointerDevicesByName)
{
    auto xtest = display_->PointerDevices(kXTestPointer);
    ASSERT_EQ(xtest.size(), 1u);
    EXPECT_GT(xtest[0].id, 1);
    EXPECT_EQ(xtest[0].node, "");  // no "Device Node": not opened from /dev/input
    EXPECT_TRUE(display_->PointerDevices(UinputSink::kDeviceName).empty());
    EXPECT_TRUE(display_->PointerDevices("Virtual core XTEST keyboard").empty());  // not a pointer
}

// The properties the libinput driver gives a device, made by hand on the
// XTEST pointer (the server keeps any property a client sets there), in the
// driver's formats: 8-bit flags (adaptive, flat[, custom]) and one FLOAT.
TEST_F(XDisplayOnXvfb, SetsFlatAtSpeedZeroInTheDriversFormats)
{
    const int id = XTestPointerId();
    const float half = 0.5f;
    for (std::vector<unsigned char> profiles : {std::vector<unsigned char>{1, 0}, {1, 0, 0}}) {
        SetProperty(id, "libinput Accel Profile Enabled", "INTEGER", 8, profiles.data(), int(profiles.size()));
        SetProperty(id, "libinput Accel Speed", "FLOAT", 32, &half, 1);

        EXPECT_TRUE(display_->SetFlatAcceleration(id));

        std::vector<unsigned char> flat(profiles.size(), 0);
        flat[1] = 1;
        EXPECT_EQ(GetProperty(id, "libinput Accel Profile Enabled"), flat);
        auto speed = GetProperty(id, "libinput Accel Speed");
        ASSERT_EQ(speed.size(), 4u);
        float value;
        std::memcpy(&value, speed.data(), 4);
        EXPECT_EQ(value, 0.0f);
    }
    DeleteProperty(id, "libinput Accel Profile Enabled");
    DeleteProperty(id, "libinput Accel Speed");
}

// Where the driver is another one, or the device is gone, the answer is
// false; the server's error for a missing device must not end the program.
TEST_F(XDisplayOnXvfb, NoLibinputDeviceIsNoFailure)
{
    const int id = XTestPointerId();
    EXPECT_FALSE(display_->SetFlatAcceleration(id));  // no such properties on this server
    const float zero = 0.0f;
    const unsigned char profiles[2] = {1, 0};
    SetProperty(id, "libinput Accel Profile Enabled", "INTEGER", 8, profiles, 2);
    SetProperty(id, "libinput Accel Speed", "FLOAT", 32, &zero, 1);
    EXPECT_FALSE(display_->SetFlatAcceleration(250));  // BadDevice, caught
    display_->WatchInput(250);                          // BadValue, caught
    EXPECT_TRUE(display_->QueryPointer());              // the connection still works
    DeleteProperty(id, "libinput Accel Profile Enabled");
    DeleteProperty(id, "libinput Accel Speed");
}

TEST_F(XDisplayOnXvfb, CountsRawMotionOfTheWatchedDevice)
{
    const int id = XTestPointerId();
    display_->WatchInput(id);
    display_->FakeRelativeMotion(3, 0);
    display_->FakeRelativeMotion(3, 0);
    EXPECT_EQ(display_->AwaitInput(false, 2, milliseconds(5000)).motions, 2);
    EXPECT_EQ(display_->AwaitInput(false, 0, milliseconds(0)).motions, 0);

    // Nothing comes: the wait ends at its timeout.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(display_->AwaitInput(false, 1, milliseconds(100)).motions, 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(90));
    EXPECT_LT(waited, milliseconds(5000));
}

TEST_F(XDisplayOnXvfb, ReportsADeviceAddedToTheServer)
{
    display_->WatchInput(-1);
    EXPECT_FALSE(display_->AwaitInput(false, 0, milliseconds(0)).devicesChanged);

    XIAddMasterInfo add = {XIAddMaster, const_cast<char*>("tarvik test"), True, True};
    XIChangeHierarchy(d_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(d_, False);
    EXPECT_TRUE(display_->AwaitInput(true, 0, milliseconds(5000)).devicesChanged);

    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(d_, XIAllMasterDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (info[i].use == XIMasterPointer && std::strcmp(info[i].name, "tarvik test pointer") == 0) {
            XIRemoveMasterInfo remove = {XIRemoveMaster, info[i].deviceid, XIFloating, 0, 0};
            XIChangeHierarchy(d_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        }
    }
    XIFreeDeviceInfo(info);
    XSync(d_, False);
}

}  // namespace
