#include "Session.h"

namespace {

// The port with the first read after each write waiting kAnswerWaitMs.
class AnswerLink : public ByteLink {
public:
    explicit AnswerLink(PortLink& port) : port_(port) {}
    void PurgeInput() override { port_.PurgeInput(); }
    int WriteByte(std::uint8_t b) override
    {
        first_ = true;
        return port_.WriteByte(b);
    }
    int ReadByte(std::uint8_t& b) override
    {
        if (!first_)
            return port_.ReadByte(b);
        first_ = false;
        return port_.ReadByteWithin(b, kAnswerWaitMs);
    }

private:
    PortLink& port_;
    bool first_ = false;
};

std::string CapabilityList(std::uint8_t bits)
{
    std::string list;
    const auto add = [&](std::uint8_t bit, const char* name) {
        if (bits & bit)
            list += (list.empty() ? "" : ", ") + std::string(name);
    };
    add(wire::kFullResolution, "full resolution");
    add(wire::kExtraButtons, "extra buttons");
    add(wire::kTrace, "trace");
    add(wire::kFastLine, "fast line");
    return list.empty() ? "nothing" : list;
}

std::string PollsOnly(const AdapterAnswer& answer)
{
    const std::string why = answer.kind == AnswerKind::Silence ? "no hello"
                            : answer.kind == AnswerKind::Frame ? "hello answered with a frame that is no hello"
                                                               : std::string("hello answered with ") + AnswerText(answer.kind);
    return "adapter: answers polls only (" + why + "): firmware 0.1 or another adapter";
}

}  // namespace

SessionStart StartSession(PortLink& port, std::uint8_t wanted, int openBaud)
{
    AnswerLink link(port);
    const AdapterAnswer answer = Ask(link, wire::kHello);
    const auto hello = ReadHello(answer);
    if (!hello)
        return {0, PollsOnly(answer)};

    SessionStart s;
    s.notice = "adapter: Tarvik firmware " + std::to_string(hello->firmwareMajor) + "." +
               std::to_string(hello->firmwareMinor) + ", protocol " + std::to_string(hello->version) + ", offers " +
               CapabilityList(hello->capabilities);
    std::uint8_t asked = wanted & hello->capabilities;
    if ((asked & wire::kFastLine) != 0) {
        s.fastLineRefused = !port.SwitchSpeed(static_cast<int>(wire::kFastBaud));
        port.SwitchSpeed(openBaud);
        if (s.fastLineRefused)
            asked &= static_cast<std::uint8_t>(~wire::kFastLine);
    }
    if (asked == 0)
        return s;
    const AdapterAnswer turnedOn = Ask(link, static_cast<std::uint8_t>(wire::kFeatures | asked));
    if (const auto features = ReadFeatures(turnedOn, asked)) {
        s.features = *features;
        s.notice += "; on: " + CapabilityList(s.features);
    } else {
        Ask(link, wire::kHello);  // back to nothing on, whatever the adapter did
        s.notice += std::string("; features answered with ") + AnswerText(turnedOn.kind) + ": poll protocol alone";
    }
    return s;
}
