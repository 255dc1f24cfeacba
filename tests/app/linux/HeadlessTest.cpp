// --no-window's loop: its status lines, and whole runs on a real pty against
// the real simulator, injecting through the real UinputSink with its event
// writer recorded instead of /dev/uinput.
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Headless.h"
#include "TerminationSignals.h"
#include "app/Startup.h"
#include "sinks/UinputSink.h"
#include "support/AdapterSimProcess.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

// Only a wait that fails uses up the 20 seconds: WaitFor returns within about 5 ms of its
// condition coming true.
const auto kWait = std::chrono::seconds(20);  // generous: a shared machine, ASan

// The condition is tried before the clock is looked at, so it runs at least once even with a zero
// timeout. It runs on the calling thread, so whatever it shares with the loop's thread must be
// locked or atomic.
bool WaitFor(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout = kWait)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// Lines and events as they come from the loop's thread.
template <typename T>
class Shared {
public:
    void Add(T v)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(v));
    }
    // Hands out a copy made under the lock, so the caller can walk it while the loop's thread goes
    // on adding. Two calls in a row may return different lengths.
    std::vector<T> Get() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }
    bool Has(const T& v) const
    {
        // Get takes the lock and gives it back before the search starts. Locking here as well
        // would lock a std::mutex twice on one thread, which is undefined behaviour.
        const auto all = Get();
        return std::find(all.begin(), all.end(), v) != all.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> items_;
};

// What the UinputSink would write to /dev/uinput, one "type code value" each.
class RecordedWriter : public EventWriter {
public:
    // Keeps a reference, so the list must outlive the sink that owns this writer. In the fixture
    // the list is a member and the loop's thread is joined in TearDown, before members go.
    explicit RecordedWriter(Shared<std::string>& events) : events_(events) {}
    void Write(unsigned type, unsigned code, int value) override
    {
        events_.Add(std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(value));
    }

private:
    Shared<std::string>& events_;
};

// Must spell an event exactly as RecordedWriter::Write does, because tests find events by
// comparing whole strings. EV_REL, REL_X, 6 gives "2 0 6"; a press of BTN_LEFT gives "1 272 1".
std::string Event(unsigned type, unsigned code, int value)
{
    return std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(value);
}

const std::string kOpenFailedLine = std::string("Tarvik: ") + kOpenFailedMessage;

// One StatusLines object goes through all the rows, so what a row expects depends on the texts
// left by the rows before it. Moving or removing a row changes what the later ones should print.
TEST(StatusLines, OneLinePerChangeOfEachText)
{
    Lines lines;
    StatusLines status([&](const std::string& l) { lines.push_back(l); });
    // An empty optional and an empty string are different here: std::nullopt leaves the last text
    // standing, while "" is a text of its own and prints "panel: " when it replaces another.
    const auto result = [](std::optional<std::string> label, std::optional<std::string> panel) {
        TickResult r;
        r.label = std::move(label);
        r.panel = std::move(panel);
        return r;
    };
    const struct {
        TickResult tick;
        Lines expected;
    } rows[] = {
        {result(kTextNoReply, ""), {"label: HW not connected?"}},  // the panel starts empty
        {result(kTextNoReply, ""), {}},
        {result(kTextStandardMouse, kPanelStandardMouse),
         {"label: Standard PS/2 mouse found ...", "panel: Standard PS/2 mouse"}},
        {result(std::nullopt, std::nullopt), {}},  // an unrecognised reply keeps both
        {result(kTextPositionUnknown, kPanelStandardMouse), {"label: " + std::string(kTextPositionUnknown)}},
        {result(kTextPortLost, ""), {"label: Adapter unplugged? Waiting ...", "panel: "}},
    };
    for (const auto& row : rows) {
        // Only the collected lines are dropped; status keeps its memory of the last texts, which
        // is what the next row is measured against.
        lines.clear();
        status.Show(row.tick);
        EXPECT_EQ(lines, row.expected);
    }
}

