#include "Packet.h"

namespace adapter {

namespace {

int16_t Axis(uint8_t low, bool negative, bool overflow)
{
    if (overflow)
        return negative ? -256 : 255;
    return negative ? static_cast<int16_t>(low - 256) : static_cast<int16_t>(low);
}

int16_t Wheel(const uint8_t* bytes, PacketFormat format)
{
    switch (format) {
    case PacketFormat::Wheel: return static_cast<int8_t>(bytes[3]);
    case PacketFormat::Explorer: return static_cast<int16_t>((bytes[3] & 0x08) ? (bytes[3] & 0x0F) - 16 : (bytes[3] & 0x0F));
    default: return 0;
    }
}

}  // namespace

MousePacket DecodePacket(const uint8_t* bytes, PacketFormat format)
{
    const uint8_t head = bytes[0];
    MousePacket p;
    p.dx = Axis(bytes[1], head & 0x10, head & 0x40);
    p.dy = Axis(bytes[2], head & 0x20, head & 0x80);
    p.wheel = Wheel(bytes, format);
    p.buttons = head & 0x07;
    return p;
}

void PacketReader::SetFormat(PacketFormat format)
{
    format_ = format;
    size_ = format == PacketFormat::Standard ? 3 : 4;
    count_ = 0;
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
    packet = DecodePacket(bytes_, format_);
    return true;
}

}  // namespace adapter
