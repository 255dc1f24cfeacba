#include "FirmwareAdapter.h"

#include "Board.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr board::Nanos kDemoPeriod = board::Ms(10);
// Records the board keeps for its tests; a long run drops them this often.
constexpr board::Nanos kClearRecordsEvery = board::Ms(1000);
// The longest stretch of simulated time the board runs at once: the PS/2
// steps fall due on it, and while a reply is under way it is how late a byte
// may leave the line.
constexpr board::Nanos kSlice = board::Us(100);

board::Ps2Kind KindOf(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Mouse:
        return board::Ps2Kind::Mouse;
    case DeviceKind::WheelMouse:
        return board::Ps2Kind::WheelMouse;
    case DeviceKind::Keyboard:
        return board::Ps2Kind::Keyboard;
    case DeviceKind::Unknown:
        return board::Ps2Kind::Unknown;
    case DeviceKind::Nothing:
        break;
    }
    return board::Ps2Kind::Nothing;
}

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

const char* ButtonName(std::uint8_t b) { return b == wire::kLeft ? "left" : b == wire::kRight ? "right" : "middle"; }

}  // namespace

std::string DescribePs2Step(const Ps2Step& step)
{
    char text[96];
    switch (step.action) {
    case Ps2Step::Action::Plug: {
        static const char* const names[] = {"nothing", "mouse", "wheel", "keyboard", "other"};
        std::snprintf(text, sizeof text, "plug %s", names[static_cast<int>(step.device)]);
        break;
    }
    case Ps2Step::Action::Move:
        std::snprintf(text, sizeof text, "move dx=%d dy=%d wheel=%d", step.dx, step.dy, step.wheel);
        break;
    case Ps2Step::Action::Buttons:
        std::snprintf(text, sizeof text, "buttons 0x%02X", step.buttons);
        break;
    case Ps2Step::Action::Press:
    case Ps2Step::Action::Release:
    case Ps2Step::Action::Click:
        std::snprintf(text, sizeof text, "%s %s",
                      step.action == Ps2Step::Action::Press     ? "press"
                      : step.action == Ps2Step::Action::Release ? "release"
                                                                : "click",
                      ButtonName(step.buttons));
        break;
    case Ps2Step::Action::Personality:
        std::snprintf(text, sizeof text, "personality %s", PersonalityName(step.personality));
        break;
    case Ps2Step::Action::Kvm:
        std::snprintf(text, sizeof text, "kvm %s", KvmWayName(step.kvm));
        break;
    case Ps2Step::Action::Wait:
        std::snprintf(text, sizeof text, "wait %d", step.ms);
        break;
    }
    return text;
}

FirmwareAdapter::FirmwareAdapter(const Setup& setup, Hooks hooks)
    : hooks_(std::move(hooks)), demo_(setup.demo), bootCode_(setup.bootBoard.has_value())
{
    board::BoardConfig config;
    config.elfPath = bootCode_ ? "" : setup.firmware;
    config.device.kind = board::Ps2Kind::Mouse;
    config.pollPeriod = 0;   // the host on the line polls
    board_ = std::make_unique<board::Board>(config);
    if (bootCode_) {
        SetUpBootBoard(*board_, *setup.bootBoard, setup.firmware);
        resets_ = board_->Resets();
    }
    board_->OnSerialByte([this](std::uint8_t value) { SerialOut(value); });
    if (demo_)
        board_->At(kDemoPeriod, [this] { DemoTick(); });
}

FirmwareAdapter::~FirmwareAdapter() = default;

FirmwareAdapter::Nanos FirmwareAdapter::Now() const { return board_->Now(); }

