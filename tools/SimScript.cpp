/*
 * Turns script text into steps and hands those steps out again, for two small line languages:
 * replies to polls, and events at a PS/2 socket. Both run through the same line loop, word
 * splitter and number parsers, which keep no state, work on views into the caller's text and
 * report bad input in an error string instead of throwing. The parsed steps go into a queue:
 * StepQueue moves on by polls answered, Ps2StepQueue by the time its caller passes in. CircleDemo
 * needs no script and works out each motion report from the time since the last one. Nothing here
 * locks, so calls on one queue or demo must not overlap.
 */
#include "SimScript.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <utility>

#include "protocol/Wire.h"

namespace {

// A script, line by line: its steps, or the first bad line's number and what
// is wrong with it (and no steps).
template <typename Script, typename ParseLine>
Script ParseLines(std::string_view text, ParseLine parseLine)
{
    Script script;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // Without a newline the rest is the last line, and the emptied text ends the loop. A
        // newline at the very end adds no extra line, as nothing is left after it.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        auto parsed = parseLine(line);
        if (!parsed.ok()) {
            // Steps parsed before the bad line are dropped as well, so a caller can't run half a
            // script.
            script.steps.clear();
            script.error = "line " + std::to_string(lineNumber) + ": " + parsed.error;
            return script;
        }
        // A line can be good and still hold no step: blank and comment-only lines come back with
        // neither step nor error.
        if (parsed.step)
            script.steps.push_back(std::move(*parsed.step));
    }
    return script;
}

