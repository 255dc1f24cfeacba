#include "Ps2Script.h"

#include "ScriptWords.h"

#include "Wire.h"

#include <algorithm>
#include <cstdio>

using namespace script_words;

namespace {

Ps2StepLine Ps2Fail(std::string message) { return BadLine<Ps2StepLine>(std::move(message)); }

Ps2StepLine Ps2Ok(Ps2Step step)
{
    Ps2StepLine line;
    line.step = step;
    return line;
}

std::optional<std::uint8_t> ButtonNamed(std::string_view name)
{
    if (name == "left")
        return wire::kLeft;
    if (name == "right")
        return wire::kRight;
    if (name == "middle")
        return wire::kMiddle;
    if (name == "back")
        return wire::kBack;
    if (name == "forward")
        return wire::kForward;
    return std::nullopt;
}

// move (counts and the wheels) and hand (1/8 mm): name=value fields.
constexpr const char* kPersonalityNames[] = {"plain",      "no-ack",     "two-acks",   "late",
                                             "deaf",       "refuses-fe", "refuses-fc", "slow-clock",
                                             "fast-clock", "slow-self-test", "e1-garbage", "e1-silent", "rate-100"};
constexpr const char* kKvmNames[] = {"standard", "announced", "silent"};

// Where word stands in a table of names.
template <std::size_t N>
std::optional<std::size_t> IndexNamed(const char* const (&names)[N], std::string_view word)
{
    for (std::size_t i = 0; i < N; ++i)
        if (word == names[i])
            return i;
    return std::nullopt;
}

// "a, b, c" for the messages.
template <std::size_t N>
std::string Listed(const char* const (&names)[N])
{
    std::string list = names[0];
    for (std::size_t i = 1; i < N; ++i)
        list.append(", ").append(names[i]);
    return list;
}

Ps2StepLine ParseMove(const std::vector<std::string_view>& words)
{
    Ps2Step step;
    const bool hand = words.front() == "hand";
    step.action = hand ? Ps2Step::Action::Hand : Ps2Step::Action::Move;
    const std::string head = Quoted(words.front());
    const Fields fields = SplitFields(words);
    if (!fields.error.empty())
        return Ps2Fail(fields.error);
    for (const auto& [name, value] : fields.list) {
        int* field = nullptr;
        if (name == "dx")
            field = &step.dx;
        else if (name == "dy")
            field = &step.dy;
        else if (name == "wheel" && !hand)
            field = &step.wheel;
        else if (name == "hwheel" && !hand)
            field = &step.hwheel;
        if (!field)
            return Ps2Fail(head + ": unknown field " + Quoted(name) +
                           (hand ? " (fields: dx dy)" : " (fields: dx dy wheel hwheel)"));
        const auto v = HasHexPrefix(value) ? std::nullopt : ParseInt16(value);
        if (!v)
            return Ps2Fail(head + ": " + std::string(name) + " must be -32768..32767, got " + Quoted(value));
        *field = *v;
    }
    return Ps2Ok(step);
}

}  // namespace

const char* PersonalityName(Ps2Personality p) { return kPersonalityNames[static_cast<int>(p)]; }

const char* KvmWayName(KvmWay way) { return kKvmNames[static_cast<int>(way)]; }

