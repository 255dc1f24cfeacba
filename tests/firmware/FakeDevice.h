// A PS/2 device on a virtual clock (VirtualLine.h) that answers the
// adapter's commands, with its quirks set before the adapter starts.
//
// A test scripts what the device does first (bytes with SendAt, changes with
// At), runs the adapter, then reads the replies by time: a step of the
// adapter may wait past the time asked for, as the firmware does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "VirtualLine.h"

class FakeDevice final : public VirtualLine {
public:
    enum class Kind { Nothing, Mouse, WheelMouse, Keyboard, Unknown, Mute };

    explicit FakeDevice(Kind k) : kind(k) {}

    // Set before the adapter starts.
    Kind kind;
    bool omitAckBeforeId = false; // no FA before the ID
    bool ackResetTwice = false;   // FA FA after a reset
    int resendFirst = 0;        // answer FE to this many bytes first
    bool selfTestFails = false; // FC instead of AA
    bool damageFirstAnswer = false;  // the first answer arrives with a bad parity
    std::vector<int> beforeFirstAnswer;  // bytes still on their way, ahead of the first answer
    int refusedRate = -1;       // this sample rate is answered FE, every time
    int idAfterKnock = 0x03;    // a wheel mouse's ID after the knock

    bool pinched = false;       // a line held low: nothing clocks, HeldLow says so
    bool polling = true;  // a host is there, polling every 10 ms
    // A mouse packet, as the device would build it.
    static std::vector<int> Packet(int dx, int dy, int buttons, int wheel = 0, bool withWheel = false)
    {
        std::vector<int> p{0x08 | (buttons & 7) | (dx < 0 ? 0x10 : 0) | (dy < 0 ? 0x20 : 0), dx & 0xFF, dy & 0xFF};
        if (withWheel)
            p.push_back(wheel & 0xFF);
        return p;
    }
    void Unplug()
    {
        kind = Kind::Nothing;
        DropIncoming();
    }

    // Something that happens to the device at `at` (unplugged, replaced, ...).
    void At(std::uint32_t at, std::function<void(FakeDevice&)> change)
    {
        VirtualLine::At(at, [this, change = std::move(change)] { change(*this); });
    }

    struct Reply {
        std::uint32_t at;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> sent;  // every byte the adapter tried to send, in order
    std::vector<Reply> replies;      // every poll's reply

    bool Send(std::uint8_t b) override
    {
        sent.push_back(b);
        if (kind == Kind::Nothing || pinched) {
            AdvanceTo(now_ + 20);  // nobody clocks: the adapter gives up
            return false;
        }
        AdvanceTo(now_ + 1);
        React(b);
        return true;
    }

    bool HeldLow(std::uint16_t forMs) override
    {
        AdvanceTo(now_ + forMs);
        return pinched;
    }

private:
    void Answer(std::vector<int> bytes, std::uint32_t delay = 1)
    {
        if (!beforeFirstAnswer.empty()) {
            bytes.insert(bytes.begin(), beforeFirstAnswer.begin(), beforeFirstAnswer.end());
            beforeFirstAnswer.clear();
        }
        if (damageFirstAnswer && !bytes.empty()) {
            damageFirstAnswer = false;
            lastAnswer_ = bytes;
            SendAt(now_ + delay, {adapter::kBadFrame});
            return;
        }
        lastAnswer_ = bytes;
        SendAt(now_ + delay, std::move(bytes));
    }

    void React(std::uint8_t b)
    {
        if (resendFirst > 0) {
            --resendFirst;
            return SendAt(now_ + 1, {0xFE});
        }
        if (b == 0xFE)
            return SendAt(now_ + 1, lastAnswer_);
        if (kind == Kind::Mute)
            return;
        if (param_) {
            if (b == refusedRate)
                return Answer({0xFE});
            param_ = false;
            rates_.push_back(b);
            return Answer({0xFA});
        }
        const bool keyboard = kind == Kind::Keyboard;
        switch (b) {
        case 0xFF: {
            rates_.clear();
            wheelMode_ = false;
            std::vector<int> bat{0xFA};
            if (ackResetTwice)
                bat.push_back(0xFA);
            Answer(bat);
            if (selfTestFails)
                return SendAt(now_ + 300, {0xFC});
            return SendAt(now_ + 300, keyboard ? std::vector<int>{0xAA} : std::vector<int>{0xAA, 0x00});
        }
        case 0xF2: {
            std::vector<int> id;
            if (!omitAckBeforeId)
                id.push_back(0xFA);
            if (keyboard) {
                id.insert(id.end(), {0xAB, 0x83});
            } else if (kind == Kind::Unknown) {
                id.push_back(0x08);
            } else {
                // The knock puts a wheel mouse in its wheel mode until the next reset.
                const bool knocked = rates_.size() >= 3 && rates_[rates_.size() - 3] == 200 &&
                                     rates_[rates_.size() - 2] == 100 && rates_.back() == 80;
                wheelMode_ = wheelMode_ || (kind == Kind::WheelMouse && knocked);
                id.push_back(wheelMode_ ? idAfterKnock : 0x00);
            }
            return Answer(id);
        }
        case 0xF3:
            param_ = true;
            return Answer({0xFA});
        default:
            return Answer({0xFA});
        }
    }

    void OnPoll() override
    {
        if (!polling)
            return;
        std::uint8_t out[wire::kReportSize];
        const std::uint8_t n = adapter->Reply(out, now_);
        replies.push_back(Reply{now_, std::vector<std::uint8_t>(out, out + n)});
    }

    std::vector<int> lastAnswer_;
    std::vector<std::uint8_t> rates_;
    bool param_ = false;
    bool wheelMode_ = false;
};
