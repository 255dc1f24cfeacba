#include "Board.h"

extern "C" {
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_irq.h>
#include <sim_cycle_timers.h>
#include <avr_ioport.h>
#include <avr_uart.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace board {

namespace {

constexpr char kPsPort = 'D';
constexpr int kClockPin = IOPORT_IRQ_PIN2;   // INT0
constexpr int kDataPin = IOPORT_IRQ_PIN4;
constexpr std::uint8_t kClockMask = 1u << (kClockPin - IOPORT_IRQ_PIN0);
constexpr std::uint8_t kDataMask = 1u << (kDataPin - IOPORT_IRQ_PIN0);
constexpr char kUart = '0';
constexpr Nanos kMinInhibit = Us(100);
constexpr std::size_t kMaxLogLines = 1000;

// simavr has one logger for the whole process; each board gets its own
// lines through the core's custom data.
void Logger(avr_t* avr, const int level, const char* format, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    if (avr != nullptr && avr->custom.data != nullptr) {
        static_cast<Board*>(avr->custom.data)->LogLine(level, text);
        return;
    }
    // Before a board owns the core (reading the ELF): errors only.
    if (level <= LOG_ERROR)
        std::fputs(text, stderr);
}

void InstallLogger()
{
    static std::once_flag once;
    std::call_once(once, [] { avr_global_logger_set(Logger); });
}

}  // namespace

// An I/O module of our own, only to hear of resets.
struct Board::ResetHook {
    avr_io_t io{};
    Board* board = nullptr;
};

Board::Board(BoardConfig config) : config_(std::move(config))
{
    InstallLogger();
    elf_firmware_t firmware{};
    if (!config_.elfPath.empty() && elf_read_firmware(config_.elfPath.c_str(), &firmware) != 0)
        throw std::runtime_error("cannot read the firmware " + config_.elfPath);
    if (firmware.mmcu[0] == '\0')
        std::snprintf(firmware.mmcu, sizeof firmware.mmcu, "%s", config_.mmcu.c_str());
    if (firmware.frequency == 0)
        firmware.frequency = config_.frequency;
    config_.frequency = firmware.frequency;

    avr_ = avr_make_mcu_by_name(firmware.mmcu);
    if (avr_ == nullptr)
        throw std::runtime_error(std::string("simavr knows no MCU ") + firmware.mmcu);
    avr_->custom.data = this;
    avr_init(avr_);
    if (!config_.elfPath.empty())
        avr_load_firmware(avr_, &firmware);
    avr_->frequency = firmware.frequency;
    // simavr would wait for the wall clock while the core sleeps: only count.
    avr_->sleep = SleepCallback;

    resetHook_ = std::make_unique<ResetHook>();
    resetHook_->io.kind = "tarvik-board";
    resetHook_->io.reset = [](avr_io_t* io) { reinterpret_cast<ResetHook*>(io)->board->OnReset(); };
    resetHook_->board = this;
    avr_register_io(avr_, &resetHook_->io);

    // The serial line: no console echo, no sleeping while the firmware polls flags.
    std::uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS(kUart), &flags);
    uartIn_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(kUart), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(kUart), UART_IRQ_OUTPUT), SerialNotify, this);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(kUart), UART_IRQ_OUT_XOFF), XoffNotify, this);

    // The PS/2 lines. simavr has no open collector: watch DDR and PORT and
    // put the wired-AND on the pins ourselves.
    clockPin_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPsPort), kClockPin);
    dataPin_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPsPort), kDataPin);
    ddrIrq_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPsPort), IOPORT_IRQ_DIRECTION_ALL);
    portIrq_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(kPsPort), IOPORT_IRQ_REG_PORT);
    avr_irq_register_notify(ddrIrq_, DdrNotify, this);
    avr_irq_register_notify(portIrq_, PortNotify, this);
    // Pins start at 0: the pull-ups make both lines high.
    clockLevel_ = false;
    dataLevel_ = false;
    UpdateLines(false);

    device_ = std::make_unique<Ps2Device>(*this, *this, config_.device);
    SetPollPeriod(config_.pollPeriod, config_.firstPoll);
}

