#include "Detection.h"

#include "Ps2Command.h"

namespace adapter {

namespace {

// A line low this long (ms) is stuck, not sending.
constexpr uint16_t kHeldLowMs = 3;

bool SetRate(Ps2Port& line, uint8_t rate) { return ps2::Acknowledged(line, ps2::kSetRate, &rate); }

}  // namespace

Detected DetectDevice(Ps2Port& line)
{
    using Device = Detected::Device;
    if (line.HeldLow(kHeldLowMs))
        return {Device::Nothing, PacketFormat::Standard};  // nothing can talk on a pinched line
    ps2::Answer selfTest;
    const ps2::Outcome reset = ps2::Command(line, ps2::kReset, nullptr, selfTest);
    if (reset == ps2::Outcome::NoDevice)
        return {Device::Nothing, PacketFormat::Standard};
    // Nothing says anything after the reset, or it failed its self-test
    // (FC): another device, tried again later.
    if (reset != ps2::Outcome::Done || selfTest.bytes[0] != ps2::kSelfTestPassed)
        return {Device::Failed, PacketFormat::Standard};

    ps2::Answer id;
    if (ps2::Command(line, ps2::kGetId, nullptr, id) != ps2::Outcome::Done)
        return {Device::Failed, PacketFormat::Standard};
    if (IsKeyboardId(id.bytes[0]))
        return {Device::Keyboard, PacketFormat::Standard};
    if (id.bytes[0] != ps2::kMouseId && id.bytes[0] != ps2::kWheelMouseId)
        return {Device::Unknown, PacketFormat::Standard};

    const PacketFormat format = WheelKnock(line);
    // 200 reports a second, finer than the host's polls: each poll finds
    // fresh motion. A mouse that refuses it reports at a rate of its own.
    (void)SetRate(line, 200);
    if (!ps2::Acknowledged(line, ps2::kEnable))
        return {Device::Failed, PacketFormat::Standard};
    return {Device::Mouse, format};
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

uint8_t KnockedId(PacketFormat format)
{
    switch (format) {
    case PacketFormat::Wheel: return ps2::kWheelMouseId;
    case PacketFormat::Explorer: return ps2::kExplorerId;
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
