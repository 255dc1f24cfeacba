#include "StickSettings.h"

std::optional<StickAnswer> AskStick(ByteLink& link, const StickWanted& wanted)
{
    std::uint8_t request[1 + wire::kStickValues] = {wire::kStickSettings};
    wire::PutStickValues(wanted.sensitivity, wanted.pressToSelect, request + 1);
    link.PurgeInput();
    AdapterAnswer a;
    bool sent = true;
    for (std::uint8_t b : request)
        sent = sent && link.WriteByte(b) == 1;
    if (sent)
        a = ReadAnswer(link, wire::kStickSettings);
    link.PurgeInput();
    if (a.kind != AnswerKind::Frame || a.length < wire::kStickPayload)
        return std::nullopt;
    const std::uint8_t* p = a.payload.data();
    if (p[2] != wanted.sensitivity || ((p[3] & wire::kStickPressToSelect) != 0) != wanted.pressToSelect)
        return std::nullopt;
    StickAnswer answer;
    if (wire::IsStickMaker(p[0]))
        answer.stick = StickId{p[0], p[1]};
    answer.looked = (p[3] & wire::kStickLooked) != 0;
    answer.written = (p[3] & wire::kStickWritten) != 0;
    return answer;
}

std::optional<StickId> HelloStick(const Hello& hello)
{
    if (!wire::IsStickMaker(hello.stickMaker))
        return std::nullopt;
    return StickId{hello.stickMaker, hello.stickFirmware};
}

const char* StickMakerName(std::uint8_t maker)
{
    switch (maker) {
    case wire::kStickIbm: return "IBM";
    case wire::kStickAlps: return "ALPS";
    case wire::kStickElan: return "Elan";
    case wire::kStickNxp: return "NXP";
    case wire::kStickJytSynaptics: return "JYT Synaptics";
    case wire::kStickSynaptics: return "Synaptics";
    default: return "an unknown maker";
    }
}
