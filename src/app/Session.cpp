#include "Session.h"

bool OlderThanShipped(const Hello& hello)
{
    return hello.firmwareMajor < wire::kFirmwareMajor ||
           (hello.firmwareMajor == wire::kFirmwareMajor && hello.firmwareMinor < wire::kFirmwareMinor);
}

SessionStart StartSession(PortLink& port, std::uint8_t wanted, int openBaud)
{
    AnswerLink link(port);
    const AdapterAnswer answer = Ask(link, wire::kHello);
    const auto hello = ReadHello(answer);
    if (!hello)
        return {0, PollsOnlyAdapter{answer.kind}};

    SessionStart s;
    TarvikFirmware firmware;
    firmware.major = hello->firmwareMajor;
    firmware.minor = hello->firmwareMinor;
    firmware.protocol = hello->version;
    firmware.offers = hello->capabilities;
    firmware.olderThanShipped = OlderThanShipped(*hello);
    firmware.stick = HelloStick(*hello);
    std::uint8_t asked = wanted & hello->capabilities;
    if ((asked & wire::kFastLine) != 0) {
        s.fastLineRefused = !port.SwitchSpeed(static_cast<int>(wire::kFastBaud));
        port.SwitchSpeed(openBaud);
        if (s.fastLineRefused)
            asked &= static_cast<std::uint8_t>(~wire::kFastLine);
    }
    if (asked != 0) {
        const AdapterAnswer turnedOn = Ask(link, static_cast<std::uint8_t>(wire::kFeatures | asked));
        if (const auto features = ReadFeatures(turnedOn, asked)) {
            s.features = *features;
            firmware.turnedOn = s.features;
        } else {
            Ask(link, wire::kHello);  // back to nothing on, whatever the adapter did
            firmware.featuresRefused = turnedOn.kind;
        }
    }
    s.notice = firmware;
    return s;
}
