// The PS/2 side's script (tarvik-adapter-sim --firmware): its lines and the
// queue that hands the steps out on time.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Ps2Script.h"

namespace {

using Action = Ps2Step::Action;
using Kind = board::Ps2Kind;

Ps2Step Make(Action action, Kind device = Kind::Nothing, int dx = 0, int dy = 0, int wheel = 0,
             std::uint8_t buttons = 0, int ms = 0)
{
    Ps2Step s;
    s.action = action;
    s.device = device;
    s.dx = dx;
    s.dy = dy;
    s.wheel = wheel;
    s.buttons = buttons;
    s.ms = ms;
    return s;
}

Ps2Step Move(int dx, int dy, int wheel = 0) { return Make(Action::Move, Kind::Nothing, dx, dy, wheel); }
Ps2Step Tilt(int hwheel, int dx = 0, int wheel = 0)
{
    Ps2Step s = Move(dx, 0, wheel);
    s.hwheel = hwheel;
    return s;
}
Ps2Step Hand(int dx, int dy) { return Make(Action::Hand, Kind::Nothing, dx, dy); }
Ps2Step Buttons(Action a, std::uint8_t b) { return Make(a, Kind::Nothing, 0, 0, 0, b); }
Ps2Step Plug(Kind k) { return Make(Action::Plug, k); }
Ps2Step Personality(Ps2Personality p)
{
    Ps2Step s = Make(Action::Personality);
    s.personality = p;
    return s;
}
Ps2Step Kvm(KvmWay way)
{
    Ps2Step s = Make(Action::Kvm);
    s.kvm = way;
    return s;
}
Ps2Step Wait(int ms) { return Make(Action::Wait, Kind::Nothing, 0, 0, 0, 0, ms); }

TEST(Ps2ScriptTest, LinesGiveTheirSteps)
{
    const struct {
        const char* line;
        Ps2Step step;
    } cases[] = {
        {"plug mouse", Plug(Kind::Mouse)},
        {"plug wheel", Plug(Kind::WheelMouse)},
        {"plug keyboard", Plug(Kind::Keyboard)},
        {"plug other", Plug(Kind::Unknown)},
        {"plug nothing", Plug(Kind::Nothing)},
        {"unplug", Plug(Kind::Nothing)},
        {"move dx=3 dy=-2", Move(3, -2)},
        {"move dy=-200 dx=+255 wheel=-1", Move(255, -200, -1)},
        {"move dx=-32768 dy=32767", Move(-32768, 32767)},
        {"move", Move(0, 0)},
        {"wheel -3", Move(0, 0, -3)},
        {"buttons 0x05", Buttons(Action::Buttons, 0x05)},
        {"buttons 0", Buttons(Action::Buttons, 0)},
        {"press left", Buttons(Action::Press, 0x01)},
        {"release right", Buttons(Action::Release, 0x02)},
        {"click middle", Buttons(Action::Click, 0x04)},
        {"personality two-acks", Personality(Ps2Personality::TwoAcks)},
        {"personality slow-self-test", Personality(Ps2Personality::SlowSelfTest)},
        {"kvm standard", Kvm(KvmWay::Standard)},
        {"kvm silent", Kvm(KvmWay::Silent)},
        {"wait 0", Wait(0)},
        {"wait 1500", Wait(1500)},
        {"\t press   left  # the drag starts\r", Buttons(Action::Press, 0x01)},
        {"plug explorer", Plug(Kind::ExplorerMouse)},
        {"plug tilt", Plug(Kind::TiltWheelMouse)},
        {"press back", Buttons(Action::Press, 0x08)},
        {"release forward", Buttons(Action::Release, 0x10)},
        {"click back", Buttons(Action::Click, 0x08)},
        {"hwheel -2", Tilt(-2)},
        {"move hwheel=3 dx=1 wheel=-1", Tilt(3, 1, -1)},
        {"hand dx=8 dy=-3", Hand(8, -3)},
        {"hand", Hand(0, 0)},
        {"plug trackpoint", Plug(Kind::TrackPoint)},
        {"tap", Make(Action::Tap)},
        {"personality e1-garbage", Personality(Ps2Personality::SecondaryIdGarbage)},
        {"personality e1-silent", Personality(Ps2Personality::SecondaryIdSilent)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Ps2StepLine parsed = ParsePs2StepLine(c.line);
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        ASSERT_TRUE(parsed.step.has_value());
        EXPECT_EQ(*parsed.step, c.step);
    }
    for (const char* blank : {"", "  ", "# only a comment", "\r"}) {
        const Ps2StepLine parsed = ParsePs2StepLine(blank);
        EXPECT_TRUE(parsed.ok() && !parsed.step) << blank;
    }
}

TEST(Ps2ScriptTest, BadLinesSayWhatIsWrong)
{
    const struct {
        const char* line;
        const char* errorPart;
    } cases[] = {
        {"m", "unknown step 'm'"},
        {"motion dx=1", "unknown step 'motion'"},
        {"plug", "'plug' takes exactly one argument"},
        {"plug mouse wheel", "'plug' takes exactly one argument"},
        {"plug trackball", "unknown device 'trackball'"},
        {"unplug now", "'unplug' takes no arguments"},
        {"tap twice", "'tap' takes no arguments"},
        {"move 3 4", "expected name=value, got '3'"},
        {"move dx=1 dx=2", "field given twice: 'dx'"},
        {"move buttons=1", "unknown field 'buttons'"},
        {"move dx=32768", "dx must be -32768..32767, got '32768'"},
        {"move dy=", "dy must be"},
        {"move dx=0x10", "dx must be"},
        {"wheel", "'wheel' takes exactly one argument"},
        {"wheel up", "notches must be"},
        {"buttons 8", "must be 0..7"},
        {"buttons", "'buttons' takes exactly one argument"},
        {"press", "'press' takes exactly one argument"},
        {"press thumb", "unknown button 'thumb'"},
        {"release 1", "unknown button '1'"},
        {"personality", "'personality' takes exactly one argument"},
        {"personality grumpy", "unknown personality 'grumpy'"},
        {"kvm sideways", "unknown way back 'sideways'"},
        {"wait", "'wait' takes exactly one argument"},
        {"wait -1", "'wait': milliseconds must be"},
        {"wait 1.5", "'wait': milliseconds must be"},
        {"wait 86400001", "'wait': milliseconds must be"},
        {"hwheel", "'hwheel' takes exactly one argument"},
        {"hwheel left", "'hwheel': notches must be"},
        {"move hwheel=40000", "hwheel must be -32768..32767"},
        {"hand wheel=1", "'hand': unknown field 'wheel' (fields: dx dy)"},
        {"hand dx=1mm", "'hand': dx must be"},
        {"press side", "unknown button 'side'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Ps2StepLine parsed = ParsePs2StepLine(c.line);
        EXPECT_FALSE(parsed.ok());
        EXPECT_FALSE(parsed.step.has_value());
        EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
    }
}

// The log names each step as a line that reads back as the same step.
TEST(Ps2ScriptTest, DescribedStepsReadBackAsThemselves)
{
    for (const char* line : {"plug explorer", "plug tilt", "move dx=3 dy=-2 wheel=1", "move dx=0 dy=0 wheel=0 hwheel=-4",
                             "hand dx=-9 dy=16", "press back", "release forward", "click back", "click middle",
                             "plug trackpoint", "tap", "personality e1-silent"}) {
        const Ps2StepLine parsed = ParsePs2StepLine(line);
        ASSERT_TRUE(parsed.step) << line << ": " << parsed.error;
        EXPECT_EQ(DescribePs2Step(*parsed.step), line);
    }
}

TEST(Ps2ScriptTest, ScriptNamesItsFirstBadLine)
{
    const Ps2Script good = ParsePs2Script("plug wheel\n\n# a drag\npress left\nmove dx=10\nwait 20\nrelease left");
    EXPECT_TRUE(good.error.empty()) << good.error;
    EXPECT_EQ(good.steps, (std::vector<Ps2Step>{Plug(Kind::WheelMouse), Buttons(Action::Press, 1),
                                                Move(10, 0), Wait(20), Buttons(Action::Release, 1)}));

    const Ps2Script bad = ParsePs2Script("plug mouse\nmove dx=1\nmove dz=1\nwait x\n");
    EXPECT_TRUE(bad.steps.empty());
    EXPECT_EQ(bad.error.rfind("line 3: ", 0), 0u) << bad.error;
}

constexpr std::int64_t kMs = 1000000;

TEST(Ps2StepQueueTest, WaitsHoldBackWhatFollowsThem)
{
    Ps2StepQueue q;
    EXPECT_FALSE(q.NextDue(0));
    for (const Ps2Step& s : {Move(1, 0), Wait(100), Move(2, 0), Wait(0), Move(3, 0), Wait(50)})
        q.Push(s);
    EXPECT_EQ(q.NextDue(10 * kMs), Move(1, 0));
    EXPECT_FALSE(q.NextDue(10 * kMs));  // the wait started with the step before it
    EXPECT_FALSE(q.NextDue(109 * kMs));
    EXPECT_EQ(q.NextDue(110 * kMs), Move(2, 0));
    EXPECT_EQ(q.NextDue(110 * kMs), Move(3, 0));  // a zero wait holds nothing back
    EXPECT_FALSE(q.NextDue(111 * kMs));
    EXPECT_TRUE(q.Empty());

    // A step queued during the last wait waits too; after it, steps come at once.
    q.Push(Move(4, 0));
    EXPECT_FALSE(q.NextDue(159 * kMs));
    EXPECT_EQ(q.NextDue(160 * kMs), Move(4, 0));
    q.Push(Move(5, 0));
    EXPECT_EQ(q.NextDue(170 * kMs), Move(5, 0));

    // A wait on an idle queue starts when it is first asked for.
    q.Push(Wait(30));
    q.Push(Move(6, 0));
    EXPECT_FALSE(q.NextDue(200 * kMs));
    EXPECT_FALSE(q.NextDue(229 * kMs));
    EXPECT_EQ(q.NextDue(230 * kMs), Move(6, 0));
}

}  // namespace
