// Drives the adapter's firmware logic (firmware/core) with a scripted PS/2
// device: the input is a script of bytes, delays, missing and extra
// acknowledgements, resends, damaged frames, pulls, plugs and a pinched
// line, while a host polls every 10 ms and now and then says hello or sends
// a features byte (or any other byte); while the trace is on it reads it
// every fifth poll. With kSessionPolls on it polls by turns, and the script
// loses replies and polls on the line; the polls may stop for a while.
// Then a well-behaved wheel mouse is plugged in. Checked throughout:
//   every poll gets a well-formed reply, extended while extra buttons are on,
//   marked as the session's exactly while a session with kSessionPolls is
//   on;
//   every hello and features byte its frame, exactly, every trace read its
//   trace frame while the trace is on, the stick's settings their frame
//   while the stick is on, and no other byte anything;
//   the session ends exactly when no request came for its time-out;
//   the line is fast exactly while the last features frame said so, until
//   the polls stop for the fast line's time-out;
//   the trace's records are well formed, in time order, and the bytes sent
//   to the device among them are those it was sent, in order;
//   no button is left held once the device is gone (and n is said);
//   motion is never invented: what is reported, in the units the session
//   promises, fits in the packets sent at the resolution they were sent at;
// and at the end: the mouse never heard Set Resolution, the 4.0's knock or
// Read Secondary ID unless the host asked for them, the mouse is found and its motion relayed
// exactly, in bounded time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "FakeDevice.h"
#include "HostSession.h"

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            std::fprintf(stderr, "FuzzAdapter.cpp:%d: %s\n", __LINE__, #cond); \
            std::abort();                                                      \
        }                                                                      \
    } while (0)

namespace {

using Kind = FakeDevice::Kind;
using Quirk = FakeDevice::Quirk;
using adapter::kBadFrame;

// The script's numbers, in the order the input's bytes name them.
constexpr Kind kPluggable[] = {Kind::Nothing, Kind::Mouse, Kind::WheelMouse, Kind::Keyboard};
// How the first answer to the next command goes wrong.
struct Misstep {
    Quirk quirk;
    bool strayFirst;  // a 00 still on its way ahead of it
};
constexpr Misstep kMissteps[] = {
    {Quirk::None, false},  {Quirk::NoAck, false},   {Quirk::TwoAcks, false}, {Quirk::Resend, false},
    {Quirk::Error, false}, {Quirk::Damaged, false}, {Quirk::None, true},     {Quirk::Silent, false},
};

void SetMisstep(FakeDevice& dev, const Misstep& m)
{
    dev.nextAnswer = m.quirk;
    dev.beforeNextAnswer = m.strayFirst ? std::vector<int>{0x00} : std::vector<int>{};
}

// The host's side: every reply checked as it comes.
class Host {
public:
    explicit Host(FakeDevice& dev) : dev_(dev)
    {
        dev.heard = [this](std::uint32_t at, std::uint8_t) {
            Expire(at);
            lastRequest_ = at;
        };
        dev.onReply = [this](std::uint32_t at, std::uint8_t request, const std::uint8_t* out, std::uint8_t n) {
            if (wire::IsPoll(request))
                return Heard(at, out, n);
            Expire(at);
            Answered(request, out, n);
            if (n != 0)
                lastRequest_ = at;
        };
    }

    long reportedDx = 0, reportedDy = 0, reportedWheel = 0, reportedHorizontal = 0;
    long reportedEighthsX = 0, reportedEighthsY = 0;
    std::uint8_t hostButtons = 0;
    std::uint8_t lastCode = 0;
    std::uint8_t features = 0;  // as the last features frame said
    std::uint8_t everAsked = 0;

private:
    // What the adapter's clock does with the time since the last request, at
    // a request at `at`: past the session's time-out the session is over;
    // past the fast line's, the line is back at 115200 (the clock's ticks
    // come every 10 ms: within one of the time-out the line is as it is).
    void Expire(std::uint32_t at)
    {
        const std::uint32_t quiet = at - lastRequest_;
        if (session_ && quiet > wire::kSessionTimeoutMs) {
            session_ = false;
            features = 0;
            dev_.alternatePolls = false;
        }
        if ((features & wire::kFastLine) && quiet > wire::kFastLineSilenceMs &&
            (quiet > wire::kFastLineSilenceMs + 10 || !dev_.Fast()))
            features = static_cast<std::uint8_t>(features & ~wire::kFastLine);
    }

