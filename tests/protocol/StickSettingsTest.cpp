// The stick's settings as the host sends them, and what it takes from the
// answer: only a good frame that holds the settings sent counts.
#include <gtest/gtest.h>

#include "protocol/StickSettings.h"
#include "support/Fakes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

TEST(StickSettings, TheRequestAndWhatItsAnswerSays)
{
    const StickWanted wanted{0xA5, true};
    const std::uint8_t pts = wire::kStickPressToSelect, looked = wire::kStickLooked, written = wire::kStickWritten;
    const struct {
        const char* name;
        Bytes answer;
        bool read;  // a good answer
        std::optional<StickId> stick;
        bool looked, written;
    } rows[] = {
        {"an IBM stick, set up", AnswerFrame({0x01, 0x0E, 0xA5, static_cast<std::uint8_t>(pts | looked | written)}), true,
         StickId{0x01, 0x0E}, true, true},
        {"a Synaptics stick", AnswerFrame({0x06, 0x02, 0xA5, static_cast<std::uint8_t>(pts | looked)}), true,
         StickId{0x06, 0x02}, true, false},
        {"no stick", AnswerFrame({0xFF, 0xFF, 0xA5, static_cast<std::uint8_t>(pts | looked)}), true, std::nullopt, true,
         false},
        {"still looking", AnswerFrame({0xFF, 0xFF, 0xA5, pts}), true, std::nullopt, false, false},
        {"a longer payload of a later version", AnswerFrame({0x01, 0x0E, 0xA5, static_cast<std::uint8_t>(pts | looked), 7}),
         true, StickId{0x01, 0x0E}, true, false},
        {"another sensitivity held", AnswerFrame({0x01, 0x0E, 0xA4, static_cast<std::uint8_t>(pts | looked)}), false,
         std::nullopt, false, false},
        {"press-to-select not held", AnswerFrame({0x01, 0x0E, 0xA5, looked}), false, std::nullopt, false, false},
        {"too short", AnswerFrame({0x01, 0x0E, 0xA5}), false, std::nullopt, false, false},
        {"the request echoed", {wire::kStickSettings, 0x0A, 0x15, 0x01}, false, std::nullopt, false, false},
        {"silence", {}, false, std::nullopt, false, false},
    };
    for (const auto& row : rows) {
        ScriptedLink link;
        link.Arrive({wire::kNothing});  // stale, from the poll before
        link.AnswerNext(row.answer);
        const std::optional<StickAnswer> a = AskStick(link, wanted);
        EXPECT_EQ(link.written, (Bytes{wire::kStickSettings, 0x0A, 0x15, 0x01})) << row.name;
        EXPECT_TRUE(link.pending.empty()) << row.name;
        ASSERT_EQ(a.has_value(), row.read) << row.name;
        if (!a)
            continue;
        EXPECT_EQ(a->stick, row.stick) << row.name;
        EXPECT_EQ(a->looked, row.looked) << row.name;
        EXPECT_EQ(a->written, row.written) << row.name;
    }
}

// Every value byte stays within 0x00..0x1F, in its place's range: safe for a
// board's boot code, and no request to any firmware.
TEST(StickSettings, ValueBytesStayInTheirPlaces)
{
    for (int s = 0; s < 256; ++s)
        for (bool pts : {false, true}) {
            std::uint8_t v[wire::kStickValues];
            wire::PutStickValues(static_cast<std::uint8_t>(s), pts, v);
            for (std::uint8_t place = 0; place < wire::kStickValues; ++place) {
                EXPECT_LT(v[place], 0x20) << s;
                EXPECT_TRUE(wire::IsStickValue(place, v[place])) << s << " place " << int(place);
            }
            EXPECT_EQ((v[0] << 4) | (v[1] & 0x0F), s);
        }
}
