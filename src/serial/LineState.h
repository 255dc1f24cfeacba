// A tty's settings through termios2, which holds the line speed as a number
// of bits per second, for speeds with no Bnnn name (BOTHER) too. Apart from
// serial_posix.cpp because the kernel's termios2 and the C library's
// <termios.h> cannot be declared in one file.
#pragma once

#include <cstdint>

// Every setting of a tty, speeds included, as the driver has them.
struct LineState {
    alignas(8) unsigned char raw[64];  // the kernel's struct termios2
    bool valid = false;
};

// Fetches fd's settings into state; false (and state not valid) when fd is
// no tty.
bool GetLineState(int fd, LineState& state);

// Puts back settings fetched with GetLineState; nothing when state is not valid.
void SetLineState(int fd, const LineState& state);

// Sets both speeds of fd to rate bit/s: by its Bnnn code when it has one
// (code, a speed_t from <termios.h>), else as a plain number (BOTHER, code 0).
// True when the driver then has the line within 2 % of rate, the most a
// UART's clock may be off; a rate below 1 is never asked for (0 would hang
// the line up).
bool SetLineSpeed(int fd, std::uint32_t code, int rate);

// The output speed of fd in bits per second, as the driver has it; -1 when
// fd is no tty.
long LineSpeed(int fd);
