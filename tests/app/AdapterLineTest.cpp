// The adapter's line across losses and silences: a scripted port that can be
// marked lost, an opener the test controls, and a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "app/AdapterLine.h"
#include "app/Session.h"
#include "support/Fakes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;
using std::chrono::milliseconds;

Bytes Motion(std::uint8_t buttons, int dx = 0)
{
    return {'a', 'm', static_cast<std::uint8_t>(dx & 0xFF), static_cast<std::uint8_t>((dx >> 8) & 0xFF), 0, 0, 0, 0,
            buttons};
}

// The same one-byte reply to count polls in a row.
std::vector<Bytes> Replies(int count, std::uint8_t code)
{
    return std::vector<Bytes>(static_cast<std::size_t>(count), Bytes{code});
}

using Time = std::chrono::steady_clock::time_point;

// A port that notes its own closing in the sink's record, so the order of
// releases and closing shows, and whose reads take time on the test's clock:
// a byte that does not come costs the read time-out, or the shorter wait
// asked for.
class NotingLink : public ScriptedLink {
public:
    NotingLink(Calls& record, Time& now) : record_(record), now_(now) {}
    ~NotingLink() override { record_.push_back("port closed"); }
    // A byte sent at another speed than the adapter's is noise to it: it
    // answers nothing.
    int WriteByte(std::uint8_t b) override
    {
        if (speed == adapterSpeed)
            return ScriptedLink::WriteByte(b);
        written.push_back(b);
        return 1;
    }
    int ReadByte(std::uint8_t& b) override
    {
        const int n = ScriptedLink::ReadByte(b);
        if (n == 0)
            now_ += milliseconds(101);
        return n;
    }
    int ReadByteWithin(std::uint8_t& b, int ms) override
    {
        const int n = ScriptedLink::ReadByteWithin(b, ms);
        if (n == 0)
            now_ += milliseconds(ms);
        return n;
    }

    int adapterSpeed = 115200;  // the speed the adapter's UART is at

private:
    Calls& record_;
    Time& now_;
};

class AdapterLineTest : public ::testing::Test {
protected:
    RecordingSink sink;
    PointerRelay relay{sink};
    Time now{};
    NotingLink* port = nullptr;  // the port the line holds now
    int opens = 0;
    bool deviceBack = false;     // whether the next open finds the device

    std::unique_ptr<AdapterLine> line;

    void SetUp() override
    {
        auto first = std::make_unique<NotingLink>(sink.calls, now);
        port = first.get();
        line = std::make_unique<AdapterLine>(
            std::move(first),
            [this]() -> std::unique_ptr<PortLink> {
                ++opens;
                if (!deviceBack)
                    return nullptr;
                auto again = std::make_unique<NotingLink>(sink.calls, now);
                port = again.get();
                return again;
            },
            [this] { return now; });
    }

    // One tick, 10 ms after the last one ended.
    TickResult Tick(const Bytes& reply)
    {
        now += milliseconds(10);
        if (!reply.empty())
            port->ReplyNext(reply);
        return line->Tick(relay, 20);
    }
};

TEST_F(AdapterLineTest, LostPortReleasesButtonsThenClosesAndWaits)
{
    Tick(Motion(0x05));  // left and middle held
    sink.calls.clear();

    port->lost = true;  // pulled out
    const TickResult r = Tick({});

    EXPECT_EQ(sink.calls, (Calls{"up left", "up middle", "port closed"}));
    EXPECT_EQ(r.edges, (ButtonEdges{Edge::Released, Edge::Unchanged, Edge::Released}));
    EXPECT_EQ(r.label, std::optional<std::string>(kTextPortLost));
    EXPECT_EQ(r.panel, std::optional<std::string>(""));
    EXPECT_FALSE(line->PortOpen());
    EXPECT_EQ(line->NextTickMs(10), kReopenIntervalMs);
    EXPECT_EQ(opens, 0);
}

TEST_F(AdapterLineTest, WaitsWithoutInjectingAndPollsAtOnceWhenThePortReturns)
{
    port->lost = true;
    Tick({});
    sink.calls.clear();

    for (int i = 0; i < 3; ++i) {
        const TickResult r = Tick({});
        EXPECT_EQ(r.label, std::optional<std::string>(kTextPortLost));
        EXPECT_EQ(r.edges, ButtonEdges{});
    }
    EXPECT_EQ(opens, 3) << "one attempt per tick";
    EXPECT_TRUE(sink.calls.empty());

    deviceBack = true;
    Tick({});  // reopens and polls the new port, silent as yet
    const TickResult r = Tick({'m'});
    EXPECT_EQ(opens, 4);
    EXPECT_TRUE(line->PortOpen());
    EXPECT_EQ(line->NextTickMs(10), 10);
    EXPECT_EQ(r.label, std::optional<std::string>("Standard PS/2 mouse found ..."));
    EXPECT_EQ(port->written, (Bytes{0x73, 0x73, wire::kHello})) << "the first answer on the new port brings a hello";
}

