// Simulated time and the one service everything on the simulated board
// needs from it: "call me back at time t".
#pragma once

#include <cstdint>
#include <functional>

namespace board {

// Simulated time in nanoseconds since the board was powered up (one AVR
// cycle at 16 MHz is 62.5 ns).
using Nanos = std::int64_t;

constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;
constexpr Nanos kSecond = 1000 * kMilli;

constexpr Nanos Us(std::int64_t n) { return n * kMicro; }
constexpr Nanos Ms(std::int64_t n) { return n * kMilli; }

class Scheduler {
public:
    using EventId = std::uint64_t;

    virtual ~Scheduler() = default;
    virtual Nanos Now() const = 0;
    // Calls fn at time at (at once, on the next step, when at is past).
    virtual EventId At(Nanos at, std::function<void()> fn) = 0;

    EventId After(Nanos delay, std::function<void()> fn) { return At(Now() + delay, std::move(fn)); }
};

}  // namespace board
