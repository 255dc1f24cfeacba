#include "FirmwareAnswerer.h"

#include "Board.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Wire.h"

namespace {

constexpr board::Nanos kDemoPeriod = board::Ms(10);
// Records the board keeps for its tests; a long run drops them this often.
constexpr board::Nanos kClearRecordsEvery = board::Ms(1000);
// The longest stretch of simulated time the board runs at once: the PS/2
// steps fall due on it. While a reply is under way the slice is one byte
// time of the UART's (UartByteTime), no shorter than kShortestSlice: how
// late a byte may leave the line.
constexpr board::Nanos kSlice = board::Us(100);
constexpr board::Nanos kShortestSlice = board::Us(10);
// The firmware starts its answer this soon after a poll or a request has
// reached it (about 30 us); a later answer leaves at the next catch-up.
constexpr board::Nanos kAnswerStartsWithin = board::Us(100);
// simavr lets the firmware write a reply's next byte 11 bits after the last:
// with room for the firmware's own work between them, each byte to come is
// due within this many of the UART's byte times.
constexpr int kByteTimesPerByte = 2;

// A real device's quirks over the model's by-the-book defaults, in
// Ps2Personality's order.
using Quirks = void (*)(board::Ps2Config&);
constexpr Quirks kPersonalities[] = {
    [](board::Ps2Config&) {},                                  // plain
    [](board::Ps2Config& c) { c.omitAckBeforeId = true; },     // no-ack
    [](board::Ps2Config& c) { c.ackGetIdTwice = true; },       // two-acks
    [](board::Ps2Config& c) { c.finishesQueuedBytes = true; }, // late
    [](board::Ps2Config& c) { c.deafUntilAnnounced = true; },  // deaf
    [](board::Ps2Config& c) { c.refusedRate = 80; },           // refuses-fe: the wheel knock's last rate
    [](board::Ps2Config& c) {                                  // refuses-fc
        c.refusedRate = 80;
        c.refusal = 0xFC;
    },
    [](board::Ps2Config& c) { c.clockHz = 10000; },            // slow-clock
    [](board::Ps2Config& c) { c.clockHz = 16700; },            // fast-clock
    [](board::Ps2Config& c) { c.selfTest = board::Ms(750); },  // slow-self-test
    [](board::Ps2Config& c) { c.notStickAnswer = {0xFA, 0x42, 0x17}; },  // e1-garbage: no maker's byte
    [](board::Ps2Config& c) { c.notStickSilent = true; },      // e1-silent
    [](board::Ps2Config& c) { c.maxRate = 100; },              // rate-100
};

// The personality on a fresh device's config; the kind plugged in stays.
board::Ps2Config PersonalityConfig(Ps2Personality p, board::Ps2Kind kind)
{
    board::Ps2Config c;
    c.kind = kind;
    kPersonalities[static_cast<int>(p)](c);
    return c;
}

// KvmWay's ways in its order.
constexpr board::KvmReturn kKvmReturns[] = {board::KvmReturn::StandardStreaming, board::KvmReturn::Announced,
                                            board::KvmReturn::Silent};

}  // namespace

FirmwareAnswerer::FirmwareAnswerer(Line& line, const Setup& setup, double start, const std::vector<Ps2Step>& steps)
    : line_(line), start_(start), demo_(setup.demo), bootCode_(setup.bootBoard.has_value()),
      hostSetsSpeed_(setup.hostSetsSpeed || bootCode_)
{
    // Sleeps of a byte time at 1 Mbit/s: the kernel's default slack (50 us)
    // would stretch each one five times over.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    board::BoardConfig config;
    config.elfPath = bootCode_ ? "" : setup.firmware;
    config.device.kind = board::Ps2Kind::Mouse;
    config.pollPeriod = 0;   // the host on the line polls
    board_ = std::make_unique<board::Board>(config);
    if (bootCode_) {
        SetUpBootBoard(*board_, *setup.bootBoard, setup.firmware);
        resets_ = board_->Resets();
    }
    board_->Uart().OnByte([this](std::uint8_t value) { SerialOut(value); });
    board_->Uart().OnReply([this](const board::Reply& reply) { Replied(reply); });
    if (demo_)
        board_->At(kDemoPeriod, [this] { DemoTick(); });
    for (const Ps2Step& step : steps)
        steps_.Push(step);
}

