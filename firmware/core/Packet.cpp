#include "Packet.h"

namespace adapter {

namespace {

int16_t Axis(uint8_t low, bool negative, bool overflow)
{
    if (overflow)
        return negative ? -256 : 255;
    return negative ? static_cast<int16_t>(low - 256) : static_cast<int16_t>(low);
}

}  // namespace

MousePacket DecodePacket(const uint8_t* bytes, bool wheel)
{
    const uint8_t head = bytes[0];
    MousePacket p;
    p.dx = Axis(bytes[1], head & 0x10, head & 0x40);
    p.dy = Axis(bytes[2], head & 0x20, head & 0x80);
    p.wheel = wheel ? static_cast<int8_t>(bytes[3]) : 0;
    p.buttons = head & 0x07;
    return p;
}

void PacketReader::SetWheel(bool wheel)
{
    size_ = wheel ? 4 : 3;
    count_ = 0;
}

void PacketReader::Damaged(uint32_t nowMs)
{
    if (count_ != 0 && nowMs - last_ > kPacketGapMs)
        count_ = 0;
    last_ = nowMs;
    spoiled_ = true;
    if (++count_ >= size_)
        count_ = 0;
}

bool PacketReader::Feed(uint8_t b, uint32_t nowMs, MousePacket& packet)
{
    if (count_ != 0 && nowMs - last_ > kPacketGapMs)
        count_ = 0;
    last_ = nowMs;
    if (count_ == 0) {
        if (!(b & 0x08))
            return false;
        spoiled_ = false;
    }
    bytes_[count_++] = b;
    if (count_ < size_)
        return false;
    count_ = 0;
    if (spoiled_)
        return false;
    packet = DecodePacket(bytes_, size_ == 4);
    return true;
}

}  // namespace adapter
