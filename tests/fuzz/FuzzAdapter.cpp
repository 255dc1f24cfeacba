// Drives the adapter's firmware logic (firmware/core) with a scripted PS/2
// device: the input is a script of bytes, delays, missing and extra
// acknowledgements, resends, damaged frames, pulls, plugs and a pinched
// line, while a host polls every 10 ms. Then a well-behaved wheel mouse is
// plugged in. Checked throughout:
//   every poll gets a well-formed reply;
//   no button is left held once the device is gone (and n is said);
//   motion is never invented: what is reported fits in the packets sent;
// and at the end: the mouse is found and its motion relayed exactly, in
// bounded time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "VirtualLine.h"

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            std::fprintf(stderr, "FuzzAdapter.cpp:%d: %s\n", __LINE__, #cond); \
            std::abort();                                                      \
        }                                                                      \
    } while (0)

namespace {

using adapter::kBadFrame;
using adapter::kTimeout;

// The first answer to the next command goes wrong in one of these ways.
enum class Quirk : std::uint8_t { None, NoAck, TwoAcks, Resend, Error, Damaged, StrayFirst, Silent, Count };

class ScriptedDevice final : public VirtualLine {
public:
    // ---- the script -------------------------------------------------------
    enum class Kind : std::uint8_t { Nothing, Mouse, WheelMouse, Keyboard, Count };

    // Bytes from `at` on, a millisecond apart; nothing plugged sends nothing.
    void Emit(std::uint32_t at, const std::vector<int>& bytes)
    {
        if (kind_ != Kind::Nothing)
            SendAt(at, bytes);
    }

    void Plug(Kind k, bool announce)
    {
        kind_ = k;
        Reset();
        Presence();
        if (!announce || k == Kind::Nothing)
            return;
        Emit(now_ + 5, {0xAA});
        if (k != Kind::Keyboard)
            Emit(now_ + 6, {0x00});
    }
    void Unplug()
    {
        kind_ = Kind::Nothing;
        Reset();
        Presence();
        DropIncoming();
    }
    void Pinch(bool on)
    {
        pinched_ = on;
        Presence();
    }
    void SetQuirk(Quirk q) { quirk_ = q; }
    // A stream packet, sent at once, counted against the motion budget.
    void Packet(std::uint32_t at, int dx, int dy, int wheel, std::uint8_t buttons)
    {
        std::vector<int> p{0x08 | (buttons & 7) | (dx < 0 ? 0x10 : 0) | (dy < 0 ? 0x20 : 0), dx & 0xFF, dy & 0xFF};
        if (wheelMode_)
            p.push_back(wheel & 0xFF);
        Emit(at, p);
    }
    bool Present() const { return kind_ != Kind::Nothing && !pinched_; }
    bool Reporting() const { return reporting_; }
    bool WheelMode() const { return wheelMode_; }

    // ---- what the host saw -------------------------------------------------
    long reportedDx = 0, reportedDy = 0, reportedWheel = 0;
    long sentBytes = 0;   // bytes the device sent that could be part of a packet
    std::uint8_t hostButtons = 0;
    std::uint8_t lastCode = 0;
    std::uint32_t absentSince = 0;   // the device gone or pinched since (valid while !Present())

    // ---- the port ---------------------------------------------------------
    bool Send(std::uint8_t b) override
    {
        if (!Present()) {
            AdvanceTo(now_ + 20);
            return false;
        }
        AdvanceTo(now_ + 1);
        if (trace_) std::fprintf(stderr, "%u > %02x\n", now_, b);
        React(b);
        return true;
    }

