#include "Board.h"

extern "C" {
#include <avr_timer.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_irq.h>
#include <sim_cycle_timers.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace board {

namespace {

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

// A timer's interrupt that comes due while its enable bit is clear sets its
// flag; the chip takes it as soon as the bit is set again, if the flag is
// still set. simavr 1.6 sets the flag but forgets the interrupt (and drops
// one that was waiting when the bit was cleared), so each write to a timer's
// mask register raises again every interrupt of that timer that is now
// enabled, flagged and not yet waiting.
void RaiseIfFlagged(avr_t* avr, avr_io_addr_t mask, avr_int_vector_t& v)
{
    if (v.vector != 0 && v.enable.reg == mask && avr_regbit_get(avr, v.enable) && avr_regbit_get(avr, v.raised) &&
        !avr_is_interrupt_pending(avr, &v))
        avr_raise_interrupt(avr, &v);
}

void TimerMaskWritten(avr_t* avr, avr_io_addr_t addr, std::uint8_t value, void* param)
{
    avr_core_watch_write(avr, addr, value);
    auto* timer = static_cast<avr_timer_t*>(param);
    RaiseIfFlagged(avr, addr, timer->overflow);
    RaiseIfFlagged(avr, addr, timer->icr);
    for (avr_timer_comp_t& comp : timer->comp)
        RaiseIfFlagged(avr, addr, comp.interrupt);
}

void KeepMaskedTimerInterruptsPending(avr_t* avr)
{
    for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next) {
        if (io->kind == nullptr || std::strcmp(io->kind, "timer") != 0)
            continue;
        auto* timer = reinterpret_cast<avr_timer_t*>(io);
        if (timer->overflow.enable.reg != 0)
            avr_register_io_write(avr, timer->overflow.enable.reg, TimerMaskWritten, timer);
    }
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
    KeepMaskedTimerInterruptsPending(avr_);

    uart_ = std::make_unique<HostUart>(avr_, *this, config_.hostBaud);
    wiring_ = std::make_unique<Ps2Wiring>(avr_, *this);
    device_ = std::make_unique<Ps2Device>(*this, *wiring_, config_.device);
    wiring_->Connect(device_.get());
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
    wiring_->AfterReset();
    // The core's reset drops every cycle timer.
    armedCycle_ = 0;
    rearm_ = true;
}

void Board::ClearRecords()
{
    uart_->ClearRecords();
    wiring_->ClearViolations();
    simLog_.clear();
    device_->ClearRecords();
}

}  // namespace board
