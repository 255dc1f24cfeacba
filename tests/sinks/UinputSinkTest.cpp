// The evdev events the uinput sink writes for each injection, recorded at
// its EventWriter seam; and, where /dev/uinput can be written, the real
// device it makes.
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/PointerRelay.h"
#include "sinks/UinputSink.h"

namespace {

// One call to the writer, kept as plain numbers so that whole sequences can be compared.
struct Event {
    unsigned type;
    unsigned code;
    int value;
    // Compares all three fields; through the vector comparison, the order and the number of events
    // count too.
    friend bool operator==(const Event&, const Event&) = default;
    // Lets a failed EXPECT_EQ print events as {type,code,value} rather than as raw bytes.
    friend std::ostream& operator<<(std::ostream& os, const Event& e)
    {
        return os << "{" << e.type << "," << e.code << "," << e.value << "}";
    }
};

// Stands in for the device: it appends each event in the order written, and nothing reaches the
// kernel.
class RecordingWriter : public EventWriter {
public:
    explicit RecordingWriter(std::vector<Event>& events) : events_(events) {}
    void Write(unsigned type, unsigned code, int value) override { events_.push_back({type, code, value}); }

private:
    // A reference, because the sink owns the writer while the test reads the events. The vector
    // must be declared before the sink so that it outlives it.
    std::vector<Event>& events_;
};

// Closes a frame: readers of an evdev device take the events before it as one simultaneous change.
const Event kSyn{EV_SYN, SYN_REPORT, 0};
Event Rel(unsigned code, int value) { return {EV_REL, code, value}; }
Event Key(unsigned code, int value) { return {EV_KEY, code, value}; }

// The function drives a sink, and expected is everything written, frame ends included. The name
// identifies the row when it fails.
struct Case {
    std::string name;
    std::function<void(UinputSink&)> inject;  // one report, or more with EndReport between
    std::vector<Event> expected;
};

// Each row's injections are followed by EndReport, as the relay ends a report.
TEST(UinputSink, TranslatesEachReportIntoOneEvdevFrame)
{
    const Case cases[] = {
        {"move right and up", [](UinputSink& s) { s.MoveRelative(5, -3); },
         {Rel(REL_X, 5), Rel(REL_Y, -3), kSyn}},
        {"vertical only skips REL_X", [](UinputSink& s) { s.MoveRelative(0, 7); }, {Rel(REL_Y, 7), kSyn}},
        {"horizontal only skips REL_Y", [](UinputSink& s) { s.MoveRelative(-4, 0); }, {Rel(REL_X, -4), kSyn}},
        {"no move writes nothing", [](UinputSink& s) { s.MoveRelative(0, 0); }, {}},
        {"one notch away", [](UinputSink& s) { s.WheelRotate(120); },
         {Rel(REL_WHEEL_HI_RES, 120), Rel(REL_WHEEL, 1), kSyn}},
        {"two notches toward", [](UinputSink& s) { s.WheelRotate(-240); },
         {Rel(REL_WHEEL_HI_RES, -240), Rel(REL_WHEEL, -2), kSyn}},
        {"no rotation writes nothing", [](UinputSink& s) { s.WheelRotate(0); }, {}},
        {"half notches add up to one",
         [](UinputSink& s) {
             s.WheelRotate(60);
             s.EndReport();
             s.WheelRotate(60);
         },
         {Rel(REL_WHEEL_HI_RES, 60), kSyn, Rel(REL_WHEEL_HI_RES, 60), Rel(REL_WHEEL, 1), kSyn}},
        {"half notches toward add up to one",
         [](UinputSink& s) {
             s.WheelRotate(-60);
             s.EndReport();
             s.WheelRotate(-60);
         },
         {Rel(REL_WHEEL_HI_RES, -60), kSyn, Rel(REL_WHEEL_HI_RES, -60), Rel(REL_WHEEL, -1), kSyn}},
        {"remainder of a notch and a half carries",
         [](UinputSink& s) {
             s.WheelRotate(180);
             s.EndReport();
             s.WheelRotate(60);
         },
         {Rel(REL_WHEEL_HI_RES, 180), Rel(REL_WHEEL, 1), kSyn, Rel(REL_WHEEL_HI_RES, 60), Rel(REL_WHEEL, 1), kSyn}},
        {"turning back drops the other way's remainder",
         [](UinputSink& s) {
             s.WheelRotate(60);
             s.EndReport();
             s.WheelRotate(-120);
         },
         {Rel(REL_WHEEL_HI_RES, 60), kSyn, Rel(REL_WHEEL_HI_RES, -120), Rel(REL_WHEEL, -1), kSyn}},
        {"the largest move the relay makes goes out whole",
         [](UinputSink& s) { s.MoveRelative(5 * 32768, -5 * 32768); },
         {Rel(REL_X, 163840), Rel(REL_Y, -163840), kSyn}},
        {"left press", [](UinputSink& s) { s.ButtonDown(Button::Left); }, {Key(BTN_LEFT, 1), kSyn}},
        {"left release", [](UinputSink& s) { s.ButtonUp(Button::Left); }, {Key(BTN_LEFT, 0), kSyn}},
        {"right press", [](UinputSink& s) { s.ButtonDown(Button::Right); }, {Key(BTN_RIGHT, 1), kSyn}},
        {"right release", [](UinputSink& s) { s.ButtonUp(Button::Right); }, {Key(BTN_RIGHT, 0), kSyn}},
        {"middle press", [](UinputSink& s) { s.ButtonDown(Button::Middle); }, {Key(BTN_MIDDLE, 1), kSyn}},
        {"middle release", [](UinputSink& s) { s.ButtonUp(Button::Middle); }, {Key(BTN_MIDDLE, 0), kSyn}},
        {"back is BTN_SIDE", [](UinputSink& s) { s.ButtonDown(Button::Back); s.EndReport(); s.ButtonUp(Button::Back); },
         {Key(BTN_SIDE, 1), kSyn, Key(BTN_SIDE, 0), kSyn}},
        {"forward is BTN_EXTRA", [](UinputSink& s) { s.ButtonDown(Button::Forward); }, {Key(BTN_EXTRA, 1), kSyn}},
        {"one notch right", [](UinputSink& s) { s.WheelRotate(120, WheelAxis::Horizontal); },
         {Rel(REL_HWHEEL_HI_RES, 120), Rel(REL_HWHEEL, 1), kSyn}},
        {"the horizontal wheel carries apart from the wheel",
         [](UinputSink& s) {
             s.WheelRotate(-60, WheelAxis::Horizontal);
             s.WheelRotate(60);
             s.EndReport();
             s.WheelRotate(-60, WheelAxis::Horizontal);
             s.WheelRotate(60);
         },
         {Rel(REL_HWHEEL_HI_RES, -60), Rel(REL_WHEEL_HI_RES, 60), kSyn, Rel(REL_HWHEEL_HI_RES, -60),
          Rel(REL_HWHEEL, -1), Rel(REL_WHEEL_HI_RES, 60), Rel(REL_WHEEL, 1), kSyn}},
        {"no horizontal rotation writes nothing", [](UinputSink& s) { s.WheelRotate(0, WheelAxis::Horizontal); }, {}},
        {"move, wheel and buttons of one report share one frame",
         [](UinputSink& s) {
             s.MoveRelative(2, -3);
             s.WheelRotate(120);
             s.ButtonUp(Button::Left);
             s.ButtonDown(Button::Right);
             s.ButtonDown(Button::Middle);
         },
         {Rel(REL_X, 2), Rel(REL_Y, -3), Rel(REL_WHEEL_HI_RES, 120), Rel(REL_WHEEL, 1), Key(BTN_LEFT, 0),
          Key(BTN_RIGHT, 1), Key(BTN_MIDDLE, 1), kSyn}},
        {"a report of nothing writes no empty frame",
         [](UinputSink& s) {
             s.MoveRelative(0, 0);
             s.WheelRotate(0);
         },
         {}},
        {"a report ended twice is one frame",
         [](UinputSink& s) {
             s.MoveRelative(1, 0);
             s.EndReport();
         },
         {Rel(REL_X, 1), kSyn}},
    };
    for (const Case& c : cases) {
        std::vector<Event> events;
        UinputSink sink(std::make_unique<RecordingWriter>(events));
        c.inject(sink);
        sink.EndReport();
        EXPECT_EQ(events, c.expected) << c.name;
    }
}

TEST(UinputSink, CannotTellThePointerPosition)
{
    std::vector<Event> events;
    UinputSink sink(std::make_unique<RecordingWriter>(events));
    EXPECT_FALSE(sink.CursorPosition().has_value());
}

// The adapter's directions through the relay: dy up the screen is a negative
// REL_Y; wheel 1 (toward the user) is a notch down. Each report is one frame,
// and so is the release of what is held.
TEST(UinputSink, AdapterReportsThroughTheRelay)
{
    std::vector<Event> events;
    UinputSink sink(std::make_unique<RecordingWriter>(events));
    PointerRelay relay(sink);
    relay.Apply(MotionReport{'i', 2, 3, 1, 0x01}, 1.0);
    EXPECT_EQ(events, (std::vector<Event>{Rel(REL_X, 2), Rel(REL_Y, -3), Rel(REL_WHEEL_HI_RES, -120),
                                          Rel(REL_WHEEL, -1), Key(BTN_LEFT, 1), kSyn}));

    events.clear();
    relay.Apply(MotionReport{'i', 0, 0, 0, 0x05}, 1.0);  // left held, middle pressed
    relay.Apply(MotionReport{'i', 0, 0, 0, 0x05}, 1.0);  // nothing new: no frame
    relay.ReleaseAll();
    EXPECT_EQ(events, (std::vector<Event>{Key(BTN_MIDDLE, 1), kSyn, Key(BTN_LEFT, 0), Key(BTN_MIDDLE, 0), kSyn}));

    // Thousands of notches are cut to the most a report may turn.
    events.clear();
    relay.Apply(MotionReport{'i', 0, 0, 32767, 0}, 1.0);
    EXPECT_EQ(events, (std::vector<Event>{Rel(REL_WHEEL_HI_RES, -120 * WheelNotches::kMaxNotchesPerTurn),
                                          Rel(REL_WHEEL, -WheelNotches::kMaxNotchesPerTurn), kSyn}));
}

// Scrolling on the middle button as evdev frames: a click is a frame with the
// press and one with the release, so a reader that compares the buttons from
// frame to frame sees both; the scroll goes out in parts of a notch, with a
// REL_WHEEL notch in the frame that completes one; the middle button is never
// held while it scrolls.
TEST(UinputSink, MiddleButtonScrollThroughTheRelay)
{
    std::vector<Event> events;
    UinputSink sink(std::make_unique<RecordingWriter>(events));
    std::chrono::milliseconds now{0};
    PointerRelay relay(sink, [&] { return std::chrono::steady_clock::time_point{} + now; });
    relay.SetButtonScroll({true, 1.0, ButtonScroll::kDefaultHold});
    const auto report = [&](int ms, int dy, std::uint8_t buttons) {
        now = std::chrono::milliseconds(ms);
        relay.Apply(MotionReport{'i', 0, static_cast<std::int16_t>(dy), 0, buttons}, 1.0);
    };

    report(0, 0, wire::kMiddle);
    report(60, 0, 0);
    EXPECT_EQ(events, (std::vector<Event>{Key(BTN_MIDDLE, 1), kSyn, Key(BTN_MIDDLE, 0), kSyn}));

    events.clear();
    report(100, 0, wire::kMiddle);
    report(110, 20, wire::kMiddle);  // 12 pixels past the travel, 8 units each
    report(120, 3, wire::kMiddle);
    report(130, 0, 0);
    EXPECT_EQ(events, (std::vector<Event>{Rel(REL_WHEEL_HI_RES, 96), kSyn, Rel(REL_WHEEL_HI_RES, 24),
                                          Rel(REL_WHEEL, 1), kSyn}));
}

// The first line of a sysfs attribute file; nothing when it cannot be read.
std::optional<std::string> ReadSysfs(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

// Whether a sysfs capability mask (hexadecimal words, the highest first)
// has the bit for code.
bool Declares(const std::optional<std::string>& mask, unsigned code)
{
    if (!mask)
        return false;
    std::vector<std::string> words;
    std::istringstream in(*mask);
    for (std::string w; in >> w;)
        words.insert(words.begin(), w);  // lowest first
    const std::size_t word = code / (8 * sizeof(unsigned long));
    if (word >= words.size())
        return false;
    return (std::stoul(words[word], nullptr, 16) >> (code % (8 * sizeof(unsigned long)))) & 1;
}

// A real virtual mouse: it shows under its own name on the node it reports,
// and it is gone again once the sink is.
TEST(UinputSink, CreateMakesANamedDeviceAndDestroyingRemovesIt)
{
    if (access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "/dev/uinput is missing or not writable here (the lab's kernel has it)";

    Made<UinputSink> made = UinputSink::Create();
    ASSERT_TRUE(made) << made.error;
    EXPECT_TRUE(made.error.empty());
    const std::string node = made.value->DeviceNode();
    const std::string prefix = "/dev/input/";
    ASSERT_EQ(node.rfind(prefix, 0), 0u) << "device node \"" << node << "\"";
    const std::string sysName = "/sys/class/input/" + node.substr(prefix.size()) + "/device/name";
    EXPECT_EQ(ReadSysfs(sysName), std::optional<std::string>(UinputSink::kDeviceName));
    // What it declares, so that the desktop takes the extra buttons and the
    // horizontal wheel from it.
    const std::string caps = "/sys/class/input/" + node.substr(prefix.size()) + "/device/capabilities/";
    for (unsigned code : {REL_X, REL_Y, REL_WHEEL, REL_WHEEL_HI_RES, REL_HWHEEL, REL_HWHEEL_HI_RES})
        EXPECT_TRUE(Declares(ReadSysfs(caps + "rel"), code)) << "REL code " << code;
    for (unsigned code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA})
        EXPECT_TRUE(Declares(ReadSysfs(caps + "key"), code)) << "key code " << code;

    made.value.reset();
    EXPECT_NE(ReadSysfs(sysName), std::optional<std::string>(UinputSink::kDeviceName)) << sysName;
}

TEST(UinputSink, CreateSaysWhyNotWhereUinputCannotBeUsed)
{
    if (access("/dev/uinput", W_OK) == 0)
        GTEST_SKIP() << "/dev/uinput is writable here";

    const Made<UinputSink> made = UinputSink::Create();
    EXPECT_FALSE(made);
    // The message must name the path, so that a user can tell which device node to look at.
    EXPECT_NE(made.error.find("/dev/uinput"), std::string::npos) << made.error;
}

}  // namespace