TEST_F(AdapterLineTest, FirstPollOnTheReturnedPortHappensInTheReopeningTick)
{
    // A line that starts without its port, whose opener hands out one that
    // answers with a report holding the right button.
    line = std::make_unique<AdapterLine>(
        nullptr,
        [this]() -> std::unique_ptr<PortLink> {
            auto again = std::make_unique<NotingLink>(sink.calls, now);
            again->ReplyNext(Motion(0x02, 4));
            port = again.get();
            return again;
        },
        [this] { return now; });
    sink.calls.clear();

    const TickResult r = line->Tick(relay, 20);
    EXPECT_EQ(sink.calls, (Calls{"move 4 0", "wheel 0", "down right"}));
    EXPECT_EQ(r.edges.right, Edge::Pressed);
}

TEST_F(AdapterLineTest, CloseReleasesButtonsBeforeThePortAndEndsEverything)
{
    Tick(Motion(0x01));
    sink.calls.clear();

    EXPECT_EQ(line->Close(relay).left, Edge::Released);
    EXPECT_EQ(sink.calls, (Calls{"up left", "port closed"}));

    sink.calls.clear();
    EXPECT_EQ(line->Close(relay), ButtonEdges{});
    const TickResult r = line->Tick(relay, 20);
    EXPECT_FALSE(r.label);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(opens, 0);
}

TEST_F(AdapterLineTest, CloseWhileWaitingForThePort)
{
    Tick(Motion(0x01));
    port->lost = true;
    Tick({});
    sink.calls.clear();

    EXPECT_EQ(line->Close(relay), ButtonEdges{});
    EXPECT_TRUE(sink.calls.empty());
    Tick({});
    EXPECT_EQ(opens, 0);
}

TEST_F(AdapterLineTest, SilentAdapterGivesHeldButtonsBackAfterHalfASecond)
{
    // Each row: the replies after a report that pressed left, and whether
    // left is still held at the end.
    const struct {
        const char* name;
        std::vector<Bytes> replies;
        bool stillHeld;
    } rows[] = {
        {"one missed reply mid-drag", {{}, Motion(0x01, 3)}, true},
        {"four missed replies", {{}, {}, {}, {}}, true},
        {"five missed replies", {{}, {}, {}, {}, {}}, false},
        {"a report cut short counts as silence", {{0x61, 0x6D, 0x03}, {}, {}, {}, {}}, false},
        {"any answer restarts the wait", {{}, {}, {}, {'m'}, {}, {}, {}}, true},
        // Each unknown code comes at once, so it takes more of them than of
        // time-outs to fill half a second.
        {"unknown codes count as silence", Replies(60, 0xE1), false},
        {"unknown codes mixed with time-outs", {{0xE1}, {}, {0xE1}, {}, {0xE1}, {}, {0xE1}, {}, {0xE1}, {}}, false},
        {"a few unknown codes mid-drag", {{0xE1}, {0xE1}, Motion(0x01, 3)}, true},
    };
    for (const auto& row : rows) {
        SetUp();
        relay.ReleaseAll();  // what the last row left held
        Tick(Motion(0x01));
        for (const Bytes& reply : row.replies)
            Tick(reply);
        EXPECT_EQ(relay.HoldsButtons(), row.stillHeld) << row.name;
        EXPECT_EQ(sink.calls.back() == "up left", !row.stillHeld) << row.name;
    }
}

TEST_F(AdapterLineTest, NoMouseRepliesReleaseHeldButtonsAtOnce)
{
    // Left and middle held, then one reply that is not motion.
    const struct {
        std::uint8_t code;
        bool released;
    } rows[] = {{'n', true}, {'k', true}, {'d', true}, {'m', false}, {'i', false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(1, static_cast<char>(row.code)));
        SetUp();
        relay.ReleaseAll();  // what the last row left held
        Tick(Motion(0x05));
        sink.calls.clear();
        const TickResult r = Tick({row.code});
        if (row.released) {
            EXPECT_EQ(sink.calls, (Calls{"up left", "up middle"}));
            EXPECT_EQ(r.edges, (ButtonEdges{Edge::Released, Edge::Unchanged, Edge::Released}));
        } else {
            EXPECT_TRUE(sink.calls.empty());
            EXPECT_EQ(r.edges, ButtonEdges{});
        }
        EXPECT_TRUE(line->PortOpen());
    }
}