// Each notice as --no-window writes it, and the window on stderr: older
// firmware gains the way to update it.
TEST(NoticeLine, OlderFirmwareGainsTheWayToUpdateIt)
{
    TarvikFirmware older;
    older.minor = 2;
    older.protocol = 1;
    older.offers = wire::kFullResolution;
    older.olderThanShipped = true;
    older.turnedOn = wire::kFullResolution;
    TarvikFirmware shipped = older;
    shipped.minor = wire::kFirmwareMinor;
    shipped.olderThanShipped = false;
    const std::string version = std::to_string(wire::kFirmwareMajor) + "." + std::to_string(wire::kFirmwareMinor);
    const struct {
        Notice notice;
        std::string line;
    } rows[] = {
        {older, "adapter: Tarvik firmware 0.2, protocol 1, offers full resolution (older than the firmware this "
                "Tarvik ships, " + version + "); on: full resolution; update it with tarvik --flash (the adapter's port)"},
        {shipped, "adapter: Tarvik firmware " + version + ", protocol 1, offers full resolution; on: full resolution"},
        {PollsOnlyAdapter{},
         "adapter: answers polls only (no hello): Tarvik adapter firmware 0.1, or another maker's adapter"},
        {FastLineRefused{115200}, "line: the port's driver does not take 1000000 bit/s: staying at 115200 bit/s"},
        {ConfigValueNotUnderstood{"poll_ms", "0", "1 to 10", 1},
         "config.ini: poll_ms=0 is not understood (1 to 10): 1 is used"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NoticeLine(row.notice), row.line);
}

// The real simulator on a pty, reached through a link in a fresh directory;
// steps go in through its control FIFO.
class Adapter {
public:
    explicit Adapter(const fs::path& dir) : dir_(dir), link_(dir / "ttyADAPTER") {}
    ~Adapter() { Stop(); }

    // more: further options of the simulator (--board, --firmware).
    void Start(const std::vector<std::string>& more = {})
    {
        const std::string control = (dir_ / "control").string();
        std::vector<std::string> args{"--link", link_.string(), "--log", (dir_ / "sim.log").string(), "--control",
                                      control};
        args.insert(args.end(), more.begin(), more.end());
        sim_ = std::make_unique<AdapterSimProcess>(TARVIK_ADAPTER_SIM, args);
        const auto wait = std::chrono::duration_cast<milliseconds>(kWait);
        ASSERT_TRUE(sim_->WaitForPath(link_.string(), wait) && sim_->WaitForPath(control, wait));
        control_ = open(control.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(control_, 0);
    }

    // The adapter goes away: the simulator ends and its side of the pty closes.
    void Stop()
    {
        if (control_ >= 0)
            close(control_);
        // Marks the descriptor as gone. Stop runs again from the destructor, and a second close
        // could hit a descriptor that has since been given to something else.
        control_ = -1;
        sim_.reset();
    }

    void Step(const std::string& line)
    {
        const std::string text = line + "\n";
        // The line goes out in a single write, newline included. Writes this short to a FIFO are
        // not split or mixed with others, so the simulator gets whole lines.
        ASSERT_EQ(write(control_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Counts the log from its beginning at each call. Callers compare two counts and use the
    // difference, so polls made before the part under test do not matter.
    int Polls() const
    {
        std::ifstream in(dir_ / "sim.log");
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(" poll") != std::string::npos;
        return n;
    }

    // Only the device is set. The other fields keep their defaults, and the first status line
    // expected below, with its 115200 bit/s, relies on that.
    PortSettings Settings() const
    {
        PortSettings s;
        s.device = link_.string();
        return s;
    }

private:
    fs::path dir_;
    fs::path link_;
    std::unique_ptr<AdapterSimProcess> sim_;
    int control_ = -1;
};

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, not a string literal: mkdtemp puts the name it chose in place of the
        // Xs.
        char dirTemplate[] = "/tmp/tarvik-headless-test-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        adapter = std::make_unique<Adapter>(dir);
        ASSERT_EQ(pipe2(stopPipe, O_CLOEXEC), 0);
    }
    void TearDown() override
    {
        // The stop has to come before the join, or a loop still running would be waited for
        // without end. The adapter goes only after the join, so the loop does not see a lost port,
        // and the directory goes last because the simulator's files are in it.
        RequestStop();
        if (loop.joinable())
            loop.join();
        adapter.reset();
        close(stopPipe[0]);
        close(stopPipe[1]);
        fs::remove_all(dir);
    }

    SinkFactory RecordedUinput()
    {
        return [this]() -> Made<PointerSink> {
            // The factory is called on the loop's thread while the test reads the count from its
            // own, hence the atomic.
            ++sinksMade;
            return std::make_unique<UinputSink>(std::make_unique<RecordedWriter>(events));
        };
    }

    // RunWithoutWindow on its own thread, as the program would run it.
    void StartRun(const PortSettings& settings)
    {
        // settings is captured by value because the caller's object may be a temporary that is
        // gone before the thread reads it.
        loop = std::thread([this, settings] {
            exitStatus = RunWithoutWindow(settings, RecordedUinput(), stopPipe[0],
                                          [this](const std::string& l) { lines.Add(l); });
            // Set after exitStatus, so a test that sees finished as true also sees the final
            // status.
            finished = true;
        });
    }

    // One byte makes the read end readable. A stop asked for twice, by the test and then by
    // TearDown, just puts a second byte in the pipe.
    void RequestStop() { [[maybe_unused]] auto n = write(stopPipe[1], "x", 1); }

    // The polls of a run with settings (the adapter's port and speed put in)
    // over about a second, once a mouse was found; seconds is how long.
    int PollsInASecond(PortSettings settings, double& seconds)
    {
        EXPECT_NO_FATAL_FAILURE(adapter->Start());
        adapter->Step("m hold");
        settings.device = adapter->Settings().device;
        settings.baudRate = adapter->Settings().baudRate;
        StartRun(settings);
        ExpectLine("panel: Standard PS/2 mouse");
        const int before = adapter->Polls();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(milliseconds(1000));
        const int polls = adapter->Polls() - before;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        RequestStop();
        loop.join();
        return polls;
    }

    // Satisfied by a line from any moment since the run began. For a text that may have been shown
    // before, compare Count before and after instead.
    void ExpectLine(const std::string& line)
    {
        EXPECT_TRUE(WaitFor([&] { return lines.Has(line); })) << "never saw '" << line << "'";
    }

    int Count(const std::string& line) const
    {
        const auto all = lines.Get();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }

    fs::path dir;
    std::unique_ptr<Adapter> adapter;
    int stopPipe[2] = {-1, -1};
    std::thread loop;
    Shared<std::string> lines;
    Shared<std::string> events;
    std::atomic<int> sinksMade{0};
    std::atomic<int> exitStatus{-1};
    std::atomic<bool> finished{false};
};

TEST_F(HeadlessRun, ShowsEachChangeOnceInjectsAndReleasesOnStop)
{
    ASSERT_NO_FATAL_FAILURE(adapter->Start());
    StartRun(adapter->Settings());
    ExpectLine("polling " + adapter->Settings().device + " at 115200 bit/s, no window");
    ExpectLine("label: HW not connected?");  // the simulator starts silent

    adapter->Step("m hold");
    ExpectLine("label: Standard PS/2 mouse found ...");
    ExpectLine("panel: Standard PS/2 mouse");
    const int polls = adapter->Polls();
    // Twenty more polls with the same reply give the loop its chance to repeat itself; the two
    // counts below must still be one.
    ASSERT_TRUE(WaitFor([&] { return adapter->Polls() >= polls + 20; }));
    EXPECT_EQ(Count("label: Standard PS/2 mouse found ..."), 1);
    EXPECT_EQ(Count("panel: Standard PS/2 mouse"), 1);

    // Sensitivity 2.0, as the window starts; left button held afterwards.
    adapter->Step("motion dx=3 dy=0 buttons=1");
    adapter->Step("m hold");
    ExpectLine(std::string("label: ") + kTextPositionUnknown);
    ASSERT_TRUE(WaitFor([&] { return events.Has(Event(EV_KEY, BTN_LEFT, 1)); }));
    // Not waited for: the movement of a report is injected before its buttons, so once the press
    // is seen the move must be there too. 3 counts × 2.0 = 6.
    EXPECT_TRUE(events.Has(Event(EV_REL, REL_X, 6)));

    // While the loop holds the port nobody else gets it.
    EXPECT_EQ(ReopenConfiguredPort(adapter->Settings()), nullptr);

    RequestStop();
    loop.join();
    EXPECT_EQ(exitStatus, 0);
    const auto all = events.Get();
    // Keeps size() - 2 from wrapping round to a huge index when fewer than two events came.
    ASSERT_GE(all.size(), 2u);
    // Second from the end, because one more event follows the release to close the report.
    EXPECT_EQ(all[all.size() - 2], Event(EV_KEY, BTN_LEFT, 0));  // released, and nothing after it
    EXPECT_EQ(lines.Get().back(), "stopped: held buttons released, port closed");
    EXPECT_NE(ReopenConfiguredPort(adapter->Settings()), nullptr) << "the port was not closed";
}

// Without a window nothing moves the scroll bar: config.ini's sensitivity
// is the factor of every report.
TEST_F(HeadlessRun, SensitivityFromConfigIniScalesEveryReport)
{
    ASSERT_NO_FATAL_FAILURE(adapter->Start());
    PortSettings settings = adapter->Settings();
    settings.sensitivity = 100;  // 5.0
    StartRun(settings);
    adapter->Step("m hold");
    ExpectLine("panel: Standard PS/2 mouse");
    adapter->Step("motion dx=3 dy=0 buttons=0");
    adapter->Step("motion dx=1 dy=0 buttons=0");
    adapter->Step("m hold");
    EXPECT_TRUE(WaitFor([&] { return events.Has(Event(EV_REL, REL_X, 5)); }));
    EXPECT_TRUE(events.Has(Event(EV_REL, REL_X, 15)));
}

// The config.ini values not understood are said once, before the run says
// what it polls; the described keys say nothing.
TEST_F(HeadlessRun, ConfigValuesNotUnderstoodAreSaidOnceAtStart)
{
    ASSERT_NO_FATAL_FAILURE(adapter->Start());
    std::istringstream config("[COM]\nport=com\nbaud_rate=fast\nextra_buttons=yes\npoll_ms=abc\n");
    PortSettings settings = ReadPortSettings(TIniFile(config));
    settings.device = adapter->Settings().device;
    StartRun(settings);
    ExpectLine("label: HW not connected?");
    const Lines said{"config.ini: extra_buttons=yes is not understood (0 or 1): 0 is used",
                     "config.ini: poll_ms=abc is not understood (1 to 10): 10 is used",
                     "polling " + settings.device + " at 115200 bit/s, no window"};
    const int polls = adapter->Polls();
    ASSERT_TRUE(WaitFor([&] { return adapter->Polls() >= polls + 5; }));
    const Lines all = lines.Get();
    ASSERT_GE(all.size(), said.size());
    EXPECT_EQ(Lines(all.begin(), all.begin() + 3), said);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("config.ini", 0) == 0; }),
              2);
}

