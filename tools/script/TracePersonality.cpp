#include "TracePersonality.h"

#include "protocol/Trace.h"

#include <cstdio>

namespace {

using namespace ps2;

// A slow self-test against the model's by-the-book 300 ms.
constexpr int kSlowSelfTestMs = 500;
// The wheel knock's last rate, which the refusing personalities refuse.
constexpr int kKnockRate = 80;

struct Answer {
    std::uint64_t ms;
    std::uint8_t value;
};

// One byte to the device and what came back before the next one.
struct Exchange {
    std::uint8_t sent = 0;
    bool isRate = false;  // the parameter of a set sample rate
    std::uint64_t ms = 0;
    std::vector<Answer> answers;
};

std::string Hex(std::uint8_t b)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

void ReadGetId(const Exchange& e, const std::vector<int>& rates, TraceDevice& d)
{
    std::vector<Answer> a = e.answers;
    // A byte of its own first, then the acknowledgement: it finished what it
    // had queued. Without one after it, that first byte is the ID itself.
    if (a.size() >= 2 && a[0].value != kAck && a[1].value == kAck) {
        d.finishesQueuedBytes = true;
        a.erase(a.begin());
    }
    if (a.empty())
        return;
    std::uint8_t id;
    if (a[0].value != kAck) {
        d.omitsAckBeforeId = true;
        id = a[0].value;
    } else if (a.size() >= 3 && a[1].value == kAck) {
        d.acksGetIdTwice = true;
        id = a[2].value;
    } else if (a.size() >= 2) {
        id = a[1].value;
    } else {
        return;
    }
    d.id = id;
    std::string said = "ID " + Hex(id);
    if (rates.size() >= 3)
        said = std::to_string(rates[rates.size() - 3]) + "-" + std::to_string(rates[rates.size() - 2]) + "-" +
               std::to_string(rates.back()) + ": " + said;
    d.answers.push_back(said);
}

void ReadReset(const Exchange& e, TraceDevice& d)
{
    const Answer* ack = nullptr;
    for (const Answer& a : e.answers) {
        if (!ack) {
            if (a.value == kAck)
                ack = &a;
        } else if (a.value == kSelfTestPassed || a.value == kError) {
            if (a.value == kError) {
                ++d.selfTestFailures;
            } else {
                const int ms = static_cast<int>(a.ms - ack->ms);
                if (!d.selfTestMs || ms > *d.selfTestMs)
                    d.selfTestMs = ms;
            }
            return;
        }
    }
}

void Read(const Exchange& e, std::vector<int>& rates, TraceDevice& d)
{
    if (e.isRate) {
        rates.push_back(e.sent);
        if (d.refusedRate < 0 && !e.answers.empty() &&
            (e.answers[0].value == kResend || e.answers[0].value == kError)) {
            d.refusedRate = e.sent;
            d.refusal = e.answers[0].value;
        }
        return;
    }
    if (e.sent == kGetId) {
        ReadGetId(e, rates, d);
        rates.clear();
        return;
    }
    if (e.sent == kReset)
        ReadReset(e, d);
    if (e.answers.size() >= 2 && e.answers[0].value != kAck && e.answers[0].value != kResend &&
        e.answers[0].value != kError && e.answers[1].value == kAck)
        d.finishesQueuedBytes = true;
}

board::Ps2Kind KindOf(std::optional<std::uint8_t> id)
{
    if (!id)
        return board::Ps2Kind::Nothing;
    switch (*id) {
    case 0x00: return board::Ps2Kind::Mouse;
    case 0x03: return board::Ps2Kind::WheelMouse;
    case 0x04: return board::Ps2Kind::ExplorerMouse;
    case 0xAB: return board::Ps2Kind::Keyboard;
    default: return board::Ps2Kind::Unknown;
    }
}

}  // namespace

TraceDevice DeriveTraceDevice(std::string_view traceText)
{
    TraceDevice d;
    std::vector<int> rates;  // set since the last Get ID
    std::optional<Exchange> open;
    bool rateDue = false;
    std::size_t from = 0;
    while (from < traceText.size()) {
        std::size_t to = traceText.find('\n', from);
        if (to == std::string_view::npos)
            to = traceText.size();
        const auto line = ParseTraceLine(std::string(traceText.substr(from, to - from)));
        from = to + 1;
        if (!line || line->record.lost || line->record.fault)
            continue;
        const TraceRecord& r = line->record;
        if (r.toDevice) {
            // A rate answered FE comes again, still a rate.
            const bool resent = open && open->isRate && !open->answers.empty() &&
                                open->answers[0].value == kResend && open->sent == r.value;
            if (open)
                Read(*open, rates, d);
            open = Exchange{r.value, rateDue || resent, line->ms, {}};
            rateDue = !rateDue && r.value == kSetRate;
        } else if (open) {
            open->answers.push_back({line->ms, r.value});
        }
    }
    if (open)
        Read(*open, rates, d);
    return d;
}

TracePersonality PersonalityOf(const TraceDevice& d)
{
    TracePersonality p;
    p.kind = KindOf(d.id);
    for (const std::string& a : d.answers)
        p.notes.push_back("answered Get ID: " + a);
    if (d.selfTestMs)
        p.notes.push_back("self-test: AA " + std::to_string(*d.selfTestMs) + " ms after the reset's FA");
    if (d.selfTestFailures > 0)
        p.notes.push_back("self-test failed (FC) " + std::to_string(d.selfTestFailures) + " times");
    if (d.refusedRate >= 0)
        p.notes.push_back("refused the rate " + std::to_string(d.refusedRate) + " with " + Hex(d.refusal));
    if (p.kind == board::Ps2Kind::ExplorerMouse)
        p.notes.push_back("ID 04 is an explorer or a tilt wheel mouse: a trace without a tilt cannot tell");
    p.notes.push_back("not in a trace: the clock rate, and whether it is deaf before its announcement");

    // The script's personalities in their order, each with whether the
    // device has its quirk.
    const std::pair<Ps2Personality, bool> quirks[] = {
        {Ps2Personality::NoAck, d.omitsAckBeforeId},
        {Ps2Personality::TwoAcks, d.acksGetIdTwice},
        {Ps2Personality::Late, d.finishesQueuedBytes},
        {Ps2Personality::RefusesFE, d.refusedRate == kKnockRate && d.refusal == kResend},
        {Ps2Personality::RefusesFC, d.refusedRate == kKnockRate && d.refusal == kError},
        {Ps2Personality::SlowSelfTest, d.selfTestMs && *d.selfTestMs >= kSlowSelfTestMs},
    };
    bool chosen = false;
    for (const auto& [personality, has] : quirks) {
        if (!has)
            continue;
        if (chosen) {
            p.notes.push_back(std::string("also the quirk of personality ") + PersonalityName(personality));
        } else {
            p.personality = personality;
            chosen = true;
        }
    }
    if (d.refusedRate >= 0 && d.refusedRate != kKnockRate)
        p.notes.push_back("no personality refuses the rate " + std::to_string(d.refusedRate));
    return p;
}

std::string PersonalityScript(const TracePersonality& p)
{
    std::string text = "# derived from a trace\n";
    for (const std::string& note : p.notes)
        text += "# " + note + "\n";
    Ps2Step personality;
    personality.action = Ps2Step::Action::Personality;
    personality.personality = p.personality;
    Ps2Step plug;
    plug.action = Ps2Step::Action::Plug;
    plug.device = p.kind;
    return text + DescribePs2Step(personality) + "\n" + DescribePs2Step(plug) + "\n";
}
