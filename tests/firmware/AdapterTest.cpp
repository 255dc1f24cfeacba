#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

#include "Adapter.h"
#include "FakeDevice.h"
#include "Wire.h"

using Bytes = std::vector<std::uint8_t>;
using Kind = FakeDevice::Kind;

namespace {

struct Rig {
    explicit Rig(Kind kind) : dev(kind) { dev.adapter = &adapter; }

    // The reply to the first poll at or after `at`.
    const Bytes& ReplyAt(std::uint32_t at) const
    {
        for (const auto& r : dev.replies)
            if (r.at >= at)
                return r.bytes;
        static const Bytes none;
        return none;
    }
    std::uint8_t CodeAt(std::uint32_t at) const { return ReplyAt(at).empty() ? 0 : ReplyAt(at)[0]; }
    long Sent(std::uint8_t b) const { return std::count(dev.sent.begin(), dev.sent.end(), b); }
    // The motion reports from `from` on.
    std::vector<wire::Report> Reports(std::uint32_t from = 0) const
    {
        std::vector<wire::Report> out;
        for (const auto& r : dev.replies)
            if (r.at >= from && r.bytes[0] == wire::kMotion)
                out.push_back(wire::DecodeReport(r.bytes.data()));
        return out;
    }
    // The host's bytes besides its polls, sent at `at` one after another.
    void HostSendsAt(std::uint32_t at, const Bytes& bytes)
    {
        dev.At(at, [bytes](FakeDevice& d) {
            for (std::uint8_t b : bytes)
                d.HostSends(b);
        });
    }
    // The commands sent from `from` on (from a position in dev.sent).
    Bytes SentFrom(std::size_t from) const
    {
        return Bytes(dev.sent.begin() + static_cast<long>(std::min(from, dev.sent.size())), dev.sent.end());
    }