    bool HeldLow(std::uint16_t forMs) override
    {
        AdvanceTo(now_ + forMs);
        return pinched_;
    }

private:
    // A pinched line spoils every frame (the data line held low); only
    // sound bytes count against the motion budget.
    int Delivered(int b) override
    {
        if (pinched_)
            b = kBadFrame;
        if (b != kBadFrame)
            ++sentBytes;
        if (trace_)
            std::fprintf(stderr, "%u < %02x\n", now_, b & 0xFF);
        return b;
    }
    void Answer(std::vector<int> bytes)
    {
        last_ = bytes;
        const Quirk q = quirk_;
        quirk_ = Quirk::None;
        switch (q) {
        case Quirk::NoAck:
            if (!bytes.empty() && bytes.front() == 0xFA)
                bytes.erase(bytes.begin());
            break;
        case Quirk::TwoAcks:
            if (!bytes.empty() && bytes.front() == 0xFA)
                bytes.insert(bytes.begin(), 0xFA);
            break;
        case Quirk::Resend: bytes = {0xFE}; break;
        case Quirk::Error: bytes = {0xFC}; break;
        case Quirk::Damaged:
            if (!bytes.empty())
                bytes.front() = kBadFrame;
            break;
        case Quirk::StrayFirst: bytes.insert(bytes.begin(), 0x00); break;
        case Quirk::Silent: bytes.clear(); break;
        default: break;
        }
        Emit(now_ + 1, bytes);
    }
    // Notes when the device went (unplugged, or its line pinched).
    void Presence()
    {
        if (Present())
            absent_ = false;
        else if (!absent_) {
            absent_ = true;
            absentSince = now_;
        }
    }
    void Reset()
    {
        reporting_ = false;
        wheelMode_ = false;
        rates_.clear();
        param_ = false;
    }
    void React(std::uint8_t b)
    {
        if (b == 0xFE)
            return Emit(now_ + 1, last_);
        if (param_) {
            param_ = false;
            rates_.push_back(b);
            const std::size_t n = rates_.size();
            if (kind_ == Kind::WheelMouse && n >= 3 && rates_[n - 3] == 200 && rates_[n - 2] == 100 && rates_[n - 1] == 80)
                wheelMode_ = true;
            return Answer({0xFA});
        }
        switch (b) {
        case 0xFF:
            Reset();
            Answer({0xFA});
            return Emit(now_ + 300, kind_ == Kind::Keyboard ? std::vector<int>{0xAA} : std::vector<int>{0xAA, 0x00});
        case 0xF2:
            if (kind_ == Kind::Keyboard)
                return Answer({0xFA, 0xAB, 0x83});
            return Answer({0xFA, wheelMode_ ? 0x03 : 0x00});
        case 0xF3:
            param_ = true;
            return Answer({0xFA});
        case 0xF4:
            reporting_ = kind_ != Kind::Keyboard;
            return Answer({0xFA});
        default:
            return Answer({0xFA});
        }
    }

    void OnPoll() override
    {
        std::uint8_t out[wire::kReportSize];
        const std::uint8_t n = adapter->Reply(out, now_);
        // Well-formed: a code alone, or a whole report of a mouse.
        if (n == 1) {
            CHECK(out[0] == wire::kNothing || out[0] == wire::kOtherDevice || out[0] == wire::kKeyboard ||
                  out[0] == wire::kStandardMouse || out[0] == wire::kWheelMouse);
            lastCode = out[0];
        } else {
            CHECK(n == wire::kReportSize && out[0] == wire::kMotion);
            const wire::Report r = wire::DecodeReport(out);
            CHECK(r.mouseType == wire::kStandardMouse || r.mouseType == wire::kWheelMouse);
            CHECK((r.buttons & ~0x07) == 0);
            reportedDx += r.dx < 0 ? -r.dx : r.dx;
            reportedDy += r.dy < 0 ? -r.dy : r.dy;
            reportedWheel += r.wheel < 0 ? -r.wheel : r.wheel;
            hostButtons = r.buttons;
            lastCode = out[0];
        }
        // Motion never invented: each packet takes three bytes or more and
        // carries at most 256 on an axis, 128 on the wheel.
        CHECK(reportedDx <= 256 * (sentBytes / 3));
        CHECK(reportedDy <= 256 * (sentBytes / 3));
        CHECK(reportedWheel <= 128 * (sentBytes / 4));
        // Gone for 2.5 s: n, and no button held.
        if (absent_ && now_ - absentSince >= 2500) {
            if (trace_ && out[0] != wire::kNothing) std::fprintf(stderr, "%u: %c, absent since %u\n", now_, out[0], absentSince);
            CHECK(out[0] == wire::kNothing);
            CHECK(hostButtons == 0);
        }
    }

