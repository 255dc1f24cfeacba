#include "Ps2Pins.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/wdt.h>
#include <util/atomic.h>
#include <util/delay.h>

namespace {

constexpr uint8_t kClock = _BV(PD2);
constexpr uint8_t kData = _BV(PD4);

// Open collector: a line is pulled low, or let go to its pull-ups (the
// board's, and the AVR's own as well). PORT goes low before DDR goes high,
// and DDR low before PORT high, so the pin never drives the line high.
inline void PullLow(uint8_t line)
{
    PORTD &= static_cast<uint8_t>(~line);
    DDRD |= line;
}

inline void LetGo(uint8_t line)
{
    DDRD &= static_cast<uint8_t>(~line);
    PORTD |= line;
}

// A frame from the device: start bit, 8 data bits (LSB first), odd parity,
// stop bit, read at each falling edge of the clock. Received bytes, or
// kBadFrame, wait for the main loop in a small ring.
constexpr uint8_t kRingSize = 16;
volatile int16_t ring[kRingSize];
volatile uint8_t ringHead;  // written by the interrupt
volatile uint8_t ringTail;  // written by the main loop
volatile uint8_t ringReady;  // something is in the ring

uint8_t rxBit;  // falling edges seen in the frame so far
uint8_t rxByte;
uint8_t rxOnes;
uint16_t rxLastEdge;
// A frame whose clock stops for longer than this (in 4 us counts) was cut
// short, by the host's inhibit or a device pulled out.
constexpr uint16_t kFrameGap = 250;  // 1 ms

// A frame to the device: the device clocks it; the data line changes after
// each falling edge: 8 data bits, parity, the stop bit (let go), then the
// device's acknowledge bit is read at the 11th edge.
volatile uint8_t sending;   // a frame is on its way out
volatile uint8_t sendDone;  // it went, or failed
volatile uint8_t sendAcked;
uint8_t txByte;
uint8_t txBit;
uint8_t txOnes;

void Push(int16_t v)
{
    const uint8_t next = (ringHead + 1) % kRingSize;
    if (next == ringTail)
        return;  // the main loop is behind: a flood loses bytes, never the poll
    ring[ringHead] = v;
    ringHead = next;
    ringReady = 1;
}

inline void ReceiveEdge(uint8_t data)
{
    const uint16_t now = TCNT1;
    if (rxBit != 0 && static_cast<uint16_t>(now - rxLastEdge) > kFrameGap)
        rxBit = 0;
    rxLastEdge = now;
    if (rxBit == 0) {
        if (data)
            return;  // no start bit: wait for one
        rxByte = 0;
        rxOnes = 0;
    } else if (rxBit <= 8) {
        rxByte >>= 1;
        if (data) {
            rxByte |= 0x80;
            ++rxOnes;
        }
    } else if (rxBit == 9) {
        if (data)
            ++rxOnes;
    } else {
        Push((rxOnes & 1) && data ? rxByte : adapter::kBadFrame);
        rxBit = 0;
        return;
    }
    ++rxBit;
}

inline void SendEdge(uint8_t data)
{
    ++txBit;
    if (txBit <= 8) {
        const uint8_t bit = (txByte >> (txBit - 1)) & 1;
        txOnes += bit;
        bit ? LetGo(kData) : PullLow(kData);
    } else if (txBit == 9) {
        (txOnes & 1) ? PullLow(kData) : LetGo(kData);  // odd parity
    } else if (txBit == 10) {
        LetGo(kData);  // stop bit
    } else {
        sendAcked = !data;
        sending = 0;
        sendDone = 1;
        rxBit = 0;
    }
}

}  // namespace

ISR(INT0_vect)
{
    const uint8_t data = PIND & kData;
    if (sending)
        SendEdge(data);
    else
        ReceiveEdge(data);
}

namespace atmega {

void Ps2Pins::Start()
{
    LetGo(kClock);
    LetGo(kData);
    EICRA = _BV(ISC01);  // INT0 on the falling edge
    EIFR = _BV(INTF0);
    EIMSK = _BV(INT0);
}

bool Ps2Pins::Send(uint8_t b)
{
    // Inhibit: the clock held low for more than 100 us makes the device drop
    // whatever it was sending and listen.
    EIMSK &= static_cast<uint8_t>(~_BV(INT0));
    PullLow(kClock);
    _delay_us(120);
    PullLow(kData);  // request to send: the start bit
    txByte = b;
    txBit = 0;
    txOnes = 0;
    sendDone = 0;
    sendAcked = 0;
    sending = 1;
    EIFR = _BV(INTF0);
    EIMSK |= _BV(INT0);
    LetGo(kClock);

    // The device starts clocking within 15 ms and takes at most 2 ms more.
    const uint32_t start = Millis();
    while (!sendDone && Millis() - start < 20) {
        wdt_reset();
        SleepUnless(sendDone);
    }
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE)
    {
        if (sending) {  // nobody clocked: let the line go
            sending = 0;
            LetGo(kData);
            rxBit = 0;
        }
    }
    return sendDone && sendAcked;
}

int Ps2Pins::Receive(uint16_t timeoutMs)
{
    const uint32_t start = Millis();
    for (;;) {
        wdt_reset();
        ATOMIC_BLOCK(ATOMIC_RESTORESTATE)
        {
            if (ringTail != ringHead) {
                const int16_t v = ring[ringTail];
                ringTail = (ringTail + 1) % kRingSize;
                ringReady = ringTail != ringHead;
                return v;
            }
        }
        if (Millis() - start >= timeoutMs)
            return adapter::kTimeout;
        SleepUnless(ringReady);
    }
}

bool Ps2Pins::HeldLow(uint16_t forMs)
{
    // Read in a tight loop: a device's frame shows both lines high for tens
    // of microseconds at a time.
    const uint32_t start = Millis();
    do {
        wdt_reset();
        if ((PIND & (kClock | kData)) == (kClock | kData))
            return false;
    } while (Millis() - start <= forMs);
    return true;
}

}  // namespace atmega
