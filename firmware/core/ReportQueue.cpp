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

int16_t Doubled(int16_t v)
{
    if (v > 16383)
        return 32767;
    if (v < -16383)
        return -32767;
    return static_cast<int16_t>(v * 2);
}

int16_t Halved(int16_t v, int8_t& carry)
{
    const int32_t total = static_cast<int32_t>(v) + carry;
    const int16_t half = static_cast<int16_t>(total / 2);
    carry = static_cast<int8_t>(total - 2 * half);
    return half;
}

void ReportQueue::Add(const MotionState& packet, bool fine, uint32_t nowMs)
{
    const bool moved = packet.dx != 0 || packet.dy != 0 || packet.wheel != 0 || packet.horizontalWheel != 0;
    if (!moved && packet.buttons == buttons_)
        return;
    anyNew_ = true;
    lastNew_ = nowMs;

    MotionState p = packet;
    MotionState* tail = count_ ? &states_[Last()] : nullptr;
    const bool tailTakes = tail && !(sent_ && count_ == 1) && Fine(Last()) == fine && packet.buttons == buttons_;
    if (!tailTakes && count_ < kCapacity) {
        const uint8_t at = static_cast<uint8_t>((head_ + count_) % kCapacity);
        states_[at] = MotionState{0, 0, 0, packet.buttons};
        fine_ = static_cast<uint8_t>(fine ? fine_ | (1u << at) : fine_ & ~(1u << at));
        ++count_;
        tail = &states_[at];
    } else if (!tailTakes && Fine(Last()) != fine) {
        // Every place taken, and the newest state in the other units.
        int8_t dropped = 0;
        p.dx = fine ? Halved(p.dx, dropped) : Doubled(p.dx);
        p.dy = fine ? Halved(p.dy, dropped) : Doubled(p.dy);
    }
    tail->dx = SaturatedSum(tail->dx, p.dx);
    tail->dy = SaturatedSum(tail->dy, p.dy);
    tail->wheel = SaturatedSum(tail->wheel, p.wheel);
    tail->horizontalWheel = SaturatedSum(tail->horizontalWheel, p.horizontalWheel);
    tail->buttons = p.buttons;
    buttons_ = p.buttons;
}

void ReportQueue::ReleaseButtons(uint32_t nowMs)
{
    Add(MotionState{0, 0, 0, 0}, count_ && Fine(Last()), nowMs);
}

void ReportQueue::Forget(uint8_t told)
{
    head_ = 0;
    count_ = 0;
    sent_ = false;
    if (buttons_ != told) {
        states_[0] = MotionState{0, 0, 0, buttons_};
        count_ = 1;
    }
}

bool ReportQueue::Take(MotionState& state, bool& fine)
{
    if (count_ == 0)
        return false;
    state = states_[head_];
    fine = Fine(head_);
    sent_ = true;
    return true;
}

void ReportQueue::Acknowledge()
{
    if (!sent_)
        return;
    sent_ = false;
    head_ = static_cast<uint8_t>((head_ + 1) % kCapacity);
    --count_;
}

void ReportQueue::Unsend()
{
    if (!sent_)
        return;
    sent_ = false;
    states_[head_] = MotionState{0, 0, 0, states_[head_].buttons};
}

bool ReportQueue::RecentlyNew(uint32_t nowMs) const
{
    return anyNew_ && nowMs - lastNew_ < kRecentMs;
}

}  // namespace adapter
