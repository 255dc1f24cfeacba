// TSerial over a real pty. The test holds the master side as the adapter;
// the slave is the "serial port" the program opens.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/AdapterLine.h"
#include "app/Startup.h"
#include "protocol/PollCycle.h"
#include "serial/LineState.h"
#include "serial/Serial.h"
#include "support/Fakes.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// Reads count bytes from fd, waiting at most a second for each.
std::vector<std::uint8_t> ReadFromMaster(int fd, std::size_t count)
{
    std::vector<std::uint8_t> got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            break;
        std::uint8_t buf[256];
        const ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void WriteToMaster(int fd, const std::vector<std::uint8_t>& bytes)
{
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        // The test keeps its own slave descriptor open, as a real serial line
        // never disappears when the program closes it.
    }
    void TearDown() override
    {
        if (master >= 0)
            close(master);
        close(slave);
    }

    // Opens the slave the way the program opens its configured port.
    std::unique_ptr<TSerial> OpenConfigured(int baudRate = 115200)
    {
        PortSettings settings;
        settings.baudRate = baudRate;
        settings.device = path;
        return OpenConfiguredPort(settings);
    }

    termios MasterSettings() const
    {
        termios tio{};
        tcgetattr(master, &tio);
        return tio;
    }
    speed_t MasterSpeed() const
    {
        const termios tio = MasterSettings();
        return cfgetospeed(&tio);
    }

    int master = -1;
    int slave = -1;
    std::string path;
};

TEST_F(PtyTest, ReadWithNothingArrivingTimesOutAndLeavesByteAlone)
{
    auto serial = OpenConfigured();
    std::uint8_t b = 0x5A;
    const auto start = Clock::now();
    EXPECT_EQ(serial->ReadByte(b), 0);
    const long ms = ElapsedMs(start);
    EXPECT_EQ(b, 0x5A);
    // 1 ms per byte + 100 ms; generous bounds for a shared machine.
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 1000);
}

// The one short wait a handshake asks for: a byte that is there comes at
// once, silence gives up, and the reads after it wait the line's own time-out
// again.
TEST_F(PtyTest, AShortWaitForOneReadLeavesTheLinesTimeOutAsItWas)
{
    auto serial = OpenConfigured();
    ASSERT_EQ(write(master, "\x54", 1), 1);
    std::uint8_t b = 0;
    ASSERT_EQ(serial->ReadByteWithin(b, 50), 1);
    EXPECT_EQ(b, 0x54);

    b = 0x5A;
    auto start = Clock::now();
    EXPECT_EQ(serial->ReadByteWithin(b, 50), 0);
    EXPECT_GE(ElapsedMs(start), 40);
    EXPECT_EQ(b, 0x5A);

    start = Clock::now();
    EXPECT_EQ(serial->ReadByte(b), 0);
    EXPECT_GE(ElapsedMs(start), 90);
}

TEST_F(PtyTest, PurgeDropsBytesThatArrivedBefore)
{
    auto serial = OpenConfigured();
    WriteToMaster(master, {0x61, 0x6D, 0x03, 0x00});
    std::uint8_t b = 0;
    ASSERT_EQ(serial->ReadByte(b), 1);  // the bytes have reached the port
    ASSERT_EQ(b, 0x61);
    std::this_thread::sleep_for(milliseconds(20));

    serial->PurgeInput();
    b = 0x5A;
    EXPECT_EQ(serial->ReadByte(b), 0);
    EXPECT_EQ(b, 0x5A);

    // What arrives after the purge is read as usual.
    WriteToMaster(master, {0x42});
    EXPECT_EQ(serial->ReadByte(b), 1);
    EXPECT_EQ(b, 0x42);
}

TEST_F(PtyTest, EveryByteValuePassesUnchangedBothWays)
{
    auto serial = OpenConfigured();
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);  // CR, LF, ^C, XON, XOFF, DEL, 0xFF among them

    for (std::uint8_t v : all)
        ASSERT_EQ(serial->WriteByte(v), 1);
    EXPECT_EQ(ReadFromMaster(master, all.size()), all);

    WriteToMaster(master, all);
    std::vector<std::uint8_t> got;
    std::uint8_t b = 0;
    while (got.size() < all.size() && serial->ReadByte(b) == 1)
        got.push_back(b);
    EXPECT_EQ(got, all);
}

