// Holding off the poll's interrupt on the board: interrupts off, and back
// as they were.
#include <avr/io.h>
#include <avr/interrupt.h>

#include "Ps2Port.h"

namespace adapter {

Critical::Critical() : saved_(SREG)
{
    cli();
}

Critical::~Critical()
{
    SREG = saved_;
}

}  // namespace adapter
