// The board's PS/2 socket: the clock on PD2 (INT0, Arduino D2) and data on
// PD4 (Arduino D4), both open collector with pull-ups to 5 V.
#pragma once

#include <stdint.h>

#include "Clock.h"
#include "Ps2Port.h"

namespace atmega {

class Ps2Pins : public adapter::Ps2Port {
public:
    void Start();
    bool Send(uint8_t b) override;
    int Receive(uint16_t timeoutMs) override;
    bool HeldLow(uint16_t forMs) override;
    uint32_t Now() override { return Millis(); }
};

}  // namespace atmega