TEST_F(PtyTest, PortHeldOpenCannotBeOpenedAgainUntilClosed)
{
    int firstFailed = -1;
    auto first = std::make_unique<TSerial>(path, firstFailed);
    ASSERT_EQ(firstFailed, 0);

    int secondFailed = -1;
    TSerial second(path, secondFailed);
    EXPECT_EQ(secondFailed, 1);

    first.reset();
    int thirdFailed = -1;
    TSerial third(path, thirdFailed);
    EXPECT_EQ(thirdFailed, 0);
}

TEST(SerialOpen, MissingOrUnsuitableDevicesFail)
{
    const std::string names[] = {"/dev/tarvik-no-such-tty", "/dev/null", "/dev/zero", TSerial::DeviceNameForPort(0),
                                 TSerial::DeviceNameForPort(-1)};
    for (const std::string& name : names) {
        int openFailed = -1;
        TSerial serial(name, openFailed);
        EXPECT_EQ(openFailed, 1) << name;
    }
    for (int port : {0, -1}) {
        int openFailed = -1;
        TSerial serial(port, openFailed);
        EXPECT_EQ(openFailed, 1) << "port " << port;
    }
    EXPECT_EQ(TSerial::DeviceNameForPort(1), "/dev/ttyS0");
    EXPECT_EQ(TSerial::DeviceNameForPort(12), "/dev/ttyS11");
}

TEST(SerialOpen, WhatIsNoTtyIsNeverOpened)
{
    char dirTemplate[] = "/tmp/tarvik-not-a-tty-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string fifo = dir + "/fifo", file = dir + "/file", link = dir + "/link-to-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);

    for (const std::string& name : {fifo, file, link, dir}) {
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, name.c_str(), IN_OPEN), 0);
        int openFailed = -1;
        TSerial serial(name, openFailed);
        EXPECT_EQ(openFailed, 1) << name;
        char events[4096];
        EXPECT_LE(read(watch, events, sizeof events), 0) << name << " was opened";
        close(watch);
    }
    unlink(link.c_str());
    unlink(fifo.c_str());
    unlink(file.c_str());
    rmdir(dir.c_str());
}

TEST_F(PtyTest, AnySpeedTheDriverTakesAndAClearRefusal)
{
    // A pty takes any speed; one without a Bnnn name goes as a plain number.
    const struct {
        int rate;
        bool taken;
        long speedAfter;
    } rows[] = {
        {9600, true, 9600},     {115200, true, 115200}, {12345, true, 12345}, {250000, true, 250000},
        {0, false, 250000},     // would hang the line up: never asked for
        {-9600, false, 250000},
    };
    auto serial = OpenConfigured(57600);
    for (const auto& row : rows) {
        EXPECT_EQ(serial->SetBaudRate(row.rate), row.taken) << row.rate;
        EXPECT_EQ(LineSpeed(master), row.speedAfter) << row.rate;
    }
    // A named speed keeps its name, for every tool that reads it so.
    serial->SetBaudRate(19200);
    EXPECT_EQ(MasterSpeed(), B19200);

    serial.reset();
    try {
        OpenConfigured(0);
        ADD_FAILURE() << "a refused speed let start-up go on";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), SpeedRefusedMessage(0));
        EXPECT_EQ(std::string(e.what()),
                  "Can't set the COM port to 0 bit/s: its driver does not take that speed (baud_rate in config.ini)");
    }
}

TEST_F(PtyTest, TheLineIsLeftAsItWasFound)
{
    // A terminal named by mistake: line editing, echo, signals, CR to NL,
    // output processing; and a speed with no Bnnn name.
    termios cooked = MasterSettings();
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
    ASSERT_TRUE(SetLineSpeed(slave, 0, 31250));
    const termios before = MasterSettings();

    auto serial = OpenConfigured(115200);
    const termios raw = MasterSettings();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(LineSpeed(master), 115200);

    serial.reset();
    const termios after = MasterSettings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(std::vector<cc_t>(after.c_cc, after.c_cc + NCCS), std::vector<cc_t>(before.c_cc, before.c_cc + NCCS));
    EXPECT_EQ(LineSpeed(master), 31250);
}