FirmwareAnswerer::~FirmwareAnswerer() = default;

std::string FirmwareAnswerer::ControlLine(const std::string& text)
{
    const Ps2StepLine parsed = ParsePs2StepLine(text);
    if (parsed.step)
        steps_.Push(*parsed.step);
    return parsed.error;
}

bool FirmwareAnswerer::CatchUp()
{
    if (stopped_)
        return false;
    if (RunUntil(static_cast<board::Nanos>((MonotonicSeconds() - start_) * 1e9)))
        return true;
    stopped_ = true;
    line_.Log().Event("error the firmware stopped");
    std::fprintf(stderr, "tarvik-adapter-sim: the firmware stopped (crashed, or slept with interrupts off)\n");
    return false;
}

bool FirmwareAnswerer::RunUntil(board::Nanos t)
{
    const auto wallAtT = std::chrono::steady_clock::now();  // the caller's now, which t is
    const auto runTo = [this](board::Nanos until) {
        while (!board_->Stopped()) {
            // Steps in time order with the board: run up to the next one due.
            while (const auto step = steps_.NextDue(board_->Now()))
                Apply(*step);
            if (board_->Now() >= until)
                break;
            board_->RunUntil(std::min(until, board_->Now() + kSlice));
        }
    };
    runTo(t);
    // While a poll is being answered, simulated time keeps pace with the wall
    // clock (t is now) slice by slice, so that the reply leaves the line byte
    // by byte at a wire's pace, not in one burst at the caller's next look.
    const board::Nanos slice = std::clamp(UartByteTime(), kShortestSlice, kSlice);
    if (const double baud = UartBaud(*board_); baud != uartBaud_) {
        uartBaud_ = baud;
        line_.Log().Event("uart %.0f slice %lldus", baud, static_cast<long long>(slice / board::Us(1)));
    }
    while (!board_->Stopped() && board_->Now() < answeringUntil_) {
        const board::Nanos next = std::min(answeringUntil_, board_->Now() + slice);
        std::this_thread::sleep_until(wallAtT + std::chrono::nanoseconds(next - t));
        runTo(next);
    }
    // Resets but the reset pin's are the watchdog's; boot code hands over to
    // the application that way.
    if (board_->Resets() != resets_ + pinResets_)
        line_.Log().Event(bootCode_ ? "reset watchdog" : "error the firmware was reset (watchdog)");
    resets_ = board_->Resets();
    pinResets_ = 0;
    // Each mouse packet as it left the device, with its end on the wire in
    // simulated time (held to the wall clock since the run began), so that a
    // benchmark can time the way from the mouse to the screen.
    const std::vector<board::Ps2Packet>& packets = board_->Device().Packets();
    for (; packetsLogged_ < packets.size(); ++packetsLogged_) {
        const board::Ps2Packet& p = packets[packetsLogged_];
        const unsigned buttons = p.buttons | p.buttons45;
        if (p.hwheel != 0)
            line_.Log().Event("packet end=%.6f dx=%d dy=%d wheel=%d buttons=%u hwheel=%d",
                              static_cast<double>(p.end) / board::kSecond, p.dx, p.dy, p.wheel, buttons, p.hwheel);
        else
            line_.Log().Event("packet end=%.6f dx=%d dy=%d wheel=%d buttons=%u",
                              static_cast<double>(p.end) / board::kSecond, p.dx, p.dy, p.wheel, buttons);
    }
    // The mouse set up (or reset), so that a test can wait for the firmware
    // to have finished with it.
    if (const bool reporting = board_->Device().Reporting(); reporting != reporting_) {
        reporting_ = reporting;
        line_.Log().Event(reporting ? "mouse reporting" : "mouse not reporting");
    }
    if (board_->Now() - recordsClearedAt_ >= kClearRecordsEvery) {
        board_->ClearRecords();
        recordsClearedAt_ = board_->Now();
        packetsLogged_ = 0;
    }
    return !board_->Stopped();
}