TEST_F(AdapterLineTest, ReleasedBySilenceShowsInTheIndicatorsAndPressesAgainLater)
{
    Tick(Motion(0x01));
    TickResult r;
    for (int i = 0; i < 5; ++i)
        r = Tick({});
    EXPECT_EQ(r.edges.left, Edge::Released);
    EXPECT_EQ(r.label, std::optional<std::string>("HW not connected?"));
    EXPECT_TRUE(line->PortOpen()) << "a silent adapter keeps its port";

    sink.calls.clear();
    r = Tick(Motion(0x01));  // the adapter is back, the button still down
    EXPECT_EQ(r.edges.left, Edge::Pressed);
    EXPECT_EQ(sink.calls, (Calls{"move 0 0", "wheel 0", "down left"}));
}

}  // namespace

namespace {

// A hello from the firmware this build ships.
Bytes HelloAnswer(std::uint8_t capabilities)
{
    return HelloFrame(capabilities);
}

// The bytes written that are not polls.
Bytes Handshakes(const Bytes& written)
{
    Bytes out;
    for (std::uint8_t b : written)
        if (!wire::IsPoll(b))
            out.push_back(b);
    return out;
}

}  // namespace

// When the hello goes out: after the first answered poll, and again after
// any poll the adapter did not answer and after the port came back; never
// while the adapter has not answered.
TEST_F(AdapterLineTest, OneHelloPerAdapterSession)
{
    const Bytes h{wire::kHello};
    const struct {
        const char* name;
        std::vector<Bytes> replies;
        Bytes handshakes;
    } rows[] = {
        {"never answered: no hello", {{}, {}, {}, {}}, {}},
        {"unknown codes are no answer", {{0xE1}, {0xE1}}, {}},
        {"once for a session", {{}, {'n'}, {'m'}, Motion(0), {'m'}}, h},
        {"again after one missed reply", {{'m'}, {'m'}, {}, {'m'}, {'m'}}, Bytes{wire::kHello, wire::kHello}},
        {"again after a report cut short", {{'m'}, {0x61, 0x6D}, {'m'}}, Bytes{wire::kHello, wire::kHello}},
        {"again after an unknown code", {{'m'}, {0xE1}, {'m'}}, Bytes{wire::kHello, wire::kHello}},
    };
    for (const auto& row : rows) {
        SetUp();
        for (const Bytes& reply : row.replies)
            Tick(reply);
        EXPECT_EQ(Handshakes(port->written), row.handshakes) << row.name;
    }

    SetUp();
    Tick({'m'});
    port->lost = true;
    Tick({});
    deviceBack = true;
    Tick({});  // reopens and polls the new port, silent as yet
    Tick({'m'});
    EXPECT_EQ(Handshakes(port->written), h) << "again on the port that came back";
    EXPECT_EQ(port->shortWaits, std::vector<int>{kAnswerWaitMs}) << "the hello's first byte waits a short while";
}

// Each row: what the hello offers, what Tarvik wants, and the features byte
// that follows (none when nothing offered is wanted).
TEST_F(AdapterLineTest, FeaturesOnlyWhenOfferedAndWanted)
{
    constexpr std::uint8_t full = wire::kFullResolution, extra = wire::kExtraButtons;
    const struct {
        const char* name;
        std::uint8_t offered;
        std::uint8_t wanted;
        std::uint8_t asked;  // 0: no features byte
    } rows[] = {
        {"both offered, both wanted", full | extra, full | extra, full | extra},
        {"both offered, extra buttons not wanted", full | extra, full, full},
        {"only full resolution offered", full, full | extra, full},
        {"only extra buttons offered, not wanted", extra, full, 0},
        {"nothing offered", 0, full | extra, 0},
    };
    for (const auto& row : rows) {
        SetUp();
        line->AskFor(row.wanted, {});
        port->AnswerNext(HelloAnswer(row.offered));
        port->AnswerNext(AnswerFrame({row.asked}));
        Tick({'i'});
        const Bytes expected = row.asked ? Bytes{wire::kHello, static_cast<std::uint8_t>(wire::kFeatures | row.asked)}
                                         : Bytes{wire::kHello};
        EXPECT_EQ(Handshakes(port->written), expected) << row.name;
        EXPECT_EQ(line->Features(), row.asked) << row.name;
    }
}

TEST_F(AdapterLineTest, ABadFeaturesAnswerTurnsEverythingOffAgain)
{
    line->AskFor(wire::kFullResolution, {});
    port->AnswerNext(HelloAnswer(wire::kFullResolution));
    port->AnswerNext({wire::kFrame, 1, 0x01});  // cut short
    Tick({'i'});
    EXPECT_EQ(Handshakes(port->written), (Bytes{wire::kHello, wire::kFeatures | wire::kFullResolution, wire::kHello}));
    EXPECT_EQ(line->Features(), 0);
}

