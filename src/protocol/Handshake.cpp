#include "Handshake.h"

namespace {

bool PollReplyCode(std::uint8_t b)
{
    switch (b) {
    case wire::kMotion:
    case wire::kMotionExtended:
    case wire::kOtherDevice:
    case wire::kWheelMouse:
    case wire::kKeyboard:
    case wire::kStandardMouse:
    case wire::kNothing: return true;
    default: return false;
    }
}

}  // namespace

AnswerKind ReadFrame(ByteLink& link, std::uint8_t request, std::uint8_t maxLength, std::uint8_t* payload,
                     std::uint8_t& length)
{
    std::uint8_t first = 0;
    if (link.ReadByte(first) != 1)
        return AnswerKind::Silence;
    if (first != wire::kFrame)
        return first == request ? AnswerKind::Echo : PollReplyCode(first) ? AnswerKind::PollReply : AnswerKind::Noise;
    std::uint8_t n = 0;
    if (link.ReadByte(n) != 1)
        return AnswerKind::CutShort;
    if (n == 0 || n > maxLength)
        return AnswerKind::BadLength;
    for (std::uint8_t i = 0; i < n; ++i)
        if (link.ReadByte(payload[i]) != 1)
            return AnswerKind::CutShort;
    std::uint8_t check = 0;
    if (link.ReadByte(check) != 1)
        return AnswerKind::CutShort;
    if (check != wire::FrameCheck(n, payload))
        return AnswerKind::BadCheck;
    length = n;
    return AnswerKind::Frame;
}

AdapterAnswer ReadAnswer(ByteLink& link, std::uint8_t request)
{
    AdapterAnswer a;
    a.kind = ReadFrame(link, request, wire::kMaxPayload, a.payload.data(), a.length);
    return a;
}

AdapterAnswer Ask(ByteLink& link, std::uint8_t request)
{
    link.PurgeInput();
    AdapterAnswer a;
    if (link.WriteByte(request) == 1)
        a = ReadAnswer(link, request);
    link.PurgeInput();
    return a;
}

std::optional<Hello> ReadHello(const AdapterAnswer& answer)
{
    if (answer.kind != AnswerKind::Frame || answer.length < wire::kHelloPayload ||
        answer.payload[wire::kHelloVersion] < wire::kProtocolVersion)
        return std::nullopt;
    Hello h;
    h.version = answer.payload[wire::kHelloVersion];
    h.firmwareMajor = answer.payload[wire::kHelloFirmwareMajor];
    h.firmwareMinor = answer.payload[wire::kHelloFirmwareMinor];
    h.capabilities = answer.payload[wire::kHelloCapabilities] & wire::kKnownCapabilities;
    return h;
}

std::optional<std::uint8_t> ReadFeatures(const AdapterAnswer& answer, std::uint8_t asked)
{
    if (answer.kind != AnswerKind::Frame || answer.length < wire::kFeaturesPayload)
        return std::nullopt;
    return static_cast<std::uint8_t>(answer.payload[0] & asked);
}

const char* AnswerText(AnswerKind kind)
{
    switch (kind) {
    case AnswerKind::Frame: return "a frame";
    case AnswerKind::Silence: return "no answer";
    case AnswerKind::PollReply: return "a poll reply";
    case AnswerKind::Echo: return "its own byte echoed";
    case AnswerKind::Noise: return "noise";
    case AnswerKind::CutShort: return "a frame cut short";
    case AnswerKind::BadLength: return "a frame of bad length";
    case AnswerKind::BadCheck: return "a frame failing its check";
    }
    return "";
}
