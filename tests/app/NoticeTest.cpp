// Each kind of notice as the line every face starts from, word for word, and
// which of them are of older firmware.
#include <gtest/gtest.h>

#include <string>

#include "app/Notice.h"

namespace {

constexpr std::uint8_t kFull = wire::kFullResolution, kExtra = wire::kExtraButtons;

TarvikFirmware Firmware(int minor, std::uint8_t offers, bool older)
{
    TarvikFirmware f;
    f.major = 0;
    f.minor = minor;
    f.protocol = 1;
    f.offers = offers;
    f.olderThanShipped = older;
    return f;
}

TEST(Notice, EachKindAsItsLine)
{
    const std::string shipped = std::to_string(wire::kFirmwareMajor) + "." + std::to_string(wire::kFirmwareMinor);
    TarvikFirmware on = Firmware(3, kFull | kExtra | wire::kTrace | wire::kFastLine, false);
    on.turnedOn = kFull;
    TarvikFirmware olderOn = Firmware(2, kFull | kExtra, true);
    olderOn.turnedOn = kFull | kExtra;
    TarvikFirmware refused = Firmware(3, kFull, false);
    refused.featuresRefused = AnswerKind::BadCheck;
    TarvikFirmware nothingOn = Firmware(3, 0, false);
    nothingOn.turnedOn = 0;
    // A pointing stick named: with no settings asked, written, refused, or
    // a maker whose sticks take none.
    const auto stick = [](std::uint8_t maker, std::optional<bool> written) {
        TarvikFirmware f = Firmware(3, kFull | wire::kStick, false);
        f.turnedOn = kFull | wire::kStick;
        f.stick = StickId{maker, 0x0E};
        f.stickWritten = written;
        return f;
    };
    const std::string stickOn = "adapter: Tarvik firmware 0.3, protocol 1, offers full resolution, pointing stick; on: "
                                "full resolution, pointing stick; TrackPoint: ";

    const struct {
        Notice notice;
        std::string line;
        bool older;
    } rows[] = {
        {PollsOnlyAdapter{AnswerKind::Silence},
         "adapter: answers polls only (no hello): Tarvik adapter firmware 0.1, or another maker's adapter",
         false},
        {PollsOnlyAdapter{AnswerKind::Frame},
         "adapter: answers polls only (hello answered with a frame that is no hello): Tarvik adapter firmware 0.1, or "
         "another maker's adapter",
         false},
        {PollsOnlyAdapter{AnswerKind::Echo},
         "adapter: answers polls only (hello answered with its own byte echoed): Tarvik adapter firmware 0.1, or "
         "another maker's adapter",
         false},
        {Firmware(3, kFull, false), "adapter: Tarvik firmware 0.3, protocol 1, offers full resolution", false},
        {on,
         "adapter: Tarvik firmware 0.3, protocol 1, offers full resolution, extra buttons, trace, fast line; on: full "
         "resolution",
         false},
        {olderOn,
         "adapter: Tarvik firmware 0.2, protocol 1, offers full resolution, extra buttons (older than the firmware "
         "this Tarvik ships, " + shipped + "); on: full resolution, extra buttons",
         true},
        {Firmware(1, 0, true),
         "adapter: Tarvik firmware 0.1, protocol 1, offers nothing (older than the firmware this Tarvik ships, " +
             shipped + ")",
         true},
        {refused,
         "adapter: Tarvik firmware 0.3, protocol 1, offers full resolution; features answered with a frame failing "
         "its check: poll protocol alone",
         false},
        {nothingOn, "adapter: Tarvik firmware 0.3, protocol 1, offers nothing; on: nothing", false},
        {FastLineRefused{57600}, "line: the port's driver does not take 1000000 bit/s: staying at 57600 bit/s", false},
        {FastLineLeft{115200},
         "line: no answer at 1000000 bit/s for 250 ms: back to 115200 bit/s, the fast line not asked for again", false},
        {ConfigValueNotUnderstood{"poll_ms", "abc", "1 to 10", 10},
         "config.ini: poll_ms=abc is not understood (1 to 10): 10 is used", false},
        {ConfigValueNotUnderstood{"extra_buttons", "yes", "0 or 1", 0},
         "config.ini: extra_buttons=yes is not understood (0 or 1): 0 is used", false},
        {ConfigValueNotUnderstood{"middle_scroll", "yes", "auto, 1 or 0", "auto"},
         "config.ini: middle_scroll=yes is not understood (auto, 1 or 0): auto is used", false},
        {stick(wire::kStickIbm, std::nullopt), stickOn + "IBM, firmware 0x0E", false},
        {stick(wire::kStickIbm, true), stickOn + "IBM, firmware 0x0E, its settings written", false},
        {stick(wire::kStickIbm, false), stickOn + "IBM, firmware 0x0E, its settings refused", false},
        {stick(wire::kStickElan, false),
         stickOn + "Elan, firmware 0x0E, no settings written (only IBM-type sticks take them)", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(NoticeText(row.notice), row.line);
        EXPECT_EQ(OlderFirmware(row.notice), row.older) << row.line;
    }
}

}  // namespace
