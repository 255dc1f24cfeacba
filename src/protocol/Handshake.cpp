#include "Handshake.h"

#include <algorithm>

AnswerKind ReadFrame(ByteLink& link, std::uint8_t request, std::uint8_t* payload, std::uint8_t& length)
{
    wire::Framer framer(request);
    std::uint8_t frame[wire::kLongestReply];
    const wire::Framing f = ReadReply(link, framer, frame);
    if (f == wire::Framing::More)
        return framer.Size() == 0 ? AnswerKind::Silence : AnswerKind::CutShort;
    switch (framer.Kind()) {
    case wire::Framed::Echo: return AnswerKind::Echo;
    case wire::Framed::PollReply: return AnswerKind::PollReply;
    case wire::Framed::BadFrameLength: return AnswerKind::BadLength;
    case wire::Framed::BadFrameCheck: return AnswerKind::BadCheck;
    case wire::Framed::Frame: break;
    default: return AnswerKind::Noise;
    }
    length = framer.Length();
    std::copy(frame + 2, frame + 2 + length, payload);
    return AnswerKind::Frame;
}

AdapterAnswer ReadAnswer(ByteLink& link, std::uint8_t request)
{
    AdapterAnswer a;
    a.kind = ReadFrame(link, request, a.payload.data(), a.length);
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
    if (answer.length > wire::kHelloStickFirmware && wire::IsStickMaker(answer.payload[wire::kHelloStickMaker])) {
        h.stickMaker = answer.payload[wire::kHelloStickMaker];
        h.stickFirmware = answer.payload[wire::kHelloStickFirmware];
    }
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
