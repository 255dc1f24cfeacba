/*
 * Plays a chain of random episodes on one simulated board, each opening with a disturbance and
 * then measuring an undisturbed stretch. An episode draws a mouse personality, queues the event
 * and the hand's moves with At, and lets RunUntil play them. It then compares what the mouse's
 * packets carried with what the replies to the host carried. The board, the random generator, the
 * current personality and the kind last found carry over from one episode to the next. The order
 * matters: queue, run, read the records, and only then clear them.
 */
#include "Soak.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace board {

namespace {

// What happens to the mouse at the start of an episode.
enum class Event { Replug, SilentReplug, KvmStandard, KvmAnnounced, KvmSilent, PinchClock, PinchData, Pulled,
                   // Count must stay last: the draw in RunSoak picks from 0 to Count - 1, so an
                   // event added before it joins the soak by itself, while Name and the switch in
                   // RunSoak each need a case for it.
                   Glitches, Hang, Count };

const char* Name(Event e)
{
    switch (e) {
    case Event::Replug: return "replugged";
    case Event::SilentReplug: return "replaced silently";
    case Event::KvmStandard: return "KVM: standard packets";
    case Event::KvmAnnounced: return "KVM: AA 00";
    case Event::KvmSilent: return "KVM: reset, silent";
    case Event::PinchClock: return "clock held low";
    case Event::PinchData: return "data held low";
    case Event::Pulled: return "pulled, plugged";
    case Event::Glitches: return "clock glitches";
    case Event::Hang: return "main loop hangs";
    default: return "?";
    }
}

const char* Name(Ps2Kind k)
{
    switch (k) {
    case Ps2Kind::Mouse: return "mouse";
    case Ps2Kind::WheelMouse: return "wheel";
    case Ps2Kind::ExplorerMouse: return "explorer";
    default: return "other";
    }
}

// Times are simulated nanoseconds: the event strikes at start, the adapter has until ready to
// recover, and figures are compared from stretch to end.
struct Episode {
    Nanos start = 0, ready = 0, stretch = 0, end = 0;
    Event event = Event::Replug;
    Ps2Kind kind = Ps2Kind::Mouse;
    std::string quirks;
};

struct Sums {
    long dx = 0, dy = 0, wheel = 0;
    int presses = 0;
    // Compares motion only; presses are left out, so RunSoak compares them separately.
    bool operator==(const Sums& o) const { return dx == o.dx && dy == o.dy && wheel == o.wheel; }
};

}  // namespace