    bool trace_ = std::getenv("FUZZ_TRACE") != nullptr;
    Kind kind_ = Kind::Nothing;
    bool pinched_ = false;
    bool absent_ = false;
    Quirk quirk_ = Quirk::None;
    bool reporting_ = false;
    bool wheelMode_ = false;
    bool param_ = false;
    std::vector<std::uint8_t> rates_;
    std::vector<int> last_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ScriptedDevice dev;
    adapter::Adapter a(dev);
    dev.adapter = &a;
    using Kind = ScriptedDevice::Kind;
    dev.Plug(Kind::Mouse, true);

    // The script: an operation byte and its argument, at a time that only
    // moves on.
    std::uint32_t t = 0;
    for (std::size_t i = 0; i + 1 < size && t < 60000; i += 2) {
        const std::uint8_t op = data[i] % 10, arg = data[i + 1];
        switch (op) {
        case 0: dev.At(t, [&dev, arg] { dev.Emit(dev.now(), {arg}); }); break;
        case 1: dev.At(t, [&dev] { dev.Emit(dev.now(), {kBadFrame}); }); break;
        case 2: t += arg * 4u; break;
        case 3: dev.At(t, [&dev] { dev.Unplug(); }); break;
        case 4: dev.At(t, [&dev, arg] { dev.Plug(static_cast<Kind>(arg % static_cast<int>(Kind::Count)), arg & 0x80); }); break;
        case 5: dev.At(t, [&dev, arg] { dev.Pinch(arg & 1); }); break;
        case 6:
            dev.At(t, [&dev, arg] { dev.SetQuirk(static_cast<Quirk>(arg % static_cast<int>(Quirk::Count))); });
            break;
        default: {
            // A packet from the hand, if the mouse reports.
            const int dx = static_cast<std::int8_t>(arg), dy = (arg * 7) % 64 - 32, wheel = arg % 5 - 2;
            const auto buttons = static_cast<std::uint8_t>(op - 7);
            dev.At(t, [&dev, dx, dy, wheel, buttons] {
                if (dev.Reporting())
                    dev.Packet(dev.now(), dx, dy, wheel, buttons);
            });
            t += 5;
            break;
        }
        }
    }
    dev.RunUntil(t + 10);

    // The input is over: a well-behaved wheel mouse is plugged in, and found
    // within 3 s.
    if (std::getenv("FUZZ_TRACE")) std::fprintf(stderr, "plug at %u\n", dev.now());
    dev.Pinch(false);
    dev.SetQuirk(Quirk::None);
    dev.Unplug();
    dev.Plug(Kind::WheelMouse, true);
    const std::uint32_t plugged = dev.now();
    while (!(dev.Reporting() && dev.WheelMode() &&
             (dev.lastCode == wire::kWheelMouse || dev.lastCode == wire::kMotion))) {
        CHECK(dev.now() - plugged < 3000);
        dev.RunUntil(dev.now() + 1);
    }

    // Its motion, exactly, within 100 ms of the last packet (before the
    // adapter's check after a quiet second).
    const long dx0 = dev.reportedDx, dy0 = dev.reportedDy, wheel0 = dev.reportedWheel;
    const std::uint32_t start = dev.now() + 1;
    long dx = 0, dy = 0, wheel = 0;
    for (int k = 0; k < 20; ++k) {
        const int x = k * 13 % 200 - 100 > 0 ? k * 13 % 200 - 100 : 0, y = k % 3, w = k % 2;
        dev.At(start + 5u * k, [&dev, x, y, w] { dev.Packet(dev.now(), x, y, w, 0); });
        dx += x;
        dy += y;
        wheel += w;
    }
    dev.RunUntil(start + 5 * 20 + 100);
    CHECK(dev.reportedDx - dx0 == dx);
    CHECK(dev.reportedDy - dy0 == dy);
    CHECK(dev.reportedWheel - wheel0 == wheel);
    return 0;
}
