#include "Timer1.h"

#include <mmsystem.h>

#include <algorithm>

namespace {

// On winmm's timer thread: the window's thread does the rest.
void CALLBACK Post(UINT id, UINT, DWORD_PTR window, DWORD_PTR, DWORD_PTR)
{
    PostMessageA(reinterpret_cast<HWND>(window), kTimer1Message, id, 0);
}

}  // namespace

void Timer1Event::Start(UINT delayMs)
{
    Stop();
    id_ = timeSetEvent(std::max<UINT>(delayMs, 1), 1, &Post, reinterpret_cast<DWORD_PTR>(window_),
                       TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
    if (id_ == 0)
        standIn_ = SetTimer(window_, kStandInId, std::max<UINT>(delayMs, 1), nullptr) != 0;
}

void Timer1Event::Stop()
{
    if (id_ != 0)
        timeKillEvent(id_);  // fails harmlessly once a one-shot timer has fired
    id_ = 0;
    if (standIn_)
        KillTimer(window_, kStandInId);
    standIn_ = false;
}
