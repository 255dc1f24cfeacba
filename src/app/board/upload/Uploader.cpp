#include "Uploader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "app/board/upload/Stk500.h"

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

// One upload or verification: the image, the line and the result, step by
// step. Each step returns false once it has recorded why it failed.
class Session {
public:
    Session(BootLine& line, const ProgressCallback& progress, std::span<const std::uint8_t> image,
            std::uint32_t address, UploadResult& result)
        : line_(line), progress_(progress), image_(image), address_(address),
          end_(std::uint64_t{address} + image.size()), firstPage_(address / kPageSize * kPageSize), r_(result)
    {
        r_.pagesTotal = static_cast<int>((end_ - firstPage_ + kPageSize - 1) / kPageSize);
    }

    // A reset at each speed until a boot code answers get-sync; its version.
    bool FindBootCode()
    {
        for (const int speed : kBootCodeSpeeds) {
            if (!line_.SetSpeed(speed))
                continue;
            if (!Reset()) {
                Fail(UploadStatus::LineLost, "the line was lost while resetting the board");
                return false;
            }
            const Sync sync = GetSync();
            if (sync == Sync::Lost) {
                Fail(UploadStatus::LineLost,
                     "the line was lost while looking for a boot code at " + std::to_string(speed) + " bit/s");
                return false;
            }
            if (sync == Sync::InSync) {
                r_.bootCode.speed = speed;
                break;
            }
        }
        if (r_.bootCode.speed == 0) {
            std::string speeds;
            for (const int speed : kBootCodeSpeeds)
                speeds += (speeds.empty() ? "" : " or ") + std::to_string(speed);
            Fail(UploadStatus::NoBootCode, "no boot code answers at " + speeds + " bit/s");
            return false;
        }
        std::vector<std::uint8_t> major, minor;
        constexpr std::uint8_t askMajor[] = {stk500::kGetParameter, stk500::kSoftwareMajor};
        constexpr std::uint8_t askMinor[] = {stk500::kGetParameter, stk500::kSoftwareMinor};
        if (!Command(askMajor, 1, "asking its version", &major) || !Command(askMinor, 1, "asking its version", &minor))
            return false;
        r_.bootCode = IdentifyBootCode(r_.bootCode.speed, major[0], minor[0]);
        return true;
    }

    // Programming mode; the chip's signature; the image below the boot code.
    bool CheckChipAndRoom()
    {
        const std::string where = " (" + BootCodeAtSpeed() + ")";
        constexpr std::uint8_t enter[] = {stk500::kEnterProgMode};
        constexpr std::uint8_t readSign[] = {stk500::kReadSign};
        std::vector<std::uint8_t> signature;
        if (!Command(kSetDevice, 0, "setting the device up" + where) ||
            !Command(kSetDeviceExt, 0, "setting the device up" + where) ||
            !Command(enter, 0, "entering programming mode" + where) ||
            !Command(readSign, 3, "reading the chip's signature" + where, &signature))
            return false;
        std::copy(signature.begin(), signature.end(), r_.signature);
        if (!std::equal(signature.begin(), signature.end(), std::begin(kAtmega328pSignature))) {
            char text[96];
            std::snprintf(text, sizeof text, "the chip's signature is %02X %02X %02X, not an ATmega328P's 1E 95 0F",
                          signature[0], signature[1], signature[2]);
            Fail(UploadStatus::WrongSignature, text + where);
            LeaveProgrammingMode();
            return false;
        }
        if (end_ > r_.bootCode.sectionStart) {
            r_.address = r_.bootCode.sectionStart;
            Fail(UploadStatus::TooBig, "the image needs " + std::to_string(end_) + " bytes of flash, more than the " +
                                           std::to_string(r_.bootCode.sectionStart) + " below the boot code" + where);
            LeaveProgrammingMode();
            return false;
        }
        return true;
    }

    bool WritePages()
    {
        Report(Progress::Phase::Writing, 0);
        for (int i = 0; i < r_.pagesTotal; ++i) {
            const std::string doing = "writing " + PageName(i);
            if (!LoadAddress(i, doing))
                return false;
            std::vector<std::uint8_t> command = {stk500::kProgPage, kPageSize >> 8, kPageSize & 0xFF, stk500::kFlash};
            const auto bytes = Page(i);
            command.insert(command.end(), bytes.begin(), bytes.end());
            // From here on the page may be erased: optiboot erases it as the
            // command begins.
            ++r_.pagesWritten;
            if (!Command(command, 0, doing))
                return false;
            Report(Progress::Phase::Writing, i + 1);
        }
        return true;
    }

