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

AdapterAnswer ReadAnswer(ByteLink& link, std::uint8_t request)
{
    AdapterAnswer a;
    std::uint8_t first = 0;
    if (link.ReadByte(first) != 1)
        return a;  // Silence
    if (first != wire::kFrame) {
        a.kind = first == request ? AnswerKind::Echo : PollReplyCode(first) ? AnswerKind::PollReply : AnswerKind::Noise;
        return a;
    }
    std::uint8_t n = 0;
    if (link.ReadByte(n) != 1) {
        a.kind = AnswerKind::CutShort;
        return a;
    }
    if (n == 0 || n > wire::kMaxPayload) {
        a.kind = AnswerKind::BadLength;
        return a;
    }
    for (std::uint8_t i = 0; i < n; ++i) {
        if (link.ReadByte(a.payload[i]) != 1) {
            a.kind = AnswerKind::CutShort;
            return a;
        }
    }
    std::uint8_t check = 0;
    if (link.ReadByte(check) != 1) {
        a.kind = AnswerKind::CutShort;
        return a;
    }
    if (check != wire::FrameCheck(n, a.payload.data())) {
        a.kind = AnswerKind::BadCheck;
        return a;
    }
    a.kind = AnswerKind::Frame;
    a.length = n;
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
