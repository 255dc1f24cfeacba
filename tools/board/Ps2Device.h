// Kept apart from the firmware on purpose: an independent witness of what
// PS/2 devices do, written from the protocol's references and from real
// devices, never from the adapter's code. Do not merge the two.
//
// A PS/2 device on the two open-collector lines: nothing plugged, a standard
// mouse, a wheel mouse, an Explorer-type mouse (five buttons), one whose
// wheel also tilts, a keyboard, or a device with an ID nobody knows; with the quirks of real devices as personalities
// (Ps2Config) and a KVM switch's doings (SwitchBack).
//
// The model only pulls lines low or lets them go (Ps2Connector::DeviceDrive);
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
//     and pulls data low during the 11th (the acknowledge).
// Nothing here knows about simavr: the board wires it to the AVR's pins, and
// a test can wire it to anything else.
//
// Packets: three bytes, and a fourth from a mouse that said 3 or 4 to Get
// ID. ID 3: the wheel in eight bits. ID 4: bits 3-0 the wheel in four bits,
// bit 4 button 4, bit 5 button 5, bits 7-6 00. A TiltWheelMouse with its
// horizontal wheel on (200-80-40 after it said 4) also has the 6-bit
// layouts: bits 7-6 01 and a signed 6-bit horizontal turn, or 10 and a
// signed 6-bit vertical turn. They have no room for buttons 4 and 5, which a
// host keeps as the last four-bit packet told them; so the mouse sends a
// packet in which button 4 or 5 changed, and one with no turn at all, in the
// four-bit layout, and every other packet with a turn in a 6-bit one: one
// wheel a packet, the horizontal first, the other's turn in the next.
#pragma once

#include "Ps2Kind.h"
#include "SimTime.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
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


// What a KVM switch leaves behind when the user switches back to this port.
enum class KvmReturn {
    StandardStreaming,  // the mouse reset to three-byte packets at 100 a second, still reporting, not a word said
    Announced,          // the mouse reset, with AA 00 as at power-up
    Silent,             // the mouse reset, not reporting, not a word said
};

struct Ps2Config {
    Ps2Kind kind = Ps2Kind::Mouse;
    double clockHz = 12500;            // 10 000 .. 16 700
    Nanos selfTest = Ms(300);          // FF: FA, this long, then AA
    int selfTestFailures = 0;          // this many resets answer FC in place of AA
    Nanos replyDelay = Us(300);        // end of a host byte to the first answer
    Nanos plugDelay = Ms(100);         // power on to the unprompted AA
    Nanos interByteGap = Us(100);      // between the bytes of a chunk
    bool omitAckBeforeId = false;      // F2 answers the ID without FA
    bool ackGetIdTwice = false;        // F2 answers FA FA ID
    std::vector<std::uint8_t> unknownId = {0x42};
    std::vector<std::uint8_t> keyboardId = {0xAB, 0x83};
    bool announceAtPowerUp = true;     // AA 00 (AA) plugDelay after the board starts

    // Personalities of real devices.
    // Bytes already queued (the rest of a packet, an announcement's 00) go
    // out after a command arrives, ahead of its acknowledgement; a device
    // by the book drops them.
    bool finishesQueuedBytes = false;
    // Until plugDelay after power-up the device clocks nothing in (its own
    // power-on self-test) and then announces itself.
    bool deafUntilAnnounced = false;
    // This sample rate is refused each time it is sent, with refusal (FE:
    // send it again, FC: error) to the rate byte; -1: every rate is taken.
    int refusedRate = -1;
    std::uint8_t refusal = 0xFE;
    bool explorerOnWheelKnock = false; // ExplorerMouse, TiltWheelMouse: ID 4 after 200-100-80 already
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

// One stream packet as the device meant it: the motion it carries after an
// overflow is clamped the way a host reads it (+255 / -256).
struct Ps2Packet {
    Nanos end = 0;          // end of its last byte on the wire
    int dx = 0, dy = 0, wheel = 0;
    int hwheel = 0;         // the horizontal wheel, > 0 to the left
    std::uint8_t buttons = 0;     // left, right, middle (bits 0-2)
    // Buttons 4 and 5 (0x08, 0x10) as the host holds them after this packet:
    // a packet with a 6-bit wheel leaves them as the packet before told them.
    std::uint8_t buttons45 = 0;
    bool intact = true;     // the transmission that went out whole had no bad parity
    std::vector<std::uint8_t> bytes;
};

class Ps2Device {
public:
    Ps2Device(Scheduler& scheduler, Ps2Connector& connector, Ps2Config config);
    ~Ps2Device();
    Ps2Device(const Ps2Device&) = delete;
    Ps2Device& operator=(const Ps2Device&) = delete;

