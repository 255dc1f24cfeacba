// Tarvik's PS/2 mouse adapter for an Arduino Uno, Nano or Pro Mini (5 V,
// 16 MHz, ATmega328P): the PS/2 socket's clock on D2 and data on D4, each
// with a 4.7 kOhm pull-up to 5 V; the board's USB port to the computer.
//
// Choose the board (for an older Nano: Processor "ATmega328P (Old
// Bootloader)") and its port, then Upload. Nothing is to be set here.
//
// This sketch has no setup() and no loop(): the adapter's own main() (in
// main.cpp beside this file) runs the board, as the firmware Tarvik ships
// as tarvik-adapter.hex does. It uses nothing of the Arduino core (no
// Serial, no millis(), no attachInterrupt()), so the linker leaves out the
// core's main() and its timer and serial interrupts, and the adapter's
// own interrupts are the only ones on the board.