Board::~Board()
{
    device_.reset();
    if (avr_ != nullptr) {
        avr_->custom.data = nullptr;
        avr_terminate(avr_);
        std::free(avr_);
    }
}

void Board::LogLine(int level, std::string line)
{
    if (level > (config_.simTrace ? LOG_TRACE : LOG_WARNING) || simLog_.size() >= kMaxLogLines)
        return;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    simLog_.push_back(std::move(line));
}

// ---- time -----------------------------------------------------------------

Nanos Board::CyclesToNanos(std::uint64_t c) const
{
    const std::uint64_t f = config_.frequency;
    return static_cast<Nanos>(c / f * kSecond + (c % f) * kSecond / f);
}

Nanos Board::Now() const { return CyclesToNanos(avr_->cycle); }

std::uint64_t Board::NanosToCycles(Nanos t) const
{
    const std::uint64_t f = config_.frequency;
    const auto u = static_cast<std::uint64_t>(std::max<Nanos>(t, 0));
    // Rounded up: an event never runs before its time.
    return u / kSecond * f + ((u % kSecond) * f + kSecond - 1) / kSecond;
}

Scheduler::EventId Board::At(Nanos at, std::function<void()> fn)
{
    const EventId id = nextEvent_++;
    events_.emplace(std::make_pair(at, id), std::move(fn));
    eventTimes_.emplace(id, at);
    if (!inTimer_)
        Arm();
    return id;
}

void Board::Cancel(EventId id)
{
    auto it = eventTimes_.find(id);
    if (it == eventTimes_.end())
        return;
    events_.erase(std::make_pair(it->second, id));
    eventTimes_.erase(it);
}

void Board::Arm()
{
    if (events_.empty())
        return;
    const std::uint64_t want = std::max<std::uint64_t>(NanosToCycles(events_.begin()->first.first), avr_->cycle + 1);
    if (armedCycle_ != 0 && armedCycle_ <= want && !rearm_)
        return;
    avr_cycle_timer_cancel(avr_, TimerCallback, this);
    avr_cycle_timer_register(avr_, want - avr_->cycle, TimerCallback, this);
    armedCycle_ = want;
    rearm_ = false;
}

std::uint64_t Board::RunEvents()
{
    inTimer_ = true;
    const Nanos now = Now();
    while (!events_.empty() && events_.begin()->first.first <= now) {
        auto node = events_.extract(events_.begin());
        eventTimes_.erase(node.key().second);
        node.mapped()();
    }
    inTimer_ = false;
    if (events_.empty()) {
        armedCycle_ = 0;
        return 0;
    }
    armedCycle_ = std::max<std::uint64_t>(NanosToCycles(events_.begin()->first.first), avr_->cycle + 1);
    return armedCycle_;
}

void Board::SleepCallback(avr_t* avr, std::uint64_t howLong)
{
    // The core skips to the next event: howLong cycles and one more.
    static_cast<Board*>(avr->custom.data)->sleptCycles_ += howLong + 1;
}

std::uint64_t Board::TimerCallback(avr_t*, std::uint64_t, void* param)
{
    return static_cast<Board*>(param)->RunEvents();
}

void Board::RunUntil(Nanos t)
{
    const EventId stop = At(t, [] {});   // a sleeping core wakes here at the latest
    while (!stopped_ && Now() < t) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) {
            stopped_ = true;
            LogLine(LOG_ERROR, state == cpu_Done ? "core stopped (slept with interrupts off)" : "core crashed");
        }
        if (rearm_)
            Arm();
        if (hangPending_ && avr_->sreg[S_I]) {
            // Outside any interrupt handler: the main loop is what runs.
            // Its next instruction jumps to itself, in the flash's last word.
            const std::uint32_t at = avr_->flashend - 1;
            avr_->flash[at] = 0xFF;       // rjmp . (0xCFFF), little-endian
            avr_->flash[at + 1] = 0xCF;
            avr_->pc = at;
            hangPending_ = false;
        }
    }
    Cancel(stop);
}

