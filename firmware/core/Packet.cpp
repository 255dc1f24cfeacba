#include "Packet.h"

#include "Wire.h"

namespace adapter {

namespace {

constexpr uint8_t kExtraButtons = wire::kBack | wire::kForward;

int16_t Axis(uint8_t low, bool negative, bool overflow)
{
    if (overflow)
        return negative ? -256 : 255;
    return negative ? static_cast<int16_t>(low - 256) : static_cast<int16_t>(low);
}

// The low `bits` of `b` as a two's complement number.
int16_t Signed(uint8_t b, uint8_t bits)
{
    const uint8_t range = static_cast<uint8_t>(1u << bits);
    const uint8_t v = b & (range - 1);
    return v & (range >> 1) ? static_cast<int16_t>(v - range) : static_cast<int16_t>(v);
}

// An Explorer's fourth byte after the 4.0's knock, by its bits 7-6.
void DecodeExplorerByte(uint8_t b, uint8_t heldExtras, MousePacket& p)
{
    switch (b & 0xC0) {
    case 0x80: p.wheel = Signed(b, 6); break;
    case 0x40: p.horizontalWheel = Signed(b, 6); break;
    default:
        p.wheel = Signed(b, 4);
        heldExtras = static_cast<uint8_t>((b & 0x10 ? wire::kBack : 0) | (b & 0x20 ? wire::kForward : 0));
        break;
    }
    p.buttons = static_cast<uint8_t>(p.buttons | (heldExtras & kExtraButtons));
}

}  // namespace

MousePacket DecodePacket(const uint8_t* bytes, PacketFormat format, uint8_t heldExtras)
{
    const uint8_t head = bytes[0];
    MousePacket p;
    p.dx = Axis(bytes[1], head & 0x10, head & 0x40);
    p.dy = Axis(bytes[2], head & 0x20, head & 0x80);
    p.wheel = 0;
    p.buttons = head & 0x07;
    p.horizontalWheel = 0;
    switch (format) {
    case PacketFormat::Wheel: p.wheel = static_cast<int8_t>(bytes[3]); break;
    case PacketFormat::Explorer: p.wheel = Signed(bytes[3], 4); break;
    case PacketFormat::ExplorerButtons: DecodeExplorerByte(bytes[3], heldExtras, p); break;
    case PacketFormat::Standard: break;
    }
    return p;
}

void PacketReader::SetFormat(PacketFormat format)
{
    format_ = format;
    size_ = format == PacketFormat::Standard ? 3 : 4;
    count_ = 0;
    extras_ = 0;
    losses_ = 0;
}

uint8_t PacketReader::TakeLosses()
{
    const uint8_t n = losses_;
    losses_ = 0;
    return n;
}

void PacketReader::CutIfLate(uint32_t nowMs)
{
    if (count_ != 0 && nowMs - last_ > kPacketGapMs) {
        count_ = 0;
        if (losses_ < 255)
            ++losses_;
    }
    last_ = nowMs;
}

void PacketReader::Damaged(uint32_t nowMs)
{
    CutIfLate(nowMs);
    spoiled_ = true;
    if (++count_ >= size_)
        count_ = 0;
}

bool PacketReader::Feed(uint8_t b, uint32_t nowMs, MousePacket& packet)
{
    CutIfLate(nowMs);
    if (count_ == 0) {
        if (!(b & 0x08)) {
            if (losses_ < 255)
                ++losses_;
            return false;
        }
        spoiled_ = false;
    }
    bytes_[count_++] = b;
    if (count_ < size_)
        return false;
    count_ = 0;
    if (spoiled_)
        return false;
    packet = DecodePacket(bytes_, format_, extras_);
    extras_ = packet.buttons & kExtraButtons;
    return true;
}

}  // namespace adapter
