// x11-probe: what the end-to-end tests need to see and do on an X display.
//
//   x11-probe pos                  pointer position: "X Y"
//   x11-probe buttons              held buttons: "left=0 middle=0 right=0"
//   x11-probe warp X Y             moves the pointer to X,Y
//   x11-probe click X Y            moves there and clicks button 1
//   x11-probe accel                pointer acceleration: "NUM/DEN threshold T"
//   x11-probe accel-off            acceleration 1/1, so relative moves are exact
//   x11-probe windows              mapped top-level windows, one a line:
//                                  "0xID X Y W H normal|dialog|other TITLE"
//   x11-probe close TITLE          asks every mapped top-level window with that
//                                  title to close (WM_DELETE_WINDOW)
//   x11-probe watch-motion SECS    one line per pointer motion the root window
//                                  sees: "<CLOCK_MONOTONIC seconds> X Y"
//   x11-probe watch-buttons SECS   "watching" once it listens, then one line per
//                                  button event of the pointer (raw, so the
//                                  wheel's buttons 4..7 too): "press N" or
//                                  "release N"
//   x11-probe libinput-accel NAME  the libinput acceleration of each XInput2
//                                  pointer device named NAME, one a line:
//                                  "ID PROFILE SPEED" ("ID flat 0.000000"),
//                                  PROFILE adaptive|flat|custom|none, "ID none -"
//                                  without libinput properties; exit code 1
//                                  when there is no such device
//   x11-probe form1-size           the client size Form1 is designed with
//                                  (app/FormLayout.h): "W H"; needs no display
//
// Uses $DISPLAY. Exit code 0, or 1 with a message on stderr.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/FormLayout.h"

namespace {

Display* d = nullptr;

double Monotonic()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string Title(Window w)
{
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

const char* Kind(Window w)
{
    Atom prop = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const char* kind = "other";
    if (XGetWindowProperty(d, w, prop, 0, 16, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && count > 0) {
        Atom first = reinterpret_cast<Atom*>(data)[0];
        if (first == XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False))
            kind = "dialog";
        else if (first == XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False))
            kind = "normal";
    }
    if (data)
        XFree(data);
    return kind;
}

std::vector<Window> MappedTopLevels()
{
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> result;
    if (!XQueryTree(d, root, &root, &parent, &children, &n))
        return result;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.c_class == InputOutput)
            result.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return result;
}

// "adaptive", "flat", "custom" or "none", and the speed, from the device's
// libinput properties.
std::string LibinputAccel(int device)
{
    auto get = [device](const char* name, std::vector<unsigned char>& bytes) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        bytes.clear();
        Atom prop = XInternAtom(d, name, True);
        if (prop == None || XIGetProperty(d, device, prop, 0, 16, False, AnyPropertyType, &type, &format, &count,
                                          &after, &data) != Success)
            return;
        if (data) {
            bytes.assign(data, data + count * (format / 8));
            XFree(data);
        }
    };
    std::vector<unsigned char> profiles, speed;
    get("libinput Accel Profile Enabled", profiles);
    get("libinput Accel Speed", speed);
    if (profiles.empty() || speed.size() != 4)
        return "none -";
    static const char* const kNames[] = {"adaptive", "flat", "custom"};
    std::string profile = "none";
    for (size_t i = 0; i < profiles.size() && i < 3; ++i)
        if (profiles[i])
            profile = kNames[i];
    float value;
    std::memcpy(&value, speed.data(), 4);
    char text[64];
    std::snprintf(text, sizeof text, "%s %f", profile.c_str(), value);
    return text;
}

