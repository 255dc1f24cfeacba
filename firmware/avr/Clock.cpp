#include "Clock.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/atomic.h>

namespace {

volatile uint32_t millis;

}  // namespace

ISR(TIMER1_COMPA_vect)
{
    OCR1A += 250;
    const uint32_t now = millis + 1;
    millis = now;
    atmega::EveryMillisecond(now);
}

namespace atmega {

void StartClock()
{
    TCCR1A = 0;
    TCCR1B = _BV(CS11) | _BV(CS10);  // clk/64
    OCR1A = TCNT1 + 250;
    TIFR1 = _BV(OCF1A);
    TIMSK1 = _BV(OCIE1A);
}

uint32_t Millis()
{
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { return millis; }
    return 0;
}

uint32_t MillisInInterrupt()
{
    return millis;
}

void SleepUnless(const volatile uint8_t& ready)
{
    cli();
    if (!ready) {
        sleep_enable();
        sei();  // the instruction after sei runs first: no interrupt slips in between
        sleep_cpu();
        sleep_disable();
    }
    sei();
}

}  // namespace atmega