    FakeDevice dev;
    adapter::Adapter adapter{dev, dev};
};

// The same commands go to a mouse with and without a wheel: reset, ID, the knock of rates 200, 100
// and 80, then the ID again. Only the answer to that second ID request tells the two apart.
const Bytes kMouseDetection{0xFF, 0xF2, 0xF3, 200, 0xF3, 100, 0xF3, 80, 0xF2, 0xF3, 200, 0xF4};

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A mouse's detection in pieces, for the features' variants.
const Bytes kUpToWheelKnock{0xFF, 0xF2, 0xF3, 200, 0xF3, 100, 0xF3, 80, 0xF2};
const Bytes kExplorerKnock{0xF3, 200, 0xF3, 200, 0xF3, 80, 0xF2};
const Bytes kHorizontalKnock{0xF3, 200, 0xF3, 80, 0xF3, 40};
const Bytes kRate{0xF3, 200};
const Bytes kFullResolution{0xE8, 0x03};
const Bytes kStatus{0xE9};  // after a Set Resolution not answered with a clean FA
const Bytes kEnable{0xF4};

constexpr std::uint8_t kFull = wire::kFeatures | wire::kFullResolution;
constexpr std::uint8_t kExtra = wire::kFeatures | wire::kExtraButtons;
constexpr std::uint8_t kBoth = kFull | kExtra;

constexpr std::uint8_t kFast = wire::kFeatures | wire::kFastLine;
constexpr std::uint8_t kStick = wire::kFeatures | wire::kStick;
constexpr std::uint8_t kTrace = wire::kFeatures | wire::kTrace;

// One record of a trace frame, its time in full (the tests stay below
// kTraceTimeModulo).
struct Record {
    std::uint8_t flags;
    std::uint32_t at;
    std::uint8_t byte;
    bool operator==(const Record& o) const { return flags == o.flags && at == o.at && byte == o.byte; }
};
std::ostream& operator<<(std::ostream& os, const Record& r)
{
    return os << "{" << int(r.flags) << " at " << r.at << ": " << int(r.byte) << "}";
}
constexpr std::uint8_t kToDevice = wire::kTraceToDevice;
constexpr std::uint8_t kFault = wire::kTraceFault;

// The records of a trace frame, after checking it is one.
std::vector<Record> Records(const Bytes& f)
{
    std::vector<Record> out;
    EXPECT_GE(f.size(), 4u);
    if (f.size() < 4)
        return out;
    EXPECT_EQ(f[0], wire::kFrame);
    EXPECT_EQ(f[1] + 3u, f.size());
    EXPECT_LE(f[1], wire::kMaxTracePayload);
    EXPECT_EQ((f[1] - 1) % wire::kTraceRecordSize, 0);
    EXPECT_EQ(f.back(), wire::FrameCheck(f[1], f.data() + 2));
    for (std::size_t i = 3; i + wire::kTraceRecordSize < f.size(); i += wire::kTraceRecordSize)
        out.push_back(Record{static_cast<std::uint8_t>(f[i] & ~wire::kTraceTimeHigh),
                             static_cast<std::uint32_t>((f[i] & wire::kTraceTimeHigh) << 8 | f[i + 1]), f[i + 2]});
    return out;
}

// A frame with this payload, its check worked out by hand.
Bytes Frame(const Bytes& payload, std::uint8_t check)
{
    Bytes f{wire::kFrame, static_cast<std::uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(check);
    return f;
}

}  // namespace

TEST(AdapterDetection, WhatIsFoundAndHow)
{
    struct Row {
        const char* what;
        Kind kind;
        std::function<void(FakeDevice&)> quirk;
        std::uint8_t code;
        Bytes sent;  // the commands, in order (empty: not checked)
    };
    const Row rows[] = {
        {"standard mouse", Kind::Mouse, nullptr, 'm', kMouseDetection},
        {"wheel mouse", Kind::WheelMouse, nullptr, 'i', kMouseDetection},
        {"keyboard", Kind::Keyboard, nullptr, 'k', {0xFF, 0xF2}},
        {"unknown ID", Kind::Unknown, nullptr, 'd', {0xFF, 0xF2}},
        {"no FA before the ID", Kind::WheelMouse, [](FakeDevice& d) { d.omitAckBeforeId = true; }, 'i', kMouseDetection},
        {"an extra FA after the reset", Kind::Mouse, [](FakeDevice& d) { d.ackResetTwice = true; }, 'm', kMouseDetection},
        {"FE once: the reset is sent again", Kind::Mouse, [](FakeDevice& d) { d.resendFirst = 1; }, 'm',
         {0xFF, 0xFF, 0xF2, 0xF3, 200}},
        {"a damaged answer is asked for again", Kind::Mouse, [](FakeDevice& d) { d.nextAnswer = FakeDevice::Quirk::Damaged; }, 'm',
         {0xFF, 0xFE, 0xF2, 0xF3, 200}},
        {"self-test failed", Kind::Mouse, [](FakeDevice& d) { d.selfTestFails = true; }, 'd', {0xFF}},
        {"clocks bytes in, never answers", Kind::Mouse, [](FakeDevice& d) { d.mute = true; }, 'd', {0xFF}},
        // Bytes the device still had queued come ahead of the reset's FA:
        // skipped, not taken for its answer.
        {"a 00 still on its way", Kind::Mouse, [](FakeDevice& d) { d.beforeNextAnswer = {0x00}; }, 'm',
         kMouseDetection},
        {"an announcement's AA 00 still on its way", Kind::WheelMouse,
         [](FakeDevice& d) { d.beforeNextAnswer = {0xAA, 0x00}; }, 'i', kMouseDetection},
        {"the rest of a packet still on its way", Kind::WheelMouse,
         [](FakeDevice& d) { d.beforeNextAnswer = {0xFC, 0xFE, 0x01}; }, 'i', kMouseDetection},
        // FE to the rate: the rate goes once more, FE again, and the knock stops.
        {"a rate of the knock refused: a mouse without a wheel", Kind::WheelMouse,
         [](FakeDevice& d) { d.refusedRate = 100; }, 'm', {0xFF, 0xF2, 0xF3, 200, 0xF3, 100, 100, 0xF3, 200, 0xF4}},
        {"ID 4 after the knock: a wheel mouse", Kind::WheelMouse, [](FakeDevice& d) { d.idAfterKnock = 0x04; }, 'i',
         kMouseDetection},
        {"an Explorer mouse, by its wheel knock", Kind::ExplorerMouse, nullptr, 'i', kMouseDetection},
        {"a line held low is no device", Kind::Mouse, [](FakeDevice& d) { d.Pinch(true); }, 'n', {}},
        {"nothing plugged", Kind::Nothing, nullptr, 'n', {}},
    };
    for (const Row& row : rows) {
        Rig rig(row.kind);
        if (row.quirk)
            row.quirk(rig.dev);
        rig.dev.RunUntil(1500);
        EXPECT_EQ(rig.CodeAt(1500), row.code) << row.what;
        const Bytes head(rig.dev.sent.begin(), rig.dev.sent.begin() + std::min(rig.dev.sent.size(), row.sent.size()));
        EXPECT_EQ(head, row.sent) << row.what;
    }
}

TEST(AdapterDetection, TriedAgainEveryHalfSecondWhileNothingWorks)
{
    struct Row {
        const char* what;
        Kind kind;
        bool selfTestFails;
        long resets;  // in 3 s
    };
    // One try per 500 ms makes 6 resets in 3000 ms. The tolerance of 1 allows for where the first
    // and last try fall, and still tells a single detection from repeated ones.
    const Row rows[] = {
        {"nothing plugged", Kind::Nothing, false, 6},
        {"self-test failed", Kind::Mouse, true, 4},
        {"a device that is not a mouse stays as found", Kind::Unknown, false, 1},
    };
    for (const Row& row : rows) {
        Rig rig(row.kind);
        rig.dev.selfTestFails = row.selfTestFails;
        rig.dev.RunUntil(3000);
        EXPECT_NEAR(rig.Sent(0xFF), row.resets, 1) << row.what;
    }
    // Every poll is answered meanwhile.
    Rig rig(Kind::Nothing);
    // 300 replies in 3000 ms is one every 10 ms, so the search for a device must not hold up the
    // answers.
    rig.dev.RunUntil(3000);
    EXPECT_GE(rig.dev.replies.size(), 300u);
}

TEST(AdapterReply, TheBytesExactly)
{
    Rig rig(Kind::WheelMouse);
    rig.dev.SendAt(1001, FakeDevice::Packet(3, -2, 1, 1, true));
    rig.dev.RunUntil(2200);
    EXPECT_EQ(rig.ReplyAt(990), Bytes{'i'});
    // Movement and wheel are 16 bits wide, low byte first: 3 is 03 00, and -2 is 0xFFFE, sent as
    // FE FF. The last byte holds the buttons, and it stays 1 in the reports without motion below
    // because the button is still held.
    EXPECT_EQ(rig.ReplyAt(1004), (Bytes{0x61, 'i', 0x03, 0x00, 0xFE, 0xFF, 0x01, 0x00, 0x01}));
    // For a second after the last thing new, a report without motion keeps
    // the host's status line fresh; then the mouse's code again.
    EXPECT_EQ(rig.ReplyAt(1014), (Bytes{0x61, 'i', 0, 0, 0, 0, 0, 0, 0x01}));
    // The two checks lie on either side of the end of that second, which began with the packet
    // sent at 1001.
    EXPECT_EQ(rig.ReplyAt(1990), (Bytes{0x61, 'i', 0, 0, 0, 0, 0, 0, 0x01}));
    EXPECT_EQ(rig.ReplyAt(2010), Bytes{'i'});
}

TEST(AdapterReply, AClickInsideOnePollIntervalIsAPressThenARelease)
{
    Rig rig(Kind::Mouse);
    rig.dev.SendAt(1001, FakeDevice::Packet(2, 0, 1));  // press, moving
    rig.dev.SendAt(1005, FakeDevice::Packet(-7, 1, 0)); // release, moving the other way
    rig.dev.RunUntil(1030);
    // This reply is still the plain code, so both packets arrive after it and before the next
    // poll.
    EXPECT_EQ(rig.CodeAt(1000), 'm');
    const auto reports = rig.Reports(1000);
    ASSERT_GE(reports.size(), 2u);
    // Merged into one report the packets would give dx 2 - 7 = -5 with no button, and the click
    // would be lost. Each button state has to keep the motion that came with it.
    EXPECT_EQ(reports[0].buttons, 1);
    EXPECT_EQ(reports[0].dx, 2);
    EXPECT_EQ(reports[1].buttons, 0);
    EXPECT_EQ(reports[1].dx, -7);
    EXPECT_EQ(reports[1].dy, 1);
}

TEST(AdapterReply, MotionTotalsAreExact)
{
    Rig rig(Kind::WheelMouse);
    int dx = 0, dy = 0, wheel = 0;
    std::uint32_t t = 1001;
    // Packets come every 5 ms against a poll about every 10, so reports have to add them up. x and
    // y run from -256 to 254; the first two x values, -256 and -219, already make -475 when they
    // share a report.
    for (int i = 0; i < 60; ++i, t += 5) {
        const int x = (i * 37) % 511 - 256, y = (i * 91) % 511 - 256, z = i % 5 - 2;
        rig.dev.SendAt(t, FakeDevice::Packet(x, y, 0, z, true));
        dx += x;
        dy += y;
        wheel += z;
    }
    // The extra 100 ms let the last packets be polled. Only the sums are compared, so it does not
    // matter how the packets are split among reports.
    rig.dev.RunUntil(t + 100);
    int gx = 0, gy = 0, gz = 0;
    for (const auto& r : rig.Reports()) {
        gx += r.dx;
        gy += r.dy;
        gz += r.wheel;
    }
    EXPECT_EQ(gx, dx);
    EXPECT_EQ(gy, dy);
    EXPECT_EQ(gz, wheel);
}

TEST(AdapterHotPlug, ANewDeviceIsDetectedAfterTheHeldButtonGoesUp)
{
    struct Row {
        const char* what;
        std::vector<int> announce;
        Kind replugged;
        std::uint8_t code;
    };
    const Row rows[] = {
        {"a mouse powered up again", {0xAA, 0x00}, Kind::WheelMouse, 'i'},
        {"a keyboard in its place", {0xAA}, Kind::Keyboard, 'k'},
    };
    for (const Row& row : rows) {
        Rig rig(Kind::Mouse);
        rig.dev.SendAt(1001, FakeDevice::Packet(1, 1, 1));  // left held
        rig.dev.At(1100, [&](FakeDevice& d) { d.Plug(row.replugged); });
        rig.dev.SendAt(1101, row.announce);
        rig.dev.RunUntil(2500);
        const auto reports = rig.Reports(1101);
        ASSERT_FALSE(reports.empty()) << row.what;
        EXPECT_EQ(reports.front().buttons, 0) << row.what;
        EXPECT_EQ(rig.Sent(0xFF), 2) << row.what;
        EXPECT_EQ(rig.CodeAt(2500), row.code) << row.what;
    }
}

TEST(AdapterHotPlug, AMousePulledOutMidDragIsReleasedAndReportedGone)
{
    Rig rig(Kind::Mouse);
    rig.dev.SendAt(1001, FakeDevice::Packet(4, 0, 1));
    rig.dev.At(1500, [](FakeDevice& d) { d.Unplug(); });
    rig.dev.At(4000, [](FakeDevice& d) { d.Plug(Kind::Mouse); });  // plugged back in
    rig.dev.RunUntil(5500);

    // The release comes first, then "n" within 2 s of the unplug.
    std::uint32_t release = 0, gone = 0;
    for (const auto& r : rig.dev.replies) {
        if (r.at < 1500 || gone)
            continue;
        if (r.bytes[0] == wire::kMotion && r.bytes[wire::kButtonsOffset] == 0 && !release)
            release = r.at;
        if (r.bytes == Bytes{'n'})
            gone = r.at;
    }
    ASSERT_NE(release, 0u);
    ASSERT_NE(gone, 0u);
    EXPECT_LT(release, gone);
    EXPECT_LE(gone, 1500u + 2000u);
    EXPECT_EQ(rig.CodeAt(3900), 'n');
    // Plugged back in, it is found again.
    EXPECT_EQ(rig.CodeAt(5500), 'm');
}

TEST(AdapterHotPlug, AKeyboardThatGoesIsNoticed)
{
    Rig rig(Kind::Keyboard);
    rig.dev.SendAt(1001, {0x1C, 0xF0, 0x1C});  // a key: ignored
    rig.dev.At(2000, [](FakeDevice& d) { d.Unplug(); });
    rig.dev.RunUntil(4500);
    EXPECT_EQ(rig.CodeAt(1990), 'k');
    EXPECT_EQ(rig.CodeAt(4000), 'n');
}

TEST(AdapterReply, NothingPilesUpWhileNoHostListens)
{
    Rig rig(Kind::Mouse);
    rig.dev.polling = false;
    std::uint32_t t = 1001;
    for (int i = 0; i < 10; ++i, t += 20)
        rig.dev.SendAt(t, FakeDevice::Packet(5, 0, i & 1));  // clicks nobody sees
    // The loop leaves t at 1201, so polling starts at 2701, 1.5 s after the last packet was due.
    // Ten packets of 5 would make 50 if they were saved up.
    rig.dev.At(t + 1500, [](FakeDevice& d) { d.polling = true; });
    rig.dev.RunUntil(t + 1600);
    const auto reports = rig.Reports();
    ASSERT_FALSE(reports.empty());
    // The last packet has i = 9, an odd number, so it also leaves the button down.
    EXPECT_EQ(reports.front().dx, 5);  // the last packet alone
    EXPECT_EQ(reports.front().buttons, 1);
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_EQ(reports[i].dx, 0);
}

TEST(AdapterSync, PacketsThatNoLongerFitMakeTheAdapterFindTheMouseAgain)
{
    // A wheel mouse, then (a switch reset it) three-byte packets.
    Rig rig(Kind::WheelMouse);
    rig.dev.SendAt(1001, FakeDevice::Packet(1, 1, 1, 0, true));  // left held
    // Ten packets of three bytes are 30 bytes, which do not divide into packets of four, so the
    // adapter soon reads movement bytes where a packet should begin.
    for (std::uint32_t t = 1100; t < 1200; t += 10)
        rig.dev.SendAt(t, FakeDevice::Packet(2, 1, 1));
    rig.dev.RunUntil(2500);
    EXPECT_EQ(rig.Sent(0xFF), 2);
    EXPECT_EQ(rig.CodeAt(2500), 'i');
    // The held button went up when the packets stopped making sense.
    std::uint8_t buttons = 0;
    // Keeps the buttons of the last report, since the release may come at any point after the
    // packets change.
    for (const auto& r : rig.Reports(1100))
        buttons = r.buttons;
    EXPECT_EQ(buttons, 0);
}

TEST(AdapterSync, OneStrayByteIsOnlySkipped)
{
    Rig rig(Kind::WheelMouse);
    rig.dev.SendAt(1001, {0x42});
    rig.dev.SendAt(1010, FakeDevice::Packet(5, 1, 0, 1, true));
    rig.dev.RunUntil(1500);
    // Only the reset of the first detection: one byte out of place must not start another, unlike
    // the lasting mismatch in the test above. The next packet has to be read from its own first
    // byte for dx to come out as 5.
    EXPECT_EQ(rig.Sent(0xFF), 1);
    ASSERT_FALSE(rig.Reports(1000).empty());
    EXPECT_EQ(rig.Reports(1000).front().dx, 5);
}

TEST(AdapterHello, TheRequestsAndTheirFramesExactly)
{
    // 'T' 11: protocol 1, firmware 0.4, all six capabilities, then the
    // wheel mouse found: 'i', ID 3 and no second byte, and no stick; then
    // the hello's own check, CRC-16/CCITT-FALSE of 54 0B 01 00 04 3F 69 03
    // FF FF FF, low byte first.
    const Bytes hello = Frame({0x01, 0x00, 0x04, 0x3F, 'i', 0x03, 0xFF, 0xFF, 0xFF, 0x5E, 0x57}, 0x5C);
    const std::uint8_t trace = wire::kFeatures | wire::kTrace;
    struct Row {
        const char* what;
        Bytes sent;    // by the host, one after another, after a poll
        Bytes answer;  // everything the adapter answers to them
    };
    const Row rows[] = {
        {"hello", {wire::kHello}, hello},
        {"nothing asked", {wire::kHello, wire::kFeatures}, Cat({hello, Frame({0x00}, 0xF0)})},
        {"full resolution", {wire::kHello, kFull}, Cat({hello, Frame({0x01}, 0xF1)})},
        {"both", {wire::kHello, kBoth}, Cat({hello, Frame({0x03}, 0xF3)})},
        {"the top of the features' range: bits not offered are not turned on", {wire::kHello, 0xBE},
         Cat({hello, Frame({0x3E}, 0xCE)})},
        {"asked again with other bits", {wire::kHello, kBoth, kExtra},
         Cat({hello, Frame({0x03}, 0xF3), Frame({0x02}, 0xF2)})},
        {"features without a hello get nothing", {kBoth, wire::kFeatures}, {}},
        {"other bytes get nothing, in a session too", {0x00, 0x20, 'a', 0x7F, wire::kHello, 0x20, 0x30, 'S'}, hello},
        {"0xC0 and up are no features; unknown ones get nothing", {wire::kHello, 0xC1, 0xC8, 0xFE, 0xFF}, hello},
        {"a trace read with the trace on: nothing recorded yet", {wire::kHello, trace, wire::kTraceRead},
         Cat({hello, Frame({0x08}, 0xF8), Frame({0x00}, 0xF0)})},
        {"a trace read with the trace off gets nothing", {wire::kHello, kBoth, wire::kTraceRead},
         Cat({hello, Frame({0x03}, 0xF3)})},
        {"a trace read without a session gets nothing", {wire::kTraceRead}, {}},
        // The mouse was found before the stick was on: not looked at yet.
        {"the stick's settings", {wire::kHello, kStick, wire::kStickSettings, 0x0A, 0x10, 0x01},
         Cat({hello, Frame({0x10}, 0xE0), Frame({0xFF, 0xFF, 0xA0, 0x01}, 0x54)})},
        {"a byte out of a value's place ends them unanswered: 0x05, then 0x00 as itself",
         {wire::kHello, kStick, wire::kStickSettings, 0x0A, 0x05, 0x00, wire::kStickSettings, 0x00, 0x15, 0x00},
         Cat({hello, Frame({0x10}, 0xE0), Frame({0xFF, 0xFF, 0x05, 0x00}, 0xF0)})},
        {"the stick's settings with the stick off get nothing",
         {wire::kHello, kFull, wire::kStickSettings, 0x0A, 0x10, 0x01}, Cat({hello, Frame({0x01}, 0xF1)})},
    };
    for (const Row& row : rows) {
        Rig rig(Kind::WheelMouse);
        rig.HostSendsAt(1005, row.sent);
        rig.dev.RunUntil(1100);
        Bytes answered;
        for (const auto& a : rig.dev.answers)
            answered.insert(answered.end(), a.bytes.begin(), a.bytes.end());
        EXPECT_EQ(answered, row.answer) << row.what;
    }
}

TEST(AdapterHello, TheDeviceAsLastFound)
{
    struct Row {
        const char* what;
        Kind kind;
        std::function<void(FakeDevice&)> quirk;
        Bytes device;  // the hello's last three bytes
    };
    const Row rows[] = {
        {"a standard mouse", Kind::Mouse, nullptr, {'m', 0x00, 0xFF}},
        {"a wheel mouse: its ID after the knock", Kind::WheelMouse, nullptr, {'i', 0x03, 0xFF}},
        {"ID 4 after the knock", Kind::WheelMouse, [](FakeDevice& d) { d.idAfterKnock = 0x04; }, {'i', 0x04, 0xFF}},
        {"a keyboard: both its bytes", Kind::Keyboard, nullptr, {'k', 0xAB, 0x83}},
        {"an unknown ID", Kind::Unknown, nullptr, {'d', 0x08, 0xFF}},
        {"a failed self-test: no ID", Kind::Mouse, [](FakeDevice& d) { d.selfTestFails = true; }, {'d', 0xFF, 0xFF}},
        {"nothing plugged", Kind::Nothing, nullptr, {'n', 0xFF, 0xFF}},
        {"a mouse pulled out", Kind::WheelMouse, [](FakeDevice& d) { d.At(1100, [](FakeDevice& e) { e.Unplug(); }); },
         {'n', 0xFF, 0xFF}},
    };
    for (const Row& row : rows) {
        Rig rig(row.kind);
        if (row.quirk)
            row.quirk(rig.dev);
        rig.HostSendsAt(4000, {wire::kHello});
        rig.dev.RunUntil(4100);
        ASSERT_EQ(rig.dev.answers.size(), 1u) << row.what;
        const Bytes& f = rig.dev.answers[0].bytes;
        ASSERT_EQ(f.size(), 3u + adapter::Adapter::kHelloLength) << row.what;
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 9), row.device) << row.what;
        const std::uint16_t check = wire::HelloCheck(f.data(), 2 + adapter::HostSession::kHelloDataLength);
        EXPECT_EQ(f[f.size() - 3], check & 0xFF) << row.what;
        EXPECT_EQ(f[f.size() - 2], check >> 8) << row.what;
        EXPECT_EQ(f.back(), wire::FrameCheck(f[1], f.data() + 2)) << row.what;
    }
}

