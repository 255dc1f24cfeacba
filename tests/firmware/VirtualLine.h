// The adapter logic's PS/2 seam on a virtual clock, with the host polling
// every 10 ms as the serial interrupt would: between the adapter's waits, at
// the moment each poll is due. The clock's tick comes on the same grid,
// before the poll. What the device says comes from a script of
// bytes (SendAt) and changes (At); a device built on it answers commands in
// Send and hears each poll in OnPoll (FakeDevice.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "Adapter.h"
#include "Wire.h"

class VirtualLine : public adapter::Ps2Port {
public:
    adapter::Adapter* adapter = nullptr;

    // The device sends `bytes` from `at` on, a millisecond apart.
    void SendAt(std::uint32_t at, const std::vector<int>& bytes)
    {
        for (int b : bytes)
            incoming_.emplace(std::make_pair(at++, seq_++), b);
    }
    // Something that happens at `at` (a pull, a plug, a byte, ...).
    void At(std::uint32_t at, std::function<void()> change)
    {
        changes_.emplace(std::make_pair(at, seq_++), std::move(change));
    }
    // Runs the adapter until `until`. A step may wait past it, as the
    // firmware does.
    void RunUntil(std::uint32_t until)
    {
        while (now_ < until)
            adapter->Step();
    }
    std::uint32_t now() const { return now_; }

    int Receive(std::uint16_t timeoutMs) override
    {
        const std::uint32_t deadline = now_ + timeoutMs;
        for (;;) {
            if (!incoming_.empty() && incoming_.begin()->first.first <= now_) {
                const int b = Delivered(incoming_.begin()->second);
                incoming_.erase(incoming_.begin());
                return b;
            }
            if (now_ >= deadline)
                return adapter::kTimeout;
            // Up to the next byte, or a change (which may bring one).
            std::uint32_t next = deadline;
            if (!incoming_.empty())
                next = std::min(next, incoming_.begin()->first.first);
            AdvanceTo(next, true);
        }
    }
    std::uint32_t Now() override { return now_; }

protected:
    ~VirtualLine() = default;

    // A poll is due: ask the adapter for its reply.
    virtual void OnPoll() = 0;
    // What a byte of the script is when it reaches the adapter.
    virtual int Delivered(int b) { return b; }

    void DropIncoming() { incoming_.clear(); }

    // Time passes; the host polls every 10 ms meanwhile, and the scripted
    // changes happen (untilChange: stop after the first).
    void AdvanceTo(std::uint32_t t, bool untilChange = false)
    {
        for (;;) {
            const bool change = !changes_.empty() && changes_.begin()->first.first <= std::min(t, nextPoll_);
            if (change) {
                const auto first = changes_.begin();
                now_ = std::max(now_, first->first.first);
                auto what = std::move(first->second);
                changes_.erase(first);
                what();
                if (untilChange)
                    return;
                continue;
            }
            if (nextPoll_ > t)
                break;
            now_ = std::max(now_, nextPoll_);
            nextPoll_ += 10;
            if (adapter) {
                adapter->Tick(now_);
                OnPoll();
            }
        }
        now_ = std::max(now_, t);
    }

    std::uint32_t now_ = 0;

private:
    std::uint32_t nextPoll_ = 10;
    std::uint64_t seq_ = 0;
    std::map<std::pair<std::uint32_t, std::uint64_t>, int> incoming_;
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::function<void()>> changes_;
};