// With the extra buttons on, "b" reports reach the desktop through the
// session's features; a hello that finds a plain adapter turns them off, and
// "b" is then a code like any unknown one.
TEST_F(AdapterLineTest, TheSessionsFeaturesShapeThePolls)
{
    line->AskFor(wire::kFullResolution | wire::kExtraButtons, {});
    port->AnswerNext(HelloAnswer(wire::kFullResolution | wire::kExtraButtons));
    port->AnswerNext(AnswerFrame({wire::kFullResolution | wire::kExtraButtons}));
    Tick({'i'});
    sink.calls.clear();

    const Bytes b{'b', 'i', 4, 0, 0, 0, 0, 0, wire::kBack, 1, 0};
    Tick(b);
    EXPECT_EQ(sink.calls, (Calls{"move 2 0", "wheel 0", "hwheel -120", "down back"})) << "position 20: 1.0, halved";

    Tick({});  // a missed reply: the next answer brings a hello, which finds firmware 0.1
    sink.calls.clear();
    const TickResult r = Tick(b);
    EXPECT_EQ(r.kind, PollKind::Motion) << "the session's features hold until the hello answers";
    EXPECT_EQ(line->Features(), 0);
    EXPECT_EQ(Tick(b).kind, PollKind::Unrecognized);
}

TEST_F(AdapterLineTest, EachOutcomeIsToldOnceARun)
{
    std::vector<std::string> told;
    line->AskFor(wire::kFullResolution, [&](const Notice& n) { told.push_back(NoticeText(n)); });
    Tick({'m'});
    Tick({});
    Tick({'m'});  // the same silence again: not told again
    port->AnswerNext(HelloAnswer(wire::kFullResolution | wire::kExtraButtons));
    port->AnswerNext(AnswerFrame({wire::kFullResolution}));
    Tick({});
    Tick({'m'});
    EXPECT_EQ(told, (std::vector<std::string>{
                        "adapter: answers polls only (no hello): Tarvik adapter firmware 0.1, or another "
                        "maker's adapter",
                        "adapter: Tarvik firmware " + std::to_string(wire::kFirmwareMajor) + "." +
                            std::to_string(wire::kFirmwareMinor) +
                            ", protocol 1, offers full resolution, extra buttons; on: full resolution",
                    }));
}

// A hello from older firmware than this build's is said so in its notice;
// the shipped one, a newer one and a poll-only adapter are not.
TEST_F(AdapterLineTest, OlderFirmwareIsSaidInTheNotice)
{
    const std::uint8_t major = wire::kFirmwareMajor, minor = wire::kFirmwareMinor;
    struct Row {
        const char* name;
        Bytes answer;
        bool older;
    };
    const Row rows[] = {
        {"the shipped firmware", HelloFrame(0, major, minor), false},
        {"one minor version before", HelloFrame(0, major, static_cast<std::uint8_t>(minor - 1)), true},
        {"a newer minor version", HelloFrame(0, major, static_cast<std::uint8_t>(minor + 1)), false},
        {"a newer major version with a lower minor", HelloFrame(0, static_cast<std::uint8_t>(major + 1), 0), false},
        {"no hello: firmware 0.1 or another adapter", {}, false},
    };
    for (const auto& row : rows) {
        SetUp();
        std::vector<Notice> told;
        line->AskFor(0, [&](const Notice& n) { told.push_back(n); });
        if (!row.answer.empty())
            port->AnswerNext(row.answer);
        Tick({'m'});
        ASSERT_EQ(told.size(), 1u) << row.name;
        const std::string text = NoticeText(told[0]);
        EXPECT_EQ(OlderFirmware(told[0]), row.older) << row.name << ": " << text;
        EXPECT_EQ(text.find("older than the firmware this Tarvik ships") != std::string::npos, row.older)
            << row.name << ": " << text;
        if (row.older) {
            EXPECT_NE(text.find(std::to_string(major) + "." + std::to_string(minor) + ")"), std::string::npos)
                << "names the shipped version: " << text;
        }
    }
}

// The trace is read between polls only while the session has it on: every
// kTracePollsBetweenReads polls, and after the very next poll while the
// adapter says it holds more.
TEST_F(AdapterLineTest, TraceReadsBetweenPollsWhileTheSessionHasItOn)
{
    const struct {
        const char* name;
        std::uint8_t offered;
        std::vector<bool> more;  // what each read says
        int polls;
        int reads;
    } rows[] = {
        {"not offered: never read", wire::kFullResolution, {}, 12, 0},
        {"little to read: every few polls", wire::kFullResolution | wire::kTrace, {false, false}, 2 * kTracePollsBetweenReads, 2},
        {"more waiting: the next poll reads again", wire::kFullResolution | wire::kTrace, {true, true, false, false},
         kTracePollsBetweenReads + 2 + kTracePollsBetweenReads, 4},
    };
    for (const auto& row : rows) {
        SetUp();
        int reads = 0;
        line->AskFor(wire::kFullResolution | wire::kTrace, {});
        line->TraceBetweenPolls([&](ByteLink&) { return reads < static_cast<int>(row.more.size()) && row.more[reads++]; });
        port->AnswerNext(HelloAnswer(row.offered));
        port->AnswerNext(AnswerFrame({row.offered}));
        for (int i = 0; i < row.polls; ++i)
            Tick({'m'});
        EXPECT_EQ(reads, row.reads) << row.name;
    }
}

