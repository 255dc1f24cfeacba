/*
 * Times the phases of the window's ticks and prints the totals when the profile is destroyed.
 * Begin and End bracket a phase, while the sink wrapped by Observe times its own calls; both paths
 * go through Add into Record, which keeps sums and samples per figure. Calls to the sink made
 * during a poll are taken out of the poll's time. The first ticks only warm up: when they are
 * over, Reset clears what they recorded and restarts the clocks.
 */
#include "TickProfile.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "relay/PointerRelay.h"

namespace {

// Indexed by TickProfile::Figure, so the order must match that enum.
constexpr const char* kFigureNames[TickProfile::kFigureCount] = {"poll", "inject", "position", "show",
                                                                "repaint", "late", "tick"};

// Samples kept per phase for the median: a few hours of ticks.
constexpr std::size_t kMaxSamples = 1u << 20;

timespec Clock(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return t;
}

double Us(const timespec& t)
{
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// User and system time of all the process's threads, unlike the thread clock used for the phases.
double ProcessCpuUs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Takes a copy because nth_element reorders it. With an even count it returns the upper of the two
// middle values: 3 for 1, 2, 3, 4.
double Median(std::vector<float> v)
{
    if (v.empty())
        return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Owns the real sink but only refers to the profile, which must outlive it.
class TimedSink : public PointerSink {
public:
    TimedSink(std::unique_ptr<PointerSink> sink, TickProfile& profile) : sink_(std::move(sink)), profile_(profile) {}

    void MoveRelative(int dx, int dy) override
    {
        const auto s = profile_.Now();
        sink_->MoveRelative(dx, dy);
        profile_.Add(TickProfile::Inject, s);
    }
    void WheelRotate(int amount, WheelAxis axis) override
    {
        const auto s = profile_.Now();
        sink_->WheelRotate(amount, axis);
        profile_.Add(TickProfile::Inject, s);
    }
    void ButtonDown(Button button) override
    {
        const auto s = profile_.Now();
        sink_->ButtonDown(button);
        profile_.Add(TickProfile::Inject, s);
    }
    void ButtonUp(Button button) override
    {
        const auto s = profile_.Now();
        sink_->ButtonUp(button);
        profile_.Add(TickProfile::Inject, s);
    }
    void EndReport() override
    {
        const auto s = profile_.Now();
        sink_->EndReport();
        profile_.Add(TickProfile::Inject, s);
    }
    std::optional<ScreenPoint> CursorPosition() override
    {
        const auto s = profile_.Now();
        auto position = sink_->CursorPosition();
        profile_.Add(TickProfile::Position, s);
        return position;
    }

private:
    std::unique_ptr<PointerSink> sink_;
    TickProfile& profile_;
};

}  // namespace

std::unique_ptr<TickObserver> MakeTickObserver()
{
    return std::make_unique<TickProfile>();
}

TickProfile::TickProfile()
{
    Reset();
}

// The thread clock belongs to the calling thread, so the profile must be destroyed on the thread
// that last ran Reset, or the difference means nothing.
TickProfile::~TickProfile()
{
    const double seconds = (Us(Clock(CLOCK_MONOTONIC)) - Us(startWall_)) / 1e6;
    std::fprintf(stderr, "tick-profile ticks=%ld seconds=%.3f process_cpu_us=%.0f thread_cpu_us=%.0f\n", ticks_,
                 seconds, ProcessCpuUs() - startProcessCpuUs_,
                 Us(Clock(CLOCK_THREAD_CPUTIME_ID)) - startThreadCpuUs_);
    for (int f = 0; f < kFigureCount; ++f) {
        const Totals& t = totals_[static_cast<std::size_t>(f)];
        std::fprintf(stderr, "tick-profile phase=%s events=%ld cpu_us=%.0f wall_us=%.0f wall_median_us=%.1f\n",
                     kFigureNames[f], t.events, t.cpuUs, t.wallUs, Median(t.wallSamplesUs));
    }
    std::fflush(stderr);
}

// Besides the clocks, a stamp holds the inject and position totals so far, which lets Add tell how
// much of them fell between two stamps.
TickProfile::Stamp TickProfile::Now() const
{
    const Totals& inject = totals_[Inject];
    const Totals& position = totals_[Position];
    return {Clock(CLOCK_THREAD_CPUTIME_ID), Clock(CLOCK_MONOTONIC), inject.cpuUs + position.cpuUs,
            inject.wallUs + position.wallUs};
}

void TickProfile::Add(Figure figure, const Stamp& since)
{
    const Stamp now = Now();
    double cpuUs = Us(now.cpu) - Us(since.cpu);
    double wallUs = Us(now.wall) - Us(since.wall);
    // If a poll took 900 us of wall time and inject and position grew by 200 and 50 us meanwhile,
    // 650 us are recorded.
    if (figure == Poll) {
        cpuUs -= now.nestedCpuUs - since.nestedCpuUs;
        wallUs -= now.nestedWallUs - since.nestedWallUs;
    }
    Record(figure, cpuUs, wallUs);
}

TickProfile::Figure TickProfile::FigureOf(Phase phase)
{
    switch (phase) {
    case Phase::Tick:
        return Tick;
    case Phase::Poll:
        return Poll;
    case Phase::Show:
        return Show;
    case Phase::Repaint:
        return Repaint;
    }
    return Tick;
}

// Lateness is taken before the stamp, so that its cost stays out of the tick. Each phase has one
// slot, so a phase must end before it begins again.
void TickProfile::Begin(Phase phase)
{
    if (phase == Phase::Tick)
        TimerFired();
    begun_[FigureOf(phase)] = Now();
}

void TickProfile::End(Phase phase)
{
    // Must come before TickDone: the last warm-up tick is then recorded first and wiped by Reset
    // along with the others.
    Add(FigureOf(phase), begun_[FigureOf(phase)]);
    if (phase == Phase::Tick)
        TickDone();
}

void TickProfile::TimerStarted(std::chrono::nanoseconds delay)
{
    timerDue_ = Clock(CLOCK_MONOTONIC);
    timerDue_.tv_sec += static_cast<time_t>(delay.count() / 1000000000);
    timerDue_.tv_nsec += static_cast<long>(delay.count() % 1000000000);
    // Carries whole seconds over: 995 ms plus a delay of 10 ms gives 1005 ms, which becomes one
    // more second and 5 ms.
    timerDue_.tv_sec += timerDue_.tv_nsec / 1000000000L;
    timerDue_.tv_nsec %= 1000000000L;
    timerArmed_ = true;
}

void TickProfile::TimerFired()
{
    // One start of the timer gives at most one sample; a tick without a start before it records
    // none.
    if (!timerArmed_)
        return;
    timerArmed_ = false;
    Record(Late, 0, Us(Clock(CLOCK_MONOTONIC)) - Us(timerDue_));
}

void TickProfile::TickDone()
{
    // The 20th tick resets the figures and is not counted itself, so ticks_ starts from 0 with the
    // 21st. A shorter run keeps its warm-up figures.
    if (warmUp_ > 0 && --warmUp_ == 0) {
        Reset();
        return;
    }
    ++ticks_;
}

std::unique_ptr<PointerSink> TickProfile::Observe(std::unique_ptr<PointerSink> sink)
{
    return std::make_unique<TimedSink>(std::move(sink), *this);
}

void TickProfile::Record(Figure figure, double cpuUs, double wallUs)
{
    Totals& t = totals_[figure];
    ++t.events;
    t.cpuUs += cpuUs;
    t.wallUs += wallUs;
    // Past the limit the sums go on growing, but the median covers only the first samples.
    if (t.wallSamplesUs.size() < kMaxSamples)
        t.wallSamplesUs.push_back(static_cast<float>(wallUs));
}

// Leaves warmUp_ and the timer's state alone, so an armed timer still gives its lateness.
void TickProfile::Reset()
{
    for (Totals& t : totals_)
        t = Totals{};
    ticks_ = 0;
    startWall_ = Clock(CLOCK_MONOTONIC);
    startProcessCpuUs_ = ProcessCpuUs();
    startThreadCpuUs_ = Us(Clock(CLOCK_THREAD_CPUTIME_ID));
}