void FirmwareAnswerer::HostByte(std::uint8_t value)
{
    if (wire::IsPoll(value) && toLose_ > 0 && !losing_) {
        --toLose_;
        losing_ = true;
    }
    if (value == wire::kPoll)
        line_.Log().Event("poll");
    else if (value == wire::kAlternatePoll)
        line_.Log().Event("poll %02X", value);
    else
        line_.Log().Event("rx %02X", value);
    // A poll or a request reaches the firmware one byte time from now; its
    // answer starts soon after.
    if (value == wire::kPoll || value == wire::kHello || value >= wire::kFeatures)
        answeringUntil_ = std::max(answeringUntil_, board_->Now() + std::max(board_->HostByteTime(), UartByteTime()) +
                                                        kAnswerStartsWithin);
    const long hostBaud = HostBaud();
    if (hostBaud <= 0) {
        board_->SendHostByte(value);
        return;
    }
    board_->Uart().SetBaud(static_cast<std::uint32_t>(hostBaud));
    for (std::uint8_t received : ReceivedAs(value, static_cast<double>(hostBaud), UartBaud(*board_)))
        board_->SendHostByte(received);
}

void FirmwareAnswerer::LineOpened()
{
    line_.Log().Event("reset pin");
    board_->Uart().DropPartialReply();
    ResetBoard(*board_, kExternalReset);
    ++pinResets_;
}

void FirmwareAnswerer::Apply(const Ps2Step& step)
{
    line_.Log().Event("step %s", DescribePs2Step(step).c_str());
    board::Ps2Device& device = board_->Device();
    switch (step.action) {
    case Ps2Step::Action::Plug:
        device.Plug(step.device);
        break;
    case Ps2Step::Action::Move:
        device.Move(step.dx, step.dy, step.wheel, step.hwheel);
        break;
    case Ps2Step::Action::Hand:
        device.MoveHand(step.dx, step.dy);
        break;
    case Ps2Step::Action::Buttons:
        device.SetButtons(step.buttons);
        break;
    case Ps2Step::Action::Press:
        device.SetButtons(device.Buttons() | step.buttons);
        break;
    case Ps2Step::Action::Release:
        device.SetButtons(device.Buttons() & ~step.buttons);
        break;
    case Ps2Step::Action::Click:
        // Two samples, so the press and the release both reach the host.
        device.SetButtons(device.Buttons() | step.buttons);
        device.SetButtons(device.Buttons() & ~step.buttons);
        break;
    case Ps2Step::Action::Tap:
        device.TapStick();
        break;
    case Ps2Step::Action::Personality:
        device.Config() = PersonalityConfig(step.personality, device.Config().kind);
        break;
    case Ps2Step::Action::Kvm:
        device.SwitchBack(kKvmReturns[static_cast<int>(step.kvm)]);
        break;
    case Ps2Step::Action::Lose:
        toLose_ += step.replies;
        break;
    case Ps2Step::Action::Wait:
        break;
    }
}

void FirmwareAnswerer::DemoTick()
{
    if (const auto move = circle_.Next(static_cast<double>(board_->Now()) / board::kSecond))
        board_->Device().Move(move->dx, move->dy);
    board_->At(board_->Now() + kDemoPeriod, [this] { DemoTick(); });
}

// A byte the firmware sent: to the host at once, as the host's UART reads it
// (or not at all, while a reply is lost).
void FirmwareAnswerer::SerialOut(std::uint8_t value)
{
    const long hostBaud = HostBaud();
    if (!losing_ && hostBaud <= 0) {
        line_.Write(&value, 1);
    } else if (!losing_) {
        for (std::uint8_t received : ReceivedAs(value, UartBaud(*board_), static_cast<double>(hostBaud)))
            line_.Write(&received, 1);
    }
    // The rest of the reply as the framer counts it; none once it is whole.
    answeringUntil_ = board_->Now() + board_->Uart().ReplyBytesToCome() * kByteTimesPerByte * UartByteTime();
}

board::Nanos FirmwareAnswerer::UartByteTime() const
{
    const double baud = UartBaud(*board_);
    return baud > 0 ? static_cast<board::Nanos>(10 * board::kSecond / baud) : kSlice;
}

void FirmwareAnswerer::Replied(const board::Reply& reply)
{
    line_.Log().Event("%s %s", losing_ ? "lost" : "reply", Hex(reply.bytes).c_str());
    losing_ = false;
}
