// The link of the PS/2 device model: a device's side of the two
// open-collector lines, clocking bytes both ways. Kept apart from the
// firmware on purpose, as an independent witness (Ps2Device.h).
//
// The link only pulls lines low or lets them go (Ps2Connector::DeviceDrive);
// whoever wires it up computes the wired-AND with the host's side and tells
// it when the host's side changed (HostChanged). It clocks both directions
// itself, on the Scheduler's time:
//   device to host: it checks the clock is high before a frame and before
//     each clock pulse, changes data in the middle of the high phase, pulls
//     the clock low for half a period. A host holding the clock low before
//     the 11th pulse aborts the frame; the chunk (a whole packet or one
//     reply byte) goes again from its start once the clock is released.
//   host to device: clock released with data low is a request to send; the
//     device clocks 11 pulses, reads each bit when it releases the clock,
//     and pulls data low during the 11th (the acknowledge). A frame with a
//     bad parity or stop bit gets FE (send it again) from the link itself;
//     a sound one goes up to the device.
#pragma once

#include "Ps2Config.h"
#include "Ps2PacketMaker.h"
#include "SimTime.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace board {

// The host's end of the connector, as the device sees it.
class Ps2Connector {
public:
    virtual ~Ps2Connector() = default;
    // The device's two open-collector outputs: true pulls the line low.
    virtual void DeviceDrive(bool clockLow, bool dataLow) = 0;
    // The levels on the wire now (wired-AND of both sides and the pull-ups).
    virtual bool ClockHigh() const = 0;
    virtual bool DataHigh() const = 0;
};

struct Ps2Frame {
    enum class Dir { DeviceToHost, HostToDevice };
    Dir dir;
    Nanos start;   // the frame's first falling clock edge
    Nanos end;     // its last rising clock edge (after the acknowledge, host to device)
    std::uint8_t value;
    bool parityOk = true;   // device to host: false when an error was injected
    bool stopOk = true;     // host to device only
    bool aborted = false;   // device to host: the host held the clock low before the 11th clock
};

class Ps2Link {
public:
    // Each byte the host sent whole, to the device (its answers go out
    // through Answer).
    using HostByte = std::function<void(std::uint8_t)>;

    Ps2Link(Scheduler& scheduler, Ps2Connector& connector, const Ps2Config& config, HostByte hostByte);
    Ps2Link(const Ps2Link&) = delete;
    Ps2Link& operator=(const Ps2Link&) = delete;

    // The wiring calls this after the host pulled or let go of a line.
    void HostChanged();
    // Without power the link clocks nothing either way.
    void SetPowered(bool powered) { powered_ = powered; }
    // Until then the device clocks nothing in (its own power-on self-test).
    void DeafUntil(Nanos until) { deafUntil_ = until; }

    // What waits to go out, in three queues, each emptied before the next:
    // answers to the host (one byte a chunk), bytes out of turn (a
    // keyboard's scan codes, noise; one byte a chunk), at most one stream
    // packet (a chunk). Answers go out from the next Kick (the link kicks
    // once a host byte is handled); the others start at once.
    void Answer(const std::vector<std::uint8_t>& bytes);
    void Unprompted(const std::vector<std::uint8_t>& bytes);
    void Stream(const Ps2Packet& packet);
    bool Streaming() const { return !stream_.empty(); }
    // A new command by the book: what the host did not read of the last
    // answer is dropped.
    void DropAnswers() { replies_.clear(); }
    // A device that finishes what it had queued: `answer` queues the
    // answers to a command, which go out behind everything queued before.
    void AnswerBehindQueued(const std::function<void()>& answer);
    // Power off or a reset: the line let go, nothing queued, no step of the
    // link left to run.
    void DropAll();
    // Starts whatever is due when the line is free.
    void Kick();
    // The last byte that went out whole (for the host's FE).
    std::uint8_t LastSent() const { return lastSent_; }

    // A pulse on the clock line shorter than a bit; packets on the wire
    // within kGlitchReach of it count as not intact.
    void Glitch(Nanos width);
    static constexpr Nanos kGlitchReach = Ms(3);
    // The next `times` frames carrying value go out with a bad parity.
    void CorruptParity(std::uint8_t value, int times);
    // Byte `byte` of stream packet `packet` (0: the first since power-up) goes out
    // once with a bad parity.
    void CorruptPacket(int packet, int byte);

    const std::vector<Ps2Frame>& Frames() const { return frames_; }
    const std::vector<Ps2Packet>& Packets() const { return packets_; }
    void ClearRecords()
    {
        frames_.clear();
        packets_.clear();
    }

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::size_t next = 0;
        bool clean = true;            // this transmission carries no injected error
        bool isPacket = false;
        int packetIndex = -1;
        Ps2Packet packet;             // what a packet chunk means
    };
    enum class State { Idle, Sending, Receiving };
    using Step = void (Ps2Link::*)();

    static Chunk OneByte(std::uint8_t b);

    // Steps run only while the link is where they left it (gen_).
    void Later(Nanos delay, Step step);
    void Drive(bool clockLow, bool dataLow);
    Nanos Half() const;
    Nanos Quarter() const;
    void GoIdle();
    std::deque<Chunk>* NextChunk();

    void StartFrame();
    void SendSetData();
    void SendClockLow();
    void SendClockHigh();
    void AbortSend();
    void FrameSent();

    void ReceiveStart();
    void ReceiveClockLow();
    void ReceiveClockHigh();
    void ReceiveUntilDataHigh();
    void ReceiveExtraClockHigh();
    void AckDataLow();
    void AckClockLow();
    void AckClockHigh();
    void AckDone();
    void ByteReceived();

    Scheduler& scheduler_;
    Ps2Connector& connector_;
    const Ps2Config& config_;
    HostByte hostByte_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::uint64_t gen_ = 0;       // the link's place: a step left behind does not run
    std::uint64_t dropGen_ = 0;   // DropAll: a pending kick does not run
    bool kickPending_ = false;
    bool powered_ = false;
    Nanos deafUntil_ = 0;

    State state_ = State::Idle;
    bool clockLow_ = false, dataLow_ = false;

    // Sending.
    std::deque<Chunk> replies_;
    std::deque<Chunk> unprompted_;
    std::deque<Chunk> stream_;
    std::deque<Chunk>* sendingFrom_ = nullptr;
    std::uint16_t frameBits_ = 0;
    int bit_ = 0;
    bool badParity_ = false;
    Nanos frameStart_ = 0;
    std::uint8_t lastSent_ = 0xFA;
    Nanos idleUntil_ = 0;
    int packetsQueued_ = 0;

    // Receiving.
    int rxBit_ = 0;
    std::uint16_t rxBits_ = 0;
    Nanos rxStart_ = 0;

    // Faults.
    std::vector<std::pair<std::uint8_t, int>> corrupt_;
    std::set<std::pair<int, int>> corruptPackets_;
    std::vector<Nanos> glitches_;
    bool glitching_ = false;

    std::vector<Ps2Frame> frames_;
    std::vector<Ps2Packet> packets_;
};

}  // namespace board
