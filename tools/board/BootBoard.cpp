#include "BootBoard.h"

#include "Board.h"

extern "C" {
#include <avr_watchdog.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_hex.h>
#include <sim_io.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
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

// size bytes at address into the flash, where they fit.
void Load(board::Board& b, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size,
          const std::string& path)
{
    avr_t* avr = b.Core();
    if (address > avr->flashend || size > avr->flashend + 1 - address)
        throw std::runtime_error(path + ": does not fit in the flash");
    std::copy(bytes, bytes + size, avr->flash + address);
}

// What f writes to stderr, taken out of it. simavr's hex reader says there
// what it finds wrong with a file; the simulator's first line on stdout and
// stderr must be its own. The simulator is one thread, so nothing else
// writes meanwhile.
std::string StderrOf(const std::function<void()>& f)
{
    std::fflush(stderr);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> capture(std::tmpfile(), std::fclose);
    const int saved = capture ? dup(STDERR_FILENO) : -1;
    if (saved < 0 || dup2(fileno(capture.get()), STDERR_FILENO) < 0) {
        if (saved >= 0)
            close(saved);
        f();  // what it says stays on stderr
        return "";
    }
    f();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::rewind(capture.get());
    std::string said;
    for (int c; (c = std::fgetc(capture.get())) != EOF;)
        said += static_cast<char>(c);
    return said;
}

// An Intel HEX file into the flash, through simavr's reader. It skips the
// start address records (03, 05) that the boot code's files carry, with a
// warning for each ("unsupported check type 03"), which is dropped; it stops
// at a record that is not well formed, keeping what came before, and says
// so: such a file is refused.
void LoadHex(board::Board& b, const std::string& path)
{
    ihex_chunk_p chunks = nullptr;
    int n = 0;
    const std::string said = StderrOf([&] { n = read_ihex_chunks(path.c_str(), &chunks); });
    const std::unique_ptr<ihex_chunk_t, void (*)(ihex_chunk_p)> owned(chunks, free_ihex_chunks);
    // Its lines name the file first ("read_ihex_chunks: <path>, ...", or
    // "<path>: <strerror>"); the complaint names it once.
    std::string complaint;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("unsupported check type 03") != std::string::npos ||
            line.find("unsupported check type 05") != std::string::npos)
            continue;
        for (const std::string& prefix : {"read_ihex_chunks: " + path + ", ", path + ": "})
            if (line.rfind(prefix, 0) == 0)
                line.erase(0, prefix.size());
        complaint += (complaint.empty() ? "" : "; ") + line;
    }
    if (!complaint.empty())
        throw std::runtime_error(path + ": " + complaint);
    if (n <= 0)
        throw std::runtime_error("cannot read the Intel HEX file " + path);
    for (int i = 0; i < n; ++i)
        Load(b, chunks[i].baseaddr, chunks[i].data, chunks[i].size, path);
}

// The application in a .hex or .elf file (empty: none) into the flash.
void LoadApplication(board::Board& b, const std::string& application)
{
    const auto ends = [](const std::string& path, const char* ext) {
        const std::string e(ext);
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(application, ".hex")) {
        LoadHex(b, application);
    } else if (!application.empty()) {
        elf_firmware_t elf{};
        if (elf_read_firmware(application.c_str(), &elf) != 0)
            throw std::runtime_error("cannot read the firmware " + application);
        const std::vector<std::uint8_t> flash(elf.flash, elf.flash + elf.flashsize);
        std::free(elf.flash);
        Load(b, elf.flashbase, flash.data(), static_cast<std::uint32_t>(flash.size()), application);
    }
}

}  // namespace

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
    LoadHex(b, model.bootCode);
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
