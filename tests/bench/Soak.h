// The long run of the firmware on the simulated board (a benchmark: it
// prints figures and asserts nothing): an hour of simulated time with a
// random hand, the device's personality and a disturbance (a KVM switch, a
// silent replacement, a pinched line, a pull and a plug, clock glitches, a
// hung main loop) changing every few minutes.
#pragma once

#include "Board.h"

#include <string>

namespace board {

int RunSoak(const std::string& elf, int seconds, unsigned seed);

}  // namespace board