Ps2StepLine ParsePs2StepLine(std::string_view line)
{
    const std::vector<std::string_view> words = LineWords(line);
    if (words.empty())
        return {};
    const std::string_view head = words.front();
    const std::size_t args = words.size() - 1;
    const auto wantOne = [&](const char* what) -> std::optional<Ps2StepLine> {
        if (args != 1)
            return Ps2Fail(Quoted(head) + " takes exactly one argument: " + what);
        return std::nullopt;
    };
    Ps2Step step;

    if (head == "plug" || head == "unplug") {
        step.action = Ps2Step::Action::Plug;
        if (head == "unplug") {
            if (args != 0)
                return Ps2Fail("'unplug' takes no arguments");
            return Ps2Ok(step);
        }
        if (auto bad = wantOne("mouse, wheel, explorer, tilt, trackpoint, keyboard, other or nothing"))
            return *bad;
        const std::string_view kind = words[1];
        if (kind == "mouse")
            step.device = board::Ps2Kind::Mouse;
        else if (kind == "wheel")
            step.device = board::Ps2Kind::WheelMouse;
        else if (kind == "explorer")
            step.device = board::Ps2Kind::ExplorerMouse;
        else if (kind == "tilt")
            step.device = board::Ps2Kind::TiltWheelMouse;
        else if (kind == "trackpoint")
            step.device = board::Ps2Kind::TrackPoint;
        else if (kind == "keyboard")
            step.device = board::Ps2Kind::Keyboard;
        else if (kind == "other")
            step.device = board::Ps2Kind::Unknown;
        else if (kind == "nothing")
            step.device = board::Ps2Kind::Nothing;
        else
            return Ps2Fail("'plug': unknown device " + Quoted(kind) +
                           " (mouse, wheel, explorer, tilt, trackpoint, keyboard, other, nothing)");
        return Ps2Ok(step);
    }
    if (head == "move" || head == "hand")
        return ParseMove(words);
    if (head == "wheel" || head == "hwheel") {
        if (auto bad = wantOne(head == "wheel" ? "the notches, e.g. 'wheel -2'" : "the notches, e.g. 'hwheel 1'"))
            return *bad;
        const auto v = ParseInt16(words[1]);
        if (!v || HasHexPrefix(words[1]))
            return Ps2Fail(Quoted(head) + ": notches must be -32768..32767, got " + Quoted(words[1]));
        step.action = Ps2Step::Action::Move;
        (head == "wheel" ? step.wheel : step.hwheel) = *v;
        return Ps2Ok(step);
    }
    if (head == "buttons") {
        if (auto bad = wantOne("the buttons held, e.g. 'buttons 0x05'"))
            return *bad;
        const auto b = ParseByte(words[1]);
        if (!b || *b > 7)
            return Ps2Fail("'buttons': must be 0..7 (bit 0 left, bit 1 right, bit 2 middle), got " +
                           Quoted(words[1]));
        step.action = Ps2Step::Action::Buttons;
        step.buttons = *b;
        return Ps2Ok(step);
    }
    if (head == "press" || head == "release" || head == "click") {
        if (auto bad = wantOne("left, right, middle, back or forward"))
            return *bad;
        const auto b = ButtonNamed(words[1]);
        if (!b)
            return Ps2Fail(Quoted(head) + ": unknown button " + Quoted(words[1]) +
                           " (left, right, middle, back, forward)");
        step.action = head == "press"     ? Ps2Step::Action::Press
                      : head == "release" ? Ps2Step::Action::Release
                                          : Ps2Step::Action::Click;
        step.buttons = *b;
        return Ps2Ok(step);
    }
    if (head == "tap") {
        if (args != 0)
            return Ps2Fail("'tap' takes no arguments");
        step.action = Ps2Step::Action::Tap;
        return Ps2Ok(step);
    }
    if (head == "personality" || head == "kvm") {
        const bool personality = head == "personality";
        const std::string names = personality ? Listed(kPersonalityNames) : Listed(kKvmNames);
        if (auto bad = wantOne(names.c_str()))
            return *bad;
        const auto i = personality ? IndexNamed(kPersonalityNames, words[1]) : IndexNamed(kKvmNames, words[1]);
        if (!i)
            return Ps2Fail(Quoted(head) + ": unknown " + (personality ? "personality " : "way back ") +
                           Quoted(words[1]) + " (" + names + ")");
        step.action = personality ? Ps2Step::Action::Personality : Ps2Step::Action::Kvm;
        if (personality)
            step.personality = static_cast<Ps2Personality>(*i);
        else
            step.kvm = static_cast<KvmWay>(*i);
        return Ps2Ok(step);
    }
    if (head == "lose") {
        if (auto bad = wantOne("replies, e.g. 'lose 3'"))
            return *bad;
        const auto n = HasHexPrefix(words[1]) ? std::nullopt : ParseWhole(words[1], 10);
        if (!n || *n < 1 || *n > 1000 || words[1].front() == '+')
            return Ps2Fail("'lose': replies must be 1..1000, got " + Quoted(words[1]));
        step.action = Ps2Step::Action::Lose;
        step.replies = static_cast<int>(*n);
        return Ps2Ok(step);
    }
    if (head == "wait") {
        if (auto bad = wantOne("milliseconds, e.g. 'wait 500'"))
            return *bad;
        const auto ms = HasHexPrefix(words[1]) ? std::nullopt : ParseWhole(words[1], 10);
        if (!ms || *ms < 0 || *ms > 86400000 || words[1].front() == '+')
            return Ps2Fail("'wait': milliseconds must be 0..86400000, got " + Quoted(words[1]));
        step.action = Ps2Step::Action::Wait;
        step.ms = static_cast<int>(*ms);
        return Ps2Ok(step);
    }
    return Ps2Fail("unknown step " + Quoted(head) +
                   " (steps: plug, unplug, move, hand, wheel, hwheel, buttons, press, release, click, tap, "
                   "personality, kvm, lose, wait)");
}

