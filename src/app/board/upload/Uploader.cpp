#include "Uploader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "board/upload/Stk500.h"

namespace upload {

namespace {

using stk500::Answer;

// The reset: DTR and RTS held low, then raised. The chip runs its boot code
// after its start-up delay (65 ms with the boards' fuses); a byte sent
// earlier is lost, or read half and taken for a wrong command.
constexpr int kResetLowMs = 50;
constexpr int kBootStartMs = 100;
// A real Uno's optiboot blinks its LED for about 0.4 s before it reads the
// get-sync, which waits in its UART meanwhile: the first try waits longer.
// Both boot codes give up about a second after the reset.
constexpr int kSyncWaitMs[] = {500, 250, 250};
// A line that chatters (a sketch that keeps sending) ends a try this soon.
constexpr int kSyncBytesPerTry = 32;
// The answers to get-syncs that were still queued when one was answered
// come at once; this much quiet means there are none left.
constexpr int kSettleMs = 30;
// Each byte of an answer; a page's answer follows its flash write (about
// 9 ms for erase and write) and a USB adapter's latency.
constexpr int kAnswerWaitMs = 500;

// Sections at the top of the ATmega328P's flash.
constexpr std::uint32_t kOptibootSection = 0x7E00;    // 512 bytes
constexpr std::uint32_t kATmegaBootSection = 0x7800;  // 2 KB
constexpr std::uint32_t kLargestSection = 0x7000;     // 4 KB, the largest BOOTSZ gives

// What a device for avrdude's -p atmega328p is, as STK500's set device and
// set device extended carry it; the boot codes read and ignore it.
constexpr std::array<std::uint8_t, 21> kSetDevice = {
    stk500::kSetDevice,
    0x86,        // device code
    0x00,        // revision
    0x00,        // programming type: both parallel and serial
    0x01,        // parallel interface: full
    0x01,        // polling
    0x01,        // self-timed
    0x01,        // lock bytes
    0x03,        // fuse bytes
    0xFF, 0xFF,  // flash poll values
    0xFF, 0xFF,  // EEPROM poll values
    0x00, 0x80,  // page size
    0x04, 0x00,  // EEPROM size
    0x00, 0x00, 0x80, 0x00,  // flash size
};
constexpr std::array<std::uint8_t, 6> kSetDeviceExt = {
    stk500::kSetDeviceExt,
    0x05,  // the command's size
    0x04,  // EEPROM page size
    0xD7,  // PAGEL
    0xC2,  // BS2
    0x00,  // reset pin not disabled
};

std::string Hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

enum class Sync { InSync, Silent, Lost };

class Session {
public:
    Session(BootLine& line, UploadResult& result) : line_(line), r_(result) {}

    bool Reset()
    {
        if (!line_.SetResetLines(false))
            return false;
        line_.Sleep(kResetLowMs);
        if (!line_.SetResetLines(true))
            return false;
        line_.Sleep(kBootStartMs);
        return true;
    }

    // Get-sync until "14 10" comes back.
    Sync GetSync()
    {
        constexpr std::uint8_t getSync[] = {stk500::kGetSync, stk500::kEop};
        for (const int waitMs : kSyncWaitMs) {
            line_.Drain();
            if (!line_.Write(getSync))
                return Sync::Lost;
            std::uint8_t previous = 0, b = 0;
            for (int n = 0; n < kSyncBytesPerTry; ++n) {
                const auto read = line_.ReadByte(b, waitMs);
                if (read == BootLine::Read::Lost)
                    return Sync::Lost;
                if (read == BootLine::Read::TimedOut)
                    break;
                if (previous == stk500::kInSync && b == stk500::kOk)
                    return Settle() ? Sync::InSync : Sync::Lost;
                previous = b;
            }
        }
        return Sync::Silent;
    }

    // Reads and drops what is still coming; false when the line is lost.
    bool Settle()
    {
        std::uint8_t b = 0;
        for (int n = 0; n < kSyncBytesPerTry; ++n) {
            const auto read = line_.ReadByte(b, kSettleMs);
            if (read != BootLine::Read::Byte)
                return read == BootLine::Read::TimedOut;
        }
        return true;
    }

    // One exchange; false after recording why it failed, while doing what.
    bool Command(std::span<const std::uint8_t> command, std::size_t answerSize, const std::string& doing,
                 std::vector<std::uint8_t>* answer = nullptr)
    {
        Answer a = stk500::Exchange(line_, command, answerSize, kAnswerWaitMs);
        if (a.outcome == Answer::Outcome::Ok) {
            if (answer)
                *answer = std::move(a.bytes);
            return true;
        }
        switch (a.outcome) {
        case Answer::Outcome::Lost:
            Fail(UploadStatus::LineLost, "the line was lost while " + doing);
            break;
        case Answer::Outcome::Silent:
            Fail(UploadStatus::NoAnswer, "the boot code stopped answering while " + doing);
            break;
        default:
            Fail(UploadStatus::OutOfSync, "the boot code answered " + Hex(a.stray, 2) + ", out of sync, while " + doing);
            break;
        }
        return false;
    }