TEST_F(PtyTest, LineSettersKeepStopBitsAndFlowControl)
{
    termios tio = MasterSettings();
    tio.c_cflag |= CSTOPB | CRTSCTS;
    ASSERT_EQ(tcsetattr(master, TCSANOW, &tio), 0);

    auto serial = OpenConfigured();  // speed, parity 0, 8 bits, time-outs, RTS/DTR
    serial->SetBaudRate(57600);
    const termios after = MasterSettings();
    EXPECT_TRUE(after.c_cflag & CSTOPB);
    EXPECT_TRUE(after.c_cflag & CRTSCTS);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(after.c_cflag & PARENB);
}

TEST_F(PtyTest, HungUpLineIsReportedLostAndFailsAtOnce)
{
    auto serial = OpenConfigured();
    EXPECT_FALSE(serial->PortLost());
    std::uint8_t b = 0x5A;
    EXPECT_EQ(serial->ReadByte(b), 0);  // a plain time-out is no loss
    EXPECT_FALSE(serial->PortLost());

    close(master);  // the adapter is gone
    master = -1;

    const auto start = Clock::now();
    EXPECT_EQ(serial->ReadByte(b), 0);
    EXPECT_TRUE(serial->PortLost());
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(serial->WriteByte(0x73), 0);
        EXPECT_EQ(serial->ReadByte(b), 0);
    }
    EXPECT_EQ(b, 0x5A);
    EXPECT_LT(ElapsedMs(start), 1000) << "a lost port waits for nothing";
}

TEST_F(PtyTest, HungUpLineIsNoticedByAWrite)
{
    auto serial = OpenConfigured();
    close(master);
    master = -1;
    EXPECT_EQ(serial->WriteByte(0x73), 0);
    EXPECT_TRUE(serial->PortLost());
}

