// A boot code at the far end of a BootLine, with a flash of its own: it
// answers the STK500 commands the boards' boot codes know, at its one speed,
// from a reset on; and it shows on cue the faults a real board will not: a
// chip with another signature, a boot code that stops answering or a line
// that goes away after so many pages, a byte that reads back different.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "app/board/upload/BootLine.h"

class FakeBootCode : public upload::BootLine {
public:
    // What it is.
    int speed = 115200;
    std::uint8_t major = 4, minor = 4;  // optiboot 4.4
    std::array<std::uint8_t, 3> signature = {0x1E, 0x95, 0x0F};
    std::uint32_t sectionStart;  // where its own code lies

    // Faults.
    int silentAfterPages = -1;  // stops answering after this many page writes
    int lostAfterPages = -1;    // the line goes away after this many page writes
    std::optional<std::uint32_t> flipsOnRead;  // this flash byte reads back inverted
    std::optional<std::uint8_t> noSyncTo;      // answers this command with Resp_STK_NOSYNC (0x15)
    int heldSyncAnswers = 0;  // answers to the first get-syncs come only with the next bytes it hears

    // What happened.
    static constexpr std::uint8_t kBootByte = 0xB0;  // the boot section's bytes, as written at the start
    std::vector<std::uint8_t> flash;
    int pagesProgrammed = 0;
    std::vector<int> resetSpeeds;  // the line's speed at each reset
    bool lost = false;

    explicit FakeBootCode(std::uint32_t section = 0x7E00) : sectionStart(section), flash(32768, 0xFF)
    {
        for (std::uint32_t a = sectionStart; a < flash.size(); ++a)
            flash[a] = kBootByte;
    }

    // The boot section's bytes as they were at the start.
    bool BootSectionIntact() const
    {
        for (std::uint32_t a = sectionStart; a < flash.size(); ++a)
            if (flash[a] != kBootByte)
                return false;
        return true;
    }

    bool Write(std::span<const std::uint8_t> bytes) override
    {
        if (lost)
            return false;
        out_.insert(out_.end(), held_.begin(), held_.end());
        held_.clear();
        for (const std::uint8_t b : bytes)
            Hear(b);
        return true;
    }
    Read ReadByte(std::uint8_t& b, int) override
    {
        if (lost)
            return Read::Lost;
        if (out_.empty())
            return Read::TimedOut;
        b = out_.front();
        out_.pop_front();
        return Read::Byte;
    }
    void Drain() override { out_.clear(); }
    bool SetSpeed(int bitsPerSecond) override
    {
        lineSpeed_ = bitsPerSecond;
        return true;
    }
    bool SetResetLines(bool high) override
    {
        if (lost)
            return false;
        if (high && !linesHigh_) {
            resetSpeeds.push_back(lineSpeed_);
            listening_ = true;
            garbage_ = 0;
            in_.clear();
        }
        linesHigh_ = high;
        return true;
    }
    void Sleep(int) override {}

private:
    void Hear(std::uint8_t b)
    {
        if (!listening_)
            return;
        if (lineSpeed_ != speed) {
            // What its UART makes of a byte at another speed is no command;
            // after a few such bytes the boot code starts the application.
            if (++garbage_ == 5)
                listening_ = false;
            return;
        }
        in_.push_back(b);
        const std::size_t size = CommandSize();
        if (size == 0 || in_.size() < size)
            return;
        std::vector<std::uint8_t> command(in_.begin(), in_.end());
        in_.clear();
        if (command.back() == 0x20)
            Answer(command);
    }

    // The size of the command in in_ with its Sync_CRC_EOP; 0 while unknown.
    std::size_t CommandSize() const
    {
        switch (in_[0]) {
        case 0x41: return 3;
        case 0x42: return 22;
        case 0x45: return 7;
        case 0x55: return 4;
        case 0x64: return in_.size() < 3 ? 0 : 5 + (std::size_t{in_[1]} << 8 | in_[2]);
        case 0x74: return 5;
        default: return 2;
        }
    }

    void Answer(const std::vector<std::uint8_t>& c)
    {
        if (noSyncTo == c[0]) {
            out_.push_back(0x15);
            return;
        }
        std::vector<std::uint8_t> answer = {0x14};
        switch (c[0]) {
        case 0x41:
            answer.push_back(c[1] == 0x81 ? major : c[1] == 0x82 ? minor : 0x03);
            break;
        case 0x55:
            address_ = static_cast<std::uint32_t>(c[1] | c[2] << 8) * 2;
            break;
        case 0x64:
            for (std::size_t i = 4; i + 1 < c.size(); ++i)
                flash.at(address_ + i - 4) = c[i];
            ++pagesProgrammed;
            if (pagesProgrammed == silentAfterPages)
                listening_ = false;
            if (pagesProgrammed == lostAfterPages)
                lost = true;
            break;
        case 0x74:
            for (std::uint32_t i = 0; i < (std::uint32_t{c[1]} << 8 | c[2]); ++i)
                answer.push_back(flash.at(address_ + i) ^ (flipsOnRead == address_ + i ? 0xFF : 0x00));
            break;
        case 0x75:
            answer.insert(answer.end(), signature.begin(), signature.end());
            break;
        }
        answer.push_back(0x10);
        if (!listening_ || lost)
            return;
        const bool held = c[0] == 0x30 && heldSyncAnswers > 0;
        if (held)
            --heldSyncAnswers;
        auto& queue = held ? held_ : out_;
        queue.insert(queue.end(), answer.begin(), answer.end());
    }

    int lineSpeed_ = 0;
    bool linesHigh_ = true;
    bool listening_ = false;
    int garbage_ = 0;
    std::uint32_t address_ = 0;
    std::vector<std::uint8_t> in_;
    std::deque<std::uint8_t> out_;   // sent to the host, not yet read
    std::deque<std::uint8_t> held_;  // sent with the next bytes it hears
};