int Fail(const char* message)
{
    std::fprintf(stderr, "x11-probe: %s\n", message);
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return Fail("usage: x11-probe pos|buttons|warp X Y|click X Y|accel|accel-off|windows|close TITLE|"
                    "watch-motion SECS|watch-buttons SECS|libinput-accel NAME|form1-size");
    if (argv[1] == std::string("form1-size") && argc == 2) {
        std::printf("%d %d\n", FormLayout::Form1.clientWidth, FormLayout::Form1.clientHeight);
        return 0;
    }
    d = XOpenDisplay(nullptr);
    if (!d)
        return Fail("cannot open the display");
    const std::string cmd = argv[1];
    Window root = DefaultRootWindow(d);

    if (cmd == "pos" || cmd == "buttons") {
        Window r, child;
        int x, y, wx, wy;
        unsigned mask;
        XQueryPointer(d, root, &r, &child, &x, &y, &wx, &wy, &mask);
        if (cmd == "pos")
            std::printf("%d %d\n", x, y);
        else
            std::printf("left=%d middle=%d right=%d\n", !!(mask & Button1Mask), !!(mask & Button2Mask),
                        !!(mask & Button3Mask));
    } else if ((cmd == "warp" || cmd == "click") && argc == 4) {
        XTestFakeMotionEvent(d, -1, std::atoi(argv[2]), std::atoi(argv[3]), CurrentTime);
        if (cmd == "click") {
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
        }
        XSync(d, False);
    } else if (cmd == "accel") {
        int num, den, threshold;
        XGetPointerControl(d, &num, &den, &threshold);
        std::printf("%d/%d threshold %d\n", num, den, threshold);
    } else if (cmd == "accel-off") {
        XChangePointerControl(d, True, True, 1, 1, 0);
        XSync(d, False);
    } else if (cmd == "windows") {
        for (Window w : MappedTopLevels()) {
            XWindowAttributes a;
            XGetWindowAttributes(d, w, &a);
            int x, y;
            Window child;
            XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
            std::printf("0x%lx %d %d %d %d %s %s\n", w, x, y, a.width, a.height, Kind(w), Title(w).c_str());
        }
    } else if (cmd == "close" && argc == 3) {
        Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), del = XInternAtom(d, "WM_DELETE_WINDOW", False);
        int closed = 0;
        for (Window w : MappedTopLevels()) {
            if (Title(w) != argv[2])
                continue;
            XEvent e = {};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(del);
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, w, False, NoEventMask, &e);
            ++closed;
        }
        XSync(d, False);
        if (closed == 0)
            return Fail("no such window");
    } else if (cmd == "watch-motion" && argc == 3) {
        const double end = Monotonic() + std::atof(argv[2]);
        XSelectInput(d, root, PointerMotionMask);
        XFlush(d);
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        while (Monotonic() < end) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == MotionNotify)
                    std::printf("%.6f %d %d\n", Monotonic(), e.xmotion.x_root, e.xmotion.y_root);
            }
            std::fflush(stdout);
            poll(&p, 1, 100);
        }
    } else if (cmd == "watch-buttons" && argc == 3) {
        int major = 2, minor = 0;
        if (XIQueryVersion(d, &major, &minor) != Success)
            return Fail("the server has no XInput2");
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        // Master devices only: each event once, whichever device made it.
        XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(d, root, &mask, 1);
        XSync(d, False);
        std::printf("watching\n");
        std::fflush(stdout);
        const double end = Monotonic() + std::atof(argv[2]);
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        while (Monotonic() < end) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.xcookie.type == GenericEvent && XGetEventData(d, &e.xcookie)) {
                    const auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
                    if (raw->evtype == XI_RawButtonPress || raw->evtype == XI_RawButtonRelease)
                        std::printf("%s %d\n", raw->evtype == XI_RawButtonPress ? "press" : "release", raw->detail);
                    XFreeEventData(d, &e.xcookie);
                }
            }
            std::fflush(stdout);
            poll(&p, 1, 100);
        }
    } else if (cmd == "libinput-accel" && argc == 3) {
        int major = 2, minor = 0, count = 0, found = 0;
        if (XIQueryVersion(d, &major, &minor) != Success)
            return Fail("the server has no XInput2");
        XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &count);
        for (int i = 0; info && i < count; ++i) {
            if ((info[i].use == XISlavePointer || info[i].use == XIFloatingSlave) && std::strcmp(info[i].name, argv[2]) == 0) {
                std::printf("%d %s\n", info[i].deviceid, LibinputAccel(info[i].deviceid).c_str());
                ++found;
            }
        }
        if (info)
            XIFreeDeviceInfo(info);
        if (found == 0)
            return Fail("no such pointer device");
    } else {
        return Fail("unknown command or wrong arguments");
    }
    XCloseDisplay(d);
    return 0;
}
