// A trace's bytes as the device model's personality and kind: each quirk
// from the answers that show it, and what fits no personality said as such.
#include "TracePersonality.h"

#include "protocol/Trace.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A trace file's text: ">XX" a byte to the device, "<XX" one from it,
// "+N" N ms later, "!" a byte to the device not taken, "?" a bad frame.
std::string Trace(std::initializer_list<const char*> items)
{
    std::string text = "# Tarvik trace\n# port /dev/ttyUSB0\n";
    std::uint64_t ms = 0;
    for (const char* item : items) {
        const std::string s = item;
        TraceRecord r;
        if (s[0] == '+') {
            ms += std::stoul(s.substr(1));
            continue;
        }
        r.toDevice = s[0] == '>' || s[0] == '!';
        r.fault = s[0] == '!' || s[0] == '?';
        if (s[0] != '?')
            r.value = static_cast<std::uint8_t>(std::stoul(s.substr(1), nullptr, 16));
        text += TraceLine(ms++, r, "") + "\n";
    }
    return text;
}

bool Noted(const TracePersonality& p, const std::string& part)
{
    return std::any_of(p.notes.begin(), p.notes.end(), [&](const std::string& n) { return n.find(part) != n.npos; });
}

}  // namespace

TEST(TracePersonality, EachQuirkFromTheAnswersThatShowIt)
{
    using board::Ps2Kind;
    const struct {
        const char* name;
        std::string trace;
        Ps2Personality personality;
        Ps2Kind kind;
        const char* note;  // a part of one of the notes, or ""
    } rows[] = {
        {"by the book, the wheel knock",
         Trace({"<AA", "<00", ">FF", "<FA", "+300", "<AA", "<00", ">F2", "<FA", "<00", ">F3", "<FA", ">C8", "<FA", ">F3",
                "<FA", ">64", "<FA", ">F3", "<FA", ">50", "<FA", ">F2", "<FA", "<03"}),
         Ps2Personality::Plain, Ps2Kind::WheelMouse, "200-100-80: ID 03"},
        {"the ID without its acknowledgement", Trace({">F2", "<00", ">F4", "<FA"}), Ps2Personality::NoAck,
         Ps2Kind::Mouse, ""},
        {"two acknowledgements", Trace({">F2", "<FA", "<FA", "<04"}), Ps2Personality::TwoAcks,
         Ps2Kind::ExplorerMouse, "explorer or a tilt"},
        {"the rest of a packet before the acknowledgement", Trace({">F4", "<FA", "<08", "<01", ">F5", "<02", "<FA"}),
         Ps2Personality::Late, Ps2Kind::Nothing, ""},
        {"a queued byte before Get ID's acknowledgement", Trace({">F2", "<00", "<FA", "<03"}), Ps2Personality::Late,
         Ps2Kind::WheelMouse, ""},
        {"the knock's rate refused, sent again, refused again",
         Trace({">F3", "<FA", ">C8", "<FA", ">F3", "<FA", ">50", "<FE", ">50", "<FE", ">F2", "<FA", "<00"}),
         Ps2Personality::RefusesFE, Ps2Kind::Mouse, "refused the rate 80 with FE"},
        {"the knock's rate an error", Trace({">F3", "<FA", ">50", "<FC", ">F2", "<FA", "<00"}),
         Ps2Personality::RefusesFC, Ps2Kind::Mouse, ""},
        {"another rate refused: no personality has it", Trace({">F3", "<FA", ">28", "<FE", ">F2", "<FA", "<00"}),
         Ps2Personality::Plain, Ps2Kind::Mouse, "no personality refuses the rate 40"},
        {"a slow self-test", Trace({">FF", "<FA", "+750", "<AA", "<00"}), Ps2Personality::SlowSelfTest,
         Ps2Kind::Nothing, "AA 751 ms after"},
        {"a failed self-test", Trace({">FF", "<FA", "+300", "<FC"}), Ps2Personality::Plain, Ps2Kind::Nothing,
         "failed (FC) 1 times"},
        {"two quirks: the first, the other noted", Trace({">FF", "<FA", "+700", "<AA", "<00", ">F2", "<03"}),
         Ps2Personality::NoAck, Ps2Kind::WheelMouse, "also the quirk of personality slow-self-test"},
        {"a keyboard", Trace({">F2", "<FA", "<AB", "<83"}), Ps2Personality::Plain, Ps2Kind::Keyboard, ""},
        {"faults and lost records are no answers", Trace({">F2", "?", "<FA", "!F4", "<00"}), Ps2Personality::Plain,
         Ps2Kind::Mouse, ""},
        {"nothing plugged in", Trace({"!FF", "!FF"}), Ps2Personality::Plain, Ps2Kind::Nothing, "not in a trace"},
    };
    for (const auto& row : rows) {
        const TracePersonality p = PersonalityOf(DeriveTraceDevice(row.trace));
        EXPECT_EQ(PersonalityName(p.personality), std::string(PersonalityName(row.personality))) << row.name;
        EXPECT_EQ(p.kind, row.kind) << row.name;
        EXPECT_TRUE(Noted(p, row.note)) << row.name << ": no note with '" << row.note << "'";
    }
}

TEST(TracePersonality, TheScriptParsesAsThePs2ScriptItIs)
{
    TracePersonality p;
    p.personality = Ps2Personality::TwoAcks;
    p.kind = board::Ps2Kind::WheelMouse;
    p.notes = {"answered Get ID: ID 03"};
    const std::string text = PersonalityScript(p);
    EXPECT_EQ(text, "# derived from a trace\n# answered Get ID: ID 03\npersonality two-acks\nplug wheel\n");
    const Ps2Script script = ParsePs2Script(text);
    ASSERT_EQ(script.error, "");
    ASSERT_EQ(script.steps.size(), 2u);
    EXPECT_EQ(script.steps[0].personality, Ps2Personality::TwoAcks);
    EXPECT_EQ(script.steps[1].device, board::Ps2Kind::WheelMouse);
}
