#include "Timer1.h"

#include <mmsystem.h>

#include <algorithm>

namespace {

// The beat's starts carry the top bit, which no multimedia timer's
// identifier has, so that a stale message of either kind is never Due.
constexpr WPARAM kBeatStart = WPARAM{1} << (sizeof(WPARAM) * 8 - 1);

// What the window's thread and the beat's share (one window polls). It lives
// as long as the process: a beat already under way when its timer is killed
// still finds it.
struct BeatState {
    CRITICAL_SECTION lock;
    HWND window;
    WPARAM armed;    // the start to post, 0: none
    DWORD dueAt;     // the timeGetTime it is due at
    DWORD lastBeat;  // timeGetTime at the last beat
    bool idleBeat;   // a beat since the last post found nothing to post
};

BeatState& Shared()
{
    static BeatState state{};
    static const bool ready = (InitializeCriticalSection(&state.lock), true);
    static_cast<void>(ready);
    return state;
}

class Locked {
public:
    explicit Locked(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
    ~Locked() { LeaveCriticalSection(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION& lock_;
};

// timeGetTime wraps every 49.7 days.
bool Reached(DWORD now, DWORD at) { return static_cast<LONG>(now - at) >= 0; }

// On winmm's timer thread: the window's thread does the rest.
void CALLBACK Post(UINT id, UINT, DWORD_PTR window, DWORD_PTR, DWORD_PTR)
{
    PostMessageA(reinterpret_cast<HWND>(window), kTimer1Message, id, 0);
}

void CALLBACK Beat(UINT, UINT, DWORD_PTR shared, DWORD_PTR, DWORD_PTR)
{
    BeatState& s = *reinterpret_cast<BeatState*>(shared);
    const Locked locked(s.lock);
    const DWORD now = timeGetTime();
    s.lastBeat = now;
    s.idleBeat = s.armed == 0 || !Reached(now, s.dueAt);
    if (!s.idleBeat) {
        PostMessageA(s.window, kTimer1Message, s.armed, 0);
        s.armed = 0;
    }
}

}  // namespace

Timer1Event::~Timer1Event()
{
    Stop();
    StopBeat();
}

void Timer1Event::Start(UINT delayMs)
{
    Stop();
    if (delayMs <= 1 && StartOnBeat(delayMs))
        return;
    StopBeat();
    id_ = timeSetEvent(std::max<UINT>(delayMs, 1), 1, &Post, reinterpret_cast<DWORD_PTR>(window_),
                       TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
    if (id_ == 0)
        standIn_ = SetTimer(window_, kStandInId, std::max<UINT>(delayMs, 1), nullptr) != 0;
}

bool Timer1Event::StartOnBeat(UINT delayMs)
{
    BeatState& s = Shared();
    if (beat_ == 0) {
        {
            const Locked locked(s.lock);
            s.window = window_;
            s.armed = 0;
            s.idleBeat = false;
        }
        beat_ = timeSetEvent(1, 1, &Beat, reinterpret_cast<DWORD_PTR>(&s), TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
        if (beat_ == 0)
            return false;
    }
    beatStarts_ = (beatStarts_ + 1) & ~kBeatStart;
    if (beatStarts_ == 0)
        beatStarts_ = 1;
    id_ = kBeatStart | beatStarts_;

    const Locked locked(s.lock);
    const DWORD now = timeGetTime();
    if (delayMs == 0 && s.idleBeat && s.lastBeat == now && now - stoppedAt_ <= 1) {
        s.idleBeat = false;
        PostMessageA(window_, kTimer1Message, id_, 0);
        return true;
    }
    s.armed = id_;
    s.dueAt = now + delayMs;
    return true;
}

void Timer1Event::Stop()
{
    if (id_ != 0 || standIn_)
        stoppedAt_ = timeGetTime();
    if (id_ & kBeatStart) {
        const Locked locked(Shared().lock);
        Shared().armed = 0;
    } else if (id_ != 0) {
        timeKillEvent(static_cast<UINT>(id_));  // fails harmlessly once a one-shot timer has fired
    }
    id_ = 0;
    if (standIn_)
        KillTimer(window_, kStandInId);
    standIn_ = false;
}

void Timer1Event::StopBeat()
{
    if (beat_ == 0)
        return;
    timeKillEvent(beat_);
    beat_ = 0;
}