    // The failure text says whether the flash was touched: nothing written
    // leaves the board as it was, anything written left the boot code itself
    // untouched.
    void Fail(UploadStatus status, std::string text)
    {
        r_.status = status;
        r_.text = std::move(text);
        r_.text += r_.pagesWritten > 0 ? "; the boot code is intact: upload again" : "; nothing was written";
    }

    void LeaveProgrammingMode()
    {
        // Best effort: a boot code that does not hear it starts the
        // application on its own about a second later.
        constexpr std::uint8_t leave[] = {stk500::kLeaveProgMode};
        stk500::Exchange(line_, leave, 0, kAnswerWaitMs);
    }

    bool LoadAddress(std::uint32_t byteAddress, const std::string& doing)
    {
        const std::uint32_t word = byteAddress / 2;
        const std::uint8_t load[] = {stk500::kLoadAddress, static_cast<std::uint8_t>(word & 0xFF),
                                     static_cast<std::uint8_t>(word >> 8)};
        return Command(load, 0, doing);
    }

private:
    BootLine& line_;
    UploadResult& r_;
};

}  // namespace

std::string BootCodeName(const BootCode& bootCode)
{
    const std::string version = std::to_string(bootCode.major) + "." + std::to_string(bootCode.minor);
    switch (bootCode.kind) {
    case BootCodeKind::Optiboot:
        return "optiboot " + version;
    case BootCodeKind::ATmegaBoot:
        return "ATmegaBOOT " + version;  // its source's 1.16 answers 1 and 0x10
    case BootCodeKind::Unknown:
        return "a boot code of version " + version;
    case BootCodeKind::None:
        break;
    }
    return "no boot code";
}

BootCode IdentifyBootCode(int speed, std::uint8_t major, std::uint8_t minor)
{
    BootCode b;
    b.speed = speed;
    b.major = major;
    b.minor = minor;
    if (major >= 4) {
        b.kind = BootCodeKind::Optiboot;
        b.sectionStart = kOptibootSection;
    } else if (major == 1) {
        b.kind = BootCodeKind::ATmegaBoot;
        b.sectionStart = kATmegaBootSection;
    } else {
        b.kind = BootCodeKind::Unknown;
        b.sectionStart = kLargestSection;
    }
    return b;
}

Uploader::Uploader(BootLine& line, ProgressCallback progress) : line_(line), progress_(std::move(progress)) {}

UploadResult Uploader::Upload(std::span<const std::uint8_t> image, std::uint32_t address)
{
    return Run(image, address, true);
}

UploadResult Uploader::Verify(std::span<const std::uint8_t> image, std::uint32_t address)
{
    return Run(image, address, false);
}

UploadResult Uploader::Run(std::span<const std::uint8_t> image, std::uint32_t address, bool write)
{
    UploadResult r;
    Session s(line_, r);
    if (image.empty()) {
        r.status = UploadStatus::EmptyImage;
        r.text = "the image holds no bytes; nothing was written";
        return r;
    }
    const std::uint64_t end = std::uint64_t{address} + image.size();
    const std::uint32_t firstPage = address / kPageSize * kPageSize;
    r.pagesTotal = static_cast<int>((end - firstPage + kPageSize - 1) / kPageSize);

    // The boot code: found at a speed, in sync, and asked its version.
    for (const int speed : kBootCodeSpeeds) {
        if (!line_.SetSpeed(speed))
            continue;
        if (!s.Reset()) {
            s.Fail(UploadStatus::LineLost, "the line was lost while resetting the board");
            return r;
        }
        const Sync sync = s.GetSync();
        if (sync == Sync::Lost) {
            s.Fail(UploadStatus::LineLost,
                   "the line was lost while looking for a boot code at " + std::to_string(speed) + " bit/s");
            return r;
        }
        if (sync == Sync::InSync) {
            r.bootCode.speed = speed;
            break;
        }
    }
    if (r.bootCode.speed == 0) {
        std::string speeds;
        for (const int speed : kBootCodeSpeeds)
            speeds += (speeds.empty() ? "" : " or ") + std::to_string(speed);
        s.Fail(UploadStatus::NoBootCode, "no boot code answers at " + speeds + " bit/s");
        return r;
    }
    std::vector<std::uint8_t> major, minor;
    constexpr std::uint8_t askMajor[] = {stk500::kGetParameter, stk500::kSoftwareMajor};
    constexpr std::uint8_t askMinor[] = {stk500::kGetParameter, stk500::kSoftwareMinor};
    if (!s.Command(askMajor, 1, "asking its version", &major) || !s.Command(askMinor, 1, "asking its version", &minor))
        return r;
    r.bootCode = IdentifyBootCode(r.bootCode.speed, major[0], minor[0]);
    const std::string where = " (" + BootCodeName(r.bootCode) + " at " + std::to_string(r.bootCode.speed) + " bit/s)";

    // The chip, and whether the image fits below the boot code.
    constexpr std::uint8_t enter[] = {stk500::kEnterProgMode};
    constexpr std::uint8_t readSign[] = {stk500::kReadSign};
    std::vector<std::uint8_t> signature;
    if (!s.Command(kSetDevice, 0, "setting the device up" + where) ||
        !s.Command(kSetDeviceExt, 0, "setting the device up" + where) ||
        !s.Command(enter, 0, "entering programming mode" + where) ||
        !s.Command(readSign, 3, "reading the chip's signature" + where, &signature))
        return r;
    std::copy(signature.begin(), signature.end(), r.signature);
    if (!std::equal(signature.begin(), signature.end(), std::begin(kAtmega328pSignature))) {
        char text[96];
        std::snprintf(text, sizeof text, "the chip's signature is %02X %02X %02X, not an ATmega328P's 1E 95 0F",
                      signature[0], signature[1], signature[2]);
        s.Fail(UploadStatus::WrongSignature, text + where);
        s.LeaveProgrammingMode();
        return r;
    }
    if (end > r.bootCode.sectionStart) {
        r.address = r.bootCode.sectionStart;
        s.Fail(UploadStatus::TooBig, "the image needs " + std::to_string(end) + " bytes of flash, more than the " +
                                         std::to_string(r.bootCode.sectionStart) + " below the boot code" + where);
        s.LeaveProgrammingMode();
        return r;
    }

    // Page by page: the image's bytes, erased flash around them.
    const auto page = [&](int i) {
        std::vector<std::uint8_t> bytes(kPageSize, 0xFF);
        const std::uint32_t start = firstPage + static_cast<std::uint32_t>(i) * kPageSize;
        for (std::uint32_t a = std::max(start, address); a < start + kPageSize && a < end; ++a)
            bytes[a - start] = image[a - address];
        return bytes;
    };
    const auto pageName = [&](int i) {
        return "page " + std::to_string(i + 1) + " of " + std::to_string(r.pagesTotal) + " (" +
               Hex(firstPage + static_cast<std::uint32_t>(i) * kPageSize, 4) + ")";
    };
    const auto report = [&](Progress::Phase phase, int done) {
        if (progress_)
            progress_(Progress{phase, done, r.pagesTotal});
    };
    const std::uint8_t size[] = {static_cast<std::uint8_t>(kPageSize >> 8), static_cast<std::uint8_t>(kPageSize & 0xFF)};

    if (write) {
        report(Progress::Phase::Writing, 0);
        for (int i = 0; i < r.pagesTotal; ++i) {
            const std::uint32_t start = firstPage + static_cast<std::uint32_t>(i) * kPageSize;
            r.address = start;
            const std::string doing = "writing " + pageName(i);
            if (!s.LoadAddress(start, doing))
                return r;
            std::vector<std::uint8_t> command = {stk500::kProgPage, size[0], size[1], stk500::kFlash};
            const auto bytes = page(i);
            command.insert(command.end(), bytes.begin(), bytes.end());
            // From here on the page may be erased: optiboot erases it as the
            // command begins.
            ++r.pagesWritten;
            if (!s.Command(command, 0, doing))
                return r;
            report(Progress::Phase::Writing, i + 1);
        }
    }

    report(Progress::Phase::Verifying, 0);
    for (int i = 0; i < r.pagesTotal; ++i) {
        const std::uint32_t start = firstPage + static_cast<std::uint32_t>(i) * kPageSize;
        r.address = start;
        const std::string doing = "reading back " + pageName(i);
        const std::uint8_t command[] = {stk500::kReadPage, size[0], size[1], stk500::kFlash};
        std::vector<std::uint8_t> got;
        if (!s.LoadAddress(start, doing) || !s.Command(command, kPageSize, doing, &got))
            return r;
        const auto wanted = page(i);
        // Only the image's own bytes count: what lies around it in its first
        // and last page is not the image's.
        for (std::uint32_t a = std::max(start, address); a < start + kPageSize && a < end; ++a) {
            if (got[a - start] != wanted[a - start]) {
                r.address = a;
                s.Fail(UploadStatus::Mismatch, pageName(i) + " reads back " + Hex(got[a - start], 2) + " at " +
                                                   Hex(a, 4) + " where the image has " + Hex(wanted[a - start], 2));
                s.LeaveProgrammingMode();
                return r;
            }
        }
        ++r.pagesVerified;
        report(Progress::Phase::Verifying, i + 1);
    }

    s.LeaveProgrammingMode();
    r.status = UploadStatus::Done;
    r.text = std::string(write ? "wrote and verified " : "verified ") + std::to_string(r.pagesTotal) + " pages (" +
             std::to_string(image.size()) + " bytes from " + Hex(address, 4) + ")" + where;
    return r;
}

}  // namespace upload