    // A hello or a features byte gets its frame, a trace read with the trace
    // on its trace frame; any other byte nothing.
    void Answered(std::uint8_t request, const std::uint8_t* out, std::uint8_t n)
    {
        const bool fast = features & wire::kFastLine;
        if (stickPlace_ > 0 && wire::IsStickValue(static_cast<std::uint8_t>(stickPlace_ - 1), request)) {
            stickValues_[stickPlace_ - 1] = request;
            if (stickPlace_++ < wire::kStickValues) {
                CHECK(n == 0);
                return;
            }
            // The values held as sent, what was found a stick's or nothing.
            stickPlace_ = 0;
            CHECK(n == 7 && out[0] == wire::kFrame && out[1] == wire::kStickPayload &&
                  out[6] == wire::FrameCheck(wire::kStickPayload, out + 2));
            CHECK(out[4] == (stickValues_[0] << 4 | (stickValues_[1] & 0x0F)));
            CHECK((out[5] & wire::kStickPressToSelect) == stickValues_[2]);
            CHECK(wire::IsStickMaker(out[2]) || (out[2] == wire::kNoIdByte && out[3] == wire::kNoIdByte));
            return;
        }
        stickPlace_ = 0;
        if (request == wire::kStickSettings && session_ && (features & wire::kStick)) {
            stickPlace_ = 1;
            CHECK(n == 0);
        } else if (request == wire::kHello) {
            constexpr std::uint8_t length = adapter::HostSession::kHelloLength;
            const std::uint8_t hello[] = {wire::kFrame, length, 1, 0, 4, wire::kKnownCapabilities};
            CHECK(n == 3 + length && std::equal(hello, hello + sizeof hello, out) &&
                  out[n - 1] == wire::FrameCheck(length, out + 2));
            const std::uint16_t check = wire::HelloCheck(out, 2 + length - wire::kHelloCheckSize);
            CHECK(out[n - 3] == (check & 0xFF) && out[n - 2] == check >> 8);
            // The device as last found, and what it said to Get ID.
            const std::uint8_t device = out[6], id = out[7], id2 = out[8];
            CHECK(IsCode(device));
            if (device == wire::kNothing)
                CHECK(id == wire::kNoIdByte && id2 == wire::kNoIdByte);
            if (device == wire::kStandardMouse || device == wire::kWheelMouse)
                CHECK((id == 0x00 || id == 0x03 || id == 0x04) && id2 == wire::kNoIdByte);
            if (device == wire::kKeyboard)
                CHECK(id != wire::kNoIdByte);
            // The stick as last found: a maker's byte, or none at all.
            CHECK(wire::IsStickMaker(out[9]) || (out[9] == wire::kNoIdByte && out[10] == wire::kNoIdByte));
            session_ = true;
            features = 0;
            stickPlace_ = 0;
            dev_.alternatePolls = false;
        } else if ((request & ~wire::kFeatureBits) == wire::kFeatures && session_ &&
                   !(fast && request == wire::kFeatures)) {
            CHECK(n == 4 && out[0] == wire::kFrame && out[1] == 1 && out[3] == wire::FrameCheck(1, out + 2));
            CHECK((out[2] & ~(request & wire::kKnownCapabilities)) == 0);
            const std::uint8_t always = wire::kExtraButtons | wire::kFastLine | wire::kTrace | wire::kSessionPolls;
            CHECK((out[2] & always) == (request & always));  // refused never
            if ((out[2] & wire::kTrace) && !(features & wire::kTrace)) {
                // (A byte on its way out as the trace starts is in it.)
                sentTraced_ = dev_.sent.empty() ? 0 : dev_.sent.size() - 1;
                lastTime_ = -1;
                std::fill(std::begin(reads_), std::end(reads_), dev_.now());
            }
            features = out[2];
            everAsked |= request & wire::kKnownCapabilities;
            dev_.alternatePolls = features & wire::kSessionPolls;
        } else if (request == wire::kTraceRead && session_ && (features & wire::kTrace)) {
            CheckTrace(out, n);
        } else {
            CHECK(n == 0);
        }
        CHECK(dev_.Fast() == static_cast<bool>(features & wire::kFastLine));
    }