Nanos Board::Asleep() const { return CyclesToNanos(sleptCycles_); }

void Board::OnReset()
{
    resetTimes_.push_back(Now());
    // The core's reset clears DDR and PORT without telling anyone, and drops
    // every cycle timer. Their IRQs only speak on a change, from the value
    // they last had: forget it, or the first write after the reset is lost.
    ddrIrq_->value = 0;
    portIrq_->value = 0;
    HostPortChanged(0, 0);
    // It clears the pins' input register too, where silicon reads the
    // lines: put their levels back (past the IRQs' same-value filter).
    clockPin_->value = clockLevel_ ? 0 : 1;
    dataPin_->value = dataLevel_ ? 0 : 1;
    avr_raise_irq(clockPin_, clockLevel_ ? 1 : 0);
    avr_raise_irq(dataPin_, dataLevel_ ? 1 : 0);
    armedCycle_ = 0;
    rearm_ = true;
}

// ---- PS/2 lines -----------------------------------------------------------

void Board::DdrNotify(avr_irq_t*, std::uint32_t value, void* param)
{
    auto* b = static_cast<Board*>(param);
    b->HostPortChanged(static_cast<std::uint8_t>(value), b->port_);
}

void Board::PortNotify(avr_irq_t*, std::uint32_t value, void* param)
{
    auto* b = static_cast<Board*>(param);
    b->HostPortChanged(b->ddr_, static_cast<std::uint8_t>(value));
}

void Board::HostPortChanged(std::uint8_t ddr, std::uint8_t port)
{
    ddr_ = ddr;
    port_ = port;
    const Nanos now = Now();
    const bool clockLow = (ddr & kClockMask) && !(port & kClockMask);
    const bool dataLow = (ddr & kDataMask) && !(port & kDataMask);
    const bool clockHigh = (ddr & kClockMask) && (port & kClockMask);
    const bool dataHigh = (ddr & kDataMask) && (port & kDataMask);
    if (clockHigh && !drivesHighClock_)
        violations_.push_back({Violation::Kind::DrivesHigh, now, 0, true});
    if (dataHigh && !drivesHighData_)
        violations_.push_back({Violation::Kind::DrivesHigh, now, 0, false});
    drivesHighClock_ = clockHigh;
    drivesHighData_ = dataHigh;

    if (clockLow && !hostClockLow_)
        hostClockLowSince_ = now;
    if (!clockLow && hostClockLow_ && dataLow && now - hostClockLowSince_ < kMinInhibit)
        violations_.push_back({Violation::Kind::ShortInhibit, now, now - hostClockLowSince_});
    const bool changed = clockLow != hostClockLow_ || dataLow != hostDataLow_;
    hostClockLow_ = clockLow;
    hostDataLow_ = dataLow;
    UpdateLines(changed);
}

void Board::HoldLow(bool clock, bool data)
{
    heldClockLow_ = clock;
    heldDataLow_ = data;
    UpdateLines(true);
}

void Board::HangMainLoop() { hangPending_ = true; }

void Board::DeviceDrive(bool clockLow, bool dataLow)
{
    devClockLow_ = clockLow;
    devDataLow_ = dataLow;
    UpdateLines(false);
}