TEST(AdapterFeatures, WhatTheMouseIsToldAndWhatTheHostIsTold)
{
    struct Row {
        const char* what;
        Kind kind;
        std::function<void(FakeDevice&)> quirk;
        Bytes host;      // while the mouse tests itself (empty: no hello)
        Bytes sent;      // the whole detection
        std::uint8_t answer;  // to the features byte asked once more after the detection
        int resolution;  // the mouse's at the end
        bool horizontal;
    };
    const Bytes today = kMouseDetection;
    const Row rows[] = {
        {"no hello", Kind::WheelMouse, nullptr, {}, today, 0, 2, false},
        {"nothing asked", Kind::ExplorerMouse, nullptr, {wire::kHello, wire::kFeatures}, today, 0, 2, false},
        {"a hello alone", Kind::ExplorerMouse, nullptr, {wire::kHello}, today, 0, 2, false},
        {"full resolution after the rate, before reporting", Kind::WheelMouse, nullptr, {wire::kHello, kFull},
         Cat({kUpToWheelKnock, kRate, kFullResolution, kEnable}), 0x01, 3, false},
        {"full resolution on a mouse without a wheel", Kind::Mouse, nullptr, {wire::kHello, kFull},
         Cat({kUpToWheelKnock, kRate, kFullResolution, kEnable}), 0x01, 3, false},
        {"full resolution refused (FE, FE): carried on, and said", Kind::WheelMouse,
         [](FakeDevice& d) { d.resolutionRefusal = 0xFE; }, {wire::kHello, kFull},
         Cat({kUpToWheelKnock, kRate, {0xE8, 0xE8}, kStatus, kEnable}), 0x00, 2, false},
        {"full resolution refused (FC)", Kind::WheelMouse, [](FakeDevice& d) { d.resolutionRefusal = 0xFC; },
         {wire::kHello, kFull}, Cat({kUpToWheelKnock, kRate, {0xE8}, kStatus, kEnable}), 0x00, 2, false},
        {"extra buttons: a tilt wheel, then its horizontal wheel", Kind::TiltWheelMouse, nullptr,
         {wire::kHello, kExtra}, Cat({kUpToWheelKnock, kExplorerKnock, kHorizontalKnock, kRate, kEnable}), 0x02, 2,
         true},
        {"extra buttons: an Explorer hears the same", Kind::ExplorerMouse, nullptr, {wire::kHello, kExtra},
         Cat({kUpToWheelKnock, kExplorerKnock, kHorizontalKnock, kRate, kEnable}), 0x02, 2, false},
        {"extra buttons: a wheel mouse says 3 again", Kind::WheelMouse, nullptr, {wire::kHello, kExtra},
         Cat({kUpToWheelKnock, kExplorerKnock, kRate, kEnable}), 0x02, 2, false},
        // psmouse knocks for the Explorer whatever the wheel knock said.
        {"extra buttons: 4 to the wheel knock already", Kind::TiltWheelMouse,
         [](FakeDevice& d) { d.idAfterKnock = 0x04; }, {wire::kHello, kExtra},
         Cat({kUpToWheelKnock, kExplorerKnock, kHorizontalKnock, kRate, kEnable}), 0x02, 2, true},
        {"extra buttons: no knock for a mouse without a wheel", Kind::Mouse, nullptr, {wire::kHello, kExtra}, today,
         0x02, 2, false},
        {"both", Kind::TiltWheelMouse, nullptr, {wire::kHello, kBoth},
         Cat({kUpToWheelKnock, kExplorerKnock, kHorizontalKnock, kRate, kFullResolution, kEnable}), 0x03, 3, true},
    };
    for (const Row& row : rows) {
        Rig rig(row.kind);
        if (row.quirk)
            row.quirk(rig.dev);
        rig.HostSendsAt(15, row.host);
        rig.dev.RunUntil(1000);
        const Bytes head(rig.dev.sent.begin(), rig.dev.sent.begin() + std::min(rig.dev.sent.size(), row.sent.size()));
        EXPECT_EQ(head, row.sent) << row.what;
        EXPECT_EQ(rig.dev.Resolution(), row.resolution) << row.what;
        EXPECT_EQ(rig.dev.HorizontalWheelOn(), row.horizontal) << row.what;
        EXPECT_EQ(rig.CodeAt(1000), row.kind == Kind::Mouse ? 'm' : 'i') << row.what;
        if (row.host.size() < 2)
            continue;
        rig.HostSendsAt(rig.dev.now() + 5, {row.host[1]});
        rig.dev.RunUntil(rig.dev.now() + 100);
        const Bytes& answer = rig.dev.answers.back().bytes;
        ASSERT_EQ(answer.size(), 4u) << row.what;
        EXPECT_EQ(answer[2], row.answer) << row.what;
    }
}