// The adapter on the master side: answers each poll byte with the next
// scripted reply and records every byte the host sent.
class ScriptedAdapter {
public:
    ScriptedAdapter(int fd, std::vector<std::vector<std::uint8_t>> replies)
        : fd_(fd), replies_(std::move(replies)), thread_([this] { Run(); })
    {
    }
    ~ScriptedAdapter()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::uint8_t> Received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Run()
    {
        std::size_t next = 0;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t b = 0;
            if (read(fd_, &b, 1) != 1)
                return;
            {
                std::lock_guard lock(mutex_);
                received_.push_back(b);
            }
            if (b == kPollRequest && next < replies_.size()) {
                const auto& reply = replies_[next++];
                if (write(fd_, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                    return;
            }
        }
    }

    int fd_;
    std::vector<std::vector<std::uint8_t>> replies_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::uint8_t> received_;
    std::thread thread_;
};

TEST_F(PtyTest, PollCycleReadsAMotionReportOverTheLine)
{
    auto serial = OpenConfigured();
    ScriptedAdapter adapter(master, {{0x61, 0x6D, 0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01}});

    const PollOutcome outcome = PollCycle(*serial);
    ASSERT_EQ(outcome.kind, PollKind::Motion);
    EXPECT_EQ(outcome.report, (MotionReport{'m', 3, -2, 0, 0x01}));
    EXPECT_EQ(adapter.Received(), std::vector<std::uint8_t>{kPollRequest});
}

TEST_F(PtyTest, StrayByteAfterAReplyIsPurgedBeforeTheNextPoll)
{
    auto serial = OpenConfigured();
    // "m" and a stray 0xE1, then "k": the stray byte must not be taken for
    // the second reply.
    ScriptedAdapter adapter(master, {{'m', 0xE1}, {'k'}});

    EXPECT_EQ(PollCycle(*serial).kind, PollKind::StandardMouseFound);
    std::this_thread::sleep_for(milliseconds(20));  // the stray byte is in the queue
    EXPECT_EQ(PollCycle(*serial).kind, PollKind::KeyboardFound);
    EXPECT_EQ(adapter.Received(), (std::vector<std::uint8_t>{kPollRequest, kPollRequest}));
}

// The fast line over a real pty, whose master plays an adapter that offers
// it and notes the speed the host had set when each byte came: the line goes
// to 1,000,000 bit/s after the features frame, and back to the open speed
// once the adapter, gone back to its own start speed, stops answering.
TEST_F(PtyTest, TheFastLineSwitchesTheSpeedAndFallsBackAfterASilence)
{
    struct Heard {
        std::uint8_t byte;
        long speed;
    };
    std::vector<Heard> heard;
    std::atomic<bool> stop{false};
    std::thread adapter([&] {
        constexpr std::uint8_t offered = wire::kFullResolution | wire::kFastLine;
        long adapterSpeed = 115200;
        int fastPolls = 0;
        const auto frame = [&](const std::vector<std::uint8_t>& payload) {
            const std::vector<std::uint8_t> out = AnswerFrame(payload);
            EXPECT_EQ(write(master, out.data(), out.size()), static_cast<ssize_t>(out.size()));
        };
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t b = 0;
            if (read(master, &b, 1) != 1)
                continue;
            const long speed = LineSpeed(master);
            heard.push_back({b, speed});
            if (speed != adapterSpeed)
                continue;  // noise at this speed
            if (b == wire::kHello) {
                const std::vector<std::uint8_t> hello = HelloFrame(offered);
                EXPECT_EQ(write(master, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
            } else if ((b & 0xC0) == wire::kFeatures) {
                frame({static_cast<std::uint8_t>(b & offered)});
                if (b & wire::kFastLine)
                    adapterSpeed = wire::kFastBaud;
            } else if (b == wire::kPoll) {
                const std::uint8_t m = 'm';
                EXPECT_EQ(write(master, &m, 1), 1);
                if (speed == static_cast<long>(wire::kFastBaud) && ++fastPolls == 5)
                    adapterSpeed = 115200;  // reset: back at its start speed
            }
        }
    });

    {
        RecordingSink sink;
        PointerRelay relay(sink);
        AdapterLine line(OpenConfigured(115200), [] { return std::unique_ptr<PortLink>(); });
        std::vector<std::string> told;
        line.AskFor(wire::kFullResolution | wire::kFastLine, [&](const Notice& n) { told.push_back(NoticeText(n)); }, 115200);
        const std::string fellBack =
            "line: no answer at 1000000 bit/s for 250 ms: back to 115200 bit/s, the fast line not asked for again";
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (std::count(told.begin(), told.end(), fellBack) == 0 && Clock::now() < deadline) {
            line.Tick(relay, 40);
            std::this_thread::sleep_for(milliseconds(1));
        }
        for (int i = 0; i < 5; ++i) {
            line.Tick(relay, 40);  // the new session at the open speed
            std::this_thread::sleep_for(milliseconds(1));
        }
        EXPECT_EQ(line.Features(), wire::kFullResolution);
        EXPECT_EQ(LineSpeed(master), 115200);
    }
    stop = true;
    adapter.join();

    // Hello and features at the open speed, polls at the fast one; then,
    // back at the open speed, a hello and features without the fast line.
    std::vector<std::string> steps;
    for (const Heard& h : heard) {
        const std::string step = (h.byte == wire::kPoll ? std::string("poll") : std::to_string(h.byte)) + "@" +
                                 std::to_string(h.speed);
        if (steps.empty() || steps.back() != step)
            steps.push_back(step);
    }
    const std::string hello = std::to_string(wire::kHello) + "@115200";
    const std::string askedFast = std::to_string(wire::kFeatures | wire::kFullResolution | wire::kFastLine) + "@115200";
    const std::string askedSlow = std::to_string(wire::kFeatures | wire::kFullResolution) + "@115200";
    const std::vector<std::string> expected = {
        "poll@115200", hello, askedFast, "poll@1000000", "poll@115200", hello, askedSlow, "poll@115200",
    };
    EXPECT_EQ(steps, expected);
}

}  // namespace
