// The poller as the faces run it: over a scripted port that notes its own
// closing, a recording sink, an opener the test controls and a clock the
// test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/Poller.h"
#include "app/TraceRecorder.h"
#include "support/Fakes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Log = std::vector<std::string>;
using Time = std::chrono::steady_clock::time_point;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

Bytes Motion(std::uint8_t buttons, int dx = 0, int dy = 0)
{
    const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](int v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); };
    return {'a', 'm', lo(dx), hi(dx), lo(dy), hi(dy), 0, 0, buttons};
}

// Notes its closing in log; each poll takes pollTakes on the test's clock.
class NotingLink : public ScriptedLink {
public:
    NotingLink(Log& log, Time& now) : log_(log), now_(now) {}
    ~NotingLink() override { log_.push_back("port closed"); }
    int WriteByte(std::uint8_t b) override
    {
        if (b == wire::kPoll)
            now_ += pollTakes;
        return ScriptedLink::WriteByte(b);
    }
    nanoseconds pollTakes{0};

private:
    Log& log_;
    Time& now_;
};

// Notes each phase and each timer start in log.
class NotingObserver : public TickObserver {
public:
    explicit NotingObserver(Log& log) : log_(log) {}
    std::unique_ptr<PointerSink> Observe(std::unique_ptr<PointerSink> sink) override
    {
        log_.push_back("observe");
        return sink;
    }
    void TimerStarted(nanoseconds delay) override { log_.push_back("timer " + std::to_string(delay.count())); }
    void Begin(Phase phase) override { log_.push_back("begin " + Name(phase)); }
    void End(Phase phase) override { log_.push_back("end " + Name(phase)); }

private:
    static std::string Name(Phase phase)
    {
        return phase == Phase::Tick ? "tick" : phase == Phase::Poll ? "poll" : phase == Phase::Show ? "show" : "?";
    }
    Log& log_;
};

class PollerTest : public ::testing::Test {
protected:
    Time now{};
    Log log;              // the port's closing, the opener's and the observer's steps, the notices
    RecordingSink* sink = nullptr;
    NotingLink* port = nullptr;  // the port the poller holds now
    bool portBack = true;        // whether opening finds the port
    std::vector<TickResult> shown;

    std::unique_ptr<Poller> Make(PortSettings settings = {}, nanoseconds timerStep = {},
                                 std::unique_ptr<TickObserver> observer = nullptr)
    {
        auto recording = std::make_unique<RecordingSink>();
        sink = recording.get();
        return std::make_unique<Poller>(
            settings, Poller::Seams{.open = [this](const PortSettings&) { return Open(); },
                                    .makeSink = GivenSink(std::move(recording)),
                                    .notices = [this](const Notice& n) { log.push_back(NoticeText(n)); },
                                    .observer = std::move(observer),
                                    .clock = [this] { return now; },
                                    .timerStep = timerStep});
    }

    std::unique_ptr<PortLink> Open()
    {
        log.push_back("open");
        if (!portBack)
            throw Exception("no such port");
        auto link = std::make_unique<NotingLink>(log, now);
        port = link.get();
        return link;
    }

    // One tick over reply (nothing: silence), what it shows kept in shown.
    std::optional<Poller::TimerStart> Tick(Poller& poller, const Bytes& reply)
    {
        if (!reply.empty())
            port->ReplyNext(reply);
        return poller.Tick(40, [this](const TickResult& r) { shown.push_back(r); });
    }
};

TEST_F(PollerTest, ATickPollsInjectsShowsAndStartsTheTimerAgainWithinItsPhases)
{
    auto poller = Make({}, {}, std::make_unique<NotingObserver>(log));
    const auto first = poller->NextTimerStart();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->intervalMs, kDefaultPollMs);
    EXPECT_EQ(first->delay, milliseconds(10));

    now += milliseconds(10);
    const auto next = Tick(*poller, Motion(0x01, 3, -2));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->delay, milliseconds(10));
    EXPECT_EQ(sink->calls, (Log{"move 6 4", "wheel 0", "down left"}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].label, "x=646, y=516");
    EXPECT_EQ(shown[0].panel, kPanelStandardMouse);
    EXPECT_EQ(shown[0].edges, (ButtonEdges{Edge::Pressed, Edge::Unchanged, Edge::Unchanged}));
    EXPECT_EQ(log, (Log{"open", "observe", "timer 10000000", "begin tick", "begin poll",
                        "adapter: answers polls only (no hello): Tarvik adapter firmware 0.1, or another "
                        "maker's adapter",
                        "end poll",
                        "begin show", "end show", "timer 10000000", "end tick"}));
}

