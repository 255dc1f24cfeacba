// The uploader against FakeBootCode: where the image may go below each boot
// code, how the boot code is found, and each fault a real board will not show
// on cue, each ending in its own result and line.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FakeBootCode.h"
#include "app/board/upload/Uploader.h"

namespace {

using upload::BootCodeKind;
using upload::UploadStatus;

// Bytes that differ from page to page and from erased flash.
std::vector<std::uint8_t> Image(std::size_t size)
{
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + i / 128);
    return image;
}

TEST(Uploader, WritesOnlyWhatEndsBelowTheBootCodeThatAnswered)
{
    struct Case {
        const char* name;
        int speed;
        std::uint8_t major, minor;
        std::uint32_t address, size;
        BootCodeKind kind;
        bool fits;
    } const cases[] = {
        {"optiboot, its whole 32256 bytes", 115200, 4, 4, 0, 32256, BootCodeKind::Optiboot, true},
        {"optiboot, one byte more", 115200, 4, 4, 0, 32257, BootCodeKind::Optiboot, false},
        {"ATmegaBOOT, its whole 30720 bytes", 57600, 1, 0x10, 0, 30720, BootCodeKind::ATmegaBoot, true},
        {"ATmegaBOOT, what fits below optiboot only", 57600, 1, 0x10, 0, 31000, BootCodeKind::ATmegaBoot, false},
        {"ATmegaBOOT, an image that starts higher up", 57600, 1, 0x10, 0x100, 30720 - 0x100,
         BootCodeKind::ATmegaBoot, true},
        {"ATmegaBOOT, which that start pushes past", 57600, 1, 0x10, 0x100, 30720 - 0xFF, BootCodeKind::ATmegaBoot,
         false},
        {"optiboot at 57600: the version decides", 57600, 8, 0, 0, 32256, BootCodeKind::Optiboot, true},
        {"ATmegaBOOT at 115200", 115200, 1, 0x10, 0, 30721, BootCodeKind::ATmegaBoot, false},
        {"an unknown boot code: the largest section", 115200, 2, 0, 0, 0x7000, BootCodeKind::Unknown, true},
        {"an unknown boot code, one byte more", 115200, 2, 0, 0, 0x7001, BootCodeKind::Unknown, false},
        {"a start and an end within pages", 115200, 4, 4, 0x102, 300, BootCodeKind::Optiboot, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootCode board(upload::IdentifyBootCode(c.speed, c.major, c.minor).sectionStart);
        board.speed = c.speed;
        board.major = c.major;
        board.minor = c.minor;
        const auto image = Image(c.size);

        const auto r = upload::Uploader(board).Upload(image, c.address);

        EXPECT_EQ(r.bootCode.kind, c.kind);
        EXPECT_EQ(r.bootCode.speed, c.speed);
        EXPECT_TRUE(board.BootSectionIntact());
        if (!c.fits) {
            EXPECT_EQ(r.status, UploadStatus::TooBig) << r.text;
            EXPECT_EQ(board.pagesProgrammed, 0);
            EXPECT_EQ(r.pagesWritten, 0);
            EXPECT_NE(r.text.find("the image needs " + std::to_string(c.address + c.size) +
                                  " bytes of flash, more than the " + std::to_string(board.sectionStart) +
                                  " below the boot code"),
                      std::string::npos)
                << r.text;
            EXPECT_NE(r.text.find("; nothing was written"), std::string::npos) << r.text;
            continue;
        }
        ASSERT_EQ(r.status, UploadStatus::Done) << r.text;
        const std::uint32_t pages = (c.address + c.size + 127) / 128 - c.address / 128;
        EXPECT_EQ(r.pagesTotal, static_cast<int>(pages));
        EXPECT_EQ(r.pagesVerified, r.pagesTotal);
        // The image in its place, erased flash around it.
        for (std::uint32_t a = 0; a < board.sectionStart; ++a) {
            const bool inImage = a >= c.address && a < c.address + c.size;
            ASSERT_EQ(board.flash[a], inImage ? image[a - c.address] : 0xFF) << "at " << a;
        }
    }
}

TEST(Uploader, FindsTheBootCodeAtEachSpeedAfterAResetEach)
{
    struct Case {
        const char* name;
        int speed;
        int heldSyncAnswers;
        std::vector<int> resetSpeeds;
    } const cases[] = {
        {"an Uno", 115200, 0, {115200}},
        {"an old Nano: 115200 first, to no answer", 57600, 0, {115200, 57600}},
        // Its first answer comes only with the second get-sync, and then the
        // second answer too, which must not be taken for the next one.
        {"a boot code still blinking its LED", 115200, 1, {115200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootCode board;
        board.speed = c.speed;
        board.heldSyncAnswers = c.heldSyncAnswers;
        const auto image = Image(1000);

        const auto r = upload::Uploader(board).Upload(image, 0);

        EXPECT_EQ(r.status, UploadStatus::Done) << r.text;
        EXPECT_EQ(r.bootCode.speed, c.speed);
        EXPECT_EQ(board.resetSpeeds, c.resetSpeeds);
    }
}

TEST(Uploader, EachFaultEndsInItsOwnResultAndLine)
{
    struct Case {
        const char* name;
        std::function<void(FakeBootCode&)> fault;
        std::size_t imageSize;
        UploadStatus status;
        std::string text;
        bool written;  // the flash below the boot code was touched
    } const cases[] = {
        {"an empty image", [](FakeBootCode&) {}, 0, UploadStatus::EmptyImage,
         "the image holds no bytes; nothing was written", false},
        {"no boot code at either speed", [](FakeBootCode& b) { b.speed = 19200; }, 5040, UploadStatus::NoBootCode,
         "no boot code answers at 115200 or 57600 bit/s; nothing was written", false},
        {"an ATmega328 without the P", [](FakeBootCode& b) { b.signature = {0x1E, 0x95, 0x14}; }, 5040,
         UploadStatus::WrongSignature,
         "the chip's signature is 1E 95 14, not an ATmega328P's 1E 95 0F (optiboot 4.4 at 115200 bit/s); "
         "nothing was written",
         false},
        {"out of sync at the signature", [](FakeBootCode& b) { b.noSyncTo = 0x75; }, 5040, UploadStatus::OutOfSync,
         "the boot code answered 0x15, out of sync, while reading the chip's signature (optiboot 4.4 at 115200 "
         "bit/s); nothing was written",
         false},
        {"silent after three pages", [](FakeBootCode& b) { b.silentAfterPages = 3; }, 5040, UploadStatus::NoAnswer,
         "the boot code stopped answering while writing page 3 of 40 (0x0100); the boot code is intact: upload "
         "again",
         true},
        {"the line lost after three pages", [](FakeBootCode& b) { b.lostAfterPages = 3; }, 5040,
         UploadStatus::LineLost,
         "the line was lost while writing page 3 of 40 (0x0100); the boot code is intact: upload again", true},
        {"a byte that reads back different", [](FakeBootCode& b) { b.flipsOnRead = 0x0105; }, 5040,
         UploadStatus::Mismatch,
         "page 3 of 40 (0x0100) reads back 0xDA at 0x0105 where the image has 0x25; the boot code is intact: "
         "upload again",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootCode board;
        c.fault(board);
        const auto image = Image(c.imageSize);

        const auto r = upload::Uploader(board).Upload(image, 0);

        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
        EXPECT_EQ(board.pagesProgrammed > 0, c.written);
        EXPECT_EQ(r.pagesWritten > 0, c.written);
        EXPECT_TRUE(board.BootSectionIntact());
    }
}

}  // namespace
