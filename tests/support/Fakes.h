// Fakes at the core's two seams: a ByteLink that plays back scripted replies
// and a PointerSink that records what it was asked to inject.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "protocol/PollCycle.h"
#include "relay/PointerRelay.h"

// A handshake answer frame as the adapter sends it, its check computed.
inline std::vector<std::uint8_t> AnswerFrame(const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> f;
    f.push_back(wire::kFrame);
    f.push_back(static_cast<std::uint8_t>(payload.size()));
    for (std::uint8_t b : payload)
        f.push_back(b);
    f.push_back(wire::FrameCheck(static_cast<std::uint8_t>(payload.size()), payload.data()));
    return f;
}

// The payload with the hello's own check after it (wire::HelloCheck), as
// firmware 0.4 and later end their hellos.
inline std::vector<std::uint8_t> WithHelloCheck(std::vector<std::uint8_t> payload)
{
    const auto n = static_cast<std::uint8_t>(payload.size() + wire::kHelloCheckSize);
    std::vector<std::uint8_t> frame = {wire::kFrame, n};
    frame.insert(frame.end(), payload.begin(), payload.end());
    const std::uint16_t check = wire::HelloCheck(frame.data(), static_cast<std::uint8_t>(frame.size()));
    payload.push_back(static_cast<std::uint8_t>(check & 0xFF));
    payload.push_back(static_cast<std::uint8_t>(check >> 8));
    return payload;
}

// The hello frame Tarvik's firmware of this version sends, offering
// capabilities, nothing in its socket: 0.2's four payload bytes, 0.3's
// seven, and from 0.4 on those seven, no stick, and the hello's own check.
inline std::vector<std::uint8_t> HelloFrame(std::uint8_t capabilities, std::uint8_t major = wire::kFirmwareMajor,
                                            std::uint8_t minor = wire::kFirmwareMinor)
{
    std::vector<std::uint8_t> payload = {wire::kProtocolVersion, major, minor, capabilities};
    if (major == 0 && minor == 2)
        return AnswerFrame(payload);
    payload.insert(payload.end(), {wire::kNothing, wire::kNoIdByte, wire::kNoIdByte});
    if (major == 0 && minor == 3)
        return AnswerFrame(payload);
    payload.insert(payload.end(), {wire::kNoIdByte, wire::kNoIdByte});  // no stick
    return AnswerFrame(WithHelloCheck(payload));
}

// Bytes queued with Arrive() are what the adapter has sent; PurgeInput drops
// the ones not yet read. Each poll (either poll byte) may release the next queued reply,
// and each other byte written (a hello, a features byte) the next queued
// answer. Setting lost makes it a port whose device has gone.
class ScriptedLink : public PortLink {
public:
    // Bytes already on the line (e.g. a stray byte from an earlier reply).
    void Arrive(std::vector<std::uint8_t> bytes) { pending.insert(pending.end(), bytes.begin(), bytes.end()); }
    // The adapter's answer to the next poll request.
    void ReplyNext(std::vector<std::uint8_t> bytes) { replies.push_back(std::move(bytes)); }
    // The adapter's answer to the next byte written that is not a poll.
    void AnswerNext(std::vector<std::uint8_t> bytes) { answers.push_back(std::move(bytes)); }

    void PurgeInput() override
    {
        ++purges;
        pending.clear();
    }
    int WriteByte(std::uint8_t b) override
    {
        if (lost)
            return 0;
        written.push_back(b);
        auto& queue = wire::IsPoll(b) ? replies : answers;
        if (!queue.empty()) {
            Arrive(queue.front());
            queue.pop_front();
        }
        return 1;
    }
    int ReadByte(std::uint8_t& b) override
    {
        ++reads;
        if (lost || pending.empty())
            return 0;
        b = pending.front();
        pending.pop_front();
        return 1;
    }

    // As ReadByte; the waits asked for are kept in shortWaits.
    int ReadByteWithin(std::uint8_t& b, int ms) override
    {
        shortWaits.push_back(ms);
        return ScriptedLink::ReadByte(b);
    }

    bool PortLost() const override { return lost; }

    // Each speed asked for is kept in speeds; those in refusedSpeeds are
    // refused, and the line keeps its speed.
    bool SwitchSpeed(int rate) override
    {
        speeds.push_back(rate);
        for (int refused : refusedSpeeds)
            if (refused == rate)
                return false;
        speed = rate;
        return true;
    }

    std::deque<std::uint8_t> pending;
    std::deque<std::vector<std::uint8_t>> replies;
    std::deque<std::vector<std::uint8_t>> answers;
    std::vector<int> shortWaits;
    std::vector<int> speeds;
    std::vector<int> refusedSpeeds;
    int speed = 115200;
    std::vector<std::uint8_t> written;
    int purges = 0;
    int reads = 0;
    bool lost = false;
};

// The pointer it reports follows the moves it is given, as a desktop's
// would, so a position read before the move shows the old place. Set position
// to nothing for a desktop that does not tell it. The ends of reports are kept
// apart from the calls, as the number of calls made when each report ended.
class RecordingSink : public PointerSink {
public:
    void MoveRelative(int dx, int dy) override
    {
        calls.push_back("move " + std::to_string(dx) + " " + std::to_string(dy));
        if (position) {
            position->x += dx;
            position->y += dy;
        }
    }
    void WheelRotate(int amount, WheelAxis axis = WheelAxis::Vertical) override
    {
        calls.push_back((axis == WheelAxis::Vertical ? "wheel " : "hwheel ") + std::to_string(amount));
    }
    void ButtonDown(Button b) override { calls.push_back(std::string("down ") + Name(b)); }
    void ButtonUp(Button b) override { calls.push_back(std::string("up ") + Name(b)); }
    void EndReport() override { reportEnds.push_back(calls.size()); }
    std::optional<ScreenPoint> CursorPosition() override { return position; }

    static const char* Name(Button b)
    {
        switch (b) {
        case Button::Left: return "left";
        case Button::Right: return "right";
        case Button::Middle: return "middle";
        case Button::Back: return "back";
        case Button::Forward: return "forward";
        }
        return "";
    }

    std::vector<std::string> calls;
    std::vector<std::size_t> reportEnds;  // calls.size() at each EndReport
    std::optional<ScreenPoint> position = ScreenPoint{640, 512};
};
