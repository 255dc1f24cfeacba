// The X11 sink's translation into XTest requests, the uinput mouse as an X
// server sees it (its acceleration, the position after a move), and the
// choice of sink at start-up, all against a model X server.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SinkChoice.h"
#include "app/Tick.h"
#include "sinks/X11Sink.h"
#include "support/Fakes.h"

namespace {

using Calls = std::vector<std::string>;
using std::chrono::milliseconds;

constexpr const char* kOurNode = "/dev/input/event7";

// A model X server, shared by the fake connections to it. Moves written to
// the uinput mouse wait in `unread` until the server takes them in: while a
// client waits in AwaitInput, or by the client's next look if it did not
// wait. A position asked for before that is the old one. A server that does
// not read the device (another virtual terminal) never sees the moves. Until
// the flat profile is set, libinput's adaptive profile slows slow moves (a
// factor of 0.35: the 20 px that became 7 on a real server).
struct XState {
    std::vector<std::string> requests;         // XTest and XInput2 changes, in order
    std::vector<XPointerDevice> devices;       // pointer devices named like the Tarvik mouse
    std::vector<XPointerDevice> plugOnNextWait;  // hot-plugged at the next AwaitInput
    std::vector<int> libinputIds;              // devices the libinput driver runs
    std::vector<int> flatIds;                  // devices set to flat at speed 0
    int watchedDevice = -1;
    bool watchingDevices = false;
    bool readsDevice = true;                   // the server reads the uinput mouse
    struct Move {
        int dx, dy;
        bool old = false;  // written before the last look
    };
    std::vector<Move> unread;                  // moves of the uinput mouse not yet taken in
    std::vector<milliseconds> waits;           // the timeout of each AwaitInput that waited
    ScreenPoint pointer{512, 384};
    bool hasXTest = true;

    bool Flat(int id) const { return std::find(flatIds.begin(), flatIds.end(), id) != flatIds.end(); }
    int OurId() const
    {
        for (const auto& d : devices)
            if (d.node == kOurNode)
                return d.id;
        return -1;
    }
};

class ModelXServer : public XServer {
public:
    explicit ModelXServer(XState& x) : x_(x) {}

    void FakeRelativeMotion(int dx, int dy) override
    {
        x_.requests.push_back("motion " + std::to_string(dx) + " " + std::to_string(dy));
        x_.pointer.x += dx;  // XTest: taken in at once, not accelerated
        x_.pointer.y += dy;
    }
    void FakeButton(unsigned button, bool press) override
    {
        x_.requests.push_back((press ? "press " : "release ") + std::to_string(button));
    }
    std::optional<ScreenPoint> QueryPointer() override { return x_.pointer; }

