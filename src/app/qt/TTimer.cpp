#include "TTimer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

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

void TTimer::start()
{
    active_ = true;
    Arm(intervalMs_);
}

void TTimer::stop()
{
    active_ = false;
    Arm(0);
}

void TTimer::Arm(int ms)
{
    // Setting the timer also clears expiries not yet read. An interval of 0
    // disarms; a started timer with interval 0 fires at once.
    const long ns = ms > 0 ? ms * 1000000L : (active_ ? 1 : 0);
    itimerspec when{};
    when.it_value.tv_sec = ns / 1000000000L;
    when.it_value.tv_nsec = ns % 1000000000L;
    when.it_interval = when.it_value;
    timerfd_settime(fd_, 0, &when, nullptr);
}

void TTimer::OnExpired()
{
    std::uint64_t expirations = 0;
    if (read(fd_, &expirations, sizeof expirations) != sizeof expirations || !active_)
        return;
    emit timeout();
}
