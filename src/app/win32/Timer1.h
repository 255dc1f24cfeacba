// Timer1 on Windows: a one-shot multimedia timer that posts kTimer1Message to
// the window when it is due, started afresh after every tick with the delay
// that keeps the polls on their grid of 10 ms, or poll_ms down to 1 ms
// (PollGrid).
//
// SetTimer cannot do this: it fires no sooner than 10 ms (USER_TIMER_MINIMUM)
// and on the system tick, so a delay of 10 ms less the tick's own time
// becomes 10 ms or more. timeSetEvent fires within a millisecond of its delay
// while the timer resolution is raised to 1 ms (tarvik.exe raises it for its
// whole run), on every Windows the exe loads on, NT 3.1 and 95 included.
//
// The timer's thread only posts the message; the tick itself runs in the
// window's thread when the message loop (or a modal loop, a message box's or
// a window move's) dispatches it, as WM_TIMER would. Should the system have
// no multimedia timer to give, a SetTimer timer stands in (no sooner than
// 10 ms), so that polling slows down but never stops.
#pragma once

#include <windows.h>

// Posted by Timer1 when it is due; wParam is the timer's identifier.
inline constexpr UINT kTimer1Message = WM_APP + 1;

class Timer1Event {
public:
    explicit Timer1Event(HWND window) : window_(window) {}
    ~Timer1Event() { Stop(); }
    Timer1Event(const Timer1Event&) = delete;
    Timer1Event& operator=(const Timer1Event&) = delete;

    // Posts kTimer1Message after delayMs, at least 1 ms: a tick that follows
    // another at once would otherwise be posted before the input and the
    // paints queued meanwhile, and a window whose adapter times out on every
    // poll would answer nothing. Replaces a start not yet due.
    void Start(UINT delayMs);
    // Nothing is posted for the last Start from now on, and a message that
    // was already posted for it is not Due.
    void Stop();
    // Whether a kTimer1Message (or WM_TIMER) with this wParam is the running
    // timer's.
    bool Due(UINT message, WPARAM wParam) const
    {
        return message == kTimer1Message ? id_ != 0 && wParam == id_ : standIn_ && wParam == kStandInId;
    }

private:
    static constexpr UINT_PTR kStandInId = 1;

    HWND window_;
    UINT id_ = 0;          // the multimedia timer's
    bool standIn_ = false; // SetTimer's timer is running instead
};
