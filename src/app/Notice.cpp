#include "Notice.h"

#include <cstdio>

namespace {

std::string Version(int major, int minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string Text(const PollsOnlyAdapter& n)
{
    const std::string why = n.answer == AnswerKind::Silence ? "no hello"
                            : n.answer == AnswerKind::Frame ? "hello answered with a frame that is no hello"
                                                            : std::string("hello answered with ") + AnswerText(n.answer);
    return "adapter: answers polls only (" + why + "): Tarvik adapter firmware 0.1, or another maker's adapter";
}

// "; TrackPoint: IBM, firmware 0x0E, its settings written"
std::string StickText(const StickId& stick, const std::optional<bool>& written)
{
    char firmware[8];
    std::snprintf(firmware, sizeof firmware, "0x%02X", stick.firmware);
    std::string text = std::string("; TrackPoint: ") + StickMakerName(stick.maker) + ", firmware " + firmware;
    if (written && *written)
        text += ", its settings written";
    else if (written && stick.maker == wire::kStickIbm)
        text += ", its settings refused";
    else if (written)
        text += ", no settings written (only IBM-type sticks take them)";
    return text;
}

std::string Text(const TarvikFirmware& n)
{
    std::string text = "adapter: Tarvik firmware " + Version(n.major, n.minor) + ", protocol " +
                       std::to_string(n.protocol) + ", offers " + CapabilityList(n.offers);
    if (n.olderThanShipped)
        text += " (older than the firmware this Tarvik ships, " + Version(wire::kFirmwareMajor, wire::kFirmwareMinor) +
                ")";
    if (n.turnedOn)
        text += "; on: " + CapabilityList(*n.turnedOn);
    else if (n.featuresRefused)
        text += std::string("; features answered with ") + AnswerText(*n.featuresRefused) + ": poll protocol alone";
    if (n.stick)
        text += StickText(*n.stick, n.stickWritten);
    return text;
}

std::string Text(const FastLineRefused& n)
{
    return "line: the port's driver does not take " + std::to_string(wire::kFastBaud) + " bit/s: staying at " +
           std::to_string(n.openBaud) + " bit/s";
}

std::string Text(const FastLineLeft& n)
{
    return "line: no answer at " + std::to_string(wire::kFastBaud) + " bit/s for " +
           std::to_string(wire::kFastLineSilenceMs) + " ms: back to " + std::to_string(n.openBaud) +
           " bit/s, the fast line not asked for again";
}

std::string Text(const ConfigValueNotUnderstood& n)
{
    return "config.ini: " + n.key + "=" + n.value + " is not understood (" + n.accepted + "): " +
           n.used.text + " is used";
}

}  // namespace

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
    add(wire::kStick, "pointing stick");
    add(wire::kSessionPolls, "session polls");
    return list.empty() ? "nothing" : list;
}

std::string NoticeText(const Notice& notice)
{
    return std::visit([](const auto& n) { return Text(n); }, notice);
}

bool OlderFirmware(const Notice& notice)
{
    const auto* firmware = std::get_if<TarvikFirmware>(&notice);
    return firmware && firmware->olderThanShipped;
}
