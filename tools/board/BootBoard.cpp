#include "BootBoard.h"

#include "Board.h"

extern "C" {
#include <avr_watchdog.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_io.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

std::vector<BootBoardModel> BootBoardModels()
{
    return {
        // Optiboot at 115200, as on an Uno and a new Nano; built here from
        // Debian's optiboot.c without the LED flashes so that it fits its
        // 512 bytes (CMakeLists.txt).
        {"uno", TARVIK_OPTIBOOT_HEX, 0xFF, 0xDE, 0xFD, 115200},
        // ATmegaBOOT at 57600, as on an old Nano and a Pro Mini, as Debian
        // ships it: 2 KB boot section.
        {"nano-old", TARVIK_ARDUINO_BOOTLOADERS "/atmega/ATmegaBOOT_168_atmega328.hex", 0xFF, 0xDA, 0xFD, 57600},
    };
}

std::uint32_t ResetAddress(std::uint8_t highFuse)
{
    constexpr std::uint32_t kFlashSize = 32 * 1024;
    if (highFuse & 0x01)
        return 0;
    const unsigned bootsz = (highFuse >> 1) & 0x03;
    return kFlashSize - (4096u >> bootsz);
}

namespace {

constexpr avr_io_addr_t kMcusr = 0x54;    // data addresses on the ATmega328P
constexpr avr_io_addr_t kWdtcsr = 0x60;
constexpr std::uint8_t kWdce = 0x10, kWde = 0x08;

// simavr 1.6 takes a new watchdog time-out only at the next WDR, where the
// chip counts on to the new one at once: boot code that shortens it to reset
// soon (optiboot after a byte that is not a command) would wait out the old
// second. A WDR just after the write gives the chip's timing, give or take
// the few microseconds since the boot code's last WDR.
avr_cycle_count_t WatchdogRestart(avr_t* avr, avr_cycle_count_t, void*)
{
    avr_ioctl(avr, AVR_IOCTL_WATCHDOG_RESET, nullptr);
    return 0;
}

void WatchdogWrite(avr_t* avr, avr_io_addr_t, std::uint8_t value, void*)
{
    if ((value & kWde) && !(value & kWdce))
        avr_cycle_timer_register(avr, 1, WatchdogRestart, nullptr);   // after simavr's own write
}

void Load(board::Board& b, const FlashChunk& chunk, const std::string& path)
{
    avr_t* avr = b.Core();
    if (chunk.address > avr->flashend || chunk.bytes.size() > avr->flashend + 1 - chunk.address)
        throw std::runtime_error(path + ": does not fit in the flash");
    std::copy(chunk.bytes.begin(), chunk.bytes.end(), avr->flash + chunk.address);
}

// The application in a .hex or .elf file (empty: none) into the flash.
void LoadApplication(board::Board& b, const std::string& application)
{
    const auto ends = [](const std::string& path, const char* ext) {
        const std::string e(ext);
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(application, ".hex")) {
        for (const FlashChunk& chunk : ReadIntelHex(application))
            Load(b, chunk, application);
    } else if (!application.empty()) {
        elf_firmware_t elf{};
        if (elf_read_firmware(application.c_str(), &elf) != 0)
            throw std::runtime_error("cannot read the firmware " + application);
        const FlashChunk chunk{elf.flashbase, std::vector<std::uint8_t>(elf.flash, elf.flash + elf.flashsize)};
        std::free(elf.flash);
        Load(b, chunk, application);
    }
}

unsigned HexByte(const std::string& text, std::size_t at, const std::string& where)
{
    if (at + 2 > text.size())
        throw std::runtime_error(where + ": record cut short");
    const std::string digits = text.substr(at, 2);
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
    if (end != digits.c_str() + 2)
        throw std::runtime_error(where + ": not a hex byte '" + digits + "'");
    return static_cast<unsigned>(value);
}

}  // namespace

std::vector<FlashChunk> ReadIntelHex(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<FlashChunk> chunks;
    std::uint32_t base = 0;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (text.empty())
            continue;
        const std::string where = path + " line " + std::to_string(number);
        if (text[0] != ':')
            throw std::runtime_error(where + ": no record");
        const unsigned length = HexByte(text, 1, where);
        if (text.size() != 11 + 2 * length)
            throw std::runtime_error(where + ": wrong length");
        unsigned sum = 0;
        std::vector<std::uint8_t> bytes;
        for (std::size_t at = 1; at < text.size(); at += 2) {
            const unsigned v = HexByte(text, at, where);
            sum += v;
            bytes.push_back(static_cast<std::uint8_t>(v));
        }
        if ((sum & 0xFF) != 0)
            throw std::runtime_error(where + ": bad checksum");
        const std::uint32_t offset = bytes[1] << 8 | bytes[2];
        const std::vector<std::uint8_t> data(bytes.begin() + 4, bytes.end() - 1);
        switch (bytes[3]) {
        case 0x00: {
            const std::uint32_t address = base + offset;
            if (!chunks.empty() && chunks.back().address + chunks.back().bytes.size() == address)
                chunks.back().bytes.insert(chunks.back().bytes.end(), data.begin(), data.end());
            else
                chunks.push_back({address, data});
            break;
        }
        case 0x01:
            return chunks;
        case 0x02:
        case 0x04:
            if (data.size() != 2)
                throw std::runtime_error(where + ": bad address record");
            base = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << (bytes[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            break;   // where a CPU with a start register would begin
        default:
            throw std::runtime_error(where + ": unknown record type");
        }
    }
    throw std::runtime_error(path + ": no end record");
}

std::vector<std::uint8_t> ReceivedAs(std::uint8_t byte, double senderBaud, double receiverBaud)
{
    if (std::abs(senderBaud - receiverBaud) <= 0.04 * senderBaud)
        return {byte};
    // The sender's line in its own bit times: start bit, 8 data bits LSB
    // first, stop bit, then idle (high).
    const auto level = [&](double t) {
        const long bit = static_cast<long>(t * senderBaud);
        if (bit < 0 || bit >= 9)
            return bit != 0;
        return bit == 0 ? false : ((byte >> (bit - 1)) & 1) != 0;
    };
    const double end = 10.0 / senderBaud;   // after this the line stays idle
    const double step = 1.0 / receiverBaud;
    const double fine = std::min(step, 1.0 / senderBaud) / 16;
    std::vector<std::uint8_t> received;
    double t = 0;
    bool was = true;
    while (t < end) {
        // Wait for a falling edge, then sample the middle of each bit.
        const bool now = level(t);
        if (was && !now && !level(t + step / 2)) {
            std::uint8_t value = 0;
            for (int i = 0; i < 8; ++i)
                if (level(t + step * (1.5 + i)))
                    value |= static_cast<std::uint8_t>(1u << i);
            received.push_back(value);
            t += step * 9.5;   // looks for the next start after the stop bit's middle
            was = level(t);
            continue;
        }
        was = now;
        t += fine;
    }
    return received;
}

std::vector<std::uint8_t> FlashImage(board::Board& b)
{
    const avr_t* avr = b.Core();
    return std::vector<std::uint8_t>(avr->flash, avr->flash + avr->flashend + 1);
}

double UartBaud(board::Board& b)
{
    return b.Uart().FirmwareBaud();
}

void SetUpBootBoard(board::Board& b, const BootBoardModel& model, const std::string& application)
{
    for (const FlashChunk& chunk : ReadIntelHex(model.bootCode))
        Load(b, chunk, model.bootCode);
    LoadApplication(b, application);
    avr_t* avr = b.Core();
    avr->fuse[0] = model.lowFuse;
    avr->fuse[1] = model.highFuse;
    avr->fuse[2] = model.extendedFuse;
    avr->reset_pc = ResetAddress(model.highFuse);
    avr_register_io_write(avr, kWdtcsr, WatchdogWrite, nullptr);
    ResetBoard(b, kPowerOnReset);
}

void LoadFirmware(board::Board& b, const std::string& path)
{
    LoadApplication(b, path);
    b.Core()->reset_pc = 0;
    ResetBoard(b, kPowerOnReset);
}

void ResetBoard(board::Board& b, std::uint8_t resetFlags)
{
    avr_reset(b.Core());
    b.Core()->data[kMcusr] = resetFlags;
}