int RunSoak(const std::string& elf, int seconds, unsigned seed)
{
    BoardConfig config;
    config.elfPath = elf;
    config.device.kind = Ps2Kind::WheelMouse;
    Board b(config);
    std::mt19937 random(seed);
    // Both bounds are included. All draws come from one generator, so adding, removing or
    // reordering a draw changes everything after it for the same seed.
    const auto uniform = [&random](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(random); };

    std::printf("Firmware soak: %d s of simulated time, seed %u; the personality changes every 2-5 minutes\n", seconds,
                seed);
    std::printf("  %-4s %-9s %-22s %-34s %9s %7s %s\n", "#", "mouse", "event", "quirks", "found in", "stretch",
                "motion exact (device: dx dy wheel presses / host)");

    const Nanos total = Ms(1000LL * seconds);
    long pollsTotal = 0, unanswered = 0, lostClicks = 0, stretches = 0, exact = 0, wrongCode = 0;
    Nanos worstReply = 0, worstFound = 0;
    const auto wall = std::chrono::steady_clock::now();

    // The first event comes 3 s into the run; with 3 s or less no episode is played and only the
    // totals are printed.
    Nanos t = Ms(3000);
    int index = 0;
    // The personality now in the mouse, carried from episode to episode.
    Ps2Config current = config.device;
    bool wheel = true;   // what the adapter found at its last detection
    while (t < total) {
        Episode e;
        e.start = t;
        // An episode lasts 120 to 300 s, and the last one is cut at the end of the run.
        e.end = std::min(total, t + Ms(1000 * uniform(120, 300)));
        // The first episode is a replug, whatever the seed; later ones draw any event.
        e.event = index == 0 ? Event::Replug : static_cast<Event>(uniform(0, static_cast<int>(Event::Count) - 1));
        const Ps2Kind kinds[] = {Ps2Kind::Mouse, Ps2Kind::WheelMouse, Ps2Kind::ExplorerMouse};
        const bool replugged = e.event == Event::Replug || e.event == Event::SilentReplug || e.event == Event::Pulled;
        // A replug brings another mouse; otherwise the mouse stays, and
        // glitches leave even its personality as it was.
        e.kind = replugged ? kinds[uniform(0, 2)] : current.kind;
        Ps2Config p = current;   // (a copy: GCC 12 at -O3 misreads a fresh one's ID bytes as uninitialized)
        p.kind = e.kind;
        p.clockHz = static_cast<double>(uniform(10000, 16700));
        p.finishesQueuedBytes = uniform(0, 1);
        p.omitAckBeforeId = uniform(0, 3) == 0;
        // Tried only when the acknowledge is not omitted, since the two quirks contradict each
        // other. It therefore turns up in 3/4 x 1/4, or 3 of 16 draws.
        p.ackGetIdTwice = !p.omitAckBeforeId && uniform(0, 3) == 0;
        p.selfTest = Ms(uniform(300, 750));
        p.explorerOnWheelKnock = uniform(0, 1);
        // -1 means that no rate is refused; the checks below rely on the sign.
        p.refusedRate = -1;
        if (uniform(0, 3) == 0) {
            const int rates[] = {200, 100, 80};
            p.refusedRate = rates[uniform(0, 2)];
            p.refusal = uniform(0, 1) ? 0xFE : 0xFC;
        }
        char quirks[128];
        std::snprintf(quirks, sizeof quirks, "%.1fkHz%s%s%s st%lld%s", p.clockHz / 1000,
                      p.finishesQueuedBytes ? " late" : "", p.omitAckBeforeId ? " noack" : "",
                      p.ackGetIdTwice ? " 2ack" : "", static_cast<long long>(p.selfTest / kMilli),
                      p.refusedRate > 0 ? (p.refusal == 0xFE ? " refFE" : " refFC") : "");
        e.quirks = quirks;
        if (p.refusedRate > 0)
            e.quirks += std::to_string(p.refusedRate);
        // The personality drawn above is thrown away here, so that glitches hit the same mouse as
        // before; the draws have still advanced the generator.
        if (e.event == Event::Glitches) {
            p = current;
            e.quirks = "as before";
        }
        current = p;

        // The event, and from when the device can be found again.
        Nanos findable = e.start;
        // Queued ahead of the event for the same moment, so that the mouse gets its new
        // personality along with the event.
        b.At(e.start, [&b, p] { b.Device().Config() = p; });
        switch (e.event) {
        case Event::Replug: b.At(e.start, [&b, k = e.kind] { b.Device().Plug(k); }); break;
        case Event::SilentReplug: b.At(e.start, [&b, k = e.kind] { b.Device().Plug(k, false); }); break;
        case Event::KvmStandard:
            b.At(e.start, [&b] { b.Device().SwitchBack(KvmReturn::StandardStreaming); });
            break;
        case Event::KvmAnnounced: b.At(e.start, [&b] { b.Device().SwitchBack(KvmReturn::Announced); }); break;
        case Event::KvmSilent: b.At(e.start, [&b] { b.Device().SwitchBack(KvmReturn::Silent); }); break;
        case Event::PinchClock:
        case Event::PinchData: {
            const bool clock = e.event == Event::PinchClock;
            // The line is held for 1 to 5 s. Time to find the mouse counts from the release, as
            // nothing can get through before it.
            findable = e.start + Ms(uniform(1000, 5000));
            b.At(e.start, [&b, clock] { b.HoldLow(clock, !clock); });
            b.At(findable, [&b] { b.HoldLow(false, false); });
            break;
        }
        case Event::Pulled:
            findable = e.start + Ms(uniform(500, 8000));
            b.At(e.start, [&b] { b.Device().Unplug(); });
            b.At(findable, [&b, k = e.kind] { b.Device().Plug(k); });
            break;
        case Event::Glitches:
            // Thirty glitches within the first 2 s, which leaves at least 2 s before the measured
            // stretch begins.
            for (int i = 0; i < 30; ++i)
                b.At(e.start + Ms(uniform(0, 2000)), [&b, w = uniform(2, 25)] { b.Device().Glitch(Us(w)); });
            break;
        case Event::Hang: b.At(e.start, [&b] { b.HangMainLoop(); }); break;
        default: break;
        }
        // KVM and glitch events keep the mouse it had: its kind is unchanged.
        e.ready = findable + Ms(4000);
        e.stretch = e.ready;

        // The hand: moves and buttons at random moments, at rest for 300 ms
        // before the measured stretch and at its end.
        for (Nanos h = e.start; h < e.end - Ms(300);) {
            h += Ms(uniform(5, 60));
            if (h >= e.stretch - Ms(300) && h < e.stretch)
                continue;
            // Three in four actions are moves, the rest set the buttons.
            if (uniform(0, 3) > 0) {
                // About one move in 41 is ten times as wide. It can reach 300 counts, more than
                // the -256 to 255 that one PS/2 packet holds, so the motion has to be spread over
                // several.
                const int scale = uniform(0, 40) == 0 ? 10 : 1;
                const int dx = static_cast<int>(uniform(-30, 30) * scale), dy = static_cast<int>(uniform(-30, 30));
                const int w = static_cast<int>(uniform(-1, 1));
                b.At(h, [&b, dx, dy, w] { b.Device().Move(dx, dy, w); });
            } else {
                // Any mix of the three buttons, as a mask from 0 to 7.
                b.At(h, [&b, s = static_cast<std::uint8_t>(uniform(0, 7))] { b.Device().SetButtons(s); });
            }
        }
        // Both ends start from the buttons up.
        b.At(e.stretch - Ms(300), [&b] { b.Device().SetButtons(0); });
        b.At(e.end - Ms(300), [&b] { b.Device().SetButtons(0); });
        b.RunUntil(e.end);

        // The figures of this episode.
        for (const PollRecord& poll : b.Polls()) {
            ++pollsTotal;
            if (poll.reply < 0) {
                ++unanswered;
                continue;
            }
            // reply is an index into Replies(), negative when no answer came, which is why such
            // polls are skipped above.
            worstReply = std::max(worstReply, b.Replies()[poll.reply].start - poll.stopEnd);
        }
        // The mouse counts as found at the first F4 (enable reporting) the adapter sends after an
        // FF (reset), both no earlier than findable. An F4 without a reset before it does not
        // count.
        Nanos enabled = -1, lastReset = -1;
        for (const Ps2Frame& f : b.Device().Frames()) {
            if (f.dir != Ps2Frame::Dir::HostToDevice || f.start < findable)
                continue;
            if (f.value == 0xFF)
                lastReset = f.start;
            else if (f.value == 0xF4 && lastReset >= 0 && enabled < 0)
                enabled = f.start;
        }
        const bool needsFinding = e.event != Event::Glitches;
        if (needsFinding && enabled >= 0)
            worstFound = std::max(worstFound, enabled - findable);

        Sums sent, host;
        // Both masks start at 0, matching the release of all buttons queued 300 ms before the
        // stretch.
        std::uint8_t sentButtons = 0, hostButtons = 0;
        for (const Ps2Packet& packet : b.Device().Packets()) {
            if (packet.end < e.stretch || !packet.intact)
                continue;
            sent.dx += packet.dx;
            sent.dy += packet.dy;
            sent.wheel += packet.wheel;
            // Counts buttons that are down now and were up before: going from 1 to 5 gives 5 & ~1
            // & 7 = 4, one press.
            sent.presses += __builtin_popcount(packet.buttons & ~sentButtons & 7);
            sentButtons = packet.buttons;
        }
        std::uint8_t lastCode = 0;
        for (const Reply& r : b.Replies()) {
            if (r.start < e.stretch)
                continue;
            // Ends up as the last answer of the stretch, with or without a report, and stays 0 if
            // there was none.
            lastCode = r.report ? r.report->mouseType : r.code;
            if (!r.report)
                continue;
            host.dx += r.report->dx;
            host.dy += r.report->dy;
            host.wheel += r.report->wheel;
            host.presses += __builtin_popcount(r.report->buttons & ~hostButtons & 7);
            hostButtons = r.report->buttons;
        }
        // Found again: as the mouse it is now. Not found again (nothing
        // told the adapter): as the mouse it was found as before.
        if (enabled >= 0)
            wheel = e.kind != Ps2Kind::Mouse && p.refusedRate < 0;
        const std::uint8_t want = wheel ? 'i' : 'm';
        ++stretches;
        const bool same = sent == host && sent.presses == host.presses;
        exact += same;
        // Clamped per episode, so that extra presses at the host in one episode cannot hide clicks
        // lost in another: 12 sent and 10 received adds 2, 10 sent and 12 received adds 0.
        lostClicks += std::max(0, sent.presses - host.presses);
        wrongCode += lastCode != want;

        // "no reset": the adapter had no need to find it again (the same
        // standard mouse, its reporting turned back on after a quiet second).
        char found[32] = "-";
        // The "no reset" format has no conversion, so the meaningless difference passed with it is
        // ignored.
        if (needsFinding)
            std::snprintf(found, sizeof found, enabled >= 0 ? "%.0f ms" : "no reset", (enabled - findable) / 1e6);
        // The temporary string behind the last argument lives until the whole call is done, so its
        // c_str() stays valid for printf.
        std::printf("  %-4d %-9s %-22s %-34s %9s %6.0fs %s: %ld %ld %ld %d / %ld %ld %ld %d%s\n", index, Name(e.kind),
                    Name(e.event), e.quirks.c_str(), found, (e.end - e.stretch) / 1e9, same ? "yes" : "NO", sent.dx,
                    sent.dy, sent.wheel, sent.presses, host.dx, host.dy, host.wheel, host.presses,
                    lastCode == want ? "" : (std::string(", answers ") + static_cast<char>(lastCode)).c_str());
        // Shows each row as its episode ends, even when the output goes to a pipe.
        std::fflush(stdout);
        // Without this the next episode would tally these polls, frames and packets again.
        b.ClearRecords();
        t = e.end;
        ++index;
    }

    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf("Soak: %d s simulated in %.0f s of wall time; %ld episodes\n", seconds, wallSeconds, stretches);
    std::printf("  polls %ld, unanswered %ld (goal 0; %d AVR resets, each may cost a poll while it starts)\n",
                pollsTotal, unanswered, b.Resets());
    std::printf("  worst reply latency (poll's stop bit -> first byte) %.1f us (goal <= 100)\n", worstReply / 1e3);
    std::printf("  longest time to find the device again %.0f ms\n", worstFound / 1e6);
    std::printf("  clicks lost %ld (goal 0); undisturbed stretches with exact motion %ld of %ld; wrong answer at the end "
                "of %ld%s\n",
                lostClicks, exact, stretches, wrongCode, b.Stopped() ? "; the AVR STOPPED" : "");
    // Returns 0 whatever the figures say; judging them is left to the reader.
    return 0;
}

}  // namespace board
