// The adapter board in simavr: an ATmega328P at 16 MHz running the firmware
// ELF and the scheduler of simulated time, with a PS/2 device model on the
// socket's wiring (Ps2Wiring.h) and the host on UART0 (HostUart.h: it sends
// polls and frames every byte the firmware sends into replies, with their
// times). A bought board's boot code and resets: BootBoard.h.
//
// Time is simulated and runs only inside RunFor/RunUntil, as fast as the
// machine allows and the same on every run. A program that needs wall-clock
// speed (a pty bridge) runs the board in small steps and sleeps between them.
//
//   board::Board b({.elfPath = elf, .device = {.kind = board::Ps2Kind::WheelMouse}});
//   b.At(board::Ms(2000), [&] { b.Device().Move(10, -3); });
//   b.RunFor(board::Ms(3000));
//   for (const board::Reply& r : b.Replies()) ...
//
// Where simavr 1.6 and the chip differ, the board is the chip: a timer
// interrupt that comes due while masked waits until its enable bit is set
// again (simavr forgets it).
//
// Nothing here prints; what simavr says goes to SimLog().
#pragma once

#include "HostUart.h"
#include "Ps2Device.h"
#include "Ps2Wiring.h"
#include "SimTime.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct avr_t;

namespace board {

struct BoardConfig {
    std::string elfPath;   // empty: the flash is empty (all 0xFF)
    Ps2Config device;
    Nanos pollPeriod = Ms(10);   // the host polls this often; 0: only on Poll()
    Nanos firstPoll = Ms(10);
    std::string mmcu = "atmega328p";   // when the ELF names none
    std::uint32_t frequency = 16000000;
    std::uint32_t hostBaud = 115200;   // the host's side of the serial line, 8N1
    bool simTrace = false;             // keep simavr's trace lines in SimLog() too (the UART's speed)
};

class Board final : public Scheduler {
public:
    // Throws std::runtime_error when the ELF cannot be read or the MCU is unknown.
    explicit Board(BoardConfig config);
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    void RunFor(Nanos duration) { RunUntil(Now() + duration); }
    void RunUntil(Nanos t);

    // Scheduler: events run between AVR instructions, on simulated time.
    Nanos Now() const override;
    EventId At(Nanos at, std::function<void()> fn) override;

    // The host's side of the serial line. Bytes go out one after the other
    // at the host's baud rate.
    void Poll() { uart_->Poll(); }
    void SendHostByte(std::uint8_t value) { uart_->SendByte(value); }
    void SetPollPeriod(Nanos period, Nanos firstAt) { uart_->SetPollPeriod(period, firstAt); }
    HostUart& Uart() { return *uart_; }

    // Faults of the wire itself: a line held low (a pinched cable) from now
    // on, until called again with false.
    void HoldLow(bool clock, bool data) { wiring_->HoldLow(clock, data); }
    // The firmware's main loop stops where it is (its interrupts still run),
    // as if it hung: the watchdog must notice.
    void HangMainLoop() { hangPending_ = true; }

    Ps2Device& Device() { return *device_; }
    const Ps2Device& Device() const { return *device_; }

    const std::vector<PollRecord>& Polls() const { return uart_->Polls(); }
    const std::vector<Reply>& Replies() const { return uart_->Replies(); }
    const std::vector<SerialByte>& SerialOut() const { return uart_->SerialOut(); }
    const std::vector<Violation>& Violations() const { return wiring_->Violations(); }
    // Resets after power-up (the watchdog's, most likely), and when.
    int Resets() const { return static_cast<int>(resetTimes_.size()); }
    const std::vector<Nanos>& ResetTimes() const { return resetTimes_; }
    // Simulated time the core spent asleep (waiting for an interrupt).
    Nanos Asleep() const;
    // Whether the core stopped for good (crashed, or slept with interrupts
    // off): simulated time no longer moves.
    bool Stopped() const { return stopped_; }
    const std::vector<std::string>& SimLog() const { return simLog_; }
    // For a long run (a pty bridge): drops what was recorded so far (the
    // UART's, the wiring's and the device's).
    void ClearRecords();

    // The simulated chip itself, for what sets up a bought board's flash,
    // fuses and resets (BootBoard.cpp).
    avr_t* Core() { return avr_; }

    // The PS/2 lines as they are now.
    bool ClockHigh() const { return wiring_->ClockHigh(); }
    bool DataHigh() const { return wiring_->DataHigh(); }
    // Time on the serial line of one host byte (10 bits at hostBaud).
    Nanos HostByteTime() const { return uart_->ByteTime(); }

    // For simavr's callbacks.
    void LogLine(int level, std::string line);

private:
    struct ResetHook;

    void OnReset();
    void Arm();
    std::uint64_t NanosToCycles(Nanos t) const;
    Nanos CyclesToNanos(std::uint64_t c) const;
    void Cancel(EventId id);
    std::uint64_t RunEvents();

    static void SleepCallback(avr_t* avr, std::uint64_t howLong);
    static std::uint64_t TimerCallback(avr_t* avr, std::uint64_t when, void* param);

    BoardConfig config_;
    avr_t* avr_ = nullptr;
    std::unique_ptr<ResetHook> resetHook_;

    // Events, in time order.
    std::map<std::pair<Nanos, EventId>, std::function<void()>> events_;
    std::unordered_map<EventId, Nanos> eventTimes_;
    EventId nextEvent_ = 1;
    bool inTimer_ = false;
    std::uint64_t armedCycle_ = 0;
    bool rearm_ = false;

    std::unique_ptr<Ps2Wiring> wiring_;
    std::unique_ptr<HostUart> uart_;
    bool hangPending_ = false;
    std::unique_ptr<Ps2Device> device_;

    std::vector<std::string> simLog_;
    std::vector<Nanos> resetTimes_;
    std::uint64_t sleptCycles_ = 0;
    bool stopped_ = false;
};

}  // namespace board
