#include "TTimer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "app/Exception.h"

TTimer::TTimer(QObject* parent) : QObject(parent)
{
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0)
        throw Exception("Can't create the poll timer");
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTimer::OnExpired);
}

TTimer::~TTimer()
{
    delete notifier_;  // before its descriptor goes
    if (fd_ >= 0)
        close(fd_);
}

namespace {

std::int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

void TTimer::start() { start(std::chrono::milliseconds(intervalMs_)); }

void TTimer::start(std::chrono::nanoseconds firstIn)
{
    active_ = true;
    Arm(firstIn.count());
}

void TTimer::stop()
{
    // The poll tick stops the timer and starts it again a moment later; the
    // start sets the timer anew, so stopping only takes note. A timer left
    // stopped is disarmed when its expiry comes (OnExpired).
    active_ = false;
}

void TTimer::Arm(std::int64_t firstNs)
{
    // Setting the timer also clears expiries not yet read. Zero disarms; a
    // started timer due now fires at once.
    const auto ToTimespec = [](std::int64_t ns) {
        return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    };
    const std::int64_t ns = firstNs > 0 ? firstNs : (active_ ? 1 : 0);
    const std::int64_t intervalNs = static_cast<std::int64_t>(intervalMs_) * 1000000;
    itimerspec when{};
    when.it_value = ToTimespec(ns);
    when.it_interval = ToTimespec(ns == 0 ? 0 : intervalNs > 0 ? intervalNs : 1);
    dueNs_ = NowNs() + ns;  // the expiry comes no earlier than this
    ++arms_;
    timerfd_settime(fd_, 0, &when, nullptr);
}

void TTimer::OnExpired()
{
    if (!active_) {
        Arm(0);  // stopped since: disarmed, and the expiry goes with it
        return;
    }
    if (NowNs() < dueNs_)
        return;  // set anew after this expiry was seen, which cleared it

    const std::uint64_t arms = arms_;
    emit timeout();
    if (arms_ != arms)
        return;  // the handler set the timer anew, which took the expiry
    if (!active_) {
        Arm(0);
        return;
    }
    // Running on at its interval: the expiry is taken by reading it.
    std::uint64_t expirations = 0;
    if (read(fd_, &expirations, sizeof expirations) == sizeof expirations)
        dueNs_ += static_cast<std::int64_t>(expirations) * intervalMs_ * 1000000;
}