    // The wiring calls this after the host pulled or let go of a line.
    void HostChanged();

    // Power: Unplug releases both lines and goes silent (the hand lets go of
    // the buttons); Plug (with the kind to be from now on) sends AA 00 (AA
    // for a keyboard) after plugDelay, unless it comes in silently, and is
    // then as after a reset.
    void Unplug();
    void Plug(Ps2Kind kind, bool announce = true);
    // The user switched a KVM switch away from this port and back.
    void SwitchBack(KvmReturn how);
    // The personality, changeable while the device runs.
    Ps2Config& Config() { return config_; }

    // What the hand does. Motion adds up until the next sample; a button
    // change starts a new sample, so every state reaches the host in order.
    // dy > 0 is away from the user, wheel > 0 toward the user, hwheel > 0
    // the wheel tilted to the left (notches, as the mouse counts them).
    // Move takes dx, dy as counts as they go out, whatever the resolution
    // (at the power-on 4 counts/mm each is 1/4 mm): a test that states the
    // counts gets them. MoveHand takes the hand's own movement, in 1/8 mm,
    // and counts it at the resolution set now (E8: 1, 2, 4 or 8 counts/mm),
    // carrying what makes no whole count yet into the next movement, as a
    // sensor counts its position. E8, F6 and a reset drop the carry.
    // A standard mouse drops the wheels' turns, a mouse without a horizontal
    // wheel turned on (TiltWheelMouse after 200-80-40) drops hwheel.
    void Move(int dx, int dy, int wheel = 0, int hwheel = 0);
    void MoveHand(int dxEighthMm, int dyEighthMm);
    // wire::kLeft | kRight | kMiddle; 0x08, 0x10: buttons 4, 5, sent only in an
    // ID-4 mouse's packets.
    void SetButtons(std::uint8_t buttons);
    void Type(const std::vector<std::uint8_t>& scanCodes);  // a keyboard's bytes
    // Bytes out of turn (line noise, a switch's glitch), each sent on its own
    // as soon as the line is free, whatever the device is.
    void SendRaw(const std::vector<std::uint8_t>& bytes);
    // A pulse on the clock line shorter than a bit, whatever the device is
    // doing: both sides see a falling edge that is no clock. Packets on the
    // wire within kGlitchReach of it count as not intact.
    void Glitch(Nanos width);
    static constexpr Nanos kGlitchReach = Ms(3);

    // Faults: the next `times` frames carrying value go out with a bad parity;
    // the next time the host sends hostByte the device answers FE to it.
    void CorruptParity(std::uint8_t value, int times = 1);
    void ResendOnce(std::uint8_t hostByte);
    // Byte `byte` of stream packet `packet` (0: the first since power-up)
    // goes out once with a bad parity.
    void CorruptPacket(int packet, int byte);

    bool Reporting() const { return reporting_; }
    int SampleRate() const { return rate_; }
    int CountsPerMm() const { return 1 << resolution_; }
    std::uint8_t Id() const { return id_; }
    bool HorizontalWheel() const { return horizontal_; }
    std::uint8_t Buttons() const { return buttons_; }