TEST(AdapterFeatures, ExtendedReportsTheBytesExactly)
{
    Rig rig(Kind::TiltWheelMouse);
    rig.HostSendsAt(15, {wire::kHello, kExtra});
    // Buttons 4 and 5 ride in bits 3 and 4 of the packet's buttons here. The
    // 4.0's six-bit wheels carry no buttons: 4 and 5 stay as they were.
    rig.dev.At(1001, [](FakeDevice& d) { d.SendPacket(d.now(), 3, -2, 1, 0x01 | 0x08); });
    rig.dev.At(1021, [](FakeDevice& d) { d.SendPacket(d.now(), 0, 0, 0, 0x01, -3); });
    rig.dev.At(1041, [](FakeDevice& d) { d.SendPacket(d.now(), 0, 0, -20, 0x00); });
    rig.dev.At(1061, [](FakeDevice& d) { d.SendPacket(d.now(), 0, 0, 0, 0x10); });
    rig.dev.At(1081, [](FakeDevice& d) { d.SendPacket(d.now(), 0, 0, 0, 0x00, 31); });
    rig.dev.RunUntil(1100);
    EXPECT_EQ(rig.ReplyAt(990), Bytes{'i'});
    EXPECT_EQ(rig.ReplyAt(1004), (Bytes{'b', 'i', 0x03, 0x00, 0xFE, 0xFF, 0x01, 0x00, 0x09, 0x00, 0x00}));
    EXPECT_EQ(rig.ReplyAt(1024), (Bytes{'b', 'i', 0, 0, 0, 0, 0, 0, 0x09, 0xFD, 0xFF}));
    EXPECT_EQ(rig.ReplyAt(1044), (Bytes{'b', 'i', 0, 0, 0, 0, 0xEC, 0xFF, 0x08, 0x00, 0x00}));
    EXPECT_EQ(rig.ReplyAt(1064), (Bytes{'b', 'i', 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x00}));
    EXPECT_EQ(rig.ReplyAt(1084), (Bytes{'b', 'i', 0, 0, 0, 0, 0, 0, 0x10, 0x1F, 0x00}));
    // Then a report without motion, extended too.
    EXPECT_EQ(rig.ReplyAt(1094), (Bytes{'b', 'i', 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x00}));

    // Without the feature, a mouse that says 4 to the wheel knock is today's
    // wheel mouse: buttons 4 and 5 (bits 4, 5 of the fourth byte) dropped.
    Rig today(Kind::TiltWheelMouse);
    today.dev.idAfterKnock = 0x04;
    today.dev.SendAt(1001, {0x29, 0x03, 0xFE, 0x31});
    today.dev.RunUntil(1100);
    EXPECT_EQ(today.ReplyAt(1004), (Bytes{'a', 'i', 0x03, 0x00, 0xFE, 0xFF, 0x01, 0x00, 0x01}));
}

TEST(AdapterSession, TheMouseIsFoundAgainWhenWhatIsOnChanges)
{
    struct Row {
        const char* what;
        Bytes early;  // while the mouse tests itself at first
        std::function<void(Rig&)> later;  // at 2000
        long resets;  // in all, by 4500
        Bytes sentLast;  // the last detection, from its reset to reporting on
        int resolution;
        bool horizontal;
        std::uint8_t code;  // of the reply to a packet at 4500
    };
    const Bytes both = Cat({kUpToWheelKnock, kExplorerKnock, kHorizontalKnock, kRate, kFullResolution, kEnable});
    const auto stopPolling = [](Rig& r) {
        r.dev.At(2000, [](FakeDevice& d) { d.polling = false; });
        r.dev.At(4000, [](FakeDevice& d) { d.polling = true; });
    };
    const Row rows[] = {
        {"asked for once the mouse was found", {}, [](Rig& r) { r.HostSendsAt(2000, {wire::kHello, kBoth}); }, 2, both,
         3, true, 'b'},
        {"a new hello turns everything off", {wire::kHello, kBoth},
         [](Rig& r) { r.HostSendsAt(2000, {wire::kHello}); }, 2, kMouseDetection, 2, false, 'a'},
        {"the host stops polling", {wire::kHello, kBoth}, stopPolling, 2, kMouseDetection, 2, false, 'a'},
        {"turned off alone", {wire::kHello, kBoth}, [](Rig& r) { r.HostSendsAt(2000, {wire::kFeatures}); }, 2,
         kMouseDetection, 2, false, 'a'},
        {"the same asked again in a new session: nothing changes", {wire::kHello, kBoth},
         [](Rig& r) { r.HostSendsAt(2000, {wire::kHello, kBoth}); }, 1, both, 3, true, 'b'},
    };
    for (const Row& row : rows) {
        Rig rig(Kind::TiltWheelMouse);
        rig.HostSendsAt(15, row.early);
        row.later(rig);
        rig.dev.At(4500, [](FakeDevice& d) { d.SendPacket(d.now(), 1, 0, 0, 0); });
        rig.dev.RunUntil(4600);
        EXPECT_EQ(rig.Sent(0xFF), row.resets) << row.what;
        const auto reset = std::find(rig.dev.sent.rbegin(), rig.dev.sent.rend(), 0xFF);
        const Bytes last(reset.base() - 1, rig.dev.sent.end());
        EXPECT_EQ(Bytes(last.begin(), last.begin() + static_cast<long>(std::min(last.size(), row.sentLast.size()))),
                  row.sentLast)
            << row.what;
        EXPECT_EQ(rig.dev.Resolution(), row.resolution) << row.what;
        EXPECT_EQ(rig.dev.HorizontalWheelOn(), row.horizontal) << row.what;
        EXPECT_EQ(rig.CodeAt(4505), row.code) << row.what;
    }
}