void Board::UpdateLines(bool hostChanged)
{
    // What simavr puts on an input pin after each PORT or DDR write: what the
    // device does to it (this also overrides the AVR's internal pull-ups).
    avr_ioport_external_t external{};
    external.name = kPsPort;
    external.mask = kClockMask | kDataMask;
    external.value = (devClockLow_ || heldClockLow_ ? 0 : kClockMask) | (devDataLow_ || heldDataLow_ ? 0 : kDataMask);
    avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL(kPsPort), &external);

    const bool clock = !hostClockLow_ && !devClockLow_ && !heldClockLow_;
    const bool data = !hostDataLow_ && !devDataLow_ && !heldDataLow_;
    if (clock != clockLevel_) {
        clockLevel_ = clock;
        avr_raise_irq(clockPin_, clock ? 1 : 0);
    }
    if (data != dataLevel_) {
        dataLevel_ = data;
        avr_raise_irq(dataPin_, data ? 1 : 0);
    }
    if (hostChanged && device_)
        device_->HostChanged();
}

// ---- serial line ----------------------------------------------------------

Nanos Board::HostByteTime() const { return 10 * kSecond / config_.hostBaud; }

void Board::XoffNotify(avr_irq_t*, std::uint32_t value, void* param)
{
    auto* b = static_cast<Board*>(param);
    b->xoff_ = value != 0;
}

void Board::Poll() { SendHostByte(wire::kPoll); }

void Board::SendHostByte(std::uint8_t value)
{
    hostQueue_.push_back(value);
    if (!hostSending_)
        SendNextHostByte();
}

void Board::SendNextHostByte()
{
    hostSending_ = false;
    if (hostQueue_.empty())
        return;
    const Nanos now = Now();
    if (now < hostLineFree_ || xoff_) {
        hostSending_ = true;
        At(std::max(hostLineFree_, now + HostByteTime() / 10), [this] { SendNextHostByte(); });
        return;
    }
    const std::uint8_t value = hostQueue_.front();
    hostQueue_.erase(hostQueue_.begin());
    // simavr hands the byte to the firmware one of its byte times later; the
    // wire's stop bit ends one of the host's byte times after the start bit.
    if (value == wire::kPoll)
        polls_.push_back({now, now + HostByteTime()});
    avr_raise_irq(uartIn_, value);
    hostLineFree_ = now + HostByteTime();
    if (!hostQueue_.empty()) {
        hostSending_ = true;
        At(hostLineFree_, [this] { SendNextHostByte(); });
    }
}

void Board::SetPollPeriod(Nanos period, Nanos firstAt)
{
    pollPeriod_ = period;
    const std::uint64_t gen = ++pollGen_;
    if (period > 0)
        PollTick(gen, std::max(firstAt, Now()));
}

void Board::PollTick(std::uint64_t gen, Nanos at)
{
    At(at, [this, gen, at] {
        if (gen != pollGen_)
            return;
        Poll();
        PollTick(gen, at + pollPeriod_);
    });
}

void Board::ClearRecords()
{
    polls_.clear();
    replies_.clear();
    serialOut_.clear();
    violations_.clear();
    simLog_.clear();
    if (partial_)
        partial_->poll = -1;
    device_->ClearRecords();
}

void Board::SerialNotify(avr_irq_t*, std::uint32_t value, void* param)
{
    static_cast<Board*>(param)->OnSerialOut(static_cast<std::uint8_t>(value));
}

void Board::OnSerialOut(std::uint8_t value)
{
    const Nanos now = Now();
    if (onSerialByte_)
        onSerialByte_(value);
    serialOut_.push_back({now, value});
    if (!partial_) {
        Reply r;
        r.start = now;
        r.code = value;
        // The latest poll sent before this byte, if it has no answer yet.
        for (int i = static_cast<int>(polls_.size()) - 1; i >= 0; --i) {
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
    const std::size_t size = wire::ReplySize(partial_->code);
    if (partial_->bytes.size() < size)
        return;
    if (partial_->code == wire::kMotion)
        partial_->report = wire::DecodeReport(partial_->bytes.data());
    if (partial_->poll >= 0)
        polls_[partial_->poll].reply = static_cast<int>(replies_.size());
    replies_.push_back(std::move(*partial_));
    partial_.reset();
}

}  // namespace board