TEST_F(PollerTest, ALostPortReleasesIsTriedEveryHalfSecondAndIsPolledAtOnceWhenBack)
{
    auto poller = Make();
    Tick(*poller, Motion(0x01));
    sink->calls.clear();
    log.clear();

    port->lost = true;
    auto next = Tick(*poller, {});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->intervalMs, kReopenIntervalMs);
    EXPECT_EQ(sink->calls, Log{"up left"});
    EXPECT_EQ(log, Log{"port closed"});
    EXPECT_EQ(shown.back().label, kTextPortLost);
    EXPECT_EQ(shown.back().panel, "");
    EXPECT_EQ(shown.back().edges.left, Edge::Released);

    portBack = false;  // not yet: the opener's Exception is no error of the run
    next = poller->Tick(40, [this](const TickResult& r) { shown.push_back(r); });
    ASSERT_TRUE(next);
    EXPECT_EQ(next->intervalMs, kReopenIntervalMs);
    EXPECT_EQ(shown.back().label, kTextPortLost);

    portBack = true;
    next = poller->Tick(40, [this](const TickResult& r) { shown.push_back(r); });
    ASSERT_TRUE(next);
    EXPECT_EQ(next->intervalMs, kDefaultPollMs);
    EXPECT_EQ(shown.back().label, kTextNoReply) << "polled in the same tick";
    EXPECT_EQ(log, (Log{"port closed", "open", "open"}));
    EXPECT_EQ(port->written, Bytes{wire::kPoll});
}

// Each tick is due one interval after the one before was due, however long
// it took; a face whose timer counts whole milliseconds (Win32) gets the
// delay rounded up. Faster than 10 ms, a tick soon after one that showed
// shows nothing.
TEST_F(PollerTest, TheTimersDelayAtTenAndAtOneMillisecond)
{
    const struct {
        int pollMs;
        nanoseconds step;
        nanoseconds pollTakes;
        nanoseconds delay;    // after the first tick
        int secondShows;      // shows of a second tick right after
    } rows[] = {
        {10, {}, milliseconds(3), milliseconds(7), 1},
        {10, milliseconds(1), microseconds(2500), milliseconds(8), 1},
        {1, {}, microseconds(300), microseconds(700), 0},
        {1, milliseconds(1), microseconds(300), milliseconds(1), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pollMs);
        shown.clear();
        PortSettings settings;
        settings.pollMs = row.pollMs;
        auto poller = Make(settings, row.step);
        port->pollTakes = row.pollTakes;
        const auto first = poller->NextTimerStart();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->intervalMs, row.pollMs);
        EXPECT_EQ(first->delay, milliseconds(row.pollMs));

        now += first->delay;
        const auto next = Tick(*poller, {'m'});
        ASSERT_TRUE(next);
        EXPECT_EQ(next->delay, row.delay);
        EXPECT_EQ(shown.size(), 1u);

        now += next->delay;
        Tick(*poller, {'m'});
        EXPECT_EQ(shown.size(), 1u + row.secondShows);
    }
}

TEST_F(PollerTest, CloseReleasesThenClosesAndATickAfterItTouchesNothing)
{
    auto poller = Make();
    Tick(*poller, Motion(0x05));
    sink->calls.clear();
    log.clear();

    EXPECT_EQ(poller->Close(), (ButtonEdges{Edge::Released, Edge::Unchanged, Edge::Released}));
    EXPECT_EQ(sink->calls, (Log{"up left", "up middle"}));
    EXPECT_EQ(log, Log{"port closed"});
    EXPECT_TRUE(poller->Closed());

    shown.clear();
    EXPECT_FALSE(poller->Tick(40, [this](const TickResult& r) { shown.push_back(r); }));
    EXPECT_FALSE(poller->NextTimerStart());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(sink->calls.size(), 2u);
    EXPECT_EQ(poller->Close(), ButtonEdges{});
}