    static bool IsCode(std::uint8_t c)
    {
        return c == wire::kNothing || c == wire::kOtherDevice || c == wire::kKeyboard || c == wire::kStandardMouse ||
               c == wire::kWheelMouse;
    }

    void CheckTrace(const std::uint8_t* out, std::uint8_t n)
    {
        const std::uint32_t since = dev_.now() - reads_[readsDone_ % 4];
        CHECK(n >= 4 && out[0] == wire::kFrame && out[1] + 3 == n && out[1] <= wire::kMaxTracePayload);
        CHECK((out[1] - 1) % wire::kTraceRecordSize == 0 && out[n - 1] == wire::FrameCheck(out[1], out + 2));
        CHECK(out[2] <= adapter::TracedPort::kCapacity);
        for (const std::uint8_t* r = out + 3; r < out + n - 1; r += wire::kTraceRecordSize) {
            const std::uint8_t flags = r[0] & ~wire::kTraceTimeHigh;
            // Its time in full is the latest one before now that fits its
            // bits.
            const std::uint32_t bits = static_cast<std::uint32_t>((r[0] & wire::kTraceTimeHigh) << 8 | r[1]);
            const std::uint32_t age = (dev_.now() - bits) % wire::kTraceTimeModulo;
            if (flags == wire::kTraceLost) {
                // Its time is the first loss of the gap, which lasts as long
                // as the device outruns the reads: it may be old (older than
                // the time's bits can tell, after a long flood).
                CHECK(r[2] != 0);
                continue;
            }
            // The ring holds four frames of records, oldest out first: a
            // record read now was kept after the read four reads ago (or
            // the trace's start), however long the host waited between;
            // its time is when its byte's sending began, up to 20 ms before
            // (where nothing clocks it in).
            CHECK(age <= since + 20);
            const std::int64_t time = static_cast<std::int64_t>(dev_.now()) - age;
            CHECK(time >= lastTime_);
            lastTime_ = time;
            if (flags & wire::kTraceToDevice) {
                CHECK((flags & ~(wire::kTraceToDevice | wire::kTraceFault)) == 0);
                while (sentTraced_ < dev_.sent.size() && dev_.sent[sentTraced_] != r[2])
                    ++sentTraced_;
                CHECK(sentTraced_ < dev_.sent.size());
                ++sentTraced_;
            } else {
                CHECK(flags == 0 || (flags == wire::kTraceFault && r[2] == 0));
            }
        }
        reads_[readsDone_++ % 4] = dev_.now();
    }

    void Heard(std::uint32_t now, const std::uint8_t* out, std::uint8_t n)
    {
        stickPlace_ = 0;  // a poll is no value byte: the settings under way end
        // Well-formed: a code alone, or a whole report of a mouse, extended
        // while extra buttons are on.
        if (n == 1) {
            CHECK(out[0] == wire::kNothing || out[0] == wire::kOtherDevice || out[0] == wire::kKeyboard ||
                  out[0] == wire::kStandardMouse || out[0] == wire::kWheelMouse);
            lastCode = out[0];
        } else {
            const bool extended = features & wire::kExtraButtons;
            const bool marked = features & wire::kSessionPolls;
            CHECK(extended ? n == wire::kExtendedReportSize &&
                                 out[0] == (marked ? wire::kSessionMotionExtended : wire::kMotionExtended)
                           : n == wire::kReportSize && out[0] == (marked ? wire::kSessionMotion : wire::kMotion));
            const wire::Report r = extended ? wire::DecodeExtendedReport(out) : wire::DecodeReport(out);
            CHECK(r.mouseType == wire::kStandardMouse || r.mouseType == wire::kWheelMouse);
            CHECK((r.buttons & ~(extended ? 0x1F : 0x07)) == 0);
            reportedDx += r.dx < 0 ? -r.dx : r.dx;
            reportedDy += r.dy < 0 ? -r.dy : r.dy;
            const int eighths = features & wire::kFullResolution ? 1 : 2;
            reportedEighthsX += eighths * (r.dx < 0 ? -r.dx : r.dx);
            reportedEighthsY += eighths * (r.dy < 0 ? -r.dy : r.dy);
            reportedWheel += r.wheel < 0 ? -r.wheel : r.wheel;
            reportedHorizontal += r.horizontalWheel < 0 ? -r.horizontalWheel : r.horizontalWheel;
            hostButtons = r.buttons;
            lastCode = out[0];
        }
        if ((features & wire::kTrace) && ++polls_ % 5 == 0)
            dev_.HostSends(wire::kTraceRead);
        // Motion never invented: each packet takes three bytes or more and
        // carries at most 256 counts on an axis, each an eighth of a
        // millimetre at 8 counts/mm and two at 4, which the report's units
        // must show (a count more: the odd one of halved motion, given back
        // later); 128 on the wheel, 32 on the horizontal wheel.
        CHECK(reportedEighthsX <= 256 * dev_.soundEighths / 3 + 2);
        CHECK(reportedEighthsY <= 256 * dev_.soundEighths / 3 + 2);
        CHECK(reportedWheel <= 128 * (dev_.soundBytes / 4));
        CHECK(reportedHorizontal <= 32 * (dev_.soundBytes / 4));
        // Gone for 2.5 s: n, and no button held. After the host missed
        // replies (it stopped polling, they were lost) the states queued
        // meanwhile come first, one a poll, the release last.
        steady_ = now - lastHeard_ > 15 ? 0 : steady_ + 1;
        lastHeard_ = now;
        if (!dev_.Present() && now - dev_.AbsentSince() >= 2500) {
            if (dev_.trace && out[0] != wire::kNothing)
                std::fprintf(stderr, "%u: %c, absent since %u\n", now, out[0], dev_.AbsentSince());
            CHECK(out[0] == wire::kNothing || steady_ <= adapter::ReportQueue::kCapacity);
            CHECK(out[0] != wire::kNothing || hostButtons == 0);
        }
    }