bool FirmwareAdapter::RunUntil(Nanos t)
{
    const auto wallAtT = std::chrono::steady_clock::now();  // the caller's now, which t is
    const auto runTo = [this](Nanos until) {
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
    while (!board_->Stopped() && board_->Now() < answeringUntil_) {
        const Nanos next = std::min(answeringUntil_, board_->Now() + kSlice);
        std::this_thread::sleep_until(wallAtT + std::chrono::nanoseconds(next - t));
        runTo(next);
    }
    // Resets but the reset pin's are the watchdog's; boot code hands over to
    // the application that way.
    if (board_->Resets() != resets_ + pinResets_)
        hooks_.event(bootCode_ ? "reset watchdog" : "error the firmware was reset (watchdog)");
    resets_ = board_->Resets();
    pinResets_ = 0;
    // Each mouse packet as it left the device, with its end on the wire in
    // simulated time (held to the wall clock since the run began), so that a
    // benchmark can time the way from the mouse to the screen.
    const std::vector<board::Ps2Packet>& packets = board_->Device().Packets();
    for (; packetsLogged_ < packets.size(); ++packetsLogged_) {
        const board::Ps2Packet& p = packets[packetsLogged_];
        char text[96];
        std::snprintf(text, sizeof text, "packet end=%.6f dx=%d dy=%d wheel=%d buttons=%u",
                      static_cast<double>(p.end) / board::kSecond, p.dx, p.dy, p.wheel, unsigned{p.buttons});
        hooks_.event(text);
    }
    if (board_->Now() - recordsClearedAt_ >= kClearRecordsEvery) {
        board_->ClearRecords();
        recordsClearedAt_ = board_->Now();
        packetsLogged_ = 0;
    }
    return !board_->Stopped();
}

void FirmwareAdapter::HostByte(std::uint8_t value)
{
    if (value == wire::kPoll) {
        hooks_.event("poll");
        // The poll reaches the firmware one byte time from now; its answer
        // starts soon after.
        answeringUntil_ = board_->Now() + 3 * board_->HostByteTime();
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "rx %02X", value);
        hooks_.event(text);
    }
    const long hostBaud = hooks_.hostBaud();
    if (!bootCode_ || hostBaud <= 0) {
        board_->SendHostByte(value);
        return;
    }
    for (std::uint8_t received : ReceivedAs(value, static_cast<double>(hostBaud), UartBaud(*board_)))
        board_->SendHostByte(received);
}

void FirmwareAdapter::Push(const Ps2Step& step) { steps_.Push(step); }

void FirmwareAdapter::ResetFromPin()
{
    hooks_.event("reset pin");
    reply_.clear();
    ResetBoard(*board_, kExternalReset);
    ++pinResets_;
}

void FirmwareAdapter::Apply(const Ps2Step& step)
{
    hooks_.event("step " + DescribePs2Step(step));
    board::Ps2Device& device = board_->Device();
    switch (step.action) {
    case Ps2Step::Action::Plug:
        device.Plug(KindOf(step.device));
        break;
    case Ps2Step::Action::Move:
        device.Move(step.dx, step.dy, step.wheel);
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
    case Ps2Step::Action::Personality:
        device.Config() = PersonalityConfig(step.personality, device.Config().kind);
        break;
    case Ps2Step::Action::Kvm:
        device.SwitchBack(kKvmReturns[static_cast<int>(step.kvm)]);
        break;
    case Ps2Step::Action::Wait:
        break;
    }
}

void FirmwareAdapter::DemoTick()
{
    const std::vector<std::uint8_t> reply = circle_.NextReply(static_cast<double>(board_->Now()) / board::kSecond);
    if (reply.size() == wire::kReportSize) {
        const wire::Report r = wire::DecodeReport(reply.data());
        board_->Device().Move(r.dx, r.dy);
    }
    board_->At(board_->Now() + kDemoPeriod, [this] { DemoTick(); });
}

void FirmwareAdapter::SerialOut(std::uint8_t value)
{
    const long hostBaud = hooks_.hostBaud();
    if (!bootCode_ || hostBaud <= 0) {
        hooks_.serialOut(value);
    } else {
        for (std::uint8_t received : ReceivedAs(value, UartBaud(*board_), static_cast<double>(hostBaud)))
            hooks_.serialOut(received);
    }
    reply_.push_back(value);
    const std::size_t size = wire::ReplySize(reply_.front());
    // The next byte of a reply follows within a byte time or two.
    answeringUntil_ = reply_.size() < size ? board_->Now() + 3 * board_->HostByteTime() : board_->Now();
    if (reply_.size() < size)
        return;
    std::string text = "reply";
    char b[4];
    for (std::uint8_t v : reply_) {
        std::snprintf(b, sizeof b, " %02X", v);
        text += b;
    }
    hooks_.event(text);
    reply_.clear();
}
