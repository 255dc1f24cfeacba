#include "ReportQueue.h"

namespace adapter {

namespace {

int16_t SaturatedSum(int16_t a, int16_t b)
{
    const int32_t sum = static_cast<int32_t>(a) + b;
    if (sum > 32767)
        return 32767;
    if (sum < -32767)
        return -32767;
    return static_cast<int16_t>(sum);
}

}  // namespace

void ReportQueue::Add(const MotionState& packet, uint32_t nowMs)
{
    const bool moved = packet.dx != 0 || packet.dy != 0 || packet.wheel != 0 || packet.horizontalWheel != 0;
    if (!moved && packet.buttons == buttons_)
        return;
    anyNew_ = true;
    lastNew_ = nowMs;

    MotionState* tail = count_ ? &states_[(head_ + count_ - 1) % kCapacity] : nullptr;
    if (!tail || (packet.buttons != buttons_ && count_ < kCapacity)) {
        tail = &states_[(head_ + count_) % kCapacity];
        *tail = MotionState{0, 0, 0, packet.buttons};
        ++count_;
    }
    tail->dx = SaturatedSum(tail->dx, packet.dx);
    tail->dy = SaturatedSum(tail->dy, packet.dy);
    tail->wheel = SaturatedSum(tail->wheel, packet.wheel);
    tail->horizontalWheel = SaturatedSum(tail->horizontalWheel, packet.horizontalWheel);
    tail->buttons = packet.buttons;
    buttons_ = packet.buttons;
}

void ReportQueue::ReleaseButtons(uint32_t nowMs)
{
    Add(MotionState{0, 0, 0, 0}, nowMs);
}

void ReportQueue::Forget()
{
    head_ = 0;
    count_ = 0;
}

bool ReportQueue::Take(MotionState& state)
{
    if (count_ == 0)
        return false;
    state = states_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return true;
}

bool ReportQueue::RecentlyNew(uint32_t nowMs) const
{
    return anyNew_ && nowMs - lastNew_ < kRecentMs;
}

}  // namespace adapter
