// A seam for the benchmark: the window tells a TickObserver what its ticks
// do, phase by phase. tarvik links NoTickObserver.cpp, whose MakeTickObserver
// gives none; tests/bench builds the same window as tarvik-profiled with a
// profiler as the observer (tests/bench/TickProfile.h).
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
        Repaint,  // the window's paint and its flush to the display
    };

    virtual ~TickObserver() = default;

    // The sink the relay drives: sink itself, or one that forwards to it.
    // Asked once, before the first tick.
    virtual std::unique_ptr<PointerSink> Observe(std::unique_ptr<PointerSink> sink) = 0;
    // Timer1 was started: its tick is due after delay.
    virtual void TimerStarted(std::chrono::nanoseconds delay) = 0;
    // Phases of one kind never overlap; Poll and Show lie within Tick.
    virtual void Begin(Phase phase) = 0;
    virtual void End(Phase phase) = 0;
};

// The observer the program links in; none (nullptr) in tarvik.
std::unique_ptr<TickObserver> MakeTickObserver();
