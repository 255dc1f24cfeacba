// A PS/2 device on a virtual clock (VirtualLine.h) that answers the
// adapter's commands: the one scripted device of the firmware's core tests
// and its fuzzer (tests/fuzz/FuzzAdapter.cpp).
//
// Its personality is set before the adapter starts; what happens to it
// (plugged, pulled, a pinched line, an answer gone wrong) is scripted with
// At, the bytes it sends with SendAt, Emit and SendPacket. A test then reads
// the replies by time (a step of the adapter may wait past the time asked
// for, as the firmware does); the fuzzer checks each one as it comes
// (onReply).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "Ps2Kind.h"
#include "VirtualLine.h"

class FakeDevice final : public VirtualLine {
public:
    using Kind = board::Ps2Kind;

    // How the first answer to the next command goes wrong.
    enum class Quirk : std::uint8_t {
        None,
        NoAck,    // its FA left out
        TwoAcks,  // FA FA
        Resend,   // FE in its place
        Error,    // FC in its place
        Damaged,  // its first byte arrives with a bad parity
        Silent,   // nothing at all
    };

    explicit FakeDevice(Kind k = Kind::Nothing) : kind_(k) { NotePresence(); }

    // The personality, set before the adapter starts.
    bool mute = false;             // clocks bytes in, never answers
    bool omitAckBeforeId = false;  // no FA before the ID
    bool ackResetTwice = false;    // FA FA after a reset
    int resendFirst = 0;           // answer FE to this many bytes first
    bool selfTestFails = false;    // FC instead of AA
    int refusedRate = -1;          // this sample rate is answered FE, every time
    int idAfterKnock = 0x03;       // a wheel mouse's ID after the knock
    bool polling = true;           // a host is there, polling every 10 ms
    bool trace = false;            // the bytes both ways, on stderr

    // Each holds for the next answer only.
    Quirk nextAnswer = Quirk::None;
    std::vector<int> beforeNextAnswer;  // bytes still on their way, ahead of the next answer

    // What is in the socket. A device plugged in starts as after power-up;
    // announcing, it says so (AA 00, a keyboard AA alone).
    void Plug(Kind k, bool announce = false)
    {
        kind_ = k;
        PowerUp();
        NotePresence();
        if (!announce || k == Kind::Nothing)
            return;
        Emit(now_ + 5, {0xAA});
        if (k != Kind::Keyboard)
            Emit(now_ + 6, {0x00});
    }
    void Unplug()
    {
        kind_ = Kind::Nothing;
        PowerUp();
        NotePresence();
        DropIncoming();
    }
    // A line held low: nothing clocks, HeldLow says so, every frame spoilt.
    void Pinch(bool on)
    {
        pinched_ = on;
        NotePresence();
    }
    bool Present() const { return kind_ != Kind::Nothing && !pinched_; }
    std::uint32_t AbsentSince() const { return absentSince_; }  // while !Present()
    bool Reporting() const { return reporting_; }
    bool WheelMode() const { return id_ != 0x00; }

    // A mouse packet, as the device builds it.
    static std::vector<int> Packet(int dx, int dy, int buttons, int wheel = 0, bool withWheel = false)
    {
        std::vector<int> p{0x08 | (buttons & 7) | (dx < 0 ? 0x10 : 0) | (dy < 0 ? 0x20 : 0), dx & 0xFF, dy & 0xFF};
        if (withWheel)
            p.push_back(wheel & 0xFF);
        return p;
    }
    // A stream packet at `at`, in the mode the device is in.
    void SendPacket(std::uint32_t at, int dx, int dy, int wheel, int buttons)
    {
        Emit(at, Packet(dx, dy, buttons, id_ == kExplorerId ? wheel & 0x0F : wheel, WheelMode()));
    }
    // Bytes from the device from `at` on, a millisecond apart; nothing
    // plugged sends nothing.
    void Emit(std::uint32_t at, const std::vector<int>& bytes)
    {
        if (kind_ != Kind::Nothing)
            SendAt(at, bytes);
    }

    // Something that happens to the device at `at`.
    void At(std::uint32_t at, std::function<void(FakeDevice&)> change)
    {
        VirtualLine::At(at, [this, change = std::move(change)] { change(*this); });
    }

    struct Reply {
        std::uint32_t at;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> sent;  // every byte the adapter tried to send, in order
    std::vector<Reply> replies;      // every poll's reply, unless onReply takes them
    std::function<void(std::uint32_t at, const std::uint8_t* reply, std::uint8_t n)> onReply;
    long soundBytes = 0;             // bytes that reached the adapter undamaged

