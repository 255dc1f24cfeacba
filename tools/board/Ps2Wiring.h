// The PS/2 socket's two lines between the AVR and the device: PD2 (clock,
// INT0) and PD4 (data), open collector with pull-ups. simavr has no open
// collector, so the AVR's side is read from its DDR and PORT and the
// wired-AND of both sides is put on the pins here. The wiring also checks
// what the firmware must never do to the lines (Violation).
#pragma once

#include "Ps2Device.h"
#include "SimTime.h"

#include <cstdint>
#include <vector>

struct avr_t;
struct avr_irq_t;

namespace board {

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

class Ps2Wiring final : public Ps2Connector {
public:
    Ps2Wiring(avr_t* avr, const Scheduler& clock);
    Ps2Wiring(const Ps2Wiring&) = delete;
    Ps2Wiring& operator=(const Ps2Wiring&) = delete;

    // The device on the socket hears each change the AVR makes to the lines.
    void Connect(Ps2Device* device) { device_ = device; }

    // Ps2Connector: the device's side, and the levels on the wire now.
    void DeviceDrive(bool clockLow, bool dataLow) override;
    bool ClockHigh() const override { return clockLevel_; }
    bool DataHigh() const override { return dataLevel_; }

    // A line held low (a pinched cable) from now on, until called again
    // with false.
    void HoldLow(bool clock, bool data);
    // The core's reset cleared DDR, PORT and the pins' input register.
    void AfterReset();

    const std::vector<Violation>& Violations() const { return violations_; }
    void ClearViolations() { violations_.clear(); }

private:
    void HostPortChanged(std::uint8_t ddr, std::uint8_t port);
    void UpdateLines(bool hostChanged);

    static void DdrNotify(avr_irq_t* irq, std::uint32_t value, void* param);
    static void PortNotify(avr_irq_t* irq, std::uint32_t value, void* param);

    avr_t* avr_;
    const Scheduler& clock_;
    Ps2Device* device_ = nullptr;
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
    std::vector<Violation> violations_;
};

}  // namespace board