// A host that says hello and asks for nothing, or says nothing, sees the
// same replies to its polls, byte for byte, and the mouse hears the same.
TEST(AdapterSession, AHostThatTurnsNothingOnSeesTodaysReplies)
{
    const auto run = [](const Bytes& early, const Bytes& later, bool readTrace = false) {
        Rig rig(Kind::ExplorerMouse);
        rig.dev.idAfterKnock = 0x04;  // an Explorer by its wheel knock: buttons 4 and 5 in every packet
        rig.HostSendsAt(15, early);
        rig.HostSendsAt(1500, later);
        for (std::uint32_t at = 1005; readTrace && at < 3500; at += 25)
            rig.HostSendsAt(at, {wire::kTraceRead});
        std::uint32_t t = 1001;
        for (int i = 0; i < 40; ++i, t += 15) {
            const int buttons = (i % 4 == 0 ? 0x01 : 0) | (i % 3 == 0 ? 0x08 : 0) | (i % 5 == 0 ? 0x10 : 0);
            rig.dev.At(t, [i, buttons](FakeDevice& d) { d.SendPacket(d.now(), i - 20, 20 - i, i % 7 - 3, buttons); });
        }
        rig.dev.RunUntil(3500);
        std::size_t traced = 0;  // records read, after the hello and the features
        for (std::size_t i = 2; readTrace && i < rig.dev.answers.size(); ++i)
            traced += rig.dev.answers[i].bytes.size() - 4;
        EXPECT_TRUE(traced != 0 || !readTrace);
        return std::make_pair(rig.dev.replies, rig.dev.sent);
    };
    const auto [replies, sent] = run({}, {});
    struct Row {
        const char* what;
        Bytes early, later;
        bool readTrace = false;
    };
    const Row rows[] = {
        {"a hello while the mouse tests itself", {wire::kHello}, {}},
        {"a hello and nothing asked", {wire::kHello, wire::kFeatures}, {}},
        {"a hello while the mouse reports", {}, {wire::kHello, wire::kFeatures}},
        {"features without a hello", {}, {kBoth}},
        {"the trace on, read between polls", {wire::kHello, wire::kFeatures | wire::kTrace}, {}, true},
        {"the fast line on", {wire::kHello, wire::kFeatures | wire::kFastLine}, {}},
        {"the stick's settings, the stick not on", {wire::kHello, wire::kFeatures, wire::kStickSettings, 0x0A, 0x10, 0x01},
         {}},
    };
    for (const Row& row : rows) {
        const auto [r, s] = run(row.early, row.later, row.readTrace);
        ASSERT_EQ(r.size(), replies.size()) << row.what;
        for (std::size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].at, replies[i].at) << row.what;
            EXPECT_EQ(r[i].bytes, replies[i].bytes) << row.what << " at " << r[i].at;
        }
        EXPECT_EQ(s, sent) << row.what;
    }
}

TEST(AdapterFastLine, SwitchedOnceTheFeaturesFrameThatAsksIsMade)
{
    struct Change {
        bool fast;
        std::size_t afterAnswers;  // 1: asked while the second answer was made
    };
    struct Row {
        const char* what;
        Bytes sent;  // at 1005
        std::vector<Change> changes;
        std::size_t answered;  // frames
    };
    const Row rows[] = {
        {"asked", {wire::kHello, kFast}, {{true, 1}}, 2},
        {"with the trace", {wire::kHello, kFast | kTrace}, {{true, 1}}, 2},
        {"a poll-only host", {}, {}, 0},
        {"a hello alone", {wire::kHello}, {}, 1},
        {"not asked", {wire::kHello, kTrace}, {}, 2},
        {"no hello", {kFast}, {}, 0},
        {"turned off: after that frame", {wire::kHello, kFast, kTrace}, {{true, 1}, {false, 2}}, 3},
        {"asked again: stays", {wire::kHello, kFast, kFast}, {{true, 1}}, 3},
        {"a hello on the fast line: back once its frame is out", {wire::kHello, kFast, wire::kHello},
         {{true, 1}, {false, 2}}, 3},
        // What a byte sent at 115200 looks like there.
        {"a bare features byte on the fast line is no request", {wire::kHello, kFast, wire::kFeatures, 0x00},
         {{true, 1}}, 2},
    };
    for (const Row& row : rows) {
        Rig rig(Kind::WheelMouse);
        rig.HostSendsAt(1005, row.sent);
        rig.dev.RunUntil(1200);
        ASSERT_EQ(rig.dev.speeds.size(), row.changes.size()) << row.what;
        for (std::size_t i = 0; i < row.changes.size(); ++i) {
            EXPECT_EQ(rig.dev.speeds[i].at, 1005u) << row.what;
            EXPECT_EQ(rig.dev.speeds[i].fast, row.changes[i].fast) << row.what;
            EXPECT_EQ(rig.dev.speeds[i].afterAnswers, row.changes[i].afterAnswers) << row.what;
        }
        std::size_t frames = 0;
        for (const auto& a : rig.dev.answers)
            frames += !a.bytes.empty();
        EXPECT_EQ(frames, row.answered) << row.what;
        EXPECT_EQ(rig.Sent(0xFF), 1) << row.what << ": the mouse is left as it is";
    }
}

TEST(AdapterFastLine, BackTo115200WhenNoPollComes)
{
    struct Row {
        const char* what;
        std::function<void(Rig&)> from2000;
        std::uint32_t back;  // about when (0: stays fast until 3000)
    };
    const auto stopPolling = [](Rig& r) { r.dev.At(2000, [](FakeDevice& d) { d.polling = false; }); };
    const Row rows[] = {
        {"polled", [](Rig&) {}, 0},
        {"no poll for 250 ms", stopPolling, 2250},
        {"bytes that are no request are no polls",
         [&](Rig& r) {
             stopPolling(r);
             for (std::uint32_t at = 2000; at < 3000; at += 5)
                 r.HostSendsAt(at, {0x00, wire::kFeatures, 0xFF});
         },
         2250},
        {"trace reads are requests",
         [&](Rig& r) {
             stopPolling(r);
             for (std::uint32_t at = 2000; at < 3000; at += 100)
                 r.HostSendsAt(at, {wire::kTraceRead});
         },
         0},
    };
    for (const Row& row : rows) {
        Rig rig(Kind::WheelMouse);
        rig.HostSendsAt(1005, {wire::kHello, kFast | kTrace});
        row.from2000(rig);
        rig.dev.RunUntil(3000);
        ASSERT_FALSE(rig.dev.speeds.empty()) << row.what;
        EXPECT_TRUE(rig.dev.speeds.front().fast) << row.what;
        if (row.back == 0) {
            // (A step may run past 3000, and the host is gone then.)
            EXPECT_TRUE(rig.dev.speeds.size() == 1 || rig.dev.speeds[1].at > 3000) << row.what;
            continue;
        }
        ASSERT_EQ(rig.dev.speeds.size(), 2u) << row.what;
        EXPECT_FALSE(rig.dev.speeds[1].fast) << row.what;
        EXPECT_GE(rig.dev.speeds[1].at, row.back) << row.what;
        EXPECT_LE(rig.dev.speeds[1].at, row.back + 20) << row.what;
        EXPECT_EQ(rig.Sent(0xFF), 1) << row.what << ": the mouse is left as it is";
    }

    // Back at 115200 the session goes on without the fast line, until the
    // host asks for it again.
    Rig rig(Kind::WheelMouse);
    rig.HostSendsAt(1005, {wire::kHello, kFast | kTrace});
    rig.dev.At(1100, [](FakeDevice& d) { d.polling = false; });
    rig.dev.At(1400, [](FakeDevice& d) { d.polling = true; });
    rig.HostSendsAt(1500, {kFast | kTrace});
    rig.dev.RunUntil(1600);
    ASSERT_EQ(rig.dev.speeds.size(), 3u);
    EXPECT_TRUE(rig.dev.speeds[2].fast);
    EXPECT_EQ(rig.dev.answers.back().bytes, Frame({0x0C}, 0xFC));

    // The session's end: everything off, the line back too.
    Rig gone(Kind::WheelMouse);
    gone.HostSendsAt(1005, {wire::kHello, kFast | kTrace});
    gone.dev.At(1100, [](FakeDevice& d) { d.polling = false; });
    gone.dev.At(2500, [](FakeDevice& d) { d.polling = true; });
    gone.HostSendsAt(2600, {kFast | kTrace, wire::kTraceRead});
    gone.dev.RunUntil(2700);
    EXPECT_FALSE(gone.dev.Fast());
    EXPECT_TRUE(gone.dev.answers.back().bytes.empty());
}

