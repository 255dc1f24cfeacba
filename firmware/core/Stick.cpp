#include "Stick.h"

#include "Ps2Command.h"

namespace adapter {

namespace {

// Read Secondary ID: the maker and the firmware ID.
constexpr uint16_t kReadSecondaryId = ps2::CommandWord(0xE1, 0, 2);
// An IBM-type stick's commands all start with E2, each byte acknowledged:
// E2 loc reads a RAM location (one answer byte), E2 81 loc value writes one,
// E2 47 loc mask toggles bits of one.
constexpr uint8_t kStickCommand = 0xE2;
constexpr uint16_t kReadRam = ps2::CommandWord(kStickCommand, 1, 1);
constexpr uint16_t kChangeRam = ps2::CommandWord(kStickCommand, 3, 0);
constexpr uint8_t kWriteRam = 0x81;
constexpr uint8_t kToggleRam = 0x47;
constexpr uint8_t kPressToSelectBit = 0x01;

// The byte at loc, or -1 when the stick did not give it.
int ReadRam(Ps2Port& line, uint8_t loc)
{
    ps2::Answer value;
    if (ps2::Command(line, kReadRam, &loc, value) != ps2::Outcome::Done || value.count == 0)
        return -1;
    return value.bytes[0];
}

bool ChangeRam(Ps2Port& line, uint8_t how, uint8_t loc, uint8_t value)
{
    const uint8_t params[3] = {how, loc, value};
    return ps2::Acknowledged(line, kChangeRam, params);
}

}  // namespace

StickId ReadStickId(Ps2Port& line)
{
    StickId id;
    id.maker = id.firmware = wire::kNoIdByte;
    ps2::Answer said;
    if (ps2::Command(line, kReadSecondaryId, nullptr, said) == ps2::Outcome::Done && said.count == 2 &&
        wire::IsStickMaker(said.bytes[0])) {
        id.maker = said.bytes[0];
        id.firmware = said.bytes[1];
    }
    return id;
}

bool WriteStickSettings(Ps2Port& line, const StickSettings& settings)
{
    bool written = true;
    if (settings.sensitivity != 0)
        written = ChangeRam(line, kWriteRam, wire::kStickSensitivityAt, settings.sensitivity);
    const int flags = ReadRam(line, wire::kStickFlagsAt);
    if (flags < 0)
        return false;
    if (((flags & kPressToSelectBit) != 0) != settings.pressToSelect)
        written = ChangeRam(line, kToggleRam, wire::kStickFlagsAt, kPressToSelectBit) && written;
    return written;
}

bool StickStillSet(Ps2Port& line, const StickSettings& settings)
{
    int held = 0;
    if (settings.sensitivity != 0)
        held = ReadRam(line, wire::kStickSensitivityAt);
    else if (settings.pressToSelect)
        held = ReadRam(line, wire::kStickFlagsAt);
    else
        return true;
    if (held < 0)
        return true;
    return settings.sensitivity != 0 ? held == settings.sensitivity : (held & kPressToSelectBit) != 0;
}

}  // namespace adapter
