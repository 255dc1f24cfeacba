// The command set of the PS/2 device model: what a mouse or a keyboard
// answers to each byte the host sends it, and the state the commands set
// (reporting, stream or remote mode, rate, resolution, scaling, the ID the
// knocks of sample rates earn). Kept apart from the firmware on purpose, as
// an independent witness (Ps2Device.h).
//
// It only answers: how the answers go out, and what becomes of the hand's
// motion, is the device's (Ps2Answer says what a command asks of it).
#pragma once

#include "Ps2Config.h"
#include "Ps2Kind.h"

#include <cstdint>
#include <vector>

namespace board {

// What a command asks of the device besides its own state.
struct Ps2Answer {
    std::vector<std::uint8_t> bytes;          // sent at once, in order
    std::vector<std::uint8_t> afterSelfTest;  // sent once a reset's self-test is over (Ps2Config::selfTest)
    bool reset = false;          // the device starts over: nothing queued, nothing of the hand's kept
    bool startSampling = false;  // the sample clock starts anew, at the rate now set
    bool dropMotion = false;     // the motion not sent yet is forgotten
    bool dropCarry = false;      // the hand's movement that makes no whole count yet is forgotten
    std::vector<std::uint8_t> later;  // sent laterBy after the bytes above
    Nanos laterBy = 0;
};

class Ps2CommandSet {
public:
    explicit Ps2CommandSet(Ps2Config& config) : config_(config) {}

    // The commands of a device of `kind`, as at power-up (and after FF).
    void Reset(Ps2Kind kind);
    // Pulled out: nothing answers, nothing reports.
    void Unplugged()
    {
        kind_ = Ps2Kind::Nothing;
        reporting_ = false;
    }
    // What a KVM switch's reset leaves: three-byte packets at 100 a second
    // and 4 counts/mm, reporting on.
    void SwitchedBack();

    // The answer to one byte from the host (a command, or the parameter the
    // last one waits for). `buttons`: those the hand holds, for the status.
    Ps2Answer Answer(std::uint8_t b, std::uint8_t buttons);

    // What answers: Nothing once unplugged.
    Ps2Kind Kind() const { return kind_; }
    // A mouse of any kind; one with buttons 4 and 5.
    bool Mouse() const;
    bool FiveButtons() const;

    bool Reporting() const { return reporting_; }
    bool Remote() const { return remote_; }
    int Rate() const { return rate_; }
    std::uint8_t Resolution() const { return resolution_; }  // 0..3: 1, 2, 4, 8 counts/mm
    std::uint8_t Id() const { return id_; }
    bool HorizontalWheel() const { return horizontal_; }
    // A TrackPoint's RAM, as its E2 commands left it (0x4A the sensitivity,
    // bit 0 of 0x2C press-to-select).
    std::uint8_t StickRam(std::uint8_t at) const { return stickRam_[at]; }

private:
    Ps2Answer KeyboardCommand(std::uint8_t b);
    Ps2Answer MouseCommand(std::uint8_t b, std::uint8_t buttons);
    Ps2Answer MouseParameter(int command, std::uint8_t b);
    Ps2Answer SetResolution(std::uint8_t b);
    Ps2Answer Identity() const;
    Ps2Answer Status(std::uint8_t buttons) const;
    Ps2Answer Defaults();
    void Knocked();
    std::uint8_t SelfTestResult();
    // Read Secondary ID, and a TrackPoint's E2 commands (Ps2Stick.cpp).
    Ps2Answer SecondaryId();
    Ps2Answer StickCommand();
    Ps2Answer StickByte(std::uint8_t b);
    void ResetStickRam();

    Ps2Config& config_;
    Ps2Kind kind_ = Ps2Kind::Nothing;
    int pendingParam_ = -1;       // the command waiting for its parameter
    bool reporting_ = false;
    int rate_ = 100;
    std::uint8_t resolution_ = 2;
    bool scaling21_ = false;
    bool remote_ = false;
    std::uint8_t id_ = 0;
    bool horizontal_ = false;     // the horizontal wheel turned on (200-80-40)
    int rateHistory_[3] = {0, 0, 0};
    // A TrackPoint's E2 command under way: its bytes after E2 so far (0:
    // none under way, E2 alone: 1), the operation and the RAM location.
    int stickBytes_ = 0;
    std::uint8_t stickOp_ = 0;
    std::uint8_t stickAt_ = 0;
    std::uint8_t stickRam_[256] = {};
    int secondaryIdRefused_ = 0;  // E1 answered FE so far (Ps2Config::secondaryIdRefusals)
};

}  // namespace board