// A board with firmware 0.2: its hello is older than this Tarvik's, said in
// one line with the way to update it, and only once.
TEST_F(HeadlessRun, OlderFirmwareIsSaidOnceWithTheWayToUpdateIt)
{
    ASSERT_NO_FATAL_FAILURE(adapter->Start({"--board", "uno", "--firmware", TARVIK_OLDER_FIRMWARE}));
    StartRun(adapter->Settings());
    ExpectLine("label: Standard PS/2 mouse found ...");
    const auto notices = [&] {
        std::vector<std::string> found;
        for (const auto& l : lines.Get())
            if (l.rfind("adapter: ", 0) == 0)
                found.push_back(l);
        return found;
    };
    ASSERT_TRUE(WaitFor([&] { return !notices().empty(); }));
    const std::string shipped = std::to_string(wire::kFirmwareMajor) + "." + std::to_string(wire::kFirmwareMinor);
    EXPECT_EQ(notices().front().rfind("adapter: Tarvik firmware 0.2, protocol 1, offers ", 0), 0u) << notices().front();
    EXPECT_NE(notices().front().find(" (older than the firmware this Tarvik ships, " + shipped + ")"), std::string::npos)
        << notices().front();
    EXPECT_NE(notices().front().find("; update it with tarvik --flash (the adapter's port)"), std::string::npos)
        << notices().front();
    const int polls = adapter->Polls();
    ASSERT_TRUE(WaitFor([&] { return adapter->Polls() >= polls + 20; }));
    EXPECT_EQ(notices().size(), 1u);
}