    FakeDevice& dev_;
    bool session_ = false;
    int stickPlace_ = 0;  // of the next value byte of a stick settings request, + 1
    std::uint8_t stickValues_[wire::kStickValues] = {};
    std::uint32_t lastRequest_ = 0;  // the last poll or request answered that reached the adapter
    std::uint32_t lastHeard_ = 0;    // the last poll reply that reached the host
    int steady_ = 0;                 // replies since, each 10 ms after the one before
    long polls_ = 0;
    std::size_t sentTraced_ = 0;  // in dev_.sent: where the next byte traced to the device is looked for
    std::int64_t lastTime_ = -1;  // of the last record read
    std::uint32_t reads_[4] = {};  // when the last four trace reads came (the trace's start before them)
    unsigned readsDone_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FakeDevice dev;
    dev.trace = std::getenv("FUZZ_TRACE") != nullptr;
    Host host(dev);
    adapter::Adapter a(dev, dev);
    dev.adapter = &a;
    dev.Plug(Kind::Mouse, true);

    // The script: an operation byte and its argument, at a time that only
    // moves on.
    std::uint32_t t = 0;
    for (std::size_t i = 0; i + 1 < size && t < 60000; i += 2) {
        const std::uint8_t op = data[i] % 12, arg = data[i + 1];
        switch (op) {
        case 0: dev.At(t, [arg](FakeDevice& d) { d.Emit(d.now(), {arg}); }); break;
        case 1: dev.At(t, [](FakeDevice& d) { d.Emit(d.now(), {kBadFrame}); }); break;
        case 2: t += arg * 4u; break;
        case 3: dev.At(t, [](FakeDevice& d) { d.Unplug(); }); break;
        case 4:
            // In place of a wheel mouse: 0x40 an Explorer, 0x20 a tilt
            // wheel; of a mouse: 0x60 a TrackPoint.
            dev.At(t, [arg](FakeDevice& d) {
                Kind k = kPluggable[arg % std::size(kPluggable)];
                if (k == Kind::WheelMouse && (arg & 0x60))
                    k = arg & 0x40 ? Kind::ExplorerMouse : Kind::TiltWheelMouse;
                if (k == Kind::Mouse && (arg & 0x60) == 0x60)
                    k = Kind::TrackPoint;
                d.Plug(k, arg & 0x80);
            });
            break;
        case 5: dev.At(t, [arg](FakeDevice& d) { d.Pinch(arg & 1); }); break;
        case 6:
            dev.At(t, [arg](FakeDevice& d) { SetMisstep(d, kMissteps[arg % std::size(kMissteps)]); });
            break;
        case 10: dev.At(t, [](FakeDevice& d) { d.HostSends(wire::kHello); }); break;
        case 11:
            // The line: 0xE0-0xE7 that many replies lost (while the host
            // polls by turns), 0xE8-0xEF that many polls, 0xF0-0xFF the
            // polls stopped for up to 1.8 s; a poll byte, one poll more now;
            // any other byte sent (features at 0x80 to 0xBF).
            if (arg >= 0xF0) {
                dev.At(t, [](FakeDevice& d) { d.polling = false; });
                dev.At(t + (arg & 0x0F) * 120u, [](FakeDevice& d) { d.polling = true; });
            } else if (arg >= 0xE8) {
                dev.At(t, [arg](FakeDevice& d) { d.lostPolls = arg & 7; });
            } else if (arg >= 0xE0) {
                dev.At(t, [arg](FakeDevice& d) { d.lostReplies = arg & 7; });
            } else if (wire::IsPoll(arg)) {
                dev.At(t, [](FakeDevice& d) { d.PollNow(); });
            } else {
                dev.At(t, [arg](FakeDevice& d) { d.HostSends(arg); });
            }
            break;
        default: {
            // A packet from the hand, if the mouse reports. An Explorer's
            // buttons 4 and 5 and (once turned on) its horizontal wheel come
            // from bits the other mice do not use.
            const int dx = static_cast<std::int8_t>(arg), dy = (arg * 7) % 64 - 32, wheel = arg % 5 - 2;
            const auto buttons = static_cast<std::uint8_t>((op - 7) | (arg & 0x18));
            const int horizontal = arg & 0x20 ? wheel * 3 : 0;
            dev.At(t, [dx, dy, wheel, buttons, horizontal](FakeDevice& d) {
                if (d.Reporting())
                    d.SendPacket(d.now(), dx, dy, wheel, buttons, horizontal);
            });
            t += 5;
            break;
        }
        }
    }
    dev.RunUntil(t + 10);
    // Set Resolution and the 4.0's knock (its rate 40, no other command's
    // byte) only for a host that asked.
    const auto heard = [&dev](std::uint8_t b) { return std::count(dev.sent.begin(), dev.sent.end(), b) != 0; };
    CHECK(!heard(0xE8) || (host.everAsked & wire::kFullResolution));
    CHECK(!heard(40) || (host.everAsked & wire::kExtraButtons));
    CHECK(!heard(0xE1) || (host.everAsked & wire::kStick));

