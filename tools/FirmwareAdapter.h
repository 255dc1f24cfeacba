// The real firmware behind the simulator's line: the adapter board in simavr
// (tools/board) with a PS/2 device on its socket that the PS/2 steps drive
// (SimScript.h). The caller holds simulated time to the wall clock: it runs
// the board up to "now" in small steps, hands over the host's bytes as they
// come and gets the firmware's bytes as they are sent.
#pragma once

#include "BootBoard.h"
#include "SimScript.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace board {
class Board;
}

class FirmwareAdapter {
public:
    using Nanos = std::int64_t;
    struct Hooks {
        std::function<void(std::uint8_t)> serialOut;    // a byte the firmware sent, at once
        std::function<void(const std::string&)> event;  // a line for the event log
        // With a boot board: the speed the host set on the line now
        // (bit/s, 0 or less: not known), against the speed the board's UART
        // is set to.
        std::function<long()> hostBaud = [] { return 0L; };
    };

    struct Setup {
        // The firmware: an ELF; with a boot board also a .hex, or none (an
        // empty flash).
        std::string firmware;
        // A bought board: its boot code starts after each reset and puts an
        // application in the flash for a programmer.
        std::optional<BootBoardModel> bootBoard;
        bool demo = false;   // the hand draws the slow circle
    };

    // Powers the board up with a standard mouse plugged in. Throws
    // std::runtime_error when the firmware or the boot code cannot be run.
    FirmwareAdapter(const Setup& setup, Hooks hooks);
    ~FirmwareAdapter();
    FirmwareAdapter(const FirmwareAdapter&) = delete;
    FirmwareAdapter& operator=(const FirmwareAdapter&) = delete;

    // Simulated time since power-up.
    Nanos Now() const;
    // Runs the board up to t (now, on simulated time held to the wall clock),
    // doing the PS/2 steps as they fall due. While a poll is being answered it
    // goes on past t at the wall clock's pace, so the reply's bytes come out
    // as they would on a wire. False once the core has stopped (crashed): the
    // adapter is dead.
    bool RunUntil(Nanos t);
    // A byte from the host, on the line from Now() on. With a boot board
    // the UART gets what it makes of the byte at its own speed.
    void HostByte(std::uint8_t value);
    void Push(const Ps2Step& step);
    // The board's reset pin is pulled (a board with boot code: the DTR
    // auto-reset when a program opens the line).
    void ResetFromPin();

private:
    void Apply(const Ps2Step& step);
    void DemoTick();
    void SerialOut(std::uint8_t value);

    Hooks hooks_;
    std::unique_ptr<board::Board> board_;
    Ps2StepQueue steps_;
    bool demo_;
    CircleDemo circle_;
    std::vector<std::uint8_t> reply_;
    bool bootCode_;
    int resets_ = 0;
    int pinResets_ = 0;
    Nanos recordsClearedAt_ = 0;
    Nanos answeringUntil_ = 0;  // a poll's reply may be under way until then
    std::size_t packetsLogged_ = 0;
};

// A step as a script line ("move dx=3 dy=-2 wheel=0"), for the log.
std::string DescribePs2Step(const Ps2Step& step);
