#include "ReplyScript.h"

#include "ScriptWords.h"

#include "Wire.h"

using namespace script_words;

namespace {

SimLine Fail(std::string message) { return BadLine<SimLine>(std::move(message)); }

// Parses the reply words (the repeat already taken off) into bytes.
SimLine ParseReply(const std::vector<std::string_view>& words, SimStep step)
{
    const std::string_view head = words.front();
    const std::size_t args = words.size() - 1;

    if (head == "m" || head == "i" || head == "k" || head == "d" || head == "n") {
        if (args != 0)
            return Fail(std::string("the code reply '") + std::string(head) + "' takes no arguments");
        step.reply = {static_cast<std::uint8_t>(head[0])};
    } else if (head == "silence") {
        if (args != 0)
            return Fail("'silence' takes no arguments");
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
            const auto value = hex.size() <= 2 ? ParseWhole(hex, 16) : std::nullopt;
            if (!value || *value < 0 || hex.front() == '+')
                return Fail("'raw': not a hex byte: " + Quoted(words[i]));
            step.reply.push_back(static_cast<std::uint8_t>(*value));
        }
    } else if (head == "motion") {
        int dx = 0, dy = 0, wheel = 0;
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
    std::vector<std::string_view> words = LineWords(line);
    if (words.empty())
        return {};

    SimStep step;
    const std::string_view last = words.back();
    if (last == "hold") {
        step.hold = true;
        words.pop_back();
    } else if (last.front() == '*') {
        const auto n = ParseWhole(last.substr(1), 10);
        if (!n || *n < 1 || *n > 1000000000 || last.size() < 2 || last[1] == '+')
            return Fail("repeat must be '*N' with N a whole number of at least 1, got " + Quoted(last));
        step.count = static_cast<unsigned>(*n);
        words.pop_back();
    }
    if (words.empty())
        return Fail("a repeat without a reply");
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
    const auto int16 = [](int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); };
    std::vector<std::uint8_t> bytes(wire::kReportSize);
    wire::EncodeReport(wire::Report{mouseType, int16(dx), int16(dy), int16(wheel), buttons}, bytes.data());
    return bytes;
}

void StepQueue::Push(SimStep step)
{
    steps_.push_back(std::move(step));
    DropHeldFront();
}

void StepQueue::DropHeldFront()
{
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
    std::vector<std::uint8_t> reply = front.reply;
    if (!front.hold && ++answered_ >= front.count) {
        steps_.pop_front();
        answered_ = 0;
        // A hold step that now reaches the front behind which steps already
        // wait gives way to them at once.
        DropHeldFront();
    }
    return reply;
}