Ps2Script ParsePs2Script(std::string_view text)
{
    return ParseLines<Ps2Script>(text, ParsePs2StepLine);
}

std::optional<Ps2Step> Ps2StepQueue::NextDue(std::int64_t now)
{
    // A wait with nothing before it (queued on an idle queue) starts now.
    while (!steps_.empty() && steps_.front().action == Ps2Step::Action::Wait && now >= resumeAt_) {
        resumeAt_ = std::max(resumeAt_, now) + std::int64_t{steps_.front().ms} * 1000000;
        steps_.pop_front();
    }
    if (steps_.empty() || now < resumeAt_)
        return std::nullopt;
    const Ps2Step step = steps_.front();
    steps_.pop_front();
    // Waits right behind a step start when it runs, not when next asked.
    resumeAt_ = now;
    while (!steps_.empty() && steps_.front().action == Ps2Step::Action::Wait) {
        resumeAt_ += std::int64_t{steps_.front().ms} * 1000000;
        steps_.pop_front();
    }
    return step;
}

namespace {

const char* ButtonName(std::uint8_t b)
{
    switch (b) {
    case wire::kLeft:
        return "left";
    case wire::kRight:
        return "right";
    case wire::kBack:
        return "back";
    case wire::kForward:
        return "forward";
    }
    return "middle";
}

// The script's word for what is plugged in.
const char* PlugName(board::Ps2Kind kind)
{
    switch (kind) {
    case board::Ps2Kind::Mouse:
        return "mouse";
    case board::Ps2Kind::WheelMouse:
        return "wheel";
    case board::Ps2Kind::Keyboard:
        return "keyboard";
    case board::Ps2Kind::Unknown:
        return "other";
    case board::Ps2Kind::ExplorerMouse:
        return "explorer";
    case board::Ps2Kind::TiltWheelMouse:
        return "tilt";
    case board::Ps2Kind::TrackPoint:
        return "trackpoint";
    case board::Ps2Kind::Nothing:
        break;
    }
    return "nothing";
}

}  // namespace

std::string DescribePs2Step(const Ps2Step& step)
{
    char text[96];
    switch (step.action) {
    case Ps2Step::Action::Plug:
        std::snprintf(text, sizeof text, "plug %s", PlugName(step.device));
        break;
    case Ps2Step::Action::Move:
        // hwheel only when turned: the lines of a script without it read as they always did.
        if (step.hwheel != 0)
            std::snprintf(text, sizeof text, "move dx=%d dy=%d wheel=%d hwheel=%d", step.dx, step.dy, step.wheel,
                          step.hwheel);
        else
            std::snprintf(text, sizeof text, "move dx=%d dy=%d wheel=%d", step.dx, step.dy, step.wheel);
        break;
    case Ps2Step::Action::Hand:
        std::snprintf(text, sizeof text, "hand dx=%d dy=%d", step.dx, step.dy);
        break;
    case Ps2Step::Action::Buttons:
        std::snprintf(text, sizeof text, "buttons 0x%02X", step.buttons);
        break;
    case Ps2Step::Action::Press:
    case Ps2Step::Action::Release:
    case Ps2Step::Action::Click:
        std::snprintf(text, sizeof text, "%s %s",
                      step.action == Ps2Step::Action::Press     ? "press"
                      : step.action == Ps2Step::Action::Release ? "release"
                                                                : "click",
                      ButtonName(step.buttons));
        break;
    case Ps2Step::Action::Tap:
        std::snprintf(text, sizeof text, "tap");
        break;
    case Ps2Step::Action::Personality:
        std::snprintf(text, sizeof text, "personality %s", PersonalityName(step.personality));
        break;
    case Ps2Step::Action::Kvm:
        std::snprintf(text, sizeof text, "kvm %s", KvmWayName(step.kvm));
        break;
    case Ps2Step::Action::Lose:
        std::snprintf(text, sizeof text, "lose %d", step.replies);
        break;
    case Ps2Step::Action::Wait:
        std::snprintf(text, sizeof text, "wait %d", step.ms);
        break;
    }
    return text;
}
