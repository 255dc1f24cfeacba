// The adapter's firmware: a PS/2 mouse on one side, the host's serial port
// (115200 8N1, and 1,000,000 while the host has the fast line on) on the
// other. Each poll and each request of a session is answered from the
// receive interrupt, at once; the main loop reads the PS/2 device in
// between.

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>

#include "Adapter.h"
#include "Clock.h"
#include "HostLine.h"
#include "Ps2Pins.h"

namespace {

// From 16 MHz at double speed: 115200 is UBRR 16 (+2.1 %, as every Arduino
// bootloader uses it), wire::kFastBaud UBRR 1, exact.
constexpr uint8_t kSlowUbrr = 16;
constexpr uint8_t kFastUbrr = 1;

uint8_t reply[adapter::Adapter::kReplyRoom];
volatile uint8_t replyLength;
volatile uint8_t replySent;
volatile uint8_t replying;  // the receive interrupt is making a reply
volatile uint8_t wantedUbrr = kSlowUbrr;

void ApplySpeed()
{
    if (UBRR0 != wantedUbrr)
        UBRR0 = wantedUbrr;
}

// A new speed waits for the reply being made or sent: the transmit-complete
// interrupt, on while a reply goes out, applies it once its last bit is out.
class Uart final : public adapter::HostLine {
public:
    void SetFast(bool fast) override
    {
        wantedUbrr = fast ? kFastUbrr : kSlowUbrr;
        if (!replying && !(UCSR0B & _BV(TXCIE0)))
            ApplySpeed();
    }
};

atmega::Ps2Pins pins;
Uart uart;
adapter::Adapter theAdapter(pins, uart);

void StartSerial()
{
    // Double speed first: simavr works the byte time out when UBRR is
    // written.
    UCSR0A = _BV(U2X0);
    UBRR0 = kSlowUbrr;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8N1
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

}  // namespace

void atmega::EveryMillisecond(uint32_t nowMs)
{
    theAdapter.Tick(nowMs);
}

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
    const uint8_t status = UCSR0A;
    const uint8_t b = UDR0;
    // A byte that comes while the last reply still goes out gets nothing,
    // and so do the bytes the adapter does not know. On the fast line a
    // byte without its stop bit is one sent at 115200.
    if (replySent < replyLength || (UBRR0 == kFastUbrr && (status & (_BV(FE0) | _BV(DOR0)))))
        return;
    // A trace frame takes longer to make than a PS/2 clock pulse lasts: the
    // reply is made with the PS/2 clock's interrupt on. The host's bytes and
    // the millisecond wait for it, as they use what a reply changes.
    const uint8_t serial = UCSR0B;
    const uint8_t timer = TIMSK1;
    UCSR0B = serial & static_cast<uint8_t>(~(_BV(RXCIE0) | _BV(TXCIE0)));
    TIMSK1 = 0;
    replying = 1;
    sei();
    const uint8_t n = theAdapter.Reply(b, reply, atmega::MillisInInterrupt());
    cli();
    replying = 0;
    UCSR0B = serial;
    TIMSK1 = timer;
    if (n == 0) {
        ApplySpeed();
        return;
    }
    replyLength = n;
    UCSR0A = _BV(U2X0) | _BV(TXC0);  // the last reply's completion, cleared
    UDR0 = reply[0];
    replySent = 1;
    UCSR0B |= _BV(TXCIE0) | (replySent < replyLength ? _BV(UDRIE0) : 0);
}

ISR(USART_UDRE_vect)
{
    // (The byte before has not finished: simavr, which has no second
    // buffer, says it has.)
    UCSR0A = _BV(U2X0) | _BV(TXC0);
    UDR0 = reply[replySent++];
    if (replySent >= replyLength)
        UCSR0B &= static_cast<uint8_t>(~_BV(UDRIE0));
}

ISR(USART_TX_vect)
{
    if (replySent < replyLength)
        return;
    UCSR0B &= static_cast<uint8_t>(~_BV(TXCIE0));
    ApplySpeed();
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