namespace {

constexpr std::uint8_t kFull = wire::kFullResolution, kFast = wire::kFastLine;
constexpr int kFastBaud = static_cast<int>(wire::kFastBaud);

}  // namespace

// Each row: what the hello offers, what Tarvik wants, whether the driver
// takes 1,000,000 bit/s; the features byte, the speeds set, and whether the
// line ends up fast.
TEST_F(AdapterLineTest, TheFastLineOnlyWhenOfferedWantedAndTakenByTheDriver)
{
    const struct {
        const char* name;
        std::uint8_t offered;
        std::uint8_t wanted;
        bool driverTakesIt;
        std::uint8_t asked;
        std::vector<int> speeds;
    } rows[] = {
        {"offered, wanted, taken", kFull | kFast, kFull | kFast, true, kFull | kFast, {kFastBaud, 57600, kFastBaud}},
        {"offered, not wanted (10 ms)", kFull | kFast, kFull, true, kFull, {}},
        {"wanted, not offered", kFull, kFull | kFast, true, kFull, {}},
        {"offered, wanted, refused by the driver", kFull | kFast, kFull | kFast, false, kFull, {kFastBaud, 57600}},
    };
    for (const auto& row : rows) {
        SetUp();
        std::vector<std::string> told;
        line->AskFor(row.wanted, [&](const Notice& n) { told.push_back(NoticeText(n)); }, 57600);
        port->speed = port->adapterSpeed = 57600;
        if (!row.driverTakesIt)
            port->refusedSpeeds = {kFastBaud};
        port->AnswerNext(HelloAnswer(row.offered));
        port->AnswerNext(AnswerFrame({row.asked}));
        Tick({'m'});
        const Bytes handshakes{wire::kHello, static_cast<std::uint8_t>(wire::kFeatures | row.asked)};
        EXPECT_EQ(Handshakes(port->written), handshakes) << row.name;
        EXPECT_EQ(port->speeds, row.speeds) << row.name;
        EXPECT_EQ(line->Features(), row.asked) << row.name;
        EXPECT_EQ(port->speed, (row.asked & kFast) ? kFastBaud : 57600) << row.name;
        const std::string refusal = "line: the port's driver does not take 1000000 bit/s: staying at 57600 bit/s";
        EXPECT_EQ(std::count(told.begin(), told.end(), refusal), row.driverTakesIt ? 0 : 1) << row.name;

        if (row.driverTakesIt)
            continue;
        // The next session neither tries the driver nor asks again, and the
        // refusal is not told again.
        Tick({});
        port->AnswerNext(HelloAnswer(row.offered));
        port->AnswerNext(AnswerFrame({kFull}));
        Tick({'m'});
        EXPECT_EQ(Handshakes(port->written),
                  (Bytes{wire::kHello, wire::kFeatures | kFull, wire::kHello, wire::kFeatures | kFull}));
        EXPECT_EQ(port->speeds, row.speeds);
        EXPECT_EQ(std::count(told.begin(), told.end(), refusal), 1);
    }
}

