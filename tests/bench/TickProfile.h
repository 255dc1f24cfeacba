// TickProfile: where the time of the window's poll ticks goes, for the
// benchmark (scripts/bench-linux.sh). It is the tick observer of
// tarvik-profiled, the window built once more for the benchmark
// (app/TickObserver.h); tarvik itself carries none of it.
//
// Every phase of a tick is timed in the user-interface thread's CPU time and
// in wall time, and when the window goes away a summary goes to stderr, one
// line each:
//
//   tick-profile ticks=N seconds=S process_cpu_us=U thread_cpu_us=U
//   tick-profile phase=NAME events=N cpu_us=U wall_us=U wall_median_us=U
//
// (totals over the run; the first kWarmUpTicks ticks are left out). Phases:
//   poll      the poll cycle on the line: purge, request, reply (tick, less
//             inject and position)
//   inject    the sink's moves, wheel turns and button presses
//   position  the sink's read of the pointer position
//   show      setting the status texts and the indicators
//   repaint   the window's paint and its flush to the display
//   late      how much later than it was due the timer's tick came (wall)
//   tick      all of Timer1Timer
#pragma once

#include <array>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "app/TickObserver.h"

class TickProfile : public TickObserver {
public:
    // What the summary has a line for: the window's phases and what is timed
    // within or around them.
    enum Figure { Poll, Inject, Position, Show, Repaint, Late, Tick, kFigureCount };

    static constexpr int kWarmUpTicks = 20;

    TickProfile();
    ~TickProfile() override;  // prints the summary
    TickProfile(const TickProfile&) = delete;
    TickProfile& operator=(const TickProfile&) = delete;

    // A sink that forwards to sink and times its calls as inject and position.
    std::unique_ptr<PointerSink> Observe(std::unique_ptr<PointerSink> sink) override;
    void TimerStarted(std::chrono::nanoseconds delay) override;
    // The tick's beginning also takes the timer's lateness; its end counts
    // the tick (the first kWarmUpTicks reset the figures).
    void Begin(Phase phase) override;
    void End(Phase phase) override;

    struct Stamp {
        timespec cpu{};
        timespec wall{};
        double nestedCpuUs = 0;  // of inject and position, when taken
        double nestedWallUs = 0;
    };
    Stamp Now() const;

    // Adds the time from since to now to figure; for poll, less the inject
    // and position time spent in between.
    void Add(Figure figure, const Stamp& since);

private:
    struct Totals {
        long events = 0;
        double cpuUs = 0;
        double wallUs = 0;
        std::vector<float> wallSamplesUs;
    };
    static Figure FigureOf(Phase phase);
    void TimerFired();
    void TickDone();
    void Record(Figure figure, double cpuUs, double wallUs);
    void Reset();

    std::array<Totals, kFigureCount> totals_;
    std::array<Stamp, kFigureCount> begun_;  // when each phase under way began
    long ticks_ = 0;
    long warmUp_ = kWarmUpTicks;
    timespec startWall_{};
    double startProcessCpuUs_ = 0;
    double startThreadCpuUs_ = 0;
    timespec timerDue_{};
    bool timerArmed_ = false;
};