    // The input is over: a well-behaved wheel mouse is plugged in, and found
    // within 3 s.
    if (dev.trace)
        std::fprintf(stderr, "plug at %u\n", dev.now());
    dev.Pinch(false);
    SetMisstep(dev, kMissteps[0]);
    dev.polling = true;
    dev.lostPolls = dev.lostReplies = 0;
    dev.Unplug();
    dev.Plug(Kind::WheelMouse, true);
    const std::uint32_t plugged = dev.now();
    while (!(dev.Reporting() && dev.WheelMode() &&
             (host.lastCode == wire::kWheelMouse || host.lastCode == wire::kMotion ||
              host.lastCode == wire::kMotionExtended || host.lastCode == wire::kSessionMotion ||
              host.lastCode == wire::kSessionMotionExtended))) {
        CHECK(dev.now() - plugged < 3000);
        dev.RunUntil(dev.now() + 1);
    }

    // Its motion, exactly, within 100 ms of the last packet (before the
    // adapter's check after a quiet second).
    const long dx0 = host.reportedDx, dy0 = host.reportedDy, wheel0 = host.reportedWheel;
    const std::uint32_t start = dev.now() + 1;
    long dx = 0, dy = 0, wheel = 0;
    for (int k = 0; k < 20; ++k) {
        const int x = k * 13 % 200 - 100 > 0 ? k * 13 % 200 - 100 : 0, y = k % 3, w = k % 2;
        dev.At(start + 5u * k, [x, y, w](FakeDevice& d) { d.SendPacket(d.now(), x, y, w, 0); });
        dx += x;
        dy += y;
        wheel += w;
    }
    dev.RunUntil(start + 5 * 20 + 100);
    // (Less a count carried from halved motion before, at most.)
    CHECK(std::abs(host.reportedDx - dx0 - dx) <= 1);
    CHECK(std::abs(host.reportedDy - dy0 - dy) <= 1);
    CHECK(host.reportedWheel - wheel0 == wheel);
    return 0;
}
