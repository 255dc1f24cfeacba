// The adapter board in simavr: an ATmega328P at 16 MHz running the firmware
// ELF, a PS/2 device model on PD2 (clock, INT0) and PD4 (data), and the host
// on UART0 inside the simulation (it sends polls and records every byte the
// firmware sends, with its time).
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
// Nothing here prints; what simavr says goes to SimLog().
#pragma once

#include "Ps2Device.h"
#include "SimTime.h"

#include "protocol/Wire.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct avr_t;
struct avr_irq_t;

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

// One poll: when its start bit began and when its stop bit ended.
struct PollRecord {
    Nanos start = 0;
    Nanos stopEnd = 0;
    int reply = -1;   // index into Replies(), -1: not answered
};

struct SerialByte {
    Nanos at;          // when the firmware wrote it to the UART
    std::uint8_t value;
};

// One reply of the firmware: a code byte, or "a" and its eight bytes.
struct Reply {
    int poll = -1;               // the poll it answers, -1: sent unprompted
    Nanos start = 0, end = 0;    // first and last byte written
    Nanos maxGap = 0;            // longest time between two of its bytes
    std::uint8_t code = 0;
    std::optional<wire::Report> report;
    std::vector<std::uint8_t> bytes;
};

// Things the firmware must never do to the PS/2 lines.
struct Violation {
    enum class Kind {
        DrivesHigh,     // PORT and DDR both 1 on the clock or the data pin
        ShortInhibit,   // clock held low for less than 100 us before a request to send
    };
    Kind kind;
    Nanos at;
    Nanos duration = 0;   // ShortInhibit: how long the clock was held low
    bool clockPin = true; // DrivesHigh: which line
};

class Board final : public Scheduler, public Ps2Connector {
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
    void Poll();
    void SendHostByte(std::uint8_t value);
    void SetPollPeriod(Nanos period, Nanos firstAt);

    // Faults of the wire itself: a line held low (a pinched cable) from now
    // on, until called again with false.
    void HoldLow(bool clock, bool data);
    // The firmware's main loop stops where it is (its interrupts still run),
    // as if it hung: the watchdog must notice.
    void HangMainLoop();

    Ps2Device& Device() { return *device_; }
    const Ps2Device& Device() const { return *device_; }

    const std::vector<PollRecord>& Polls() const { return polls_; }
    const std::vector<Reply>& Replies() const { return replies_; }
    const std::vector<SerialByte>& SerialOut() const { return serialOut_; }
    const std::vector<Violation>& Violations() const { return violations_; }
    // Resets after power-up (the watchdog's, most likely), and when.
    int Resets() const { return static_cast<int>(resetTimes_.size()); }
    const std::vector<Nanos>& ResetTimes() const { return resetTimes_; }
    // Simulated time the core spent asleep (waiting for an interrupt).
    Nanos Asleep() const;
    // Whether the core stopped for good (crashed, or slept with interrupts
    // off): simulated time no longer moves.
    bool Stopped() const { return stopped_; }
    const std::vector<std::string>& SimLog() const { return simLog_; }
    // For a long run (a pty bridge): every byte the firmware sends, as it is
    // sent; and a way to drop what was recorded so far (the device's too).
    void OnSerialByte(std::function<void(std::uint8_t)> fn) { onSerialByte_ = std::move(fn); }
    void ClearRecords();

    // The simulated chip itself, for what sets up a bought board's flash,
    // fuses and resets (tools/BootBoard.cpp).
    avr_t* Core() { return avr_; }

    // The PS/2 lines as they are now.
    bool ClockHigh() const override { return clockLevel_; }
    bool DataHigh() const override { return dataLevel_; }
    // Time on the serial line of one host byte (10 bits at hostBaud).
    Nanos HostByteTime() const;

    // For simavr's callbacks.
    void LogLine(int level, std::string line);

private:
    struct ResetHook;

    void DeviceDrive(bool clockLow, bool dataLow) override;
    void HostPortChanged(std::uint8_t ddr, std::uint8_t port);
    void UpdateLines(bool hostChanged);
    void OnSerialOut(std::uint8_t value);
    void OnReset();
    void SendNextHostByte();
    void PollTick(std::uint64_t gen, Nanos at);
    void Arm();
    std::uint64_t NanosToCycles(Nanos t) const;
    Nanos CyclesToNanos(std::uint64_t c) const;
    void Cancel(EventId id);
    std::uint64_t RunEvents();

    static void DdrNotify(avr_irq_t* irq, std::uint32_t value, void* param);
    static void PortNotify(avr_irq_t* irq, std::uint32_t value, void* param);
    static void SerialNotify(avr_irq_t* irq, std::uint32_t value, void* param);
    static void XoffNotify(avr_irq_t* irq, std::uint32_t value, void* param);
    static void SleepCallback(avr_t* avr, std::uint64_t howLong);
    static std::uint64_t TimerCallback(avr_t* avr, std::uint64_t when, void* param);

    BoardConfig config_;
    avr_t* avr_ = nullptr;
    std::unique_ptr<ResetHook> resetHook_;
    std::unique_ptr<Ps2Device> device_;

    // Events, in time order.
    std::map<std::pair<Nanos, EventId>, std::function<void()>> events_;
    std::unordered_map<EventId, Nanos> eventTimes_;
    EventId nextEvent_ = 1;
    bool inTimer_ = false;
    std::uint64_t armedCycle_ = 0;
    bool rearm_ = false;

    // The PS/2 lines: the AVR's side from its DDR and PORT, the device's side
    // from the model, the levels as their wired-AND.
    avr_irq_t* ddrIrq_ = nullptr;
    avr_irq_t* portIrq_ = nullptr;
    avr_irq_t* clockPin_ = nullptr;
    avr_irq_t* dataPin_ = nullptr;
    std::uint8_t ddr_ = 0, port_ = 0;
    bool hostClockLow_ = false, hostDataLow_ = false;
    bool drivesHighClock_ = false, drivesHighData_ = false;
    bool devClockLow_ = false, devDataLow_ = false;
    bool clockLevel_ = true, dataLevel_ = true;
    Nanos hostClockLowSince_ = 0;
    bool heldClockLow_ = false, heldDataLow_ = false;
    bool hangPending_ = false;

    // The serial line.
    avr_irq_t* uartIn_ = nullptr;
    bool xoff_ = false;
    std::vector<std::uint8_t> hostQueue_;
    bool hostSending_ = false;
    Nanos hostLineFree_ = 0;
    Nanos pollPeriod_ = 0;
    std::uint64_t pollGen_ = 0;
    std::optional<Reply> partial_;
    std::function<void(std::uint8_t)> onSerialByte_;
    Nanos lastOut_ = 0;

    std::vector<PollRecord> polls_;
    std::vector<Reply> replies_;
    std::vector<SerialByte> serialOut_;
    std::vector<Violation> violations_;
    std::vector<std::string> simLog_;
    std::vector<Nanos> resetTimes_;
    std::uint64_t sleptCycles_ = 0;
    bool stopped_ = false;
};

}  // namespace board
