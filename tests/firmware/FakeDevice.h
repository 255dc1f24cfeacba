// A PS/2 device on a virtual clock (VirtualLine.h) that answers the
// adapter's commands: the one scripted device of the firmware's core tests
// and its fuzzer (tests/fuzz/FuzzAdapter.cpp).
//
// Its personality is set before the adapter starts; what happens to it
// (plugged, pulled, a pinched line, an answer gone wrong) is scripted with
// At, the bytes it sends with SendAt, Emit and SendPacket, and the host's
// bytes besides its polls with HostSends. A test then reads the replies by
// time (a step of the adapter may wait past the time asked for, as the
// firmware does); the fuzzer checks each one as it comes (onReply). It is
// the adapter's serial line too: the speeds asked for are noted (speeds).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "Ps2Kind.h"
#include "VirtualLine.h"

class FakeDevice final : public VirtualLine, public adapter::HostLine {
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

    explicit FakeDevice(Kind k = Kind::Nothing) : kind_(k)
    {
        stickRam_[0x4A] = 0x80;
        NotePresence();
    }

    // The personality, set before the adapter starts.
    bool mute = false;             // clocks bytes in, never answers
    bool omitAckBeforeId = false;  // no FA before the ID
    bool ackResetTwice = false;    // FA FA after a reset
    int resendFirst = 0;           // answer FE to this many bytes first
    bool selfTestFails = false;    // FC instead of AA
    int refusedRate = -1;          // this sample rate is answered FE, every time
    int idAfterKnock = 0x03;       // a wheel mouse's ID after the knock
    int resolutionRefusal = 0;     // FE or FC: the answer to Set Resolution (E8), every time
    // In place of the FA to Set Resolution's parameter, every time; the
    // resolution is taken all the same unless resolutionKept.
    std::vector<int> resolutionAnswer;
    bool resolutionKept = false;
    bool polling = true;           // a host is there, polling every 10 ms
    // A TrackPoint answers E1 with these; any other device acknowledges E1
    // and says no more. stickRefusal (FE or FC): its answer to every E2.
    std::vector<int> stickId = {0x01, 0x0E};
    int stickRefusal = 0;
    // The host polls with kPoll and kAlternatePoll by turns, as a session
    // with kSessionPolls has it: the other byte after a reply it got, the
    // same again after one it did not.
    bool alternatePolls = false;
    int lostReplies = 0;           // while it polls by turns: the next this many poll replies never reach the host
    int lostPolls = 0;             // the next this many polls never reach the adapter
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
    int Id() const { return id_; }
    int Resolution() const { return resolution_; }  // E8's parameter: 2 (4 counts/mm) after a reset
    bool HorizontalWheelOn() const { return horizontal_; }
    // A TrackPoint's RAM as its E2 commands left it: 0x4A sensitivity (0x80
    // after a reset), 0x2C bit 0 press-to-select (off).
    int StickRam(int at) const { return stickRam_[at & 0xFF]; }

    // A mouse packet, as the device builds it.
    static std::vector<int> Packet(int dx, int dy, int buttons, int wheel = 0, bool withWheel = false)
    {
        std::vector<int> p{0x08 | (buttons & 7) | (dx < 0 ? 0x10 : 0) | (dy < 0 ? 0x20 : 0), dx & 0xFF, dy & 0xFF};
        if (withWheel)
            p.push_back(wheel & 0xFF);
        return p;
    }
    // The fourth byte of an ID-4 mouse: the wheel in four bits, buttons 4
    // and 5 (bits 3 and 4 of `buttons`) in bits 4 and 5; with the
    // horizontal wheel turned on, a horizontal move or a wheel beyond four
    // bits goes in six bits instead (01 or 10 in bits 7-6), without buttons.
    static int ExplorerByte(int wheel, int buttons, int horizontal, bool horizontalOn)
    {
        if (horizontalOn && horizontal != 0)
            return 0x40 | (horizontal & 0x3F);
        if (horizontalOn && (wheel < -8 || wheel > 7))
            return 0x80 | (wheel & 0x3F);
        return (wheel & 0x0F) | (buttons & 0x08 ? 0x10 : 0) | (buttons & 0x10 ? 0x20 : 0);
    }
    // A stream packet at `at`, in the mode the device is in.
    void SendPacket(std::uint32_t at, int dx, int dy, int wheel, int buttons, int horizontal = 0)
    {
        std::vector<int> p = Packet(dx, dy, buttons, wheel, WheelMode());
        if (id_ == kExplorerId)
            p[3] = ExplorerByte(wheel, buttons, horizontal, horizontal_);
        Emit(at, p);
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
    std::vector<Reply> answers;      // the replies to HostSends, unless onReply takes them
    // Every reply, to a poll (request kPoll) or to HostSends (n may be 0).
    std::function<void(std::uint32_t at, std::uint8_t request, const std::uint8_t* reply, std::uint8_t n)> onReply;
    // Every poll that reaches the adapter, before its reply is made (one
    // lost on its way too).
    std::function<void(std::uint32_t at, std::uint8_t request)> heard;
    long soundBytes = 0;             // bytes that reached the adapter undamaged
    // The same in eighths of a millimetre a count: 1 for each byte sent at 8
    // counts/mm, 2 at 4 (three bytes carry at most 256 counts).
    long soundEighths = 0;
    struct Speed {
        std::uint32_t at;
        bool fast;
        std::size_t afterAnswers;  // how many HostSends had been answered when it was asked
    };
    std::vector<Speed> speeds;  // every change of the serial line's speed the adapter asked for
    bool Fast() const { return !speeds.empty() && speeds.back().fast; }

    void SetFast(bool fast) override { speeds.push_back(Speed{now_, fast, answered_}); }

    // A byte from the host other than its polls (a hello, a features
    // byte), now: answered at once, as the serial interrupt answers it.
    void HostSends(std::uint8_t request)
    {
        if (request == wire::kHello)
            pollByte_ = wire::kPoll;  // a new session's polls start over
        std::uint8_t out[adapter::Adapter::kReplyRoom];
        const std::uint8_t n = adapter->Reply(request, out, now_);
        ++answered_;
        if (onReply)
            onReply(now_, request, out, n);
        else
            answers.push_back(Reply{now_, std::vector<std::uint8_t>(out, out + n)});
    }

    // One more poll now, the host's next byte, as a timer's tick does.
    void PollNow() { OnPoll(); }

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
        if (b != adapter::kBadFrame) {
            ++soundBytes;
            soundEighths += resolution_ == 3 ? 1 : 2;
        }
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
        resolution_ = 2;
        rate_ = 100;
        horizontal_ = false;
        rates_.clear();
        param_ = 0;
        stickRam_.assign(256, 0);
        stickRam_[0x4A] = 0x80;
        stickCommand_.clear();
    }