// Cuts a line at spaces, tabs and carriage returns; the last lets scripts with CRLF line ends
// parse the same. The words are views into line, so its text must outlive them. No word is ever
// empty, which the callers rely on when they call front() on one.
std::vector<std::string_view> SplitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses all of text as an integer in the given base; nothing on junk.
std::optional<long> ParseWhole(std::string_view text, int base)
{
    if (text.empty())
        return std::nullopt;
    // from_chars takes a minus sign but no plus, so a leading plus is taken off first.
    if (text.front() == '+')
        text.remove_prefix(1);
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Both checks are needed: ec catches no digits or a value too big for long, the end pointer
    // catches trailing junk, as in "12ab", where parsing stops after 12.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool HasHexPrefix(std::string_view text)
{
    // Asks for at least one character after the prefix, so a bare "0x" is not hex and then fails
    // as a decimal.
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// A byte written as 0xNN, a decimal 0..255, or one non-digit character.
std::optional<std::uint8_t> ParseByte(std::string_view text)
{
    // Must come before the number forms: "a" gives 97, the character's code, while "7" is a digit
    // and falls through to give the number 7, not the character's code 55.
    if (text.size() == 1 && !IsDigit(text[0]))
        return static_cast<std::uint8_t>(text[0]);
    std::optional<long> value;
    if (HasHexPrefix(text))
        value = ParseWhole(text.substr(2), 16);
    else if (!text.empty() && IsDigit(text[0]))
        value = ParseWhole(text, 10);
    // Also catches text that fits no form, such as "ab": it is neither hex nor starts with a
    // digit, so value stays empty.
    if (!value || *value < 0 || *value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// A signed 16-bit field value, decimal (optionally signed) or 0xNNNN.
std::optional<int> ParseInt16(std::string_view text)
{
    std::optional<long> value;
    if (HasHexPrefix(text)) {
        value = ParseWhole(text.substr(2), 16);
        // Hex is read as the raw 16 bits, so the upper half comes out negative: 0xFFFE is 65534
        // and becomes -2, 0x8000 becomes -32768. The same 65534 written in decimal is refused
        // below.
        if (value && *value >= 0 && *value <= 0xFFFF)
            return static_cast<int>(static_cast<std::int16_t>(static_cast<std::uint16_t>(*value)));
        return std::nullopt;
    }
    value = ParseWhole(text, 10);
    if (!value || *value < -32768 || *value > 32767)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::string Quoted(std::string_view word)
{
    // Built up in place: GCC 12 warns falsely (-Wrestrict) on "'" + std::string.
    std::string quoted(1, '\'');
    quoted.append(word);
    quoted += '\'';
    return quoted;
}

// Wraps a message as a line without a step; the non-empty error is what makes ok() false, so
// message must not be empty.
SimLine Fail(std::string message)
{
    SimLine line;
    line.error = std::move(message);
    return line;
}

// The name=value fields after a step's first word, in order, or why they
// are not: a word without '=', a name given twice.
struct Fields {
    // Views into the script line, valid only as long as its text is.
    std::vector<std::pair<std::string_view, std::string_view>> list;
    std::string error;
};

// Expects at least the step's own word in words, as it goes into the messages. Only the shape is
// checked here; which names are allowed and what their values mean is left to the caller.
Fields SplitFields(const std::vector<std::string_view>& words)
{
    Fields fields;
    const std::string what = Quoted(words.front()) + ": ";
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view field = words[i];
        // Splits at the first '=', so "dx=" gives an empty value and "dx=1=2" the value "1=2"; the
        // number parsers refuse both.
        const auto eq = field.find('=');
        if (eq == std::string_view::npos) {
            fields.error = what + "expected name=value, got " + Quoted(field);
            return fields;
        }
        const std::string_view name = field.substr(0, eq);
        for (const auto& seen : fields.list)
            if (seen.first == name) {
                fields.error = what + "field given twice: " + Quoted(name);
                return fields;
            }
        fields.list.emplace_back(name, field.substr(eq + 1));
    }
    return fields;
}

// Parses the reply words (the repeat already taken off) into bytes.
SimLine ParseReply(const std::vector<std::string_view>& words, SimStep step)
{
    const std::string_view head = words.front();
    const std::size_t args = words.size() - 1;

    if (head == "m" || head == "i" || head == "k" || head == "d" || head == "n") {
        if (args != 0)
            return Fail(std::string("the code reply '") + std::string(head) + "' takes no arguments");
        // These replies are a single byte, the letter itself: "m" sends 'm'.
        step.reply = {static_cast<std::uint8_t>(head[0])};
    } else if (head == "silence") {
        if (args != 0)
            return Fail("'silence' takes no arguments");
        // An empty reply is a real step that uses up a poll, unlike a blank line, which gives no
        // step.
        step.reply.clear();
    } else if (head == "code") {
        if (args != 1)
            return Fail("'code' takes exactly one byte, e.g. 'code 0xE1'");
        const auto b = ParseByte(words[1]);
        if (!b)
            return Fail("'code': not a byte (0xNN, 0..255 or one character): " + Quoted(words[1]));
        step.reply = {*b};
    } else if (head == "raw") {
        if (args == 0)
            return Fail("'raw' needs at least one hex byte (use 'silence' for no reply)");
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::string_view hex = words[i];
            if (HasHexPrefix(hex))
                hex.remove_prefix(2);
            // At most two digits keep the value within a byte: "A1", "0xA1" and "5" pass, "1A1"
            // does not. Each byte has to be a word of its own.
            const auto value = hex.size() <= 2 ? ParseWhole(hex, 16) : std::nullopt;
            // hex.front() is reached only when a value was parsed, so hex is not empty there. The
            // sign check is needed because ParseWhole accepts a leading plus.
            if (!value || *value < 0 || hex.front() == '+')
                return Fail("'raw': not a hex byte: " + Quoted(words[i]));
            step.reply.push_back(static_cast<std::uint8_t>(*value));
        }
    } else if (head == "motion") {
        int dx = 0, dy = 0, wheel = 0;
        // Fields left out keep these defaults, so a bare "motion" is a report of no movement and
        // no buttons from type 'm'.
        std::uint8_t buttons = 0, type = 'm';
        const Fields fields = SplitFields(words);
        if (!fields.error.empty())
            return Fail(fields.error);
        for (const auto& [name, value] : fields.list) {
            if (name == "dx" || name == "dy" || name == "wheel") {
                const auto v = ParseInt16(value);
                if (!v)
                    return Fail("'motion': " + std::string(name) + " must be -32768..32767, got " +
                                Quoted(value));
                (name == "dx" ? dx : name == "dy" ? dy : wheel) = *v;
            } else if (name == "buttons" || name == "type") {
                // Any byte passes, also button bits with no named button, so a script can send
                // reports a mouse would not make. "type=w" gives the letter's code.
                const auto b = ParseByte(value);
                if (!b)
                    return Fail("'motion': " + std::string(name) +
                                " must be a byte (0xNN, 0..255 or one character), got " + Quoted(value));
                (name == "buttons" ? buttons : type) = *b;
            } else {
                return Fail("'motion': unknown field " + Quoted(name) +
                            " (fields: dx dy wheel buttons type)");
            }
        }
        step.reply = EncodeMotion(dx, dy, wheel, buttons, type);
    } else {
        return Fail("unknown reply " + Quoted(head) +
                    " (replies: m i k d n, code, motion, silence, raw)");
    }
    SimLine line;
    line.step = std::move(step);
    return line;
}

}  // namespace

SimLine ParseStepLine(std::string_view line)
{
    // The comment is cut before the words are split, so '#' can't be written as a character byte;
    // 0x23 gives the same value.
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::vector<std::string_view> words = SplitWords(line);
    if (words.empty())
        return {};

    SimStep step;
    // The repeat is taken off the end first, so that ParseReply sees only the reply and its
    // arguments. With no repeat the step keeps its defaults: one poll, no hold.
    const std::string_view last = words.back();
    if (last == "hold") {
        step.hold = true;
        words.pop_back();
    } else if (last.front() == '*') {
        const auto n = ParseWhole(last.substr(1), 10);
        // "*3" gives 3; "*", "*0", "*-2" and "*+2" are refused. The upper limit keeps the cast to
        // unsigned below from losing anything.
        if (!n || *n < 1 || *n > 1000000000 || last.size() < 2 || last[1] == '+')
            return Fail("repeat must be '*N' with N a whole number of at least 1, got " + Quoted(last));
        step.count = static_cast<unsigned>(*n);
        words.pop_back();
    }
    // The line was only "hold" or "*N"; ParseReply needs at least one word.
    if (words.empty())
        return Fail("a repeat without a reply");
    // Only the last word was taken off, so a second repeat or one in the wrong place is still
    // here: "m *2 hold" stops at "*2", "hold m" at "hold".
    for (const auto& w : words)
        if (w == "hold" || w.front() == '*')
            return Fail("the repeat (" + Quoted(w) + ") must come last, and only once");
    return ParseReply(words, step);
}

SimScript ParseScript(std::string_view text)
{
    return ParseLines<SimScript>(text, ParseStepLine);
}

std::vector<std::uint8_t> EncodeMotion(int dx, int dy, int wheel, std::uint8_t buttons,
                                       std::uint8_t mouseType)
{
    // Values outside 16 bits wrap instead of being clamped: 40000 becomes -25536. Script values
    // are already in range; this matters for other callers.
    const auto int16 = [](int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); };
    // EncodeReport gets only a bare pointer, so the buffer must have its full size before the
    // call.
    std::vector<std::uint8_t> bytes(wire::kReportSize);
    wire::EncodeReport(wire::Report{mouseType, int16(dx), int16(dy), int16(wheel), buttons}, bytes.data());
    return bytes;
}

void StepQueue::Push(SimStep step)
{
    steps_.push_back(std::move(step));
    // The new step may be what a hold step at the front was waiting for.
    DropHeldFront();
}

// Keeps the rule that a hold step is at the front only while it is the last one queued. It has to
// run after each change to the queue. A hold step overtaken this way may never answer a poll: with
// m, hold-k and d queued, the m is followed at once by d.
void StepQueue::DropHeldFront()
{
    // A lone hold step stays, however many polls it answers. Several in a row fall together once
    // something follows them.
    while (steps_.size() > 1 && steps_.front().hold) {
        steps_.pop_front();
        answered_ = 0;
    }
}

std::vector<std::uint8_t> StepQueue::NextReply()
{
    if (steps_.empty())
        return {};
    SimStep& front = steps_.front();
    // A copy, because the step itself may be popped before the return.
    std::vector<std::uint8_t> reply = front.reply;
    // A hold step skips the count altogether. With a count of 3, answered_ goes 1, 2, 3 and the
    // third poll pops the step; the reset then lets the next step count from zero.
    if (!front.hold && ++answered_ >= front.count) {
        steps_.pop_front();
        answered_ = 0;
        // A hold step that now reaches the front behind which steps already
        // wait gives way to them at once.
        DropHeldFront();
    }
    return reply;
}

CircleDemo::CircleDemo(double radiusCounts, double secondsPerTurn)
    : radius_(radiusCounts), omega_(2.0 * std::numbers::pi / secondsPerTurn)
{
}

std::vector<std::uint8_t> CircleDemo::NextReply(double nowSeconds)
{
    // The first call only announces the mouse and notes the time, so the first motion report
    // covers the time since the announcement.
    if (!announced_) {
        announced_ = true;
        lastTime_ = nowSeconds;
        return {'m'};
    }
    // A host that paused for a while resumes the circle where it left off
    // rather than jumping across it.
    const double dt = std::clamp(nowSeconds - lastTime_.value_or(nowSeconds), 0.0, 0.1);
    lastTime_ = nowSeconds;

    // Position (r cos a, r sin a); the move is its change over dt (the
    // derivative integrated exactly, so the circle closes without drift).
    const double next = std::fmod(angle_ + omega_ * dt, 2.0 * std::numbers::pi);
    carryX_ += radius_ * (std::cos(next) - std::cos(angle_));
    carryY_ += radius_ * (std::sin(next) - std::sin(angle_));
    angle_ = next;
    // Only whole counts can be sent; the rest stays in the carry for the next poll. At 40 counts,
    // 4 s per turn and 8 ms between polls, the first dy is 0.503, sent as 1 with -0.497 carried;
    // the next 0.503 brings that to 0.005, sent as 0. Without the carry each would round to 1 and
    // the circle would grow.
    const int dx = static_cast<int>(std::lround(carryX_));
    const int dy = static_cast<int>(std::lround(carryY_));
    carryX_ -= dx;
    carryY_ -= dy;
    return EncodeMotion(dx, dy, 0, 0, 'm');
}

// ---- The PS/2 side --------------------------------------------------------

namespace {

Ps2StepLine Ps2Fail(std::string message)
{
    Ps2StepLine line;
    line.error = std::move(message);
    return line;
}

Ps2StepLine Ps2Ok(Ps2Step step)
{
    Ps2StepLine line;
    line.step = step;
    return line;
}

// Gives the button's wire bit, or nothing for an unknown name.
std::optional<std::uint8_t> ButtonNamed(std::string_view name)
{
    if (name == "left")
        return wire::kLeft;
    if (name == "right")
        return wire::kRight;
    if (name == "middle")
        return wire::kMiddle;
    return std::nullopt;
}

// The position in this table is the value of Ps2Personality, used both ways: the parser casts the
// index to the enum, PersonalityName casts back. A change to the order or length must be made in
// both places; "two-acks" at index 2 is TwoAcks.
constexpr const char* kPersonalityNames[] = {"plain",      "no-ack",     "two-acks",   "late",
                                             "deaf",       "refuses-fe", "refuses-fc", "slow-clock",
                                             "fast-clock", "slow-self-test"};
// Tied to the order of KvmWay in the same way.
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

// Fields left out stay 0, so a bare "move" is a valid step that moves nothing.
Ps2StepLine ParseMove(const std::vector<std::string_view>& words)
{
    Ps2Step step;
    step.action = Ps2Step::Action::Move;
    const Fields fields = SplitFields(words);
    if (!fields.error.empty())
        return Ps2Fail(fields.error);
    for (const auto& [name, value] : fields.list) {
        if (name != "dx" && name != "dy" && name != "wheel")
            return Ps2Fail("'move': unknown field " + Quoted(name) + " (fields: dx dy wheel)");
        // Hex is refused before ParseInt16 sees it, as it would read 0xFFFE as -2.
        const auto v = HasHexPrefix(value) ? std::nullopt : ParseInt16(value);
        if (!v)
            return Ps2Fail("'move': " + std::string(name) + " must be -32768..32767, got " + Quoted(value));
        (name == "dx" ? step.dx : name == "dy" ? step.dy : step.wheel) = *v;
    }
    return Ps2Ok(step);
}

}  // namespace

// Indexes the table without a range check, so p must be one of the enumerators.
const char* PersonalityName(Ps2Personality p) { return kPersonalityNames[static_cast<int>(p)]; }

const char* KvmWayName(KvmWay way) { return kKvmNames[static_cast<int>(way)]; }

Ps2StepLine ParsePs2StepLine(std::string_view line)
{
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    const std::vector<std::string_view> words = SplitWords(line);
    if (words.empty())
        return {};
    const std::string_view head = words.front();
    const std::size_t args = words.size() - 1;
    // Returns the failure to pass on, or nothing when there is exactly one argument; words[1] may
    // be read only after it has returned nothing.
    const auto wantOne = [&](const char* what) -> std::optional<Ps2StepLine> {
        if (args != 1)
            return Ps2Fail(Quoted(head) + " takes exactly one argument: " + what);
        return std::nullopt;
    };
    Ps2Step step;

    if (head == "plug" || head == "unplug") {
        // Unplugging has no action of its own: it is a Plug whose device stays at the default
        // Nothing, so "unplug" and "plug nothing" give equal steps.
        step.action = Ps2Step::Action::Plug;
        if (head == "unplug") {
            if (args != 0)
                return Ps2Fail("'unplug' takes no arguments");
            return Ps2Ok(step);
        }
        if (auto bad = wantOne("mouse, wheel, keyboard, other or nothing"))
            return *bad;
        const std::string_view kind = words[1];
        if (kind == "mouse")
            step.device = DeviceKind::Mouse;
        else if (kind == "wheel")
            step.device = DeviceKind::WheelMouse;
        else if (kind == "keyboard")
            step.device = DeviceKind::Keyboard;
        else if (kind == "other")
            step.device = DeviceKind::Unknown;
        else if (kind == "nothing")
            step.device = DeviceKind::Nothing;
        else
            return Ps2Fail("'plug': unknown device " + Quoted(kind) + " (mouse, wheel, keyboard, other, nothing)");
        return Ps2Ok(step);
    }
    if (head == "move")
        return ParseMove(words);
    if (head == "wheel") {
        if (auto bad = wantOne("the notches, e.g. 'wheel -2'"))
            return *bad;
        const auto v = ParseInt16(words[1]);
        if (!v || HasHexPrefix(words[1]))
            return Ps2Fail("'wheel': notches must be -32768..32767, got " + Quoted(words[1]));
        // The wheel alone is a Move with dx and dy left at 0, the same step as "move wheel=N".
        step.action = Ps2Step::Action::Move;
        step.wheel = *v;
        return Ps2Ok(step);
    }
    if (head == "buttons") {
        if (auto bad = wantOne("the buttons held, e.g. 'buttons 0x05'"))
            return *bad;
        const auto b = ParseByte(words[1]);
        // A single letter also parses as a byte, but its code is above 7 and so is refused here.
        // 0x05 is bits 0 and 2, left and middle.
        if (!b || *b > 7)
            return Ps2Fail("'buttons': must be 0..7 (bit 0 left, bit 1 right, bit 2 middle), got " +
                           Quoted(words[1]));
        step.action = Ps2Step::Action::Buttons;
        step.buttons = *b;
        return Ps2Ok(step);
    }
    if (head == "press" || head == "release" || head == "click") {
        if (auto bad = wantOne("left, right or middle"))
            return *bad;
        const auto b = ButtonNamed(words[1]);
        if (!b)
            return Ps2Fail(Quoted(head) + ": unknown button " + Quoted(words[1]) + " (left, right, middle)");
        step.action = head == "press"     ? Ps2Step::Action::Press
                      : head == "release" ? Ps2Step::Action::Release
                                          : Ps2Step::Action::Click;
        // Here the field holds the one button that changes, not the whole state as for "buttons".
        step.buttons = *b;
        return Ps2Ok(step);
    }
    if (head == "personality" || head == "kvm") {
        const bool personality = head == "personality";
        // Kept in a local string, as wantOne gets a pointer into it and the unknown-name message
        // uses it again.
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
    if (head == "wait") {
        if (auto bad = wantOne("milliseconds, e.g. 'wait 500'"))
            return *bad;
        const auto ms = HasHexPrefix(words[1]) ? std::nullopt : ParseWhole(words[1], 10);
        // The upper limit is one day. It fits the int field, and as nanoseconds, 8.64e13, it is
        // far inside the 64-bit times of Ps2StepQueue.
        if (!ms || *ms < 0 || *ms > 86400000 || words[1].front() == '+')
            return Ps2Fail("'wait': milliseconds must be 0..86400000, got " + Quoted(words[1]));
        step.action = Ps2Step::Action::Wait;
        step.ms = static_cast<int>(*ms);
        return Ps2Ok(step);
    }
    return Ps2Fail("unknown step " + Quoted(head) +
                   " (steps: plug, unplug, move, wheel, buttons, press, release, click, personality, kvm, "
                   "wait)");
}

Ps2Script ParsePs2Script(std::string_view text)
{
    return ParseLines<Ps2Script>(text, ParsePs2StepLine);
}

std::optional<Ps2Step> Ps2StepQueue::NextDue(std::int64_t now)
{
    // A wait with nothing before it (queued on an idle queue) starts now.
    while (!steps_.empty() && steps_.front().action == Ps2Step::Action::Wait && now >= resumeAt_) {
        // The wait is popped as it starts and lives on only in resumeAt_, so Empty() can be true
        // while later steps are still held back. Asked at 2 s, "wait 500" moves resumeAt_ to 2.5
        // s, which ends the loop; "wait 0" leaves it at now and the loop goes on.
        resumeAt_ = std::max(resumeAt_, now) + std::int64_t{steps_.front().ms} * 1000000;
        steps_.pop_front();
    }
    // A now earlier than the last step's time also gives nothing, since resumeAt_ was set to that
    // time.
    if (steps_.empty() || now < resumeAt_)
        return std::nullopt;
    // One step per call: a caller that wants all that is due asks again with the same now until
    // nothing comes back.
    const Ps2Step step = steps_.front();
    steps_.pop_front();
    // Waits right behind a step start when it runs, not when next asked.
    resumeAt_ = now;
    // Waits in a row add up: a move run at 1 s with "wait 200" and "wait 300" behind it sets
    // resumeAt_ to 1.5 s. Taking them here means a late next call doesn't stretch the pause.
    while (!steps_.empty() && steps_.front().action == Ps2Step::Action::Wait) {
        resumeAt_ += std::int64_t{steps_.front().ms} * 1000000;
        steps_.pop_front();
    }
    return step;
}