TEST_F(HeadlessRun, WaitsForALostAdapterAndGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(adapter->Start());
    StartRun(adapter->Settings());
    adapter->Step("motion buttons=1");
    adapter->Step("m hold");
    ExpectLine("panel: Standard PS/2 mouse");
    // The button has to be down before the adapter goes, or there would be no release to look for.
    ASSERT_TRUE(WaitFor([&] { return events.Has(Event(EV_KEY, BTN_LEFT, 1)); }));

    adapter->Stop();
    ExpectLine("label: Adapter unplugged? Waiting ...");
    ExpectLine("panel: ");
    // Checked without waiting, so the release must already be out when the lost-port texts appear.
    EXPECT_TRUE(events.Has(Event(EV_KEY, BTN_LEFT, 0)));
    std::this_thread::sleep_for(milliseconds(1200));  // two or more attempts to reopen
    EXPECT_FALSE(finished) << "the run ended without its adapter";

    // This text may have been shown at the first start too, so only a higher count proves that the
    // port was opened again.
    const int before = Count("label: HW not connected?");
    ASSERT_NO_FATAL_FAILURE(adapter->Start());
    ASSERT_TRUE(WaitFor([&] { return Count("label: HW not connected?") > before; }));
    adapter->Step("k hold");
    ExpectLine("label: PS/2 keyboard found?");
    EXPECT_EQ(sinksMade, 1) << "the virtual mouse is made once for the whole run";
}

