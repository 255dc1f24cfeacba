// The host's side of the board's UART0, 8N1: it sends bytes one after the
// other at its own baud rate (polls among them, on a period or one at a
// time), and it hears every byte the firmware writes and frames them into
// replies with the wire's framer (Framer.h), as a host reads them. This is
// the one place where the firmware's bytes become replies; whoever bridges
// the board to a real line hears them here too.
#pragma once

#include "SimTime.h"

#include "Framer.h"
#include "Wire.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct avr_t;
struct avr_irq_t;

namespace board {

// One poll (kPoll or kAlternatePoll): when its start bit began and when its
// stop bit ended.
struct PollRecord {
    Nanos start = 0;
    Nanos stopEnd = 0;
    int reply = -1;   // index into Replies(), -1: not answered
};

struct SerialByte {
    Nanos at;          // when the firmware wrote it to the UART
    std::uint8_t value;
};

// One reply of the firmware as the framer frames it: a code byte, a motion
// report ("a", or "b" while the extra buttons are on; "A", "B" with
// kSessionPolls), a frame answering a
// request, or as much of what answers nothing asked as the framer reads (a
// byte, a frame's start up to its bad length).
//
// What was asked: a frame (its first byte kFrame) answers the latest request
// sent (a hello, features, a trace read, the stick's settings after their
// value bytes), any other reply a poll. Extended
// reports are on from a features frame that says so until the next hello.
struct Reply {
    int poll = -1;               // the poll it answers, -1: a frame, or sent unprompted
    Nanos start = 0, end = 0;    // first and last byte written
    Nanos maxGap = 0;            // longest time between two of its bytes
    std::uint8_t code = 0;
    std::optional<wire::Report> report;  // "a" and "b" reports
    std::vector<std::uint8_t> bytes;
};

class HostUart {
public:
    HostUart(avr_t* avr, Scheduler& scheduler, std::uint32_t baud);
    HostUart(const HostUart&) = delete;
    HostUart& operator=(const HostUart&) = delete;

    // Bytes go out one after the other at the host's baud rate, held back
    // while the firmware's UART says XOFF.
    void Poll() { SendByte(wire::kPoll); }
    void SendByte(std::uint8_t value);
    // A poll every period from firstAt on; 0: only on Poll().
    void SetPollPeriod(Nanos period, Nanos firstAt);
    // Time on the line of one host byte (10 bits at the baud rate).
    Nanos ByteTime() const;
    // The host's baud rate from now on (a host that switched its line).
    void SetBaud(std::uint32_t baud) { baud_ = baud; }
    // The speed the firmware has set the board's UART to (UBRR0, U2X0), in
    // bit/s: what its bytes go out at, and what it reads the host's at.
    double FirmwareBaud() const;

    const std::vector<PollRecord>& Polls() const { return polls_; }
    const std::vector<Reply>& Replies() const { return replies_; }
    const std::vector<SerialByte>& SerialOut() const { return serialOut_; }
    // How many bytes of the reply under way are still to come, as far as
    // its bytes so far tell (Framer::Remaining); 0: none under way.
    int ReplyBytesToCome() const { return partial_ ? framer_->Remaining() : 0; }
    // For a long run (a pty bridge): every byte the firmware sends, as it is
    // sent, and each reply once its last byte is; and a way to drop what was
    // recorded so far.
    void OnByte(std::function<void(std::uint8_t)> fn) { onByte_ = std::move(fn); }
    void OnReply(std::function<void(const Reply&)> fn) { onReply_ = std::move(fn); }
    void ClearRecords();
    // A reset cut the reply under way short: its next byte starts a new one.
    void DropPartialReply()
    {
        partial_.reset();
        framer_.reset();
    }

private:
    void OnSerialOut(std::uint8_t value);
    void SendNextByte();
    void PollTick(std::uint64_t gen, Nanos at);

    static void SerialNotify(avr_irq_t* irq, std::uint32_t value, void* param);
    static void XoffNotify(avr_irq_t* irq, std::uint32_t value, void* param);

    avr_t* avr_;
    Scheduler& scheduler_;
    std::uint32_t baud_;
    avr_irq_t* uartIn_ = nullptr;
    bool xoff_ = false;
    std::vector<std::uint8_t> queue_;
    bool sending_ = false;
    Nanos lineFree_ = 0;
    Nanos pollPeriod_ = 0;
    std::uint64_t pollGen_ = 0;
    std::optional<Reply> partial_;
    std::optional<wire::Framer> framer_;  // partial_'s
    std::uint8_t request_ = 0;            // the latest request sent and not yet answered; 0: none
    std::uint8_t features_ = 0;           // as the latest features frame said
    Nanos lastOut_ = 0;
    std::function<void(std::uint8_t)> onByte_;
    std::function<void(const Reply&)> onReply_;

    std::vector<PollRecord> polls_;
    std::vector<Reply> replies_;
    std::vector<SerialByte> serialOut_;
};

}  // namespace board