    bool Send(std::uint8_t b) override
    {
        sent.push_back(b);
        if (!Present()) {
            AdvanceTo(now_ + 20);  // nobody clocks: the adapter gives up
            return false;
        }
        AdvanceTo(now_ + 1);
        if (trace)
            std::fprintf(stderr, "%u > %02x\n", now_, b);
        React(b);
        return true;
    }

    bool HeldLow(std::uint16_t forMs) override
    {
        AdvanceTo(now_ + forMs);
        return pinched_;
    }

private:
    static constexpr int kExplorerId = 0x04;

    int Delivered(int b) override
    {
        if (pinched_)
            b = adapter::kBadFrame;
        if (b != adapter::kBadFrame)
            ++soundBytes;
        if (trace)
            std::fprintf(stderr, "%u < %02x\n", now_, b & 0xFF);
        return b;
    }

    void NotePresence()
    {
        const bool present = Present();
        if (wasPresent_ && !present)
            absentSince_ = now_;
        wasPresent_ = present;
    }

    void PowerUp()
    {
        reporting_ = false;
        id_ = 0x00;
        rates_.clear();
        param_ = false;
    }

    void Answer(std::vector<int> bytes)
    {
        last_ = bytes;
        const Quirk q = nextAnswer;
        nextAnswer = Quirk::None;
        switch (q) {
        case Quirk::NoAck:
            if (!bytes.empty() && bytes.front() == 0xFA)
                bytes.erase(bytes.begin());
            break;
        case Quirk::TwoAcks:
            if (!bytes.empty() && bytes.front() == 0xFA)
                bytes.insert(bytes.begin(), 0xFA);
            break;
        case Quirk::Resend: bytes = {0xFE}; break;
        case Quirk::Error: bytes = {0xFC}; break;
        case Quirk::Damaged:
            if (!bytes.empty())
                bytes.front() = adapter::kBadFrame;
            break;
        case Quirk::Silent: bytes.clear(); break;
        case Quirk::None: break;
        }
        if (!beforeNextAnswer.empty()) {
            bytes.insert(bytes.begin(), beforeNextAnswer.begin(), beforeNextAnswer.end());
            beforeNextAnswer.clear();
        }
        Emit(now_ + 1, bytes);
    }

    // A rate completes a knock when the last three rates are its rates.
    bool Knocked(int a, int b, int c) const
    {
        const std::size_t n = rates_.size();
        return n >= 3 && rates_[n - 3] == a && rates_[n - 2] == b && rates_[n - 1] == c;
    }

    void React(std::uint8_t b)
    {
        if (resendFirst > 0) {
            --resendFirst;
            return Emit(now_ + 1, {0xFE});
        }
        if (b == 0xFE)
            return Emit(now_ + 1, last_);
        if (mute)
            return;
        const bool keyboard = kind_ == Kind::Keyboard;
        if (param_) {
            if (b == refusedRate)
                return Answer({0xFE});
            param_ = false;
            rates_.push_back(b);
            // The knocks change the ID until the next reset: 200-100-80 a
            // wheel mouse's, then 200-200-80 an Explorer mouse's.
            if ((kind_ == Kind::WheelMouse || kind_ == Kind::ExplorerMouse) && Knocked(200, 100, 80))
                id_ = idAfterKnock;
            else if (kind_ == Kind::ExplorerMouse && id_ != 0x00 && Knocked(200, 200, 80))
                id_ = kExplorerId;
            return Answer({0xFA});
        }
        switch (b) {
        case 0xFF: {
            PowerUp();
            std::vector<int> bat{0xFA};
            if (ackResetTwice)
                bat.push_back(0xFA);
            Answer(bat);
            if (selfTestFails)
                return Emit(now_ + 300, {0xFC});
            return Emit(now_ + 300, keyboard ? std::vector<int>{0xAA} : std::vector<int>{0xAA, 0x00});
        }
        case 0xF2: {
            std::vector<int> id;
            if (!omitAckBeforeId)
                id.push_back(0xFA);
            if (keyboard)
                id.insert(id.end(), {0xAB, 0x83});
            else
                id.push_back(kind_ == Kind::Unknown ? 0x08 : id_);
            return Answer(id);
        }
        case 0xF3:
            param_ = true;
            return Answer({0xFA});
        case 0xF4:
            reporting_ = !keyboard && kind_ != Kind::Unknown;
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
        if (onReply)
            onReply(now_, out, n);
        else
            replies.push_back(Reply{now_, std::vector<std::uint8_t>(out, out + n)});
    }

    Kind kind_;
    bool pinched_ = false;
    bool wasPresent_ = true;
    std::uint32_t absentSince_ = 0;
    bool reporting_ = false;
    int id_ = 0x00;  // what the mouse says to Get ID: changed by the knocks
    bool param_ = false;
    std::vector<std::uint8_t> rates_;
    std::vector<int> last_;
};
