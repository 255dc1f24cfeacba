// Timer1 on Windows: posts kTimer1Message to the window when the next tick is
// due, started afresh after every tick with the delay that keeps the polls on
// their grid of 10 ms, or poll_ms down to 1 ms (PollGrid, on timeGetTime's
// milliseconds).
//
// SetTimer cannot do this: it fires no sooner than 10 ms (USER_TIMER_MINIMUM)
// and on the system tick, so a delay of 10 ms less the tick's own time
// becomes 10 ms or more. The multimedia timer fires within a millisecond of
// its time while the timer resolution is raised to 1 ms (tarvik.exe raises it
// for its whole run), on every Windows the exe loads on, NT 3.1 and 95
// included. A delay of 2 ms or more is a one-shot multimedia timer. A delay
// of 1 ms or none is not: the slot is at timeGetTime's next step or has come,
// and a one-shot started after the tick fires 1 ms after its start at the
// soonest, so at poll_ms=1 each tick would come about its own length late and
// the grid would lose a slot every few ticks. Those delays ride on the beat
// instead, a periodic multimedia timer of 1 ms, running from the first such
// delay until a longer one comes: the tick is posted at the first beat at
// which timeGetTime has moved on by the delay.
//
// The timer's thread only posts the message; the tick itself runs in the
// window's thread when the message loop (or a modal loop, a message box's or
// a window move's) dispatches it, as WM_TIMER would. Should the system have
// no multimedia timer to give, a SetTimer timer stands in (no sooner than
// 10 ms), so that polling slows down but never stops.
#pragma once

#include <windows.h>

// Posted by Timer1 when it is due; wParam is the start it is for.
inline constexpr UINT kTimer1Message = WM_APP + 1;

class Timer1Event {
public:
    explicit Timer1Event(HWND window) : window_(window) {}
    ~Timer1Event();
    Timer1Event(const Timer1Event&) = delete;
    Timer1Event& operator=(const Timer1Event&) = delete;

    // Posts kTimer1Message when delayMs have passed: from 2 ms on, a one-shot
    // timer's; below, at the first beat that finds timeGetTime moved on by
    // delayMs. A delay of 0 (the tick overran its slot) is the beat's next
    // fire, not at once: else a window whose adapter times out on every poll
    // would have each tick posted before the input and the paints queued
    // meanwhile, and answer nothing. Only after a tick shorter than a
    // millisecond, when the beat has fired in this millisecond already, is it
    // posted at once: that beat came while the tick ran and found nothing to
    // post, and waiting for the next one would leave this slot without a tick.
    // Replaces a start not yet due.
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

    bool StartOnBeat(UINT delayMs);
    void StopBeat();

    HWND window_;
    WPARAM id_ = 0;          // the one-shot multimedia timer's, or the beat's start
    bool standIn_ = false;   // SetTimer's timer is running instead
    UINT beat_ = 0;          // the periodic multimedia timer, while it runs
    WPARAM beatStarts_ = 0;  // the beat's starts so far
    DWORD stoppedAt_ = 0;    // timeGetTime when the running timer was last stopped
};
