// A bought ATmega328P board as it comes out of the box, for the simulator's
// --board: the boot code it ships with in the flash's boot section, the fuses
// set for it (BOOTRST: a reset starts the boot code), and the rest of the
// flash empty until a programmer writes an application through the boot code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {
class Board;
}

struct BootBoardModel {
    std::string name;       // as --board names it
    std::string bootCode;   // the boot code's Intel HEX file
    std::uint8_t lowFuse, highFuse, extendedFuse;
    unsigned bootBaud;      // the speed the boot code talks at (avrdude's -b)
};

// The boards --board knows: "uno" and "nano-old". Empty for another name.
std::vector<BootBoardModel> BootBoardModels();

// Where the ATmega328P starts after a reset with this high fuse: the boot
// section's first byte when BOOTRST is programmed (bit 0 clear), its size
// from BOOTSZ (bits 2..1: 11 is 512 bytes, 10 1 KB, 01 2 KB, 00 4 KB); 0
// otherwise.
std::uint32_t ResetAddress(std::uint8_t highFuse);

// Puts the model's boot code and fuses on a board with an empty flash, and
// the application in a .hex or .elf file (empty: none), then powers it up.
// Throws std::runtime_error when a file cannot be read or does not fit.
void SetUpBootBoard(board::Board& b, const BootBoardModel& model, const std::string& application);

// Puts the firmware in a .hex or .elf file on a board with an empty flash and
// no boot code (it starts at address 0), then powers it up: a released
// firmware kept as a .hex runs as the build's ELF does. Throws
// std::runtime_error when the file cannot be read or does not fit.
void LoadFirmware(board::Board& b, const std::string& path);

// What a UART receiving at receiverBaud makes of one byte sent at
// senderBaud (8N1, the line idle before and after it): the byte itself when
// the two speeds are within 4 % of each other, as real UARTs take them;
// otherwise what sampling the middle of each of its own bit times finds,
// possibly nothing (no start bit seen) or two bytes (a slow sender's byte at
// a fast receiver). The boot code of an old Nano talks at 57600 bit/s, its
// application and Tarvik at 115200.
std::vector<std::uint8_t> ReceivedAs(std::uint8_t byte, double senderBaud, double receiverBaud);

// The whole flash as it is now: boot code, application and what a
// programmer wrote through the boot code.
std::vector<std::uint8_t> FlashImage(board::Board& b);

// The speed the board's UART is set to now (UBRR0, U2X0), in bit/s.
double UartBaud(board::Board& b);

// Resets the board now, as its reset pin or its power does: the code finds
// resetFlags in MCUSR.
void ResetBoard(board::Board& b, std::uint8_t resetFlags);

// The reset flags in MCUSR.
constexpr std::uint8_t kPowerOnReset = 0x01;   // PORF
constexpr std::uint8_t kExternalReset = 0x02;  // EXTRF: the reset pin (a board's DTR auto-reset)
