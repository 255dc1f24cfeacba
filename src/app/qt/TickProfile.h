// TickProfile: where the time of the window's poll ticks goes, for the
// benchmark (scripts/bench-linux.sh).
//
// Off unless TARVIK_TICK_PROFILE=1 is in the environment; the window then
// holds none and pays one pointer test per tick. When on, every phase of a
// tick is timed in the user-interface thread's CPU time and in wall time,
// and when the window goes away a summary goes to stderr, one line each:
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
//   late      how much later than its interval the timer's tick came (wall)
//   tick      all of Timer1Timer
#pragma once

#include <array>
#include <ctime>
#include <memory>
#include <vector>

class PointerSink;

class TickProfile {
public:
    enum Phase { Poll, Inject, Position, Show, Repaint, Late, Tick, kPhaseCount };

    static constexpr int kWarmUpTicks = 20;

    // A profile when TARVIK_TICK_PROFILE=1, otherwise nothing.
    static std::unique_ptr<TickProfile> FromEnvironment();

    TickProfile();
    ~TickProfile();  // prints the summary
    TickProfile(const TickProfile&) = delete;
    TickProfile& operator=(const TickProfile&) = delete;

    struct Stamp {
        timespec cpu{};
        timespec wall{};
        double nestedCpuUs = 0;   // of inject and position, when taken
        double nestedWallUs = 0;
    };
    Stamp Now() const;

    // Adds the time from since to now to phase; for poll, less the inject
    // and position time spent in between.
    void Add(Phase phase, const Stamp& since);

    // Times one phase from its construction to its end; does nothing
    // without a profile. The tick's scope also takes the timer's lateness
    // and counts the tick (the first kWarmUpTicks reset the figures).
    class Scope {
    public:
        Scope(TickProfile* profile, Phase phase);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TickProfile* profile_;
        Phase phase_;
        Stamp start_;
    };

    // The timer was started with this interval.
    void TimerStarted(int intervalMs);

    // A sink that forwards to sink and times its calls as inject and position.
    std::unique_ptr<PointerSink> Wrap(std::unique_ptr<PointerSink> sink);

private:
    struct Totals {
        long events = 0;
        double cpuUs = 0;
        double wallUs = 0;
        std::vector<float> wallSamplesUs;
    };
    void TimerFired();
    void TickDone();
    void Record(Phase phase, double cpuUs, double wallUs);
    void Reset();

    std::array<Totals, kPhaseCount> totals_;
    long ticks_ = 0;
    long warmUp_ = kWarmUpTicks;
    timespec startWall_{};
    double startProcessCpuUs_ = 0;
    double startThreadCpuUs_ = 0;
    timespec timerDue_{};
    bool timerArmed_ = false;
};
