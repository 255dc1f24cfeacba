// The board's time: an ATmega328P at 16 MHz, Timer1 running free at 250 kHz
// (4 us a count), its compare A interrupt keeping the milliseconds.
#pragma once

#include <stdint.h>

namespace atmega {

void StartClock();
// Run in the clock's interrupt every millisecond, with the new count;
// defined by the program.
void EveryMillisecond(uint32_t nowMs);
uint32_t Millis();            // from the main loop
uint32_t MillisInInterrupt();  // from an interrupt handler

// Sleeps until the next interrupt unless `ready` is already set; the check
// and the sleep cannot miss an interrupt between them.
void SleepUnless(const volatile uint8_t& ready);

}  // namespace atmega