TEST_F(HeadlessRun, StartUpFailures)
{
    // No such port: the window's message, and the sink is never tried.
    PortSettings missing;
    missing.device = (dir / "no-such-tty").string();
    StartRun(missing);
    // Joined without asking for a stop: a run whose port does not open has to end by itself.
    loop.join();
    EXPECT_EQ(exitStatus, kExitPortNotOpened);
    EXPECT_EQ(lines.Get(), Lines{kOpenFailedLine});
    EXPECT_EQ(sinksMade, 0);

    // The port opens but no virtual mouse can be made: the reason, and the
    // port is let go again.
    ASSERT_NO_FATAL_FAILURE(adapter->Start());
    Lines failed;
    // Called on the test's own thread, since it should return at once; that is also why a plain
    // vector is enough for the lines.
    const int status = RunWithoutWindow(
        adapter->Settings(),
        []() -> Made<PointerSink> { return {nullptr, "/dev/uinput does not exist (is the uinput module loaded?)"}; },
        stopPipe[0], [&](const std::string& l) { failed.push_back(l); });
    EXPECT_EQ(status, kExitNoPointerSink);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0],
              "Tarvik cannot act as the mouse without a window: /dev/uinput does not exist (is the uinput module "
              "loaded?); load the uinput module and give this user write access to /dev/uinput.");
    EXPECT_NE(ReopenConfiguredPort(adapter->Settings()), nullptr);
}