// The config.ini values are said before anything is opened; a port that
// does not open ends start-up before the sink is made; a sink that cannot be
// made ends it with its reason, the port let go again.
TEST_F(PollerTest, StartUp)
{
    PortSettings settings;
    settings.notUnderstood = {{"poll_ms", "abc", "1 to 10", 10}};
    portBack = false;
    EXPECT_THROW(Make(settings), Exception);
    EXPECT_EQ(log, (Log{"config.ini: poll_ms=abc is not understood (1 to 10): 10 is used", "open"}));

    log.clear();
    portBack = true;
    try {
        const Poller poller(PortSettings{},
                            {.open = [this](const PortSettings&) { return Open(); },
                             .makeSink = [] { return Made<PointerSink>(nullptr, "no /dev/uinput"); }});
        ADD_FAILURE() << "no NoPointerSink";
    } catch (const NoPointerSink& e) {
        EXPECT_STREQ(e.what(), "no /dev/uinput");
    }
    EXPECT_EQ(log, (Log{"open", "port closed"}));
}

// tarvik --trace: the trace is asked for besides what the settings want, and
// each session's notice goes both to the face and into the file.
TEST_F(PollerTest, TheTraceIsAskedForAndEachNoticeGoesIntoIt)
{
    Log lines;
    TraceRecorder recorder([&](const std::string& l) { lines.push_back(l); }, "tarvik 0.1", "/dev/ttyUSB0", "");
    auto poller = Make();
    poller->RecordTrace(recorder);
    port->AnswerNext(HelloFrame(wire::kFullResolution | wire::kTrace));
    port->AnswerNext(AnswerFrame({wire::kFullResolution | wire::kTrace}));
    Tick(*poller, {'m'});

    EXPECT_EQ(port->written, (Bytes{wire::kPoll, wire::kHello, wire::kFeatures | wire::kFullResolution | wire::kTrace}));
    const std::string notice = "adapter: Tarvik firmware " + std::to_string(wire::kFirmwareMajor) + "." +
                               std::to_string(wire::kFirmwareMinor) +
                               ", protocol 1, offers full resolution, trace; on: full resolution, trace";
    EXPECT_EQ(log.back(), notice);
    EXPECT_EQ(lines.back(), "# " + notice);
}

}  // namespace

// middle_scroll: auto scrolls while the adapter names a pointing stick in
// the socket (here its hello), 1 always, 0 never; otherwise the middle
// button is pressed and dragged as the described mouse's.
TEST_F(PollerTest, TheMiddleButtonScrollsAsMiddleScrollSays)
{
    const Bytes stickHello =
        AnswerFrame(WithHelloCheck({1, wire::kFirmwareMajor, wire::kFirmwareMinor,
                                    wire::kFullResolution | wire::kStick, 'm', 0x00, 0xFF, wire::kStickIbm, 0x0E}));
    const Bytes plainHello =
        AnswerFrame(WithHelloCheck({1, wire::kFirmwareMajor, wire::kFirmwareMinor,
                                    wire::kFullResolution | wire::kStick, 'm', 0x00, 0xFF, 0xFF, 0xFF}));
    const struct {
        const char* name;
        MiddleScroll mode;
        Bytes hello;
        bool scrolls;
    } rows[] = {
        {"auto, a stick named", MiddleScroll::Auto, stickHello, true},
        {"auto, no stick", MiddleScroll::Auto, plainHello, false},
        {"auto, an adapter that answers polls only", MiddleScroll::Auto, {}, false},
        {"on, an adapter that answers polls only", MiddleScroll::On, {}, true},
        {"off, a stick named", MiddleScroll::Off, stickHello, false},
    };
    for (const auto& row : rows) {
        PortSettings settings;
        settings.middleScroll = row.mode;
        auto poller = Make(settings);
        if (!row.hello.empty()) {
            port->AnswerNext(row.hello);
            port->AnswerNext(AnswerFrame({wire::kFullResolution | wire::kStick}));
        }
        Tick(*poller, {'m'});
        sink->calls.clear();
        for (const Bytes& reply : {Motion(wire::kMiddle), Motion(wire::kMiddle, 0, 60), Motion(0)})
            Tick(*poller, reply);
        const std::vector<std::string>& calls = sink->calls;
        const bool pressed = std::find(calls.begin(), calls.end(), "down middle") != calls.end();
        const bool wheeled = std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
            return c.rfind("wheel ", 0) == 0 && c != "wheel 0";
        });
        EXPECT_EQ(wheeled, row.scrolls) << row.name;
        EXPECT_EQ(pressed, !row.scrolls) << row.name;
    }
}
