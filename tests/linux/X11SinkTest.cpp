// The X11 sink's translation into XTest requests, against a recording X
// server, and the choice of sink at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SinkChoice.h"
#include "X11Sink.h"
#include "support/Fakes.h"

namespace {

struct Log {
    std::vector<std::string> requests;
};

class RecordingXServer : public XServer {
public:
    explicit RecordingXServer(Log& log) : log_(log) {}
    void FakeRelativeMotion(int dx, int dy) override
    {
        log_.requests.push_back("motion " + std::to_string(dx) + " " + std::to_string(dy));
    }
    void FakeButton(unsigned button, bool press) override
    {
        log_.requests.push_back((press ? "press " : "release ") + std::to_string(button));
    }
    std::optional<ScreenPoint> QueryPointer() override { return ScreenPoint{17, -3}; }

private:
    Log& log_;
};

using Calls = std::vector<std::string>;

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
        {"opposite turns cancel", [](PointerSink& s) { s.WheelRotate(100); s.WheelRotate(-100); s.WheelRotate(-119); }, {}},
        {"carry keeps its sign", [](PointerSink& s) { s.WheelRotate(-60); s.WheelRotate(-60); s.WheelRotate(119); },
         {"press 5", "release 5"}},
    };
    for (const auto& row : rows) {
        Log log;
        X11Sink sink(std::make_unique<RecordingXServer>(log));
        row.act(sink);
        EXPECT_EQ(log.requests, row.expected) << row.name;
    }
}

TEST(X11Sink, PositionComesFromTheServer)
{
    Log log;
    X11Sink sink(std::make_unique<RecordingXServer>(log));
    auto p = sink.CursorPosition();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 17);
    EXPECT_EQ(p->y, -3);
}

// What the factories were asked for, and what they hand out.
struct FakeDesktop {
    bool uinputWorks = false;
    bool xDisplay = false;
    bool xHasXTest = true;
    RecordingSink* uinputSink = nullptr;
    Log xLog;
    std::vector<std::string> asked;

    SinkFactories Factories()
    {
        SinkFactories f;
        f.uinput = [this](std::string& error) -> std::unique_ptr<PointerSink> {
            asked.push_back("uinput");
            if (!uinputWorks) {
                error = "/dev/uinput missing";
                return nullptr;
            }
            auto s = std::make_unique<RecordingSink>();
            uinputSink = s.get();
            return s;
        };
        f.x11 = [this](bool needXTest, std::string& error) -> std::unique_ptr<XServer> {
            asked.push_back(needXTest ? "x11+xtest" : "x11");
            if (!xDisplay || (needXTest && !xHasXTest)) {
                error = xDisplay ? "no XTest" : "no display";
                return nullptr;
            }
            return std::make_unique<RecordingXServer>(xLog);
        };
        return f;
    }
};

TEST(SinkChoice, UinputFirstWithThePositionFromX)
{
    FakeDesktop desk{.uinputWorks = true, .xDisplay = true};
    std::string error;
    auto sink = ChoosePointerSink("", false, desk.Factories(), error);
    ASSERT_TRUE(sink);
    EXPECT_EQ(desk.asked, (Calls{"uinput", "x11"}));

    sink->MoveRelative(3, 4);
    sink->ButtonDown(Button::Right);
    EXPECT_EQ(desk.uinputSink->calls, (Calls{"move 3 4", "down right"}));
    EXPECT_TRUE(desk.xLog.requests.empty());  // injection never goes through XTest here
    ASSERT_TRUE(sink->CursorPosition());
    EXPECT_EQ(sink->CursorPosition()->x, 17);
}

TEST(SinkChoice, UinputWithoutXDoesNotKnowThePosition)
{
    FakeDesktop desk{.uinputWorks = true, .xDisplay = false};
    std::string error;
    auto sink = ChoosePointerSink("", false, desk.Factories(), error);
    ASSERT_TRUE(sink);
    EXPECT_FALSE(sink->CursorPosition());
}

TEST(SinkChoice, XTestWhenUinputIsMissing)
{
    FakeDesktop desk{.uinputWorks = false, .xDisplay = true};
    std::string error;
    auto sink = ChoosePointerSink("", false, desk.Factories(), error);
    ASSERT_TRUE(sink);
    EXPECT_EQ(desk.asked, (Calls{"uinput", "x11+xtest"}));
    sink->MoveRelative(-2, 1);
    EXPECT_EQ(desk.xLog.requests, (Calls{"motion -2 1"}));
}

TEST(SinkChoice, NothingAvailableNamesBothReasons)
{
    struct Row {
        const char* forced;
        bool wayland, uinput, display, xtest;
        std::vector<std::string> inError;
    } rows[] = {
        {"", false, false, false, true, {"/dev/uinput missing", "no display"}},
        {"", false, false, true, false, {"/dev/uinput missing", "no XTest"}},
        {"", true, false, true, true, {"/dev/uinput missing", "Wayland session"}},
        {"uinput", false, false, true, true, {"/dev/uinput missing", "TARVIK_SINK=uinput"}},
        {"xtest", false, true, false, true, {"TARVIK_SINK=xtest", "no display"}},
        {"mouse", false, true, true, true, {"TARVIK_SINK", "\"mouse\""}},
    };
    for (const auto& row : rows) {
        FakeDesktop desk{.uinputWorks = row.uinput, .xDisplay = row.display, .xHasXTest = row.xtest};
        std::string error;
        EXPECT_FALSE(ChoosePointerSink(row.forced, row.wayland, desk.Factories(), error)) << row.forced;
        for (const auto& part : row.inError)
            EXPECT_NE(error.find(part), std::string::npos) << error;
    }
}

TEST(SinkChoice, WaylandNeverReadsThePositionFromXWayland)
{
    FakeDesktop desk{.uinputWorks = true, .xDisplay = true};
    std::string error;
    auto sink = ChoosePointerSink("", true, desk.Factories(), error);
    ASSERT_TRUE(sink);
    EXPECT_EQ(desk.asked, (Calls{"uinput"}));
    EXPECT_FALSE(sink->CursorPosition());
}

TEST(SinkChoice, ForcedXTestSkipsUinput)
{
    FakeDesktop desk{.uinputWorks = true, .xDisplay = true};
    std::string error;
    ASSERT_TRUE(ChoosePointerSink("xtest", false, desk.Factories(), error));
    EXPECT_EQ(desk.asked, (Calls{"x11+xtest"}));
}

}  // namespace