    // The bytes after E2: 81 loc value writes, 47 loc mask toggles, any
    // other byte reads that location.
    void StickByte(int b)
    {
        if (stickRefusal) {
            stickCommand_.clear();
            return Answer({stickRefusal});
        }
        stickCommand_.push_back(b);
        const int op = stickCommand_.size() > 1 ? stickCommand_[1] : -1;
        if (stickCommand_.size() == 1)
            return Answer({0xFA});
        if (op != 0x81 && op != 0x47) {
            stickCommand_.clear();
            return Answer({0xFA, stickRam_[op]});
        }
        if (stickCommand_.size() == 4) {
            int& at = stickRam_[stickCommand_[2]];
            at = op == 0x81 ? b : at ^ b;
            stickCommand_.clear();
        }
        return Answer({0xFA});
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
        if (!stickCommand_.empty() && b != 0xFF)
            return StickByte(b);
        if (param_ == 0xE8) {
            param_ = 0;
            if (!resolutionKept)
                resolution_ = b;
            return Answer(resolutionAnswer.empty() ? std::vector<int>{0xFA} : resolutionAnswer);
        }
        if (param_) {
            if (b == refusedRate)
                return Answer({0xFE});
            param_ = 0;
            rates_.push_back(b);
            rate_ = b;
            // The knocks change the ID until the next reset: 200-100-80 a
            // wheel mouse's, then 200-200-80 an Explorer mouse's; then
            // 200-80-40 turns on a tilt wheel's horizontal wheel.
            const bool explorer = kind_ == Kind::ExplorerMouse || kind_ == Kind::TiltWheelMouse;
            if ((kind_ == Kind::WheelMouse || explorer) && Knocked(200, 100, 80))
                id_ = idAfterKnock;
            else if (explorer && id_ != 0x00 && Knocked(200, 200, 80))
                id_ = kExplorerId;
            else if (kind_ == Kind::TiltWheelMouse && id_ == kExplorerId && Knocked(200, 80, 40))
                horizontal_ = true;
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
        case 0xE8:
            if (b == 0xE8 && resolutionRefusal)
                return Answer({resolutionRefusal});
            param_ = b;
            return Answer({0xFA});
        case 0xF4:
            reporting_ = !keyboard && kind_ != Kind::Unknown;
            return Answer({0xFA});
        case 0xE1:
            if (kind_ != Kind::TrackPoint)
                return Answer({0xFA});
            {
                std::vector<int> id{0xFA};
                id.insert(id.end(), stickId.begin(), stickId.end());
                return Answer(id);
            }
        case 0xE2:
            if (kind_ != Kind::TrackPoint)
                return Answer({0xFA});
            return StickByte(b);
        case 0xF5:
            reporting_ = false;
            return Answer({0xFA});
        case 0xE9:
            // The status: stream mode, reporting, 1:1 scaling, no button
            // held; the resolution and the rate in force.
            return Answer({0xFA, reporting_ ? 0x20 : 0x00, resolution_, rate_});
        default:
            return Answer({0xFA});
        }
    }

    void OnPoll() override
    {
        if (!polling)
            return;
        if (lostPolls > 0) {
            --lostPolls;
            return;
        }
        if (heard)
            heard(now_, pollByte_);
        std::uint8_t out[adapter::Adapter::kReplyRoom];
        const std::uint8_t n = adapter->Reply(pollByte_, out, now_);
        if (lostReplies > 0 && alternatePolls) {
            --lostReplies;
            return;
        }
        if (onReply)
            onReply(now_, pollByte_, out, n);
        else
            replies.push_back(Reply{now_, std::vector<std::uint8_t>(out, out + n)});
        if (alternatePolls)
            pollByte_ = pollByte_ == wire::kPoll ? wire::kAlternatePoll : wire::kPoll;
    }

    Kind kind_;
    std::size_t answered_ = 0;
    bool pinched_ = false;
    bool wasPresent_ = true;
    std::uint32_t absentSince_ = 0;
    bool reporting_ = false;
    int id_ = 0x00;  // what the mouse says to Get ID: changed by the knocks
    int resolution_ = 2;
    int rate_ = 100;
    bool horizontal_ = false;
    std::uint8_t pollByte_ = wire::kPoll;
    int param_ = 0;  // the command whose parameter comes next (F3, E8), or 0
    std::vector<std::uint8_t> rates_;
    std::vector<int> last_;
    std::vector<int> stickRam_ = std::vector<int>(256, 0);
    std::vector<int> stickCommand_;  // an E2 command's bytes so far, E2 first
};
