// The board's time and its PS/2 socket: an ATmega328P at 16 MHz with the
// clock on PD2 (INT0, Arduino D2) and data on PD4 (Arduino D4), both open
// collector with pull-ups to 5 V.
#pragma once

#include <stdint.h>

#include "Ps2Port.h"

namespace atmega {

// Timer1 runs free at 250 kHz (4 us a count); its compare A interrupt keeps
// the milliseconds.
void StartClock();
uint32_t Millis();            // from the main loop
uint32_t MillisInInterrupt();  // from an interrupt handler

// Sleeps until the next interrupt unless `ready` is already set; the check
// and the sleep cannot miss an interrupt between them.
void SleepUnless(const volatile uint8_t& ready);

class Ps2Pins : public adapter::Ps2Port {
public:
    void Start();
    bool Send(uint8_t b) override;
    int Receive(uint16_t timeoutMs) override;
    bool HeldLow(uint16_t forMs) override;
    uint32_t Now() override { return Millis(); }
};

}  // namespace atmega
