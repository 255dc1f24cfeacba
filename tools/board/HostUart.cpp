#include "HostUart.h"

extern "C" {
#include <sim_avr.h>
#include <sim_io.h>
#include <sim_irq.h>
#include <avr_uart.h>
}

#include <algorithm>

namespace board {

namespace {

constexpr char kUart = '0';

}  // namespace

HostUart::HostUart(avr_t* avr, Scheduler& scheduler, std::uint32_t baud) : avr_(avr), scheduler_(scheduler), baud_(baud)
{
    // No console echo, no sleeping while the firmware polls flags.
    std::uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS(kUart), &flags);
    uartIn_ = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ(kUart), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ(kUart), UART_IRQ_OUTPUT), SerialNotify, this);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ(kUart), UART_IRQ_OUT_XOFF), XoffNotify, this);
}

Nanos HostUart::ByteTime() const { return 10 * kSecond / baud_; }

double HostUart::FirmwareBaud() const
{
    constexpr avr_io_addr_t kUcsr0a = 0xC0, kUbrr0l = 0xC4, kUbrr0h = 0xC5;
    const unsigned ubrr = avr_->data[kUbrr0l] | (avr_->data[kUbrr0h] & 0x0F) << 8;
    const unsigned divisor = (avr_->data[kUcsr0a] & 0x02) ? 8 : 16;  // U2X0
    return static_cast<double>(avr_->frequency) / (divisor * (ubrr + 1.0));
}

void HostUart::XoffNotify(avr_irq_t*, std::uint32_t value, void* param)
{
    static_cast<HostUart*>(param)->xoff_ = value != 0;
}

void HostUart::SendByte(std::uint8_t value)
{
    queue_.push_back(value);
    if (!sending_)
        SendNextByte();
}

void HostUart::SendNextByte()
{
    sending_ = false;
    if (queue_.empty())
        return;
    const Nanos now = scheduler_.Now();
    if (now < lineFree_ || xoff_) {
        sending_ = true;
        scheduler_.At(std::max(lineFree_, now + ByteTime() / 10), [this] { SendNextByte(); });
        return;
    }
    const std::uint8_t value = queue_.front();
    queue_.erase(queue_.begin());
    // simavr hands the byte to the firmware one of its byte times later; the
    // wire's stop bit ends one of the host's byte times after the start bit.
    if (wire::IsPoll(value)) {
        polls_.push_back({now, now + ByteTime()});
    } else if (value == wire::kHello || value >= wire::kFeatures) {
        request_ = value;
        if (value == wire::kHello)
            features_ = 0;  // a hello ends whatever was on
    }
    avr_raise_irq(uartIn_, value);
    lineFree_ = now + ByteTime();
    if (!queue_.empty()) {
        sending_ = true;
        scheduler_.At(lineFree_, [this] { SendNextByte(); });
    }
}

void HostUart::SetPollPeriod(Nanos period, Nanos firstAt)
{
    pollPeriod_ = period;
    const std::uint64_t gen = ++pollGen_;
    if (period > 0)
        PollTick(gen, std::max(firstAt, scheduler_.Now()));
}

void HostUart::PollTick(std::uint64_t gen, Nanos at)
{
    scheduler_.At(at, [this, gen, at] {
        if (gen != pollGen_)
            return;
        Poll();
        PollTick(gen, at + pollPeriod_);
    });
}

void HostUart::ClearRecords()
{
    polls_.clear();
    replies_.clear();
    serialOut_.clear();
    if (partial_)
        partial_->poll = -1;
}

void HostUart::SerialNotify(avr_irq_t*, std::uint32_t value, void* param)
{
    static_cast<HostUart*>(param)->OnSerialOut(static_cast<std::uint8_t>(value));
}

void HostUart::OnSerialOut(std::uint8_t value)
{
    const Nanos now = scheduler_.Now();
    serialOut_.push_back({now, value});
    if (!partial_) {
        Reply r;
        r.start = now;
        r.code = value;
        const bool frame = value == wire::kFrame && request_ != 0;
        framer_.emplace(frame ? request_ : wire::kPoll, features_);
        // The latest poll sent before this byte, if it has no answer yet.
        for (int i = static_cast<int>(polls_.size()) - 1; i >= 0 && !frame; --i) {
            if (polls_[i].start <= now) {
                if (polls_[i].reply < 0)
                    r.poll = i;
                break;
            }
        }
        partial_ = r;
    } else {
        partial_->maxGap = std::max(partial_->maxGap, now - lastOut_);
    }
    lastOut_ = now;
    partial_->bytes.push_back(value);
    partial_->end = now;
    const bool complete = framer_->Feed(value) != wire::Framing::More;
    if (complete) {
        const std::uint8_t* bytes = partial_->bytes.data();
        switch (framer_->Kind()) {
        case wire::Framed::Report: partial_->report = wire::DecodeReport(bytes); break;
        case wire::Framed::ExtendedReport: partial_->report = wire::DecodeExtendedReport(bytes); break;
        case wire::Framed::Frame:
            if ((request_ & ~wire::kFeatureBits) == wire::kFeatures)
                features_ = bytes[2];  // the bits turned on
            request_ = 0;
            break;
        case wire::Framed::BadFrameLength:
        case wire::Framed::BadFrameCheck: request_ = 0; break;
        default: break;
        }
        if (partial_->poll >= 0)
            polls_[partial_->poll].reply = static_cast<int>(replies_.size());
        replies_.push_back(std::move(*partial_));
        partial_.reset();
        framer_.reset();
    }
    // Framed first, so that a listener sees whether a reply is still under way.
    if (onByte_)
        onByte_(value);
    if (complete && onReply_)
        onReply_(replies_.back());
}

}  // namespace board