// On the fast line the adapter stops answering (it went back to its start
// speed): after more than 250 ms without an answer Tarvik goes back too,
// the next answer there starts a session without the fast line, and a held
// button is let go as on any silent line.
TEST_F(AdapterLineTest, ASilentFastLineFallsBackToTheOpenSpeedForTheRest)
{
    std::vector<std::string> told;
    line->AskFor(kFull | kFast, [&](const Notice& n) { told.push_back(NoticeText(n)); });
    port->AnswerNext(HelloAnswer(kFull | kFast));
    port->AnswerNext(AnswerFrame({kFull | kFast}));
    Tick({'m'});
    port->adapterSpeed = kFastBaud;  // the features frame went out: the adapter switched
    EXPECT_EQ(Tick(Motion(0x01)).kind, PollKind::Motion) << "polled at the fast speed";
    ASSERT_TRUE(relay.HoldsButtons());

    port->adapterSpeed = 115200;  // and back, on its own (a reset, or polls it lost)
    Tick({});
    Tick({});
    EXPECT_EQ(port->speed, kFastBaud) << "202 ms of silence: not yet";
    Tick({});
    EXPECT_EQ(port->speed, 115200) << "303 ms: back at the open speed";
    EXPECT_EQ(line->Features() & kFast, 0);
    EXPECT_TRUE(relay.HoldsButtons()) << "the silence rule has not run out";

    port->AnswerNext(HelloAnswer(kFull | kFast));
    port->AnswerNext(AnswerFrame({kFull}));
    const TickResult r = Tick(Motion(0x00));
    EXPECT_EQ(r.edges.left, Edge::Released) << "the first report there lets go";
    EXPECT_EQ(Handshakes(port->written),
              (Bytes{wire::kHello, wire::kFeatures | kFull | kFast, wire::kHello, wire::kFeatures | kFull}))
        << "a new session, without the fast line";
    EXPECT_EQ(line->Features(), kFull);

    // Silent for good at the fast speed: the buttons go after half a second.
    SetUp();
    line->AskFor(kFull | kFast, {});
    port->AnswerNext(HelloAnswer(kFull | kFast));
    port->AnswerNext(AnswerFrame({kFull | kFast}));
    Tick({'m'});
    port->adapterSpeed = kFastBaud;
    Tick(Motion(0x01));
    port->adapterSpeed = 0;  // unplugged from its power
    for (int i = 0; i < 5; ++i)
        Tick({});
    EXPECT_FALSE(relay.HoldsButtons());
    EXPECT_EQ(port->speed, 115200);

    EXPECT_EQ(std::count(told.begin(), told.end(),
                         "line: no answer at 1000000 bit/s for 250 ms: back to 115200 bit/s, the fast line not asked "
                         "for again"),
              1);
}

// A port that comes back opens at its open speed: a silence there says
// nothing of the fast line, which the next session asks for again.
TEST_F(AdapterLineTest, AReturnedPortAsksForTheFastLineAgain)
{
    line->AskFor(kFull | kFast, {});
    port->AnswerNext(HelloAnswer(kFull | kFast));
    port->AnswerNext(AnswerFrame({kFull | kFast}));
    Tick({'m'});
    port->lost = true;
    Tick({});
    deviceBack = true;
    for (int i = 0; i < 4; ++i)
        Tick({});  // reopened, and silent for a while
    EXPECT_TRUE(port->speeds.empty()) << "nothing to fall back from";
    port->AnswerNext(HelloAnswer(kFull | kFast));
    port->AnswerNext(AnswerFrame({kFull | kFast}));
    Tick({'m'});
    EXPECT_EQ(Handshakes(port->written), (Bytes{wire::kHello, wire::kFeatures | kFull | kFast}));
    EXPECT_EQ(port->speed, kFastBaud);
}

namespace {

constexpr std::uint8_t kStickOn = wire::kFullResolution | wire::kStick;

// The adapter's answer to the stick's settings (sensitivity 0xA0,
// press-to-select on), queued for the request's first byte.
void AnswerStick(NotingLink& port, std::uint8_t maker, std::uint8_t flags)
{
    const std::uint8_t firmware = maker == wire::kNoIdByte ? wire::kNoIdByte : 0x0E;
    port.AnswerNext(AnswerFrame({maker, firmware, 0xA0, static_cast<std::uint8_t>(wire::kStickPressToSelect | flags)}));
    for (int i = 0; i < wire::kStickValues; ++i)
        port.AnswerNext({});
}

const Bytes kStickRequest{wire::kStickSettings, 0x0A, 0x10, 0x01};

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

constexpr std::uint8_t kShown = wire::kSessionPolls;

// A report made in a session that shows itself: "A".
Bytes SessionMotion(std::uint8_t buttons, int dx = 0)
{
    Bytes b = Motion(buttons, dx);
    b[0] = wire::kSessionMotion;
    return b;
}

// The poll bytes written, from position `from` on.
Bytes PollsFrom(const Bytes& written, std::size_t from)
{
    Bytes out;
    for (std::size_t i = from; i < written.size(); ++i)
        if (wire::IsPoll(written[i]))
            out.push_back(written[i]);
    return out;
}

}  // namespace

