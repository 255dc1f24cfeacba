// Kept apart from the firmware on purpose: an independent witness of what
// PS/2 devices do, written from the protocol's references and from real
// devices, never from the adapter's code. Do not merge the two.
//
// A PS/2 device on the two open-collector lines: nothing plugged, a standard
// mouse, a wheel mouse, an Explorer-type mouse (five buttons), one whose
// wheel also tilts, a TrackPoint, a keyboard, or a device with an ID nobody
// knows; with
// the quirks of real devices as personalities (Ps2Config) and a KVM
// switch's doings (SwitchBack).
//
// It has the parts a PS/2 device has, each in a room of its own:
//   Ps2Link         the lines: clocking bytes both ways, the host's inhibit
//                   and request to send, the acknowledge bit
//   Ps2CommandSet   what a mouse or a keyboard answers to each command, and
//                   the state the commands set
//   Ps2PacketMaker  the hand's motion and buttons made into stream packets
// and here what holds them together: power, the hand, the sample clock, and
// the faults a test injects. Nothing here knows about simavr: the board
// wires it to the AVR's pins, and a test can wire it to anything else.
#pragma once

#include "Ps2CommandSet.h"
#include "Ps2Config.h"
#include "Ps2Kind.h"
#include "Ps2Link.h"
#include "Ps2PacketMaker.h"
#include "SimTime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace board {

// What a KVM switch leaves behind when the user switches back to this port.
enum class KvmReturn {
    StandardStreaming,  // the mouse reset to three-byte packets at 100 a second, still reporting, not a word said
    Announced,          // the mouse reset, with AA 00 as at power-up
    Silent,             // the mouse reset, not reporting, not a word said
};

class Ps2Device {
public:
    Ps2Device(Scheduler& scheduler, Ps2Connector& connector, Ps2Config config);
    ~Ps2Device();
    Ps2Device(const Ps2Device&) = delete;
    Ps2Device& operator=(const Ps2Device&) = delete;

    // The wiring calls this after the host pulled or let go of a line.
    void HostChanged() { link_.HostChanged(); }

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
    // A tap on a TrackPoint's stick: with press-to-select on, a left press
    // and release (two samples, so both reach the host); without it, nothing.
    void TapStick();
    void Type(const std::vector<std::uint8_t>& scanCodes);  // a keyboard's bytes
    // Bytes out of turn (line noise, a switch's glitch), each sent on its own
    // as soon as the line is free, whatever the device is.
    void SendRaw(const std::vector<std::uint8_t>& bytes);
    // A pulse on the clock line shorter than a bit, whatever the device is
    // doing: both sides see a falling edge that is no clock. Packets on the
    // wire within kGlitchReach of it count as not intact.
    void Glitch(Nanos width) { link_.Glitch(width); }
    static constexpr Nanos kGlitchReach = Ps2Link::kGlitchReach;

    // Faults: the next `times` frames carrying value go out with a bad parity;
    // the next time the host sends hostByte the device answers FE to it.
    void CorruptParity(std::uint8_t value, int times = 1) { link_.CorruptParity(value, times); }
    void ResendOnce(std::uint8_t hostByte) { resendOnce_.insert(hostByte); }
    // Byte `byte` of stream packet `packet` (0: the first since power-up)
    // goes out once with a bad parity.
    void CorruptPacket(int packet, int byte) { link_.CorruptPacket(packet, byte); }

    bool Reporting() const { return commands_.Reporting(); }
    int SampleRate() const { return commands_.Rate(); }
    int CountsPerMm() const { return 1 << commands_.Resolution(); }
    std::uint8_t Id() const { return commands_.Id(); }
    bool HorizontalWheel() const { return commands_.HorizontalWheel(); }
    std::uint8_t Buttons() const { return hand_.Buttons(); }
    // A TrackPoint's settings as its RAM holds them.
    std::uint8_t StickSensitivity() const { return commands_.StickRam(0x4A); }
    bool PressToSelect() const;

    const std::vector<Ps2Frame>& Frames() const { return link_.Frames(); }
    const std::vector<Ps2Packet>& Packets() const { return link_.Packets(); }
    void ClearRecords() { link_.ClearRecords(); }
    // Host bytes the device heard, in order (commands and parameters).
    std::vector<std::uint8_t> HostBytes() const;

private:
    // Runs fn after delay unless the device was unplugged or reset since.
    void LaterWhilePowered(Nanos delay, std::function<void()> fn);
    void ReplyLater(Nanos delay, std::vector<std::uint8_t> bytes);
    void Command(std::uint8_t b);
    void Answer(std::uint8_t b);
    void ResetState();
    void StartOver();
    void DropQueued();
    bool Movable() const;
    void StartSampling();
    void SampleTick();

    Scheduler& scheduler_;
    Ps2Config config_;
    Ps2Link link_;
    Ps2CommandSet commands_;
    Ps2PacketMaker hand_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::uint64_t powerGen_ = 0;
    std::uint64_t sampleGen_ = 0;
    std::multiset<std::uint8_t> resendOnce_;
};

}  // namespace board
