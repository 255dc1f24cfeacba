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

namespace {

// Firmware 0.2's and 0.3's hellos, which have no check of their own.
bool AsReleased(const AdapterAnswer& a)
{
    const auto& p = a.payload;
    if (p[wire::kHelloVersion] != 1 || p[wire::kHelloFirmwareMajor] != 0)
        return false;
    return (p[wire::kHelloFirmwareMinor] == 2 && a.length == wire::kHelloPayload) ||
           (p[wire::kHelloFirmwareMinor] == 3 && a.length == wire::kHelloDeviceId2 + 1);
}

// Whether the payload ends in the hello's own check of the frame before it.
bool CheckHolds(const AdapterAnswer& a)
{
    if (a.length < wire::kHelloPayload + wire::kHelloCheckSize)
        return false;
    const std::uint8_t n = a.length - wire::kHelloCheckSize;
    std::uint8_t frame[2 + wire::kMaxPayload] = {wire::kFrame, a.length};
    std::copy(a.payload.begin(), a.payload.begin() + n, frame + 2);
    const std::uint16_t check = wire::HelloCheck(frame, static_cast<std::uint8_t>(2 + n));
    return a.payload[n] == (check & 0xFF) && a.payload[n + 1] == check >> 8;
}

}  // namespace

std::optional<Hello> ReadHello(const AdapterAnswer& answer)
{
    if (answer.kind != AnswerKind::Frame || answer.length < wire::kHelloPayload ||
        answer.payload[wire::kHelloVersion] < wire::kProtocolVersion || !(AsReleased(answer) || CheckHolds(answer)))
        return std::nullopt;
    Hello h;
    h.version = answer.payload[wire::kHelloVersion];
    h.firmwareMajor = answer.payload[wire::kHelloFirmwareMajor];
    h.firmwareMinor = answer.payload[wire::kHelloFirmwareMinor];
    h.capabilities = answer.payload[wire::kHelloCapabilities] & wire::kKnownCapabilities;
    // The stick's bytes come before the hello's own check, where it has one.
    const int data = AsReleased(answer) ? answer.length : answer.length - wire::kHelloCheckSize;
    if (data > wire::kHelloStickFirmware && wire::IsStickMaker(answer.payload[wire::kHelloStickMaker])) {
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
