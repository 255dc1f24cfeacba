#include "Detection.h"

#include "Ps2Command.h"
#include "Wire.h"

namespace adapter {

namespace {

// A line low this long (ms) is stuck, not sending.
constexpr uint16_t kHeldLowMs = 3;

// Set Resolution's parameters for 8 and 4 counts per millimetre.
constexpr uint8_t kEightPerMm = 3;
constexpr uint8_t kFourPerMm = 2;

bool SetRate(Ps2Port& line, uint8_t rate) { return ps2::Acknowledged(line, ps2::kSetRate, &rate); }

// A knock of three rates whose answers do not matter, as psmouse sends the
// Explorer's: the ID that follows tells whether it was heard.
void Knock(Ps2Port& line, uint8_t a, uint8_t b, uint8_t c)
{
    (void)SetRate(line, a);
    (void)SetRate(line, b);
    (void)SetRate(line, c);
}

}  // namespace

Detected::Device Identify(Ps2Port& line, uint8_t* id)
{
    using Device = Detected::Device;
    id[0] = id[1] = wire::kNoIdByte;
    if (line.HeldLow(kHeldLowMs))
        return Device::Nothing;  // nothing can talk on a pinched line
    ps2::Answer selfTest;
    const ps2::Outcome reset = ps2::Command(line, ps2::kReset, nullptr, selfTest);
    if (reset == ps2::Outcome::NoDevice)
        return Device::Nothing;
    // Nothing says anything after the reset, or it failed its self-test
    // (FC): another device, tried again later.
    if (reset != ps2::Outcome::Done || selfTest.bytes[0] != ps2::kSelfTestPassed)
        return Device::Failed;

    ps2::Answer said;
    if (ps2::Command(line, ps2::kGetId, nullptr, said) != ps2::Outcome::Done)
        return Device::Failed;
    id[0] = said.bytes[0];
    if (IsKeyboardId(said.bytes[0])) {
        // Its second byte follows at once; Get ID waits for one alone, so
        // that a mouse's costs no wait.
        const int second = line.Receive(ps2::kAnswerMs);
        if (second >= 0)
            id[1] = static_cast<uint8_t>(second);
        return Device::Keyboard;
    }
    if (said.bytes[0] != ps2::kMouseId && said.bytes[0] != ps2::kWheelMouseId)
        return Device::Unknown;
    return Device::Mouse;
}

Detected SetUpMouse(Ps2Port& line, uint8_t features)
{
    using Device = Detected::Device;
    PacketFormat format = WheelKnock(line);
    // psmouse knocks for the Explorer whatever the wheel knock gave; here
    // only a wheel mouse is asked, so that a mouse without a wheel hears
    // nothing new.
    if ((features & wire::kExtraButtons) && format != PacketFormat::Standard)
        format = ExplorerKnock(line, format);
    // 200 reports a second, finer than the host's polls: each poll finds
    // fresh motion. A mouse that refuses it reports at a rate of its own.
    (void)SetRate(line, 200);
    uint8_t took = features & wire::kExtraButtons;
    if (features & wire::kFullResolution) {
        const int8_t fine = SetResolution(line, true);
        if (fine < 0)
            return {Device::Failed, PacketFormat::Standard, 0};  // its counts could not be read right
        if (fine)
            took |= wire::kFullResolution;
    }
    if (!ps2::Acknowledged(line, ps2::kEnable))
        return {Device::Failed, PacketFormat::Standard, 0};
    return {Device::Mouse, format, took};
}

// A wheel mouse says 3 after the knock; an Explorer-type mouse may say 4,
// and its wheel works the same. A mouse that refuses a rate of the knock,
// or says anything else, is a mouse without a wheel.
PacketFormat WheelKnock(Ps2Port& line)
{
    if (!SetRate(line, 200) || !SetRate(line, 100) || !SetRate(line, 80))
        return PacketFormat::Standard;
    ps2::Answer knocked;
    if (ps2::Command(line, ps2::kGetId, nullptr, knocked) != ps2::Outcome::Done)
        return PacketFormat::Standard;
    if (knocked.bytes[0] == ps2::kWheelMouseId)
        return PacketFormat::Wheel;
    if (knocked.bytes[0] == ps2::kExplorerId)
        return PacketFormat::Explorer;
    return PacketFormat::Standard;
}

PacketFormat ExplorerKnock(Ps2Port& line, PacketFormat knocked)
{
    Knock(line, 200, 200, 80);
    ps2::Answer id;
    if (ps2::Command(line, ps2::kGetId, nullptr, id) != ps2::Outcome::Done || id.bytes[0] != ps2::kExplorerId)
        return knocked;
    // An Explorer without the horizontal wheel takes the rates as rates.
    Knock(line, 200, 80, 40);
    return PacketFormat::ExplorerButtons;
}

int8_t SetResolution(Ps2Port& line, bool fine)
{
    const uint8_t resolution = fine ? kEightPerMm : kFourPerMm;
    ps2::Answer set;
    const ps2::Outcome o = ps2::Command(line, ps2::kSetResolution, &resolution, set);
    if (set.announced)
        return -1;  // another device, or the same one powered up anew
    if (o == ps2::Outcome::Done)
        return fine ? 1 : 0;
    // A refusal, or an answer with something else about it (a byte still
    // on its way, a frame gone wrong): the status's second byte is the
    // resolution in force.
    ps2::Answer status;
    if (ps2::Command(line, ps2::kStatusRequest, nullptr, status) != ps2::Outcome::Done || status.count != 3 ||
        status.announced)
        return -1;
    if (status.bytes[1] == kEightPerMm)
        return 1;
    return status.bytes[1] == kFourPerMm ? 0 : -1;
}

uint8_t KnockedId(PacketFormat format)
{
    switch (format) {
    case PacketFormat::Wheel: return ps2::kWheelMouseId;
    case PacketFormat::Explorer:
    case PacketFormat::ExplorerButtons: return ps2::kExplorerId;
    default: return ps2::kMouseId;
    }
}

// A keyboard answers Get ID with two bytes; the first tells it from a mouse.
// Translated: as a keyboard controller that translates scan codes (or a
// switch that does) passes the byte on.
bool IsKeyboardId(uint8_t id)
{
    switch (id) {
    case 0xAB:  // an ordinary keyboard (AB 83)
    case 0xAC:  // NCD's keyboard with the Sun layout
    case 0x2B:  // a Trust keyboard, translated
    case 0x5D:  // a Trust keyboard
    case 0x60:  // NMB's keyboard for SGI, translated
    case 0x47:  // NMB's keyboard for SGI
        return true;
    default:
        return false;
    }
}

}  // namespace adapter