TEST(AdapterTrace, TheBytesBothWaysWithTheirTimesOldestFirst)
{
    Rig rig(Kind::WheelMouse);
    rig.HostSendsAt(1005, {wire::kHello, kTrace});
    rig.dev.SendAt(1101, FakeDevice::Packet(3, -2, 1, 1, true));
    rig.dev.SendAt(1150, {adapter::kBadFrame});
    rig.HostSendsAt(1200, {wire::kTraceRead});
    // A quiet second: the adapter asks the mouse's ID and turns reporting on.
    rig.HostSendsAt(2300, {wire::kTraceRead});
    // Pulled out: the next check goes nowhere.
    rig.dev.At(2400, [](FakeDevice& d) { d.Unplug(); });
    rig.HostSendsAt(3300, {wire::kTraceRead});
    rig.dev.RunUntil(3400);
    ASSERT_EQ(rig.dev.answers.size(), 5u);

    const std::vector<Record> packet{
        {0, 1101, 0x29}, {0, 1102, 0x03}, {0, 1103, 0xFE}, {0, 1104, 0x01}, {kFault, 1150, 0x00}};
    EXPECT_EQ(Records(rig.dev.answers[2].bytes), packet);
    EXPECT_EQ(rig.dev.answers[2].bytes[2], 0);  // nothing more held

    const auto check = Records(rig.dev.answers[3].bytes);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> bytes;
    for (const Record& r : check)
        bytes.emplace_back(r.flags, r.byte);
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> asked{
        {kToDevice, 0xF2}, {0, 0xFA}, {0, 0x03}, {kToDevice, 0xF4}, {0, 0xFA}};
    EXPECT_EQ(bytes, asked);
    ASSERT_EQ(check.size(), asked.size());
    EXPECT_GE(check.front().at, 1104u + 1000);  // a second after the last sound byte
    for (std::size_t i = 1; i < check.size(); ++i)
        EXPECT_LE(check[i - 1].at, check[i].at);
    EXPECT_LE(check.back().at, check.front().at + 10);

    const auto unplugged = Records(rig.dev.answers[4].bytes);
    ASSERT_FALSE(unplugged.empty());
    EXPECT_EQ(unplugged.front().flags, kToDevice | kFault);
    EXPECT_EQ(unplugged.front().byte, 0xF2);
}

TEST(AdapterTrace, AFullRingSaysHowManyWereLost)
{
    Rig rig(Kind::WheelMouse);
    rig.HostSendsAt(1005, {wire::kHello, kTrace});
    // 50 packets of 4 bytes: 128 records kept, 72 lost from the 33rd packet on.
    for (int i = 0; i < 50; ++i)
        rig.dev.SendAt(1101 + 5 * i, FakeDevice::Packet(1, 0, 0, 0, true));
    rig.HostSendsAt(1400, Bytes(5, wire::kTraceRead));
    rig.dev.SendAt(1500, FakeDevice::Packet(2, 0, 0, 0, true));
    rig.HostSendsAt(1600, {wire::kTraceRead});
    rig.dev.RunUntil(1700);
    ASSERT_EQ(rig.dev.answers.size(), 8u);

    std::vector<Record> kept;
    for (std::size_t i = 0; i < 4; ++i) {
        const Bytes& f = rig.dev.answers[2 + i].bytes;
        EXPECT_EQ(f[2], 96 - 32 * i) << "left after read " << i;
        const auto r = Records(f);
        EXPECT_EQ(r.size(), wire::kTraceRecordsPerFrame);
        kept.insert(kept.end(), r.begin(), r.end());
    }
    ASSERT_EQ(kept.size(), 128u);
    EXPECT_EQ(kept.front(), (Record{0, 1101, 0x08}));
    EXPECT_EQ(kept.back(), (Record{0, 1101 + 5 * 31 + 3, 0x00}));
    EXPECT_EQ(rig.dev.answers[6].bytes, Frame({0x00}, 0xF0)) << "all read";

    const std::vector<Record> after{{wire::kTraceLost, 1101 + 5 * 32, 72},
                                    {0, 1500, 0x08},
                                    {0, 1501, 0x02},
                                    {0, 1502, 0x00},
                                    {0, 1503, 0x00}};
    EXPECT_EQ(Records(rig.dev.answers[7].bytes), after);
}

TEST(AdapterTrace, OffRecordsNothingAndOnStartsAfresh)
{
    struct Row {
        const char* what;
        std::function<void(Rig&)> at1150;  // after a packet recorded at 1101
    };
    const Row rows[] = {
        {"turned off by a features byte", [](Rig& r) { r.HostSendsAt(1150, {wire::kFeatures}); }},
        {"a new hello", [](Rig& r) { r.HostSendsAt(1150, {wire::kHello}); }},
        {"the host gone",
         [](Rig& r) {
             r.dev.At(1150, [](FakeDevice& d) { d.polling = false; });
             r.dev.At(2500, [](FakeDevice& d) { d.polling = true; });
             r.HostSendsAt(2600, {wire::kHello});
         }},
    };
    for (const Row& row : rows) {
        Rig rig(Kind::WheelMouse);
        rig.HostSendsAt(1005, {wire::kHello, kTrace});
        rig.dev.SendAt(1101, FakeDevice::Packet(3, -2, 1, 1, true));
        row.at1150(rig);
        rig.dev.At(2700, [](FakeDevice& d) { d.SendPacket(d.now(), 1, 1, 0, 0); });
        rig.HostSendsAt(2800, {wire::kTraceRead, kTrace, wire::kTraceRead});
        rig.dev.RunUntil(2900);
        const auto& a = rig.dev.answers;
        ASSERT_GE(a.size(), 3u) << row.what;
        EXPECT_TRUE(a[a.size() - 3].bytes.empty()) << row.what << ": off, no trace to read";
        EXPECT_EQ(a.back().bytes, Frame({0x00}, 0xF0)) << row.what << ": nothing from before";
    }

    // Asked for once more while on, it keeps what it holds.
    Rig rig(Kind::WheelMouse);
    rig.HostSendsAt(1005, {wire::kHello, kTrace});
    rig.dev.SendAt(1101, FakeDevice::Packet(3, -2, 1, 1, true));
    rig.HostSendsAt(1150, {kTrace, wire::kTraceRead});
    rig.dev.RunUntil(1200);
    EXPECT_EQ(Records(rig.dev.answers.back().bytes).size(), 4u);
}

// A mouse that refuses Set Resolution gets it asked while the features
// answer has already said full resolution is on: the host moves half as far
// per count, and the adapter doubles the counts to make up for it.
TEST(AdapterFeatures, ARefusedFullResolutionIsMadeUpByDoubling)
{
    struct Row {
        const char* what;
        int refusal;  // to E8
        bool asked;
        int factor;
        std::vector<int> parameterAnswer = {};  // in place of the FA to its parameter
        bool kept = false;                      // ... and the resolution as it was
    };
    const Row rows[] = {
        {"refused, FE", 0xFE, true, 2},
        {"refused, FC", 0xFC, true, 2},
        {"taken", 0, true, 1},
        {"not asked", 0xFE, false, 1},
        // Its status says what the mouse took.
        {"noise about the parameter's FA, taken", 0, true, 1, {0xAA, 0xAA, 0xFA}},
        {"FC to the parameter, refused", 0, true, 2, {0xFC}, true},
        {"FC to the parameter, taken all the same", 0, true, 1, {0xFC}},
    };
    for (const Row& row : rows) {
        Rig rig(Kind::WheelMouse);
        rig.dev.resolutionRefusal = row.refusal;
        rig.dev.resolutionAnswer = row.parameterAnswer;
        rig.dev.resolutionKept = row.kept;
        if (row.asked)
            rig.HostSendsAt(15, {wire::kHello, kFull});
        rig.dev.SendAt(1001, FakeDevice::Packet(3, -2, 1, 1, true));
        rig.dev.SendAt(1021, FakeDevice::Packet(-256, 255, 0, -1, true));
        rig.dev.RunUntil(1100);
        const auto reports = rig.Reports(1000);
        ASSERT_GE(reports.size(), 2u) << row.what;
        EXPECT_EQ(reports[0].dx, 3 * row.factor) << row.what;
        EXPECT_EQ(reports[0].dy, -2 * row.factor) << row.what;
        EXPECT_EQ(reports[0].wheel, 1) << row.what;
        EXPECT_EQ(reports[2].dx, -256 * row.factor) << row.what;
        EXPECT_EQ(reports[2].dy, 255 * row.factor) << row.what;
        EXPECT_EQ(reports[2].wheel, -1) << row.what;
    }
}

namespace {

// The stick's settings as the host hands them over.
Bytes StickSettings(std::uint8_t sensitivity, bool pressToSelect)
{
    std::uint8_t v[wire::kStickValues];
    wire::PutStickValues(sensitivity, pressToSelect, v);
    return {wire::kStickSettings, v[0], v[1], v[2]};
}

// The payload of the answer to them.
Bytes StickAnswer(const Bytes& f)
{
    EXPECT_EQ(f.size(), 3u + wire::kStickPayload);
    EXPECT_TRUE(!f.empty() && f.back() == wire::FrameCheck(f[1], f.data() + 2));
    return f.size() < 3u + wire::kStickPayload ? Bytes{} : Bytes(f.begin() + 2, f.end() - 1);
}

constexpr std::uint8_t kLooked = wire::kStickLooked;
constexpr std::uint8_t kWritten = wire::kStickWritten;
constexpr std::uint8_t kPts = wire::kStickPressToSelect;

}  // namespace