// With the stick on, its settings go over at once, and again when a mouse
// newly shows, every kStickPollsBetweenAsks polls while the adapter is still
// looking and every kStickPollsBetweenChecks once it has; the stick it
// names holds until a reply without a mouse or the next answer.
TEST_F(AdapterLineTest, TheStickIsAskedAboutUntilTheAdapterHasLookedAtTheMouse)
{
    std::vector<std::string> notices;
    line->AskFor(kStickOn, [&](const Notice& n) { notices.push_back(NoticeText(n)); });
    line->HandStick({0xA0, true});
    port->AnswerNext(HelloAnswer(kStickOn));
    port->AnswerNext(AnswerFrame({kStickOn}));
    AnswerStick(*port, wire::kNoIdByte, 0);  // still finding the mouse
    Tick({'n'});
    Tick({'n'});
    EXPECT_EQ(Handshakes(port->written),
              Cat({{wire::kHello, static_cast<std::uint8_t>(wire::kFeatures | kStickOn)}, kStickRequest}));
    EXPECT_FALSE(line->Stick());

    // Found: asked at once.
    AnswerStick(*port, wire::kStickIbm, wire::kStickLooked | wire::kStickWritten);
    Tick({'m'});
    Tick(Motion(0));
    ASSERT_TRUE(line->Stick());
    EXPECT_EQ(line->Stick()->maker, wire::kStickIbm);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[1].find("; TrackPoint: IBM, firmware 0x0E, its settings written"), std::string::npos)
        << notices[1];

    // Pulled out, another mouse in: the adapter still looking at the first
    // ask, then no stick.
    Tick({'n'});
    EXPECT_FALSE(line->Stick());
    AnswerStick(*port, wire::kNoIdByte, 0);
    Tick({'m'});
    for (int i = 1; i < kStickPollsBetweenAsks; ++i)
        Tick({'m'});
    AnswerStick(*port, wire::kNoIdByte, wire::kStickLooked);
    Tick({'m'});
    Tick({'m'});
    EXPECT_FALSE(line->Stick());
    const Bytes written = Handshakes(port->written);
    EXPECT_EQ(std::count(written.begin(), written.end(), wire::kStickSettings), 4) << "asks in all";

    // Swapped for a stick without a reply that shows no mouse in between (a
    // KVM switch): found at the next check.
    for (int i = 2; i < kStickPollsBetweenChecks; ++i)
        Tick({'m'});
    EXPECT_FALSE(line->Stick());
    AnswerStick(*port, wire::kStickIbm, wire::kStickLooked | wire::kStickWritten);
    Tick({'m'});
    EXPECT_TRUE(line->Stick());
}

// Answers that are not the frame asked for: a few more tries, then none.
TEST_F(AdapterLineTest, TheStickIsNoLongerAskedAfterAFewWrongAnswers)
{
    line->AskFor(kStickOn, {});
    line->HandStick({0xA0, true});
    port->AnswerNext(HelloAnswer(kStickOn));
    port->AnswerNext(AnswerFrame({kStickOn}));
    // Other settings than those sent, then silence.
    port->AnswerNext(AnswerFrame({wire::kNoIdByte, wire::kNoIdByte, 0x50, wire::kStickLooked}));
    for (int i = 0; i < 4 * kStickPollsBetweenAsks; ++i)
        Tick({'m'});
    const Bytes written = Handshakes(port->written);
    EXPECT_EQ(std::count(written.begin(), written.end(), wire::kStickSettings), kStickBadAnswers);
    EXPECT_FALSE(line->Stick());
}

// An adapter whose replies show the session: Tarvik polls with the two poll
// bytes by turns, asks again with the same byte after a poll that got no
// whole reply, and says no hello for it; a held button stays held.
TEST_F(AdapterLineTest, ASessionShownInTheRepliesPollsByTurnsAndAsksAgain)
{
    constexpr std::uint8_t s = wire::kPoll, d = wire::kAlternatePoll;
    const struct {
        const char* name;
        std::vector<Bytes> replies;
        Bytes polls;
    } rows[] = {
        {"all answered", {SessionMotion(1), {'i'}, SessionMotion(1)}, {s, d, s}},
        {"one missed", {SessionMotion(1), {}, SessionMotion(1), {'i'}}, {s, d, d, s}},
        {"three missed", {SessionMotion(1), {}, {}, {}, SessionMotion(1)}, {s, d, d, d, d}},
        {"cut short, and an unknown code", {SessionMotion(1), {0x41, 0x6D}, {0xE1}, SessionMotion(1)}, {s, d, d, d}},
    };
    for (const auto& row : rows) {
        SetUp();
        relay.ReleaseAll();
        line->AskFor(kFull | kShown, {});
        port->AnswerNext(HelloAnswer(kFull | kShown));
        port->AnswerNext(AnswerFrame({kFull | kShown}));
        Tick({'m'});
        ASSERT_EQ(line->Features(), kFull | kShown) << row.name;
        const std::size_t from = port->written.size();
        for (const Bytes& reply : row.replies)
            Tick(reply);
        EXPECT_EQ(PollsFrom(port->written, from), row.polls) << row.name;
        EXPECT_EQ(Handshakes(port->written), (Bytes{wire::kHello, wire::kFeatures | kFull | kShown})) << row.name;
        EXPECT_TRUE(relay.HoldsButtons()) << row.name;
    }
}