TEST_F(HeadlessRun, TicksComeTenMillisecondsApartAndHalfASecondWhileThePortIsGone)
{
    double seconds = 0;
    const int polls = PollsInASecond(adapter->Settings(), seconds);
    // At most one poll per 10 ms; far fewer would mean a longer wait than the window's.
    EXPECT_LE(polls, 100 * seconds + 1);
    EXPECT_GE(polls, 20) << "polls in " << seconds << " s";

    // A port that never comes back is tried every half second, not every tick.
    std::atomic<int> attempts{0};
    Poller poller(PortSettings{}, {.open = OpenedFirst(nullptr,
                                                       [&]() -> std::unique_ptr<PortLink> {
                                                           ++attempts;
                                                           return nullptr;
                                                       }),
                                   .makeSink = GivenSink(std::make_unique<UinputSink>(
                                       std::make_unique<RecordedWriter>(events)))});
    Lines shown;
    StatusLines status([&](const std::string& l) { shown.push_back(l); });
    int stopAfter[2];
    ASSERT_EQ(pipe2(stopAfter, O_CLOEXEC), 0);
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(1250));
        [[maybe_unused]] auto n = write(stopAfter[1], "x", 1);
    });
    RunPollLoop(poller, stopAfter[0], status);
    stopper.join();
    close(stopAfter[0]);
    close(stopAfter[1]);
    EXPECT_GE(attempts, 1);
    EXPECT_LE(attempts, 3);
    EXPECT_EQ(shown, Lines{"label: Adapter unplugged? Waiting ..."});
}

// poll_ms=1: the loop polls on a 1 ms grid (loose bounds: the figure itself
// is the benchmark's).
TEST_F(HeadlessRun, PollMsSetsTheGrid)
{
    PortSettings settings;
    settings.pollMs = 1;
    double seconds = 0;
    const int polls = PollsInASecond(settings, seconds);
    EXPECT_LE(polls, 1000 * seconds + 1);
    EXPECT_GE(polls, 150) << "polls in " << seconds << " s: more than the 10 ms grid allows";
}

TEST_F(HeadlessRun, TerminationSignalsStopTheLoop)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        ASSERT_NO_FATAL_FAILURE(adapter->Start());
        adapter->Step("motion buttons=4");
        adapter->Step("m hold");
        sigset_t old;
        pthread_sigmask(SIG_SETMASK, nullptr, &old);
        // The old mask is saved before this call blocks the signals, and the loop's thread is
        // started after it, so that thread inherits the blocked mask. A thread with the signal
        // unblocked would receive it, and the default action would end the test program.
        const int stopFd = StopOnTerminationSignals();
        ASSERT_GE(stopFd, 0);
        Lines shown;
        std::thread loopThread([&] {
            RunWithoutWindow(adapter->Settings(), RecordedUinput(), stopFd,
                             [&](const std::string&) {});
        });
        ASSERT_TRUE(WaitFor([&] { return events.Has(Event(EV_KEY, BTN_MIDDLE, 1)); }));
        kill(getpid(), signal);  // blocked: it waits on the descriptor
        loopThread.join();
        EXPECT_EQ(events.Get()[events.Get().size() - 2], Event(EV_KEY, BTN_MIDDLE, 0));
        close(stopFd);
        // The pending signal is taken back before the mask is restored.
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        timespec none{0, 0};
        // The zero timeout takes the signal only if it is already pending. Left pending, it would
        // be delivered as soon as the old mask is back and would end the test program.
        EXPECT_EQ(sigtimedwait(&one, nullptr, &none), signal);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        adapter->Stop();
    }
}

}  // namespace
