// The tick observer of the tests' tarvik.exe: the first tick after a file
// named "throw-in-tick" turns up in the working directory deletes it and
// throws std::bad_alloc as its poll begins, as a tick short of memory would.
#include <windows.h>

#include <new>

#include "app/TickObserver.h"
#include "relay/PointerRelay.h"

namespace {

class ThrowingTickObserver : public TickObserver {
public:
    std::unique_ptr<PointerSink> Observe(std::unique_ptr<PointerSink> sink) override { return sink; }
    void TimerStarted(std::chrono::nanoseconds) override {}
    void Begin(Phase phase) override
    {
        if (phase == Phase::Poll && DeleteFileA("throw-in-tick"))
            throw std::bad_alloc();
    }
    void End(Phase) override {}
};

}  // namespace

std::unique_ptr<TickObserver> MakeTickObserver()
{
    return std::make_unique<ThrowingTickObserver>();
}
