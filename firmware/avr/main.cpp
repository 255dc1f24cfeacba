// The adapter's firmware: a PS/2 mouse on one side, the host's serial port
// (115200 8N1) on the other. Each poll, hello and features byte is answered
// from the receive interrupt, at once; the main loop reads the PS/2 device
// in between.

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>

#include "Adapter.h"
#include "Clock.h"
#include "Ps2Pins.h"

namespace {

atmega::Ps2Pins pins;
adapter::Adapter theAdapter(pins);

uint8_t reply[adapter::Adapter::kReplyRoom];
volatile uint8_t replyLength;
volatile uint8_t replySent;

void StartSerial()
{
    // 115200 baud from 16 MHz: double speed, UBRR 16 (+2.1 %, as every
    // Arduino bootloader uses it). Double speed first: simavr works the
    // byte time out when UBRR is written.
    UCSR0A = _BV(U2X0);
    UBRR0 = 16;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8N1
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

}  // namespace

// A watchdog reset leaves the watchdog running with its shortest time-out:
// stop it before the C runtime's start-up can outlast it.
extern "C" void StopWatchdog() __attribute__((naked, used, section(".init3")));
extern "C" void StopWatchdog()
{
    MCUSR = 0;
    wdt_disable();
}

ISR(USART_RX_vect)
{
    const uint8_t b = UDR0;
    // A byte that comes while the last reply still goes out gets nothing,
    // and so do the bytes the adapter does not know.
    if (replySent < replyLength)
        return;
    const uint8_t n = theAdapter.Reply(b, reply, atmega::MillisInInterrupt());
    if (n == 0)
        return;
    replyLength = n;
    UDR0 = reply[0];
    replySent = 1;
    if (replySent < replyLength)
        UCSR0B |= _BV(UDRIE0);
}

ISR(USART_UDRE_vect)
{
    UDR0 = reply[replySent++];
    if (replySent >= replyLength)
        UCSR0B &= static_cast<uint8_t>(~_BV(UDRIE0));
}

int main()
{
    atmega::StartClock();
    pins.Start();
    StartSerial();
    set_sleep_mode(SLEEP_MODE_IDLE);
    wdt_enable(WDTO_500MS);
    sei();
    for (;;)
        theAdapter.Step();
}
