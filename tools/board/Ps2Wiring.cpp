#include "Ps2Wiring.h"

extern "C" {
#include <sim_avr.h>
#include <sim_io.h>
#include <sim_irq.h>
#include <avr_ioport.h>
}

namespace board {

namespace {

constexpr char kPsPort = 'D';
constexpr int kClockPin = IOPORT_IRQ_PIN2;   // INT0
constexpr int kDataPin = IOPORT_IRQ_PIN4;
constexpr std::uint8_t kClockMask = 1u << (kClockPin - IOPORT_IRQ_PIN0);
constexpr std::uint8_t kDataMask = 1u << (kDataPin - IOPORT_IRQ_PIN0);
constexpr Nanos kMinInhibit = Us(100);

}  // namespace

Ps2Wiring::Ps2Wiring(avr_t* avr, const Scheduler& clock) : avr_(avr), clock_(clock)
{
    clockPin_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPsPort), kClockPin);
    dataPin_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPsPort), kDataPin);
    ddrIrq_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPsPort), IOPORT_IRQ_DIRECTION_ALL);
    portIrq_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPsPort), IOPORT_IRQ_REG_PORT);
    avr_irq_register_notify(ddrIrq_, DdrNotify, this);
    avr_irq_register_notify(portIrq_, PortNotify, this);
    // Pins start at 0: the pull-ups make both lines high.
    clockLevel_ = false;
    dataLevel_ = false;
    UpdateLines(false);
}

void Ps2Wiring::AfterReset()
{
    // The core's reset clears DDR and PORT without telling anyone. Their
    // IRQs only speak on a change, from the value they last had: forget it,
    // or the first write after the reset is lost.
    ddrIrq_->value = 0;
    portIrq_->value = 0;
    HostPortChanged(0, 0);
    // It clears the pins' input register too, where silicon reads the
    // lines: put their levels back (past the IRQs' same-value filter).
    clockPin_->value = clockLevel_ ? 0 : 1;
    dataPin_->value = dataLevel_ ? 0 : 1;
    avr_raise_irq(clockPin_, clockLevel_ ? 1 : 0);
    avr_raise_irq(dataPin_, dataLevel_ ? 1 : 0);
}

void Ps2Wiring::DdrNotify(avr_irq_t*, std::uint32_t value, void* param)
{
    auto* w = static_cast<Ps2Wiring*>(param);
    w->HostPortChanged(static_cast<std::uint8_t>(value), w->port_);
}

void Ps2Wiring::PortNotify(avr_irq_t*, std::uint32_t value, void* param)
{
    auto* w = static_cast<Ps2Wiring*>(param);
    w->HostPortChanged(w->ddr_, static_cast<std::uint8_t>(value));
}

void Ps2Wiring::HostPortChanged(std::uint8_t ddr, std::uint8_t port)
{
    ddr_ = ddr;
    port_ = port;
    const Nanos now = clock_.Now();
    const bool clockLow = (ddr & kClockMask) && !(port & kClockMask);
    const bool dataLow = (ddr & kDataMask) && !(port & kDataMask);
    const bool clockHigh = (ddr & kClockMask) && (port & kClockMask);
    const bool dataHigh = (ddr & kDataMask) && (port & kDataMask);
    if (clockHigh && !drivesHighClock_)
        violations_.push_back({Violation::Kind::DrivesHigh, now, 0, true});
    if (dataHigh && !drivesHighData_)
        violations_.push_back({Violation::Kind::DrivesHigh, now, 0, false});
    drivesHighClock_ = clockHigh;
    drivesHighData_ = dataHigh;

    if (clockLow && !hostClockLow_)
        hostClockLowSince_ = now;
    if (!clockLow && hostClockLow_ && dataLow && now - hostClockLowSince_ < kMinInhibit)
        violations_.push_back({Violation::Kind::ShortInhibit, now, now - hostClockLowSince_});
    const bool changed = clockLow != hostClockLow_ || dataLow != hostDataLow_;
    hostClockLow_ = clockLow;
    hostDataLow_ = dataLow;
    UpdateLines(changed);
}

void Ps2Wiring::HoldLow(bool clock, bool data)
{
    heldClockLow_ = clock;
    heldDataLow_ = data;
    UpdateLines(true);
}

void Ps2Wiring::DeviceDrive(bool clockLow, bool dataLow)
{
    devClockLow_ = clockLow;
    devDataLow_ = dataLow;
    UpdateLines(false);
}

void Ps2Wiring::UpdateLines(bool hostChanged)
{
    // What simavr puts on an input pin after each PORT or DDR write: what the
    // device does to it (this also overrides the AVR's internal pull-ups).
    avr_ioport_external_t external{};
    external.name = kPsPort;
    external.mask = kClockMask | kDataMask;
    external.value = (devClockLow_ || heldClockLow_ ? 0 : kClockMask) | (devDataLow_ || heldDataLow_ ? 0 : kDataMask);
    avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL(kPsPort), &external);

    const bool clock = !hostClockLow_ && !devClockLow_ && !heldClockLow_;
    const bool data = !hostDataLow_ && !devDataLow_ && !heldDataLow_;
    if (clock != clockLevel_) {
        clockLevel_ = clock;
        avr_raise_irq(clockPin_, clock ? 1 : 0);
    }
    if (data != dataLevel_) {
        dataLevel_ = data;
        avr_raise_irq(dataPin_, data ? 1 : 0);
    }
    if (hostChanged && device_)
        device_->HostChanged();
}

}  // namespace board