    std::vector<XPointerDevice> PointerDevices(const std::string& name) override
    {
        EXPECT_EQ(name, UinputSink::kDeviceName);
        return x_.devices;
    }
    bool SetFlatAcceleration(int id) override
    {
        x_.requests.push_back("flat " + std::to_string(id));
        if (std::find(x_.libinputIds.begin(), x_.libinputIds.end(), id) == x_.libinputIds.end())
            return false;
        x_.flatIds.push_back(id);
        return true;
    }
    void WatchInput(int id) override
    {
        x_.watchingDevices = true;
        if (id >= 0)
            x_.watchedDevice = id;
    }
    XInputNews AwaitInput(bool untilDeviceChange, int untilMotions, milliseconds timeout) override
    {
        if (untilDeviceChange || untilMotions > 0)
            x_.waits.push_back(timeout);
        XInputNews news;
        if (!x_.plugOnNextWait.empty() && x_.watchingDevices) {
            x_.devices.insert(x_.devices.end(), x_.plugOnNextWait.begin(), x_.plugOnNextWait.end());
            x_.plugOnNextWait.clear();
            news.devicesChanged = true;
        }
        const int ours = x_.OurId();
        if (!x_.readsDevice || ours < 0) {
            x_.unread.clear();
            return news;
        }
        const bool waits = untilDeviceChange || untilMotions > 0;
        std::vector<XState::Move> left;
        for (XState::Move m : x_.unread) {
            if (!waits && !m.old) {
                m.old = true;
                left.push_back(m);
                continue;
            }
            const double factor = x_.Flat(ours) ? 1.0 : 0.35;
            x_.pointer.x += static_cast<int>(std::lround(m.dx * factor));
            x_.pointer.y += static_cast<int>(std::lround(m.dy * factor));
            if (x_.watchedDevice == ours)
                ++news.motions;
        }
        x_.unread = left;
        return news;
    }

private:
    XState& x_;
};

// The uinput device: what the kernel hands to the X server.
class DeviceWriter : public EventWriter {
public:
    explicit DeviceWriter(XState& x) : x_(x) {}
    void Write(unsigned type, unsigned code, int value) override
    {
        if (!x_.readsDevice)
            return;  // the server is not reading the device: the move is lost
        if (type == EV_REL && code == REL_X)
            dx_ = value;
        else if (type == EV_REL && code == REL_Y)
            dy_ = value;
        else if (type == EV_SYN && (dx_ != 0 || dy_ != 0)) {
            x_.unread.push_back({dx_, dy_});
            dx_ = dy_ = 0;
        }
    }
    std::string DeviceNode() const override { return kOurNode; }

private:
    XState& x_;
    int dx_ = 0, dy_ = 0;
};

std::unique_ptr<UinputSink> UinputMouse(XState& x)
{
    return std::make_unique<UinputSink>(std::make_unique<DeviceWriter>(x));
}

std::unique_ptr<UinputOnX> UinputUnderX(XState& x)
{
    return std::make_unique<UinputOnX>(UinputMouse(x), kOurNode, std::make_unique<ModelXServer>(x));
}

// The adapter's reply carrying one motion report of a wheel mouse.
std::vector<std::uint8_t> MotionReply(int dx, int dy)
{
    return {0x61, 'i', static_cast<std::uint8_t>(dx & 0xFF), static_cast<std::uint8_t>((dx >> 8) & 0xFF),
            static_cast<std::uint8_t>(dy & 0xFF), static_cast<std::uint8_t>((dy >> 8) & 0xFF), 0, 0, 0};
}

// One poll tick with that report, at the scroll bar's position; returns Label1.
std::string TickWithMotion(PointerRelay& relay, int dx, int dy, int position = 40)
{
    ScriptedLink link;
    link.ReplyNext(MotionReply(dx, dy));
    return PollTick(link, relay, position).label.value_or("(unchanged)");
}

TEST(X11Sink, TranslatesEachOperation)
{
    struct Row {
        const char* name;
        void (*act)(PointerSink&);
        Calls expected;
    } rows[] = {
        {"move", [](PointerSink& s) { s.MoveRelative(6, -4); }, {"motion 6 -4"}},
        {"zero move sends nothing", [](PointerSink& s) { s.MoveRelative(0, 0); }, {}},
        {"left", [](PointerSink& s) { s.ButtonDown(Button::Left); s.ButtonUp(Button::Left); }, {"press 1", "release 1"}},
        {"middle is 2", [](PointerSink& s) { s.ButtonDown(Button::Middle); }, {"press 2"}},
        {"right is 3", [](PointerSink& s) { s.ButtonUp(Button::Right); }, {"release 3"}},
        {"one notch away is button 4", [](PointerSink& s) { s.WheelRotate(120); }, {"press 4", "release 4"}},
        {"two notches toward is button 5 twice", [](PointerSink& s) { s.WheelRotate(-240); },
         {"press 5", "release 5", "press 5", "release 5"}},
        {"zero wheel sends nothing", [](PointerSink& s) { s.WheelRotate(0); }, {}},
        {"half notches carry", [](PointerSink& s) { s.WheelRotate(60); s.WheelRotate(60); }, {"press 4", "release 4"}},
        {"remainder kept after a click", [](PointerSink& s) { s.WheelRotate(200); s.WheelRotate(40); },
         {"press 4", "release 4", "press 4", "release 4"}},
        {"turning back drops the other way's part", [](PointerSink& s) { s.WheelRotate(100); s.WheelRotate(-120); },
         {"press 5", "release 5"}},
        {"carry keeps its sign", [](PointerSink& s) { s.WheelRotate(-60); s.WheelRotate(-60); s.WheelRotate(119); },
         {"press 5", "release 5"}},
        {"back is 8", [](PointerSink& s) { s.ButtonDown(Button::Back); s.ButtonUp(Button::Back); },
         {"press 8", "release 8"}},
        {"forward is 9", [](PointerSink& s) { s.ButtonDown(Button::Forward); }, {"press 9"}},
        {"a notch right is button 7", [](PointerSink& s) { s.WheelRotate(120, WheelAxis::Horizontal); },
         {"press 7", "release 7"}},
        {"a notch left is button 6", [](PointerSink& s) { s.WheelRotate(-120, WheelAxis::Horizontal); },
         {"press 6", "release 6"}},
        {"the horizontal wheel carries apart",
         [](PointerSink& s) {
             s.WheelRotate(60, WheelAxis::Horizontal);
             s.WheelRotate(-60);
             s.WheelRotate(60, WheelAxis::Horizontal);
         },
         {"press 7", "release 7"}},
    };
    for (const auto& row : rows) {
        XState x;
        X11Sink sink(std::make_unique<ModelXServer>(x));
        row.act(sink);
        EXPECT_EQ(x.requests, row.expected) << row.name;
    }
}

TEST(X11Sink, ReportsNoMouseSendsStayBoundedAndGoTheRightWay)
{
    // Through the relay at 2.0, as the window starts. XTest's relative
    // motion is 16 bits; one report can ask for 65536 pixels.
    const struct {
        MotionReport report;
        Calls expected;
    } rows[] = {
        {{'m', 32767, 0, 0, 0}, {"motion 32767 0"}},
        {{'m', 16384, 0, 0, 0}, {"motion 32767 0"}},
        {{'m', -32768, 32767, 0, 0}, {"motion -32767 -32767"}},
        {{'m', 0, -32768, 0, 0}, {"motion 0 32767"}},
    };
    for (const auto& row : rows) {
        XState x;
        X11Sink sink(std::make_unique<ModelXServer>(x));
        PointerRelay relay(sink);
        relay.Apply(row.report, 2.0);
        EXPECT_EQ(x.requests, row.expected) << row.report.dx << " " << row.report.dy;
    }

    // The wheel: at most kMaxNotchesPerTurn clicks a report, the rest dropped.
    for (const int wheel : {32767, -32768}) {
        XState x;
        X11Sink sink(std::make_unique<ModelXServer>(x));
        PointerRelay relay(sink);
        relay.Apply({'i', 0, 0, static_cast<std::int16_t>(wheel), 0}, 2.0);
        relay.Apply({'i', 0, 0, 0, 0}, 2.0);
        const std::string button = wheel > 0 ? "5" : "4";  // positive turns toward the user
        Calls expected;
        for (int i = 0; i < WheelNotches::kMaxNotchesPerTurn; ++i) {
            expected.push_back("press " + button);
            expected.push_back("release " + button);
        }
        EXPECT_EQ(x.requests, expected) << wheel;
    }
}

// Label1 after one report is the pointer's place after that report's move,
// at each sensitivity, and the move is exactly the scaled dx.
TEST(X11Sink, LabelShowsThePositionAfterTheMove)
{
    struct Row {
        int position;  // of the scroll bar; the factor is position * 0.05
        int dx, dy;
        const char* label;
    } rows[] = {
        {40, 10, 0, "x=532, y=384"},   // 2.0
        {20, 10, -3, "x=522, y=387"},  // 1.0; dy up the screen is down in X
        {100, -4, 2, "x=492, y=374"},  // 5.0
    };
    for (const auto& row : rows) {
        XState x;
        X11Sink sink(std::make_unique<ModelXServer>(x));
        PointerRelay relay(sink);
        EXPECT_EQ(TickWithMotion(relay, row.dx, row.dy, row.position), row.label) << row.position;
    }
}

TEST(UinputOnX, SetsFlatOnItsOwnDeviceOnly)
{
    struct Row {
        const char* name;
        std::vector<XPointerDevice> devices;
        std::vector<int> libinput;
        std::optional<int> found;
        Calls requests;
        bool flat;
    } rows[] = {
        {"ours by name and node", {{11, kOurNode}}, {11}, 11, {"flat 11"}, true},
        {"another program's mouse of the same name is left alone",
         {{9, "/dev/input/event3"}, {12, kOurNode}}, {9, 12}, 12, {"flat 12"}, true},
        {"a driver that tells no node: the name decides", {{13, ""}}, {13}, 13, {"flat 13"}, true},
        {"not run by libinput: found, not flat", {{14, kOurNode}}, {}, 14, {"flat 14"}, false},
        {"not there yet", {}, {}, std::nullopt, {}, false},
    };
    for (const auto& row : rows) {
        XState x;
        x.devices = row.devices;
        x.libinputIds = row.libinput;
        auto sink = UinputUnderX(x);
        EXPECT_EQ(sink->ServerDeviceId(), row.found) << row.name;
        EXPECT_EQ(x.requests, row.requests) << row.name;
        EXPECT_EQ(sink->FlatAcceleration(), row.flat) << row.name;
        EXPECT_EQ(x.watchedDevice, row.found.value_or(-1)) << row.name;
    }
}

TEST(UinputOnX, StartUpWaitsBrieflyForTheServerToPickTheDeviceUp)
{
    XState x;
    x.plugOnNextWait = {{15, kOurNode}};
    x.libinputIds = {15};
    auto sink = UinputUnderX(x);
    EXPECT_EQ(sink->ServerDeviceId(), 15);
    EXPECT_TRUE(sink->FlatAcceleration());
    ASSERT_EQ(x.waits.size(), 1u);
    EXPECT_LE(x.waits[0], UinputOnX::kAppearWait);
}

// The issue as measured: dx 10 at 2.0 moved 7 px and Label1 showed the old
// place. Once the device is flat and the move is waited for, 20 px and the
// new place.
TEST(UinputOnX, ADeviceThatComesLateIsSetFlatBeforeTheNextMove)
{
    XState x;
    x.libinputIds = {16};
    auto sink = UinputUnderX(x);  // the start-up wait finds nothing
    PointerRelay relay(*sink);
    EXPECT_FALSE(sink->ServerDeviceId());

    x.plugOnNextWait = {{16, kOurNode}};
    EXPECT_EQ(TickWithMotion(relay, 10, 0), "x=532, y=384");
    EXPECT_EQ(x.pointer.x, 532);
    EXPECT_TRUE(sink->FlatAcceleration());
}

TEST(UinputOnX, WaitsForTheServerOnlyAfterAMove)
{
    XState x;
    x.devices = {{17, kOurNode}};
    x.libinputIds = {17};
    auto sink = UinputUnderX(x);
    PointerRelay relay(*sink);

    EXPECT_EQ(TickWithMotion(relay, 0, 0), "x=512, y=384");
    sink->ButtonDown(Button::Left);
    sink->WheelRotate(120);
    sink->EndReport();
    EXPECT_TRUE(x.waits.empty());

    EXPECT_EQ(TickWithMotion(relay, 3, 4), "x=518, y=376");
    ASSERT_EQ(x.waits.size(), 1u);
    EXPECT_EQ(x.waits[0], UinputOnX::kMotionWait);
}

// When the server stops reading the device (another virtual terminal), one
// wait runs out and later moves are not waited for, so polling keeps its
// pace; once the server takes in moves again, so does the waiting.
TEST(UinputOnX, StopsWaitingWhileTheServerDoesNotRead)
{
    XState x;
    x.devices = {{18, kOurNode}};
    x.libinputIds = {18};
    auto sink = UinputUnderX(x);

    const auto report = [&sink] {
        sink->MoveRelative(5, 0);
        sink->EndReport();
    };
    x.readsDevice = false;
    for (int i = 0; i < 3; ++i)
        report();
    EXPECT_EQ(x.waits.size(), 1u);
    EXPECT_EQ(x.pointer.x, 512);

    x.readsDevice = true;
    for (int i = 0; i < 4; ++i)
        report();
    const auto waits = x.waits.size();
    report();
    EXPECT_EQ(x.waits.size(), waits + 1);
    EXPECT_EQ(x.pointer.x, 512 + 25);
}

TEST(UinputOnX, WithoutAServerThePositionIsNotKnown)
{
    XState x;
    UinputOnX sink(UinputMouse(x), kOurNode, nullptr);
    sink.MoveRelative(3, 3);
    sink.EndReport();
    EXPECT_FALSE(sink.CursorPosition());
    EXPECT_FALSE(sink.ServerDeviceId());
    EXPECT_EQ(x.unread.size(), 1u);  // written to the device all the same
}

// What the factories were asked for, and a model desktop behind them.
struct FakeDesktop {
    bool uinputWorks = false;
    bool xDisplay = false;
    bool xHasXTest = true;
    XState x;
    std::vector<std::string> asked;

