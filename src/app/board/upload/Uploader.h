// Writes a firmware image into an ATmega328P board through the boot code it
// came with: optiboot (Uno, new Nano; 115200 bit/s, 512 bytes at the top of
// the flash) or ATmegaBOOT (old Nano, Pro Mini; 57600 bit/s, 2 KB), both
// speaking a subset of STK500 version 1 (Stk500.h). Nothing is ever written
// at or above the boot code's section, so whatever goes wrong, the board
// keeps a boot code that a second upload can talk to.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "app/board/upload/BootLine.h"

namespace upload {

inline constexpr std::uint32_t kFlashSize = 32768;
inline constexpr std::uint32_t kPageSize = 128;
inline constexpr std::uint8_t kAtmega328pSignature[3] = {0x1E, 0x95, 0x0F};
// The speeds tried, in this order, each after a reset.
inline constexpr int kBootCodeSpeeds[] = {115200, 57600};

enum class BootCodeKind {
    None,        // nothing answered
    Optiboot,    // its version 4 or later: a 512-byte section at 0x7E00
    ATmegaBoot,  // version 1: a 2 KB section at 0x7800
    Unknown,     // another STK500 boot code: taken to fill the largest section the chip has, 4 KB at 0x7000
};

struct BootCode {
    BootCodeKind kind = BootCodeKind::None;
    int speed = 0;  // bit/s it answered at
    std::uint8_t major = 0, minor = 0;  // its software version (get parameter 0x81, 0x82)
    std::uint32_t sectionStart = 0;     // the image must end at or below this address
};

// "optiboot 4.4", "ATmegaBOOT 1.16", "a boot code of version 3.0".
std::string BootCodeName(const BootCode& bootCode);

// Which boot code a version belongs to, and where its section starts.
BootCode IdentifyBootCode(int speed, std::uint8_t major, std::uint8_t minor);

enum class UploadStatus {
    Done,            // written (or, for Verify, found) and read back equal
    EmptyImage,      // nothing to write; the line was not touched
    NoBootCode,      // no answer to get-sync at either speed; nothing written
    WrongSignature,  // the chip is no ATmega328P; nothing written
    TooBig,          // the image does not end below the boot code; nothing written
    LineLost,        // the line went away
    NoAnswer,        // the boot code stopped answering
    OutOfSync,       // the boot code answered with a byte no answer has there
    Mismatch,        // a page reads back different from the image
};

struct UploadResult {
    UploadStatus status = UploadStatus::Done;
    BootCode bootCode;                // what answered (kind None: nothing)
    std::uint8_t signature[3] = {};  // as the chip gave it
    int pagesTotal = 0;               // the pages the image covers
    int pagesWritten = 0;             // pages whose writing began; 0: the flash was not touched
    int pagesVerified = 0;
    std::uint32_t address = 0;        // where it stopped: the page, or for Mismatch the first byte that differs
    std::string text;                 // what happened, in one line

    bool Ok() const { return status == UploadStatus::Done; }
};

struct Progress {
    enum class Phase { Writing, Verifying } phase;
    int pagesDone;
    int pagesTotal;
};
using ProgressCallback = std::function<void(const Progress&)>;

class Uploader {
public:
    // progress is called once a phase starts (pagesDone 0) and after each page.
    explicit Uploader(BootLine& line, ProgressCallback progress = {});

    // Resets the board at each speed until its boot code answers, checks the
    // chip's signature and that the image (bytes from address on) ends below
    // the boot code, then writes it page by page, reads every page back,
    // compares it with the image and leaves programming mode, which starts
    // the new firmware. The bytes a page holds around the image are written
    // as erased flash (0xFF).
    UploadResult Upload(std::span<const std::uint8_t> image, std::uint32_t address);

    // As Upload without the writing: whether the board holds the image.
    UploadResult Verify(std::span<const std::uint8_t> image, std::uint32_t address);

private:
    UploadResult Run(std::span<const std::uint8_t> image, std::uint32_t address, bool write);

    BootLine& line_;
    ProgressCallback progress_;
};

}  // namespace upload