    // Every page read back and compared with the image's own bytes: what lies
    // around the image in its first and last page is none of the image's.
    bool VerifyPages()
    {
        Report(Progress::Phase::Verifying, 0);
        for (int i = 0; i < r_.pagesTotal; ++i) {
            const std::string doing = "reading back " + PageName(i);
            constexpr std::uint8_t command[] = {stk500::kReadPage, kPageSize >> 8, kPageSize & 0xFF, stk500::kFlash};
            std::vector<std::uint8_t> got;
            if (!LoadAddress(i, doing) || !Command(command, kPageSize, doing, &got))
                return false;
            const std::uint32_t start = PageStart(i);
            for (std::uint32_t a = std::max(start, address_); a < start + kPageSize && a < end_; ++a) {
                const std::uint8_t wanted = image_[a - address_];
                if (got[a - start] != wanted) {
                    r_.address = a;
                    Fail(UploadStatus::Mismatch, PageName(i) + " reads back " + Hex(got[a - start], 2) + " at " +
                                                     Hex(a, 4) + " where the image has " + Hex(wanted, 2));
                    LeaveProgrammingMode();
                    return false;
                }
            }
            ++r_.pagesVerified;
            Report(Progress::Phase::Verifying, i + 1);
        }
        return true;
    }

    void LeaveProgrammingMode()
    {
        // Best effort: a boot code that does not hear it starts the
        // application on its own about a second later.
        constexpr std::uint8_t leave[] = {stk500::kLeaveProgMode};
        stk500::Exchange(line_, leave, 0, kAnswerWaitMs);
    }

    // "optiboot 4.4 at 115200 bit/s"
    std::string BootCodeAtSpeed() const
    {
        return BootCodeName(r_.bootCode) + " at " + std::to_string(r_.bootCode.speed) + " bit/s";
    }

private:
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

    // One exchange; on a failure, why, while doing what.
    bool Command(std::span<const std::uint8_t> command, std::size_t answerSize, const std::string& doing,
                 std::vector<std::uint8_t>* answer = nullptr)
    {
        Answer a = stk500::Exchange(line_, command, answerSize, kAnswerWaitMs);
        switch (a.outcome) {
        case Answer::Outcome::Ok:
            if (answer)
                *answer = std::move(a.bytes);
            return true;
        case Answer::Outcome::Lost:
            Fail(UploadStatus::LineLost, "the line was lost while " + doing);
            break;
        case Answer::Outcome::Silent:
            Fail(UploadStatus::NoAnswer, "the boot code stopped answering while " + doing);
            break;
        case Answer::Outcome::OutOfSync:
            Fail(UploadStatus::OutOfSync,
                 "the boot code answered " + Hex(a.stray, 2) + ", out of sync, while " + doing);
            break;
        }
        return false;
    }

    // The text says whether the flash was touched: nothing written leaves the
    // board as it was, and whatever was written left the boot code untouched.
    void Fail(UploadStatus status, std::string text)
    {
        r_.status = status;
        r_.text = std::move(text);
        r_.text += r_.pagesWritten > 0 ? "; the boot code is intact: upload again" : "; nothing was written";
    }

    bool LoadAddress(int page, const std::string& doing)
    {
        r_.address = PageStart(page);
        const std::uint32_t word = r_.address / 2;
        const std::uint8_t load[] = {stk500::kLoadAddress, static_cast<std::uint8_t>(word & 0xFF),
                                     static_cast<std::uint8_t>(word >> 8)};
        return Command(load, 0, doing);
    }

    std::uint32_t PageStart(int page) const { return firstPage_ + static_cast<std::uint32_t>(page) * kPageSize; }

    // "page 3 of 40 (0x0100)"
    std::string PageName(int page) const
    {
        return "page " + std::to_string(page + 1) + " of " + std::to_string(r_.pagesTotal) + " (" +
               Hex(PageStart(page), 4) + ")";
    }

    // The image's bytes in this page, erased flash around them.
    std::vector<std::uint8_t> Page(int page) const
    {
        std::vector<std::uint8_t> bytes(kPageSize, 0xFF);
        const std::uint32_t start = PageStart(page);
        for (std::uint32_t a = std::max(start, address_); a < start + kPageSize && a < end_; ++a)
            bytes[a - start] = image_[a - address_];
        return bytes;
    }

    void Report(Progress::Phase phase, int done) const
    {
        if (progress_)
            progress_(Progress{phase, done, r_.pagesTotal});
    }

    BootLine& line_;
    const ProgressCallback& progress_;
    std::span<const std::uint8_t> image_;
    std::uint32_t address_;
    std::uint64_t end_;  // one past the image's last byte
    std::uint32_t firstPage_;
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
    if (image.empty()) {
        r.status = UploadStatus::EmptyImage;
        r.text = "the image holds no bytes; nothing was written";
        return r;
    }
    Session s(line_, progress_, image, address, r);
    if (!s.FindBootCode() || !s.CheckChipAndRoom() || (write && !s.WritePages()) || !s.VerifyPages())
        return r;
    s.LeaveProgrammingMode();
    r.status = UploadStatus::Done;
    r.text = std::string(write ? "wrote and verified " : "verified ") + std::to_string(r.pagesTotal) + " pages (" +
             std::to_string(image.size()) + " bytes from " + Hex(address, 4) + ") through " + s.BootCodeAtSpeed();
    return r;
}

}  // namespace upload