TEST(AdapterStick, FoundByItsSecondaryIdAndAnIbmStickSetUp)
{
    struct Row {
        const char* what;
        Kind kind;
        std::function<void(FakeDevice&)> quirk;
        std::uint8_t sensitivity;
        bool pressToSelect;
        Bytes sent;    // from the ID to the knock
        Bytes answer;  // the settings' answer once the mouse is found
        int ramSensitivity, ramFlags;
    };
    const Bytes knock{0xF3, 200};
    const Row rows[] = {
        {"an IBM stick: the sensitivity written, press-to-select toggled on", Kind::TrackPoint, nullptr, 0xA0, true,
         {0xF2, 0xE1, 0xE2, 0x81, 0x4A, 0xA0, 0xE2, 0x2C, 0xE2, 0x47, 0x2C, 0x01, 0xF3, 200},
         {0x01, 0x0E, 0xA0, kPts | kLooked | kWritten}, 0xA0, 0x01},
        {"nothing to write: press-to-select read and left off", Kind::TrackPoint, nullptr, 0, false,
         {0xF2, 0xE1, 0xE2, 0x2C, 0xF3, 200}, {0x01, 0x0E, 0x00, kLooked | kWritten}, 0x80, 0x00},
        {"another maker's stick takes nothing", Kind::TrackPoint, [](FakeDevice& d) { d.stickId = {0x06, 0x01}; },
         0xA0, true, {0xF2, 0xE1, 0xF3, 200}, {0x06, 0x01, 0xA0, kPts | kLooked}, 0x80, 0x00},
        {"E2 refused: the stick found, nothing written", Kind::TrackPoint,
         [](FakeDevice& d) { d.stickRefusal = 0xFC; }, 0xA0, true, {0xF2, 0xE1, 0xE2, 0xE2, 0xF3, 200},
         {0x01, 0x0E, 0xA0, kPts | kLooked}, 0x80, 0x00},
        {"a maker no stick has: a mouse", Kind::TrackPoint, [](FakeDevice& d) { d.stickId = {0x42, 0x17}; }, 0xA0,
         true, {0xF2, 0xE1, 0xF3, 200}, {0xFF, 0xFF, 0xA0, kPts | kLooked}, 0x80, 0x00},
        {"one byte of the ID: a mouse", Kind::TrackPoint, [](FakeDevice& d) { d.stickId = {0x01}; }, 0xA0, true,
         {0xF2, 0xE1, 0xF3, 200}, {0xFF, 0xFF, 0xA0, kPts | kLooked}, 0x80, 0x00},
        {"a mouse that says FA and no more", Kind::Mouse, nullptr, 0xA0, true, {0xF2, 0xE1, 0xF3, 200},
         {0xFF, 0xFF, 0xA0, kPts | kLooked}, 0x80, 0x00},
    };
    for (const Row& row : rows) {
        Rig rig(row.kind);
        if (row.quirk)
            row.quirk(rig.dev);
        rig.HostSendsAt(15, Cat({{wire::kHello, kStick}, StickSettings(row.sensitivity, row.pressToSelect)}));
        rig.HostSendsAt(1000, StickSettings(row.sensitivity, row.pressToSelect));
        rig.HostSendsAt(1001, {wire::kHello});
        // The stick as the session left it; the hello that ends it turns the
        // stick off, and the mouse is found again at once.
        rig.dev.RunUntil(1000);
        const int ramSensitivity = rig.dev.StickRam(0x4A), ramFlags = rig.dev.StickRam(0x2C);
        rig.dev.RunUntil(1100);
        const auto id = std::find(rig.dev.sent.begin(), rig.dev.sent.end(), 0xF2);
        const Bytes sent(id, std::min(rig.dev.sent.end(), id + static_cast<long>(row.sent.size())));
        EXPECT_EQ(sent, row.sent) << row.what;
        std::vector<Bytes> frames;  // the value bytes before the last get nothing
        for (const auto& a : rig.dev.answers)
            if (!a.bytes.empty())
                frames.push_back(a.bytes);
        ASSERT_EQ(frames.size(), 5u) << row.what;
        EXPECT_EQ(StickAnswer(frames[3]), row.answer) << row.what;
        const Bytes& hello = frames[4];
        EXPECT_EQ(Bytes(hello.begin() + 2 + wire::kHelloStickMaker, hello.begin() + 4 + wire::kHelloStickMaker),
                  Bytes(row.answer.begin(), row.answer.begin() + 2))
            << row.what;
        EXPECT_EQ(ramSensitivity, row.ramSensitivity) << row.what;
        EXPECT_EQ(ramFlags, row.ramFlags) << row.what;
        EXPECT_EQ(rig.CodeAt(1000), 'm') << row.what;
    }
}

// A reset clears the stick's settings: the adapter writes them again each
// time it has found the stick, and finds it again for new ones.
TEST(AdapterStick, WrittenAgainAfterEveryReset)
{
    struct Row {
        const char* what;
        std::function<void(Rig&)> at2000;
        long resets;
        int sensitivity;  // the stick's at the end
    };
    const Row rows[] = {
        {"plugged in again: it announces itself", [](Rig& r) { r.dev.At(2000, [](FakeDevice& d) { d.Plug(Kind::TrackPoint, true); }); },
         2, 0xA0},
        // Without a word: the check after a quiet second reads it back.
        {"reset behind the adapter's back", [](Rig& r) { r.dev.At(2000, [](FakeDevice& d) { d.Plug(Kind::TrackPoint); }); }, 2,
         0xA0},
        {"new settings: found again with them", [](Rig& r) { r.HostSendsAt(2000, StickSettings(0x50, false)); }, 2, 0x50},
        {"the same settings again: left as it is", [](Rig& r) { r.HostSendsAt(2000, StickSettings(0xA0, false)); }, 1,
         0xA0},
        {"the session over: found again as the poll protocol has it",
         [](Rig& r) { r.HostSendsAt(2000, {wire::kHello}); }, 2, 0x80},
    };
    for (const Row& row : rows) {
        Rig rig(Kind::TrackPoint);
        rig.HostSendsAt(15, Cat({{wire::kHello, kStick}, StickSettings(0xA0, false)}));
        row.at2000(rig);
        rig.dev.RunUntil(4500);
        EXPECT_EQ(rig.Sent(0xFF), row.resets) << row.what;
        EXPECT_EQ(rig.dev.StickRam(0x4A), row.sensitivity) << row.what;
        EXPECT_TRUE(rig.dev.Reporting()) << row.what;
        EXPECT_EQ(rig.CodeAt(4400), 'm') << row.what;
    }
}

namespace {

constexpr std::uint8_t kShown = wire::kFeatures | wire::kSessionPolls;

const Bytes kDisable{0xF5};
const Bytes kFourPerMm{0xE8, 0x02};

// The reports (either mark) from `from` on, and their first bytes.
std::vector<wire::Report> AnyReports(const FakeDevice& dev, std::uint32_t from, Bytes* codes = nullptr)
{
    std::vector<wire::Report> out;
    for (const auto& r : dev.replies) {
        if (r.at < from || r.bytes.size() != wire::kReportSize)
            continue;
        out.push_back(wire::DecodeReport(r.bytes.data()));
        if (codes)
            codes->push_back(r.bytes[0]);
    }
    return out;
}

}  // namespace

// The session ends when no request has come for more than its time-out, to
// the millisecond: a features byte then gets nothing; the mouse goes back to
// its power-on resolution without a reset.
TEST(AdapterSession, EndsWhenItsTimeOutIsOverToTheMillisecond)
{
    const struct {
        std::uint32_t gap;
        bool answered;
    } rows[] = {{wire::kSessionTimeoutMs - 1, true}, {wire::kSessionTimeoutMs, true},
                {wire::kSessionTimeoutMs + 1, false}, {wire::kSessionTimeoutMs + 9, false}};
    for (const auto& row : rows) {
        Rig rig(Kind::WheelMouse);
        rig.HostSendsAt(1005, {wire::kHello, kFull});
        rig.dev.At(1001, [](FakeDevice& d) { d.polling = false; });
        rig.HostSendsAt(1005 + row.gap, {kFull});
        rig.dev.RunUntil(1005 + row.gap + 1);
        ASSERT_EQ(rig.dev.answers.size(), 3u);
        EXPECT_EQ(!rig.dev.answers.back().bytes.empty(), row.answered) << row.gap << " ms";
        if (row.answered)
            continue;
        // (The mouse at rest: the main loop notices at its quiet check.)
        rig.dev.RunUntil(rig.dev.now() + 1100);
        EXPECT_EQ(rig.dev.Resolution(), 2) << row.gap << " ms";
        EXPECT_EQ(rig.Sent(0xFF), 1) << row.gap << " ms: the mouse is not reset";
    }
}