    const std::vector<Ps2Frame>& Frames() const { return frames_; }
    const std::vector<Ps2Packet>& Packets() const { return packets_; }
    void ClearRecords()
    {
        frames_.clear();
        packets_.clear();
    }
    // Host bytes the device heard, in order (commands and parameters).
    std::vector<std::uint8_t> HostBytes() const;

private:
    struct Sample {
        int dx = 0, dy = 0, wheel = 0, hwheel = 0;
        std::uint8_t buttons = 0;
    };
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::size_t next = 0;
        bool clean = true;            // this transmission carries no injected error
        bool isPacket = false;
        int packetIndex = -1;
        Ps2Packet packet;             // what a packet chunk means
    };
    enum class Link { Idle, Sending, Receiving };
    using Step = void (Ps2Device::*)();

    // Steps of the link run only while the link is where they left it
    // (linkGen_); everything else only while the device stays plugged in
    // and has not been reset since (powerGen_).
    void Later(Nanos delay, Step step);
    void LaterWhilePowered(Nanos delay, std::function<void()> fn);
    void Drive(bool clockLow, bool dataLow);
    Nanos Half() const;
    Nanos Quarter() const;
    void GoIdle();

    void Kick();           // start whatever is due when the link is free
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

    void Reply(std::initializer_list<std::uint8_t> bytes);
    void ReplyBytes(const std::vector<std::uint8_t>& bytes);
    void ReplyLater(Nanos delay, std::vector<std::uint8_t> bytes);
    void Command(std::uint8_t b);
    void MouseCommand(std::uint8_t b);
    void KeyboardCommand(std::uint8_t b);
    void ResetState();
    void DropQueued();
    bool Mouse() const;
    bool FiveButtons() const;
    std::uint8_t SelfTestResult();
    void StartSampling();
    void SampleTick();
    Chunk MakePacket();
    std::uint8_t FourthByte(Sample& s, Ps2Packet& meant);
    void Knocked();

    Scheduler& scheduler_;
    Ps2Connector& connector_;
    Ps2Config config_;
    Ps2Kind kind_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::uint64_t linkGen_ = 0;
    std::uint64_t powerGen_ = 0;
    std::uint64_t sampleGen_ = 0;
    bool kickPending_ = false;

    Link link_ = Link::Idle;
    bool clockLow_ = false, dataLow_ = false;

    // Sending.
    std::deque<Chunk> replies_;   // answers to the host, one byte a chunk
    std::deque<Chunk> unprompted_;  // a keyboard's scan codes, bytes out of turn
    std::deque<Chunk> stream_;    // at most one packet
    std::deque<Chunk>* sendingFrom_ = nullptr;
    std::uint16_t frameBits_ = 0;
    int bit_ = 0;
    bool badParity_ = false;
    Nanos frameStart_ = 0;
    std::uint8_t lastSent_ = 0xFA;
    Nanos idleUntil_ = 0;

    // Receiving.
    int rxBit_ = 0;
    std::uint16_t rxBits_ = 0;
    Nanos rxStart_ = 0;

    // Command state.
    int pendingParam_ = -1;       // the command waiting for its parameter
    bool reporting_ = false;
    int rate_ = 100;
    std::uint8_t resolution_ = 2;
    bool scaling21_ = false;
    bool remote_ = false;
    std::uint8_t id_ = 0;
    bool horizontal_ = false;     // the horizontal wheel turned on (200-80-40)
    int rateHistory_[3] = {0, 0, 0};

    // The hand.
    std::uint8_t buttons_ = 0;
    std::deque<Sample> samples_;
    int carryX_ = 0, carryY_ = 0;  // 1/8 mm moved past the last whole count
    std::uint8_t told45_ = 0;      // buttons 4, 5 as the last packet that carried them told them

    // Faults.
    std::vector<std::pair<std::uint8_t, int>> corrupt_;
    std::multiset<std::uint8_t> resendOnce_;
    std::set<std::pair<int, int>> corruptPackets_;
    int packetsMade_ = 0;
    std::vector<Nanos> glitches_;
    bool glitching_ = false;
    Nanos deafUntil_ = 0;

    std::vector<Ps2Frame> frames_;
    std::vector<Ps2Packet> packets_;
};

}  // namespace board
