// Tarvik's own line logic (AdapterLine: the poll tick, the hello, the
// features) as the host of a simulated board: its port is the board's UART,
// and every wait on the port runs the board on, so the whole exchange lies
// on simulated time and is the same on every run.
#pragma once

#include "Board.h"

#include "app/AdapterLine.h"
#include "support/Fakes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace simhost {

// The line as Tarvik opens it: a read waits at most 100 ms for a byte
// (Startup.cpp's read time-out).
constexpr board::Nanos kReadTimeout = board::Ms(100);

// A PortLink over the board's UART. Bytes the firmware writes wait in the
// receive buffer until read or purged; a read runs the board until a byte is
// there or the wait is over. The replies to a number of polls can be lost on
// their way (LoseReplies).
class SimPort final : public PortLink {
public:
    struct Sent {
        board::Nanos at;
        std::uint8_t value;
    };

    explicit SimPort(board::Board& b) : b_(b)
    {
        b_.Uart().OnByte([this](std::uint8_t v) {
            if (losing_)
                ++lost_;
            else
                received_.push_back(v);
        });
    }
    void PurgeInput() override { received_.clear(); }
    int WriteByte(std::uint8_t v) override
    {
        sent_.push_back({b_.Now(), v});
        losing_ = wire::IsPoll(v) && toLose_ > 0;
        toLose_ -= losing_;
        b_.SendHostByte(v);
        return 1;
    }
    // What the firmware sends in answer to the next n polls never arrives.
    void LoseReplies(int n) { toLose_ += n; }
    int LostBytes() const { return lost_; }
    int ReadByte(std::uint8_t& v) override { return ReadWithin(v, kReadTimeout); }
    int ReadByteWithin(std::uint8_t& v, int ms) override { return ReadWithin(v, board::Ms(ms)); }
    bool PortLost() const override { return false; }

    const std::vector<Sent>& SentBytes() const { return sent_; }

private:
    int ReadWithin(std::uint8_t& v, board::Nanos wait)
    {
        const board::Nanos until = b_.Now() + wait;
        while (received_.empty() && b_.Now() < until && !b_.Stopped())
            b_.RunUntil(std::min(until, b_.Now() + board::Us(20)));
        if (received_.empty())
            return 0;
        v = received_.front();
        received_.pop_front();
        return 1;
    }

    board::Board& b_;
    std::deque<std::uint8_t> received_;
    std::vector<Sent> sent_;
    int toLose_ = 0;
    bool losing_ = false;
    int lost_ = 0;
};

// Tarvik's timer: a tick every 10 ms, at once after a tick that took longer,
// each one AdapterLine::Tick at the scroll bar's start position.
class TarvikHost {
public:
    // stick: the settings handed over for a pointing stick (wire::kStick
    // among the wanted).
    TarvikHost(board::Board& b, std::uint8_t wanted, StickWanted stick = {})
        : b_(b), line_(MakePort(b), [] { return std::unique_ptr<PortLink>(); },
                       [&b] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(b.Now())); })
    {
        line_.AskFor(wanted, [this](const Notice& n) { notices_.push_back(NoticeText(n)); });
        line_.HandStick(stick);
    }

    void RunUntil(board::Nanos end, int sensitivityPosition = 40)
    {
        while (b_.Now() < end && !b_.Stopped()) {
            if (b_.Now() < nextTick_)
                b_.RunUntil(std::min(end, nextTick_));
            if (b_.Now() < nextTick_)
                break;
            const board::Nanos start = b_.Now();
            nextTick_ = start + board::Ms(10);
            const TickResult r = line_.Tick(relay_, sensitivityPosition);
            ticks_.push_back({start, b_.Now(), r.kind});
        }
    }

    struct TickRecord {
        board::Nanos start, end;
        PollKind kind;
    };

    AdapterLine& Line() { return line_; }
    SimPort& Port() { return *port_; }
    RecordingSink& Sink() { return sink_; }
    const std::vector<std::string>& Notices() const { return notices_; }
    const std::vector<TickRecord>& Ticks() const { return ticks_; }

    // The host's bytes other than polls.
    std::vector<std::uint8_t> Requests() const
    {
        std::vector<std::uint8_t> r;
        for (const SimPort::Sent& s : port_->SentBytes())
            if (!wire::IsPoll(s.value))
                r.push_back(s.value);
        return r;
    }

    // The sink's calls that are no moves: buttons and wheels that turned,
    // in order.
    std::vector<std::string> ButtonsAndWheels() const
    {
        std::vector<std::string> r;
        for (const std::string& c : sink_.calls)
            if (c.rfind("move ", 0) != 0 && c != "wheel 0" && c != "hwheel 0")
                r.push_back(c);
        return r;
    }

    // Where the pointer went from where it started, and how many different
    // places it stood on after a move.
    ScreenPoint Travel() const
    {
        return {sink_.position->x - kStart.x, sink_.position->y - kStart.y};
    }
    std::size_t DistinctPositions() const
    {
        std::vector<std::pair<int, int>> seen;
        int x = kStart.x, y = kStart.y;
        for (const std::string& c : sink_.calls) {
            int dx = 0, dy = 0;
            if (std::sscanf(c.c_str(), "move %d %d", &dx, &dy) != 2)
                continue;
            x += dx;
            y += dy;
            seen.emplace_back(x, y);
        }
        std::sort(seen.begin(), seen.end());
        return static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
    }

private:
    static constexpr ScreenPoint kStart{640, 512};

    std::unique_ptr<PortLink> MakePort(board::Board& b)
    {
        auto p = std::make_unique<SimPort>(b);
        port_ = p.get();
        return p;
    }

    board::Board& b_;
    SimPort* port_ = nullptr;
    AdapterLine line_;
    RecordingSink sink_;
    PointerRelay relay_{sink_};
    std::vector<std::string> notices_;
    std::vector<TickRecord> ticks_;
    board::Nanos nextTick_ = 0;
};

}  // namespace simhost