// A report made outside the session (the adapter's session ended, or it was
// reset) is in the poll protocol's units; a new session follows it at once,
// and the next report is in its units again.
TEST_F(AdapterLineTest, AReportOutsideTheSessionIsReadInThePollProtocolsUnits)
{
    line->AskFor(kFull | kShown, {});
    port->AnswerNext(HelloAnswer(kFull | kShown));
    port->AnswerNext(AnswerFrame({kFull | kShown}));
    Tick({'m'});
    sink.calls.clear();
    Tick(SessionMotion(0, 4));
    port->AnswerNext(HelloAnswer(kFull | kShown));
    port->AnswerNext(AnswerFrame({kFull | kShown}));
    Tick(Motion(0, 4));
    Tick(SessionMotion(0, 4));
    EXPECT_EQ(sink.calls, (Calls{"move 2 0", "wheel 0", "move 4 0", "wheel 0", "move 2 0", "wheel 0"}))
        << "position 20: 1.0 a count, halved at full resolution";
    EXPECT_EQ(Handshakes(port->written), (Bytes{wire::kHello, wire::kFeatures | kFull | kShown, wire::kHello,
                                                wire::kFeatures | kFull | kShown}));
    EXPECT_EQ(PollsFrom(port->written, 0).back(), wire::kPoll) << "the new session's polls start over";
}

// The program itself away (stopped, asleep) between two ticks: firmware
// whose replies do not show its session (0.3) gets a hello before the poll
// once the gap comes near the session's time-out; one that shows it needs
// none; on the fast line, after a gap the fast line's time-out surely ran
// out in, the line goes back by itself and the new session asks for the
// fast line again.
TEST_F(AdapterLineTest, AGapOfTheProgramsOwnStartsANewSessionWhereTheRepliesCannotTell)
{
    const struct {
        const char* name;
        Bytes hello;
        std::uint8_t on;
        int gapMs;
        bool helloBeforePoll;
    } rows[] = {
        {"firmware 0.3, a short gap", HelloFrame(kFull, 0, 3), kFull, 700, false},
        {"firmware 0.3, near the time-out", HelloFrame(kFull, 0, 3), kFull,
         wire::kSessionTimeoutMs - kSessionMarginMs + 10, true},
        {"the session shown, a long gap", HelloFrame(kFull | kShown), kFull | kShown, 5000, false},
    };
    for (const auto& row : rows) {
        SetUp();
        line->AskFor(kFull | kShown, {});
        port->AnswerNext(row.hello);
        port->AnswerNext(AnswerFrame({row.on}));
        Tick({'m'});
        ASSERT_EQ(line->Features(), row.on) << row.name;
        now += milliseconds(row.gapMs);
        port->AnswerNext(row.hello);
        port->AnswerNext(AnswerFrame({row.on}));
        const std::size_t from = port->written.size();
        Tick({'m'});
        const Bytes after(port->written.begin() + static_cast<long>(from), port->written.end());
        EXPECT_EQ(after.front() == wire::kHello, row.helloBeforePoll) << row.name << ": " << after.size() << " bytes";
        EXPECT_EQ(Handshakes(after).size(), row.helloBeforePoll ? 2u : 0u) << row.name;
    }

    SetUp();
    std::vector<std::string> told;
    line->AskFor(kFull | kFast | kShown, [&](const Notice& n) { told.push_back(NoticeText(n)); }, 57600);
    port->speed = port->adapterSpeed = 57600;
    port->AnswerNext(HelloAnswer(kFull | kFast | kShown));
    port->AnswerNext(AnswerFrame({kFull | kFast | kShown}));
    Tick({'m'});
    port->adapterSpeed = kFastBaud;
    EXPECT_EQ(Tick({'m'}).kind, PollKind::StandardMouseFound);
    port->adapterSpeed = 57600;  // without polls it went back by itself
    now += milliseconds(wire::kFastLineSilenceMs + kFastLineMarginMs + 10);
    port->AnswerNext(HelloAnswer(kFull | kFast | kShown));
    port->AnswerNext(AnswerFrame({kFull | kFast | kShown}));
    Tick({'m'});
    EXPECT_EQ(port->speeds, (std::vector<int>{kFastBaud, 57600, kFastBaud, 57600, kFastBaud, 57600, kFastBaud}));
    EXPECT_EQ(Handshakes(port->written), (Bytes{wire::kHello, wire::kFeatures | kFull | kFast | kShown, wire::kHello,
                                                wire::kFeatures | kFull | kFast | kShown}));
    EXPECT_EQ(line->Features(), kFull | kFast | kShown);
    EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const std::string& t) { return t.rfind("line:", 0) == 0; }),
              0)
        << "the fast line is not given up";
}