// Once the handshake is over (its features byte, or the first poll after a
// hello alone), a change of resolution alone is Set Resolution with
// reporting off meanwhile; the same features again change nothing, however
// many packets come between the hello and its features byte.
TEST(AdapterSession, AChangeOfResolutionIsSetResolutionOnceTheHandshakeIsOver)
{
    struct Row {
        const char* what;
        Bytes early;                     // while the mouse tests itself at first
        std::function<void(Rig&)> later;  // from 2000
        Bytes sentLater;                 // to the mouse from 2000 on
        int resolution;
    };
    const Row rows[] = {
        {"asked for once the mouse streams", {}, [](Rig& r) { r.HostSendsAt(2000, {wire::kHello, kFull}); },
         Cat({kDisable, kFullResolution, kEnable}), 3},
        {"turned off", {wire::kHello, kFull}, [](Rig& r) { r.HostSendsAt(2000, {wire::kHello, wire::kFeatures}); },
         Cat({kDisable, kFourPerMm, kEnable}), 2},
        {"a hello, and polls", {wire::kHello, kFull}, [](Rig& r) { r.HostSendsAt(2000, {wire::kHello}); },
         Cat({kDisable, kFourPerMm, kEnable}), 2},
        {"the same again, packets between the hello and its features", {wire::kHello, kFull},
         [](Rig& r) {
             r.HostSendsAt(2001, {wire::kHello});
             r.HostSendsAt(2009, {kFull});
         },
         {}, 3},
        {"the host gone", {wire::kHello, kFull},
         [](Rig& r) {
             r.dev.At(2000, [](FakeDevice& d) { d.polling = false; });
             r.dev.At(3500, [](FakeDevice& d) { d.polling = true; });
         },
         Cat({kDisable, kFourPerMm, kEnable}), 2},
    };
    for (const Row& row : rows) {
        Rig rig(Kind::WheelMouse);
        rig.HostSendsAt(15, row.early);
        for (std::uint32_t t = 1500; t < 3800; t += 7)
            rig.dev.At(t, [](FakeDevice& d) {
                if (d.Reporting())
                    d.SendPacket(d.now(), 1, -1, 0, 1);
            });
        std::size_t from = 0;
        rig.dev.At(2000, [&from](FakeDevice& d) { from = d.sent.size(); });
        row.later(rig);
        rig.dev.RunUntil(4000);
        EXPECT_EQ(rig.SentFrom(from), row.sentLater) << row.what;
        EXPECT_EQ(rig.dev.Resolution(), row.resolution) << row.what;
        EXPECT_EQ(rig.Sent(0xFF), 1) << row.what << ": the mouse is not reset";
        // Held all along, the left button never goes up.
        for (const wire::Report& r : AnyReports(rig.dev, 1600))
            EXPECT_EQ(r.buttons, 1) << row.what;
    }
}

// Motion queued before a change of features reaches the host in the units
// of the session the reply is made in: doubled (8 counts/mm promised of
// counts made at 4), halved with the odd count carried (4 promised of counts
// made at 8), as it is when the units stay, however many hellos come.
TEST(AdapterSession, QueuedMotionKeepsItsUnitsAcrossAChangeOfFeatures)
{
    struct Row {
        const char* what;
        Bytes early;   // at 15
        Bytes change;  // at 1020, after packets nobody polled for
        std::vector<std::pair<int, int>> reported;  // the first reports' dx, dy after 1030
    };
    const Row rows[] = {
        {"full resolution on: doubled", {}, {wire::kHello, kFull}, {{6, -10}, {6, -10}, {3, -5}}},
        {"full resolution off: halved, the odd count carried", {wire::kHello, kFull}, {wire::kHello, wire::kFeatures},
         {{1, -2}, {2, -3}, {3, -5}}},
        {"the same again: as they were", {wire::kHello, kFull}, {wire::kHello, kFull}, {{3, -5}, {3, -5}, {3, -5}}},
    };
    for (const Row& row : rows) {
        Rig rig(Kind::WheelMouse);
        rig.HostSendsAt(15, row.early);
        rig.dev.At(1000, [](FakeDevice& d) { d.polling = false; });
        // Two states (the left button goes down), then, polled again, one
        // more packet in the new units.
        rig.dev.At(1001, [](FakeDevice& d) { d.SendPacket(d.now(), 3, -5, 0, 0); });
        rig.dev.At(1011, [](FakeDevice& d) { d.SendPacket(d.now(), 3, -5, 0, 1); });
        rig.HostSendsAt(1020, row.change);
        rig.dev.At(1030, [](FakeDevice& d) { d.polling = true; });
        rig.dev.At(1100, [](FakeDevice& d) { d.SendPacket(d.now(), 3, -5, 0, 1); });
        rig.dev.RunUntil(1200);
        std::vector<std::pair<int, int>> got;
        for (const wire::Report& r : AnyReports(rig.dev, 1030))
            if (r.dx != 0 || r.dy != 0)
                got.emplace_back(r.dx, r.dy);
        EXPECT_EQ(got, row.reported) << row.what;
        EXPECT_EQ(rig.Sent(0xFF), 1) << row.what;
    }
}

// With kSessionPolls on, the host polls with the two bytes by turns: a reply
// lost on its way is had again by the same byte once more, a poll lost on
// its way costs nothing; every report is marked as the session's, and the
// host gets exactly what the mouse sent, each button state in order.
TEST(AdapterSession, NumberedPollsGetALostReplyAgain)
{
    const struct {
        const char* what;
        std::function<void(FakeDevice&)> loss;  // at 1205
    } rows[] = {
        {"nothing lost", [](FakeDevice&) {}},
        {"a reply lost", [](FakeDevice& d) { d.lostReplies = 1; }},
        {"three replies lost", [](FakeDevice& d) { d.lostReplies = 3; }},
        {"a poll lost", [](FakeDevice& d) { d.lostPolls = 1; }},
        {"three polls lost, then two replies",
         [](FakeDevice& d) {
             d.lostPolls = 3;
             d.At(1255, [](FakeDevice& e) { e.lostReplies = 2; });
         }},
    };
    for (const auto& row : rows) {
        Rig rig(Kind::WheelMouse);
        rig.dev.alternatePolls = true;
        rig.HostSendsAt(15, {wire::kHello, kFull | kShown});
        int dx = 0, dy = 0;
        std::vector<std::uint8_t> states = {0};
        for (int i = 0; i < 30; ++i) {
            const int x = i * 7 % 23 - 11, y = i % 5 - 2, buttons = i / 4 % 2;
            dx += x;
            dy += y;
            if (buttons != states.back())
                states.push_back(static_cast<std::uint8_t>(buttons));
            rig.dev.SendAt(1101 + 6 * i, FakeDevice::Packet(x, y, buttons, 0, true));
        }
        rig.dev.At(1205, row.loss);
        rig.dev.RunUntil(1700);
        Bytes codes;
        int gx = 0, gy = 0;
        std::vector<std::uint8_t> got = {0};
        for (const wire::Report& r : AnyReports(rig.dev, 1000, &codes)) {
            gx += r.dx;
            gy += r.dy;
            if (r.buttons != got.back())
                got.push_back(r.buttons);
        }
        EXPECT_EQ(gx, dx) << row.what;
        EXPECT_EQ(gy, dy) << row.what;
        EXPECT_EQ(got, states) << row.what;
        EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](std::uint8_t c) { return c == wire::kSessionMotion; }))
            << row.what;
    }
}

// A wheel mouse plugged in in place of a standard one at any moment around
// the quiet second's check (its announcement may come in the middle of the
// check's Get ID) is found as what it is.
TEST(AdapterHotPlug, AMousePluggedInAsTheQuietCheckGoesOutIsFound)
{
    for (std::uint32_t at = 1990; at <= 2012; ++at) {
        Rig rig(Kind::Mouse);
        rig.dev.SendAt(1001, FakeDevice::Packet(1, 1, 0));
        rig.dev.At(at, [](FakeDevice& d) { d.Plug(Kind::WheelMouse, true); });
        rig.dev.RunUntil(4000);
        EXPECT_EQ(rig.CodeAt(4000), 'i') << "plugged in at " << at;
        EXPECT_TRUE(rig.dev.WheelMode()) << "plugged in at " << at;
    }
}

// A host that stops polling for longer than the session's time-out, the
// mouse still meanwhile, gets no clicks or motion from before when it comes
// back: the buttons as they are, when they are not what it was last told.
TEST(AdapterReply, AHostBackAfterItsTimeOutGetsTheButtonsAsTheyAre)
{
    const struct {
        const char* what;
        int heldBefore;  // the buttons the host was last told
        std::vector<wire::Report> back;  // the reports after it came back
    } rows[] = {
        {"a click while it was away", 0, {}},
        {"a button let go while it was away", 1, {wire::Report{'m', 0, 0, 0, 0}}},
    };
    for (const auto& row : rows) {
        Rig rig(Kind::Mouse);
        rig.dev.SendAt(1001, FakeDevice::Packet(1, 0, row.heldBefore));
        rig.dev.At(1012, [](FakeDevice& d) { d.polling = false; });  // after its poll at 1010
        rig.dev.SendAt(1013, FakeDevice::Packet(5, 2, 1));
        rig.dev.SendAt(1018, FakeDevice::Packet(-3, 0, 0));
        rig.dev.At(2500, [](FakeDevice& d) { d.polling = true; });
        rig.dev.RunUntil(2600);
        EXPECT_EQ(rig.Reports(2500), row.back) << row.what;
        EXPECT_EQ(rig.CodeAt(2590), 'm') << row.what;
    }
}
