// TTimer: the window's poll timer, on a Linux timerfd.
//
// Qt's own timers wake the event loop only on whole milliseconds, rounded up
// from when the loop goes back to sleep; with a 10 ms interval restarted after
// every tick that stretches the cadence by up to a tenth. A timerfd expires at
// the exact time after start(), and its descriptor wakes the loop through a
// QSocketNotifier like any other input. A tick that stops the timer and
// starts it again costs one system call: the start sets the timer anew.
#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>

class QSocketNotifier;

class TTimer : public QObject {
    Q_OBJECT

public:
    explicit TTimer(QObject* parent = nullptr);
    ~TTimer() override;

    int interval() const { return intervalMs_; }
    void setInterval(int ms) { intervalMs_ = ms; }
    bool isActive() const { return active_; }

    // Enabled := true: a fresh interval from now, repeating until stop().
    void start();
    // The same, with the first tick after firstIn (zero: at once) instead of
    // one interval from now.
    void start(std::chrono::nanoseconds firstIn);
    // Enabled := false: no tick comes until the next start().
    void stop();

signals:
    void timeout();

private:
    void Arm(std::int64_t firstNs);
    void OnExpired();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    int intervalMs_ = 0;
    bool active_ = false;
    std::int64_t dueNs_ = 0;  // CLOCK_MONOTONIC time of the next expiry, at the earliest
    std::uint64_t arms_ = 0;  // times the timer has been set
};
