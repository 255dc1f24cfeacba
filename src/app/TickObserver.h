// The windows' one seam for what their ticks do: the poller tells a
// TickObserver of each phase of a window's ticks (Poller.h), and the Qt
// window of its repaints. The programs link
// NoTickObserver.cpp, whose MakeTickObserver gives none; a build for a test
// or a benchmark links one of its own instead: the Linux benchmark's profiler
// (tests/bench/TickProfile.h), and the Wine tests' tarvik.exe with a tick
// that throws (tests/wine/ThrowingTickObserver.cpp).
#pragma once

#include <chrono>
#include <memory>

class PointerSink;

class TickObserver {
public:
    enum class Phase {
        Tick,     // all of Timer1Timer
        Poll,     // the poll cycle and the relay, sink calls included
        Show,     // setting the status texts and the indicators
        Repaint,  // the window's paint and its flush to the display (the Qt window only)
    };

    virtual ~TickObserver() = default;

    // The sink the relay drives: sink itself, or one that forwards to it.
    // Asked once, before the first tick.
    virtual std::unique_ptr<PointerSink> Observe(std::unique_ptr<PointerSink> sink) = 0;
    // Timer1 was started: its tick is due after delay.
    virtual void TimerStarted(std::chrono::nanoseconds delay) = 0;
    // Phases of one kind never overlap; Poll and Show lie within Tick. What
    // Begin throws, the window's tick throws, with the phase not begun.
    virtual void Begin(Phase phase) = 0;
    virtual void End(Phase phase) = 0;
};

// The observer the program links in; none (nullptr) in tarvik.
std::unique_ptr<TickObserver> MakeTickObserver();

// Tells the observer, when there is one, that a phase of the tick begins here
// and ends with the scope.
class ObservedPhase {
public:
    ObservedPhase(TickObserver* observer, TickObserver::Phase phase) : observer_(observer), phase_(phase)
    {
        if (observer_)
            observer_->Begin(phase_);
    }
    ~ObservedPhase()
    {
        if (observer_)
            observer_->End(phase_);
    }
    ObservedPhase(const ObservedPhase&) = delete;
    ObservedPhase& operator=(const ObservedPhase&) = delete;

private:
    TickObserver* observer_;
    TickObserver::Phase phase_;
};
