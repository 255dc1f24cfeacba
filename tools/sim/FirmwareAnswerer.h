// The adapter's real firmware answers (--firmware, --board): the adapter
// board in simavr (tools/board) with a PS/2 device on its socket that the
// PS/2 steps drive. The host's bytes go to the board's UART and what the
// firmware sends goes to the host. Its board runs on simulated time held to
// the wall clock since start (the log's origin too): CatchUp() runs it up to
// now in small steps. From a poll or a request until the last byte of its
// answer (as the wire's framer counts the reply's bytes) it runs in slices of
// one byte time at the speed the firmware set its UART to (UBRR0, U2X0): 87
// us at 115200 bit/s, 10 us at 1 Mbit/s, each slice let out as the wall
// clock reaches it, so the reply leaves byte by byte as on a wire; the fine
// slices end with its last byte.
//
// With a bought board (BootBoard.h) each open of the line pulls the board's
// reset pin, as the DTR line does on a real board: LineOpened().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Answerer.h"
#include "BootBoard.h"
#include "CircleDemo.h"
#include "Line.h"
#include "Ps2Script.h"
#include "SimTime.h"

namespace board {
class Board;
struct Reply;
}

class FirmwareAnswerer final : public Answerer {
public:
    struct Setup {
        // The firmware: an ELF; with a boot board also a .hex, or none (an
        // empty flash).
        std::string firmware;
        // A bought board: its boot code starts after each reset and puts an
        // application in the flash for a programmer.
        std::optional<BootBoardModel> bootBoard;
        bool demo = false;   // the hand draws the slow circle
        // The line's speed is the host's (the simulator's own pty): what the
        // host sends at another speed than the board's UART is set to, and
        // what the UART sends to a host at another speed, arrives as a UART
        // at the other speed reads it. With a boot board always.
        bool hostSetsSpeed = false;
    };

    // Powers the board up with a standard mouse plugged in and the steps
    // queued. Throws std::runtime_error when the firmware or the boot code
    // cannot be run.
    FirmwareAnswerer(Line& line, const Setup& setup, double start, const std::vector<Ps2Step>& steps);
    ~FirmwareAnswerer() override;

    // A byte from the host, on the line from the board's now on. With a boot
    // board the UART gets what it makes of the byte at its own speed.
    void HostByte(std::uint8_t value) override;
    std::string ControlLine(const std::string& text) override;
    bool CatchUp() override;
    // Looks at the line at least every millisecond.
    double MaxWait() const override { return 0.001; }
    // The board's reset pin is pulled: the DTR auto-reset of a bought board.
    void LineOpened() override;

private:
    // Runs the board up to t (now, on simulated time held to the wall clock),
    // doing the PS/2 steps as they fall due. While a poll is being answered it
    // goes on past t at the wall clock's pace, so the reply's bytes come out
    // as they would on a wire. False once the core has stopped (crashed): the
    // adapter is dead.
    bool RunUntil(board::Nanos t);
    void Apply(const Ps2Step& step);
    void DemoTick();
    void SerialOut(std::uint8_t value);
    void Replied(const board::Reply& reply);
    // The speed the host set on the line now (bit/s; 0 or less: not known,
    // or not the host's), against the speed the board's UART is set to.
    long HostBaud() const { return hostSetsSpeed_ ? line_.Speed() : 0; }
    // One byte's time on the line at the speed the firmware set its UART to.
    board::Nanos UartByteTime() const;

    Line& line_;
    double start_;
    std::unique_ptr<board::Board> board_;
    Ps2StepQueue steps_;
    bool demo_;
    CircleDemo circle_;
    bool bootCode_;
    bool hostSetsSpeed_;
    double uartBaud_ = 0;  // as last logged
    bool stopped_ = false;
    int resets_ = 0;
    int pinResets_ = 0;
    bool reporting_ = false;  // the device streams, as last logged
    board::Nanos recordsClearedAt_ = 0;
    board::Nanos answeringUntil_ = 0;  // an answer may be under way until then
    std::size_t packetsLogged_ = 0;
    int toLose_ = 0;       // replies to polls still to lose (the PS/2 script's "lose")
    bool losing_ = false;  // the reply under way does not reach the host
};