    SinkFactories Factories()
    {
        SinkFactories f;
        f.uinput = [this]() -> Made<UinputSink> {
            asked.push_back("uinput");
            if (!uinputWorks)
                return {nullptr, "/dev/uinput missing"};
            // The X server, if any, picks the new device up.
            x.plugOnNextWait = {{20, kOurNode}};
            x.libinputIds = {20};
            return UinputMouse(x);
        };
        f.x11 = [this](bool needXTest) -> Made<XServer> {
            asked.push_back(needXTest ? "x11+xtest" : "x11");
            if (!xDisplay || (needXTest && !xHasXTest))
                return {nullptr, xDisplay ? "no XTest" : "no display"};
            return std::make_unique<ModelXServer>(x);
        };
        return f;
    }
};

TEST(SinkChoice, XTestOnX11EvenWhereUinputWorks)
{
    FakeDesktop desk{.uinputWorks = true, .xDisplay = true};
    Made<PointerSink> sink = ChoosePointerSink("", Session::Desktop, desk.Factories());
    ASSERT_TRUE(sink) << sink.error;
    EXPECT_TRUE(sink.error.empty());
    EXPECT_EQ(desk.asked, (Calls{"x11+xtest"}));
    sink.value->MoveRelative(-2, 1);
    EXPECT_EQ(desk.x.requests, (Calls{"motion -2 1"}));
    EXPECT_TRUE(desk.x.unread.empty());
}

// Every way to the uinput mouse: who was asked, whether the position comes
// from X, and whether the device was set flat there.
TEST(SinkChoice, UinputWhereXTestIsNotTheChoice)
{
    struct Row {
        const char* name;
        const char* forced;
        Session session;
        bool xDisplay, xHasXTest;
        Calls asked;
        bool position;
    } rows[] = {
        {"console", "", Session::Desktop, false, true, {"x11+xtest", "uinput", "x11"}, false},
        {"X without XTest", "", Session::Desktop, true, false, {"x11+xtest", "uinput", "x11"}, true},
        {"forced on X11", "uinput", Session::Desktop, true, true, {"uinput", "x11"}, true},
        {"Wayland", "", Session::Wayland, true, true, {"uinput"}, false},
        {"forced on Wayland", "uinput", Session::Wayland, true, true, {"uinput"}, false},
    };
    for (const auto& row : rows) {
        FakeDesktop desk{.uinputWorks = true, .xDisplay = row.xDisplay, .xHasXTest = row.xHasXTest};
        Made<PointerSink> made = ChoosePointerSink(row.forced, row.session, desk.Factories());
        ASSERT_TRUE(made) << row.name << ": " << made.error;
        PointerSink* sink = made.value.get();
        EXPECT_EQ(desk.asked, row.asked) << row.name;
        sink->MoveRelative(3, 4);
        sink->EndReport();
        EXPECT_TRUE(desk.x.requests.empty() || desk.x.requests == Calls{"flat 20"}) << row.name;  // no XTest
        EXPECT_EQ(sink->CursorPosition().has_value(), row.position) << row.name;
        EXPECT_EQ(desk.x.Flat(20), row.position) << row.name;  // set wherever X is asked
        if (row.position) {
            EXPECT_EQ(sink->CursorPosition()->x, 515) << row.name;
            EXPECT_EQ(sink->CursorPosition()->y, 388) << row.name;
        }
    }
}

TEST(SinkChoice, ForcedXTestSkipsUinput)
{
    for (Session session : {Session::Desktop, Session::Wayland}) {
        FakeDesktop desk{.uinputWorks = true, .xDisplay = true};
        ASSERT_TRUE(ChoosePointerSink("xtest", session, desk.Factories()));
        EXPECT_EQ(desk.asked, (Calls{"x11+xtest"}));
    }
}

TEST(SinkChoice, TheWindowsFormTellsWaylandFromTheRest)
{
    FakeDesktop onX{.uinputWorks = true, .xDisplay = true}, onWayland{.uinputWorks = true, .xDisplay = true};
    ASSERT_TRUE(ChoosePointerSink("", false, onX.Factories()));
    ASSERT_TRUE(ChoosePointerSink("", true, onWayland.Factories()));
    EXPECT_EQ(onX.asked, (Calls{"x11+xtest"}));
    EXPECT_EQ(onWayland.asked, (Calls{"uinput"}));
}

TEST(SinkChoice, NothingAvailableNamesBothReasons)
{
    struct Row {
        const char* forced;
        Session session;
        bool uinput, display, xtest;
        std::vector<std::string> inError;
    } rows[] = {
        {"", Session::Desktop, false, false, true, {"/dev/uinput missing", "no display"}},
        {"", Session::Desktop, false, true, false, {"/dev/uinput missing", "no XTest"}},
        {"", Session::Wayland, false, true, true, {"/dev/uinput missing", "Wayland session"}},
        {"uinput", Session::Desktop, false, true, true, {"/dev/uinput missing", "TARVIK_SINK=uinput"}},
        {"xtest", Session::Desktop, true, false, true, {"TARVIK_SINK=xtest", "no display"}},
        {"mouse", Session::Desktop, true, true, true, {"TARVIK_SINK", "\"mouse\""}},
    };
    for (const auto& row : rows) {
        FakeDesktop desk{.uinputWorks = row.uinput, .xDisplay = row.display, .xHasXTest = row.xtest};
        const Made<PointerSink> none = ChoosePointerSink(row.forced, row.session, desk.Factories());
        EXPECT_FALSE(none) << row.forced;
        for (const auto& part : row.inError)
            EXPECT_NE(none.error.find(part), std::string::npos) << none.error;
    }
}

}  // namespace
