// The real tarvik-adapter-sim binary over a real pty: the test opens the slave
// in raw mode as the host would and polls it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventLog.h"
#include "Wire.h"
#include "support/AdapterSimProcess.h"


namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

const Bytes kMotion32 = {0x61, 0x6D, 0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One run of the simulator, its stderr into stderrFile.
struct SimProcess : AdapterSimProcess {
    SimProcess(const std::vector<std::string>& args, const fs::path& stderrFile)
        : AdapterSimProcess(TARVIK_ADAPTER_SIM, args, stderrFile.string())
    {
    }
};

class AdapterSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dirTemplate[] = "/tmp/tarvik-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
    }
    void TearDown() override
    {
        if (host >= 0)
            close(host);
        sim.reset();
        fs::remove_all(dir);
    }

    // Starts the simulator with a script (if any) plus extra arguments, and
    // opens its pty as the host: raw, 115200 baud.
    void Start(const std::string& script, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--log", (dir / "log").string(), "--control", (dir / "ctl").string()};
        if (!script.empty()) {
            WriteFile(dir / "script", script);
            args.insert(args.end(), {"--script", (dir / "script").string()});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<SimProcess>(args, dir / "stderr");
        ASSERT_TRUE(sim->Started());
        const std::string first = sim->FirstLine();
        ASSERT_EQ(first.rfind("pty: /dev/pts/", 0), 0u) << "first line: '" << first << "', stderr: "
                                                       << ReadFile(dir / "stderr");
        const std::string slave = first.substr(5);
        host = open(slave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(host, 0) << slave;
        termios tio{};
        ASSERT_EQ(tcgetattr(host, &tio), 0);
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        ASSERT_EQ(tcsetattr(host, TCSANOW, &tio), 0);
    }

    // Sends one byte and collects the reply: reads until `expected` bytes came
    // (each waited for up to two seconds), then listens a little longer so a
    // surplus byte or an unwanted answer shows up too.
    Bytes Exchange(std::uint8_t byte, std::size_t expected)
    {
        EXPECT_EQ(write(host, &byte, 1), 1);
        Bytes got;
        for (;;) {
            const int wait = got.size() < expected ? 2000 : 300;
            pollfd p{host, POLLIN, 0};
            if (poll(&p, 1, wait) <= 0)
                break;
            std::uint8_t buf[64];
            const ssize_t n = read(host, buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    Bytes Poll(const Bytes& expected) { return Exchange(0x73, expected.size()); }

    // Waits up to a few seconds for the log to contain `part`.
    bool LogShows(const std::string& part)
    {
        for (int i = 0; i < 100; ++i) {
            if (ReadFile(dir / "log").find(part) != std::string::npos)
                return true;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }

    void SendControl(const std::string& lines)
    {
        const int fd = open((dir / "ctl").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        close(fd);
    }

    fs::path dir;
    std::unique_ptr<SimProcess> sim;
    int host = -1;
};

TEST_F(AdapterSimTest, AnswersEachPollWithTheNextScriptedStep)
{
    Start("# a scripted session\n"
          "n\n"
          "m\n"
          "motion dx=3 dy=-2 buttons=1\n"
          "silence\n"
          "raw 61 6d 03\n"
          "code 0xE1 *2\n");

    EXPECT_EQ(Exchange('x', 0), Bytes{});  // not a poll: no answer, no step used
    EXPECT_EQ(Poll({0x6E}), Bytes{0x6E});
    EXPECT_EQ(Poll({0x6D}), Bytes{0x6D});
    EXPECT_EQ(Poll(kMotion32), kMotion32);
    EXPECT_EQ(Poll({}), Bytes{});
    EXPECT_EQ(Poll({0x61, 0x6D, 0x03}), (Bytes{0x61, 0x6D, 0x03}));
    EXPECT_EQ(Poll({0xE1}), Bytes{0xE1});
    EXPECT_EQ(Poll({0xE1}), Bytes{0xE1});
    EXPECT_EQ(Poll({}), Bytes{});  // the steps ran out
    EXPECT_EQ(sim->Terminate(), 0);

    // The log: a start line tied to CLOCK_MONOTONIC, then "<t> <event>" lines.
    std::istringstream log(ReadFile(dir / "log"));
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(0\.000000 start monotonic=(\d+\.\d{6}))"))) << line;
    const double startedAt = std::stod(m[1]);
    EXPECT_LT(startedAt, MonotonicSeconds());
    EXPECT_GT(startedAt, MonotonicSeconds() - 120);
    std::vector<std::string> events;
    while (std::getline(log, line)) {
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\d+\.\d{6} (.+))"))) << line;
        if (m[1] != "speed 38400")  // whatever the fresh pty had before the host set its speed
            events.push_back(m[1]);
    }
    const std::vector<std::string> expected = {
        "speed 115200", "rx 78",
        "poll", "reply 6E",
        "poll", "reply 6D",
        "poll", "reply 61 6D 03 00 FE FF 00 00 01",
        "poll", "reply none",
        "poll", "reply 61 6D 03",
        "poll", "reply E1",
        "poll", "reply E1",
        "poll", "reply none",
    };
    EXPECT_EQ(events, expected);
}

TEST_F(AdapterSimTest, ControlLineReplacesAHoldAndBadLinesAreIgnored)
{
    Start("m hold\n");
    EXPECT_EQ(Poll({0x6D}), Bytes{0x6D});
    EXPECT_EQ(Poll({0x6D}), Bytes{0x6D});
    EXPECT_EQ(Poll({0x6D}), Bytes{0x6D});

    SendControl("motion dx=99999\n");  // bad: logged, the hold stays
    ASSERT_TRUE(LogShows(" error "));
    EXPECT_EQ(Poll({0x6D}), Bytes{0x6D});

    // Two steps, the second written in two pieces: only whole lines count.
    SendControl("k\nmotion dx=3 dy=-2 ");
    EXPECT_EQ(Poll({0x6B}), Bytes{0x6B});
    SendControl("buttons=1\n");
    EXPECT_EQ(Poll(kMotion32), kMotion32);
    EXPECT_EQ(Poll({}), Bytes{});

    EXPECT_EQ(sim->Terminate(), 0);
    EXPECT_NE(ReadFile(dir / "log").find("error 'motion': dx must be"), std::string::npos);
}

TEST_F(AdapterSimTest, LogsTheLineSpeedTheHostSets)
{
    Start("");
    EXPECT_TRUE(LogShows(" speed 115200\n"));  // seen without any byte from the host

    termios tio{};
    ASSERT_EQ(tcgetattr(host, &tio), 0);
    cfsetospeed(&tio, B9600);
    cfsetispeed(&tio, B9600);
    ASSERT_EQ(tcsetattr(host, TCSANOW, &tio), 0);
    EXPECT_TRUE(LogShows(" speed 9600\n"));
    EXPECT_EQ(sim->Terminate(), 0);
}

TEST_F(AdapterSimTest, DemoAnnouncesAMouseThenMovesWithoutClicking)
{
    Start("", {"--demo"});
    EXPECT_EQ(Poll({0x6D}), Bytes{0x6D});
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(milliseconds(20));
        const Bytes r = Poll(kMotion32);
        ASSERT_EQ(r.size(), 9u);
        EXPECT_EQ(r[0], 0x61);
        EXPECT_EQ(r[1], 'm');
        EXPECT_EQ(r[6], 0);
        EXPECT_EQ(r[7], 0);
        EXPECT_EQ(r[8], 0);
    }
    EXPECT_EQ(sim->Terminate(), 0);
}

TEST_F(AdapterSimTest, SigtermRemovesTheLinkAndTheFifo)
{
    const fs::path link = dir / "ttySIM";
    fs::create_symlink("/nonexistent/old-pty", link);  // a stale link is replaced
    Start("m\n", {"--link", link.string()});
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0u);
    EXPECT_TRUE(fs::is_fifo(dir / "ctl"));

    EXPECT_EQ(sim->Terminate(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ctl")));
}

TEST_F(AdapterSimTest, DurationEndsTheRun)
{
    Start("", {"--duration", "0.5"});
    EXPECT_EQ(sim->Wait(), 0);
}

// Raw by default; --tty-defaults leaves the kernel's settings of a new pty,
// software flow control and line editing included.
TEST_F(AdapterSimTest, TtyDefaultsLeaveThePtyAsTheKernelMadeIt)
{
    for (const bool defaults : {false, true}) {
        SCOPED_TRACE(defaults ? "--tty-defaults" : "raw");
        std::vector<std::string> args = {"--duration", "10"};
        if (defaults)
            args.push_back("--tty-defaults");
        SimProcess run(args, dir / "stderr");
        ASSERT_TRUE(run.Started());
        const std::string first = run.FirstLine();
        ASSERT_EQ(first.rfind("pty: ", 0), 0u) << first;
        const int fd = open(first.substr(5).c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios tio{};
        EXPECT_EQ(tcgetattr(fd, &tio), 0);
        close(fd);
        EXPECT_EQ((tio.c_iflag & IXON) != 0, defaults);
        EXPECT_EQ((tio.c_lflag & ICANON) != 0, defaults);
        EXPECT_EQ((tio.c_lflag & ECHO) != 0, defaults);
    }
}

// --tty: the simulator plays the adapter on a tty it is given, here the slave
// of a pty pair whose master the test holds as the host's end of the line.
TEST_F(AdapterSimTest, ServesAGivenTtyAndEndsWhenItHangsUp)
{
    int masterFd = -1, slaveFd = -1;
    char slaveName[256] = {};
    ASSERT_EQ(openpty(&masterFd, &slaveFd, slaveName, nullptr, nullptr), 0);
    close(slaveFd);  // the simulator opens it by name, as it would a real device
    host = masterFd;
    fcntl(host, F_SETFD, FD_CLOEXEC);  // or the simulator would hold the far end too
    WriteFile(dir / "script", "m\nmotion dx=3 dy=-2 buttons=1\n");
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--tty", slaveName, "--log", (dir / "log").string(), "--script",
                                 (dir / "script").string()},
        dir / "stderr");
    ASSERT_TRUE(sim->Started());
    ASSERT_EQ(sim->FirstLine(), std::string("tty: ") + slaveName) << ReadFile(dir / "stderr");

    termios tio{};  // the master reads the slave's settings: raw, no echo
    ASSERT_EQ(tcgetattr(host, &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    EXPECT_EQ(Exchange('x', 0), Bytes{});
    EXPECT_EQ(Poll({0x6D}), Bytes{0x6D});
    EXPECT_EQ(Poll(kMotion32), kMotion32);

    close(host);  // the far end goes away
    host = -1;
    EXPECT_EQ(sim->Wait(), 1);
    const std::string log = ReadFile(dir / "log");
    EXPECT_NE(log.find(" rx 78\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" error the tty hung up\n"), std::string::npos) << log;
}

struct BadRun {
    const char* name;
    std::vector<std::string> args;
    const char* stderrPart;
    int status = 2;
};

TEST_F(AdapterSimTest, BadArgumentsScriptsAndTtysAreRefused)
{
    WriteFile(dir / "bad-script", "m\n# fine so far\nmotion dx=1 dz=2\n");
    WriteFile(dir / "real-file", "keep me");
    WriteFile(dir / "bad.hex", ":0400000001020304F2\n:0400040001020304F0\n:00000001FF\n");
    WriteFile(dir / "far.hex", ":020000040001F9\n:0400000001020304F2\n:00000001FF\n");
    const BadRun cases[] = {
        {"bad script line", {"--script", (dir / "bad-script").string()}, "line 3: 'motion': unknown field 'dz'"},
        {"missing script", {"--script", (dir / "no-such-script").string()}, "no-such-script"},
        {"link onto a real file", {"--link", (dir / "real-file").string()}, "not a symlink"},
        {"unknown argument", {"--speed", "9600"}, "unknown argument '--speed'"},
        {"missing value", {"--log"}, "--log needs a value"},
        {"bad duration", {"--duration", "soon"}, "--duration"},
        {"script and demo", {"--demo", "--script", (dir / "bad-script").string()}, "exclude each other"},
        {"tty missing", {"--tty", (dir / "no-such-tty").string()}, "cannot open tty", 1},
        {"tty not a tty", {"--tty", (dir / "real-file").string()}, "cannot open tty", 1},
        {"firmware missing", {"--firmware", (dir / "no-such.elf").string()}, "cannot read the firmware"},
        {"firmware not an ELF", {"--firmware", (dir / "real-file").string()}, "cannot read the firmware"},
        {"unknown board", {"--board", "mega"}, "unknown board 'mega'"},
        {"board on a tty", {"--board", "uno", "--tty", (dir / "real-file").string()}, "--board needs"},
        {"board application not Intel HEX", {"--board", "uno", "--firmware", (dir / "bad.hex").string()},
         "bad.hex: invalid checksum"},
        {"board application past the flash", {"--board", "nano-old", "--firmware", (dir / "far.hex").string()},
         "does not fit in the flash"},
        {"reply step for the firmware",
         {"--firmware", (dir / "real-file").string(), "--script", (dir / "bad-script").string()},
         "line 1: unknown step 'm'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess run(c.args, dir / "stderr");
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.FirstLine(), "");  // no pty offered
        EXPECT_EQ(run.Wait(), c.status);
        EXPECT_NE(ReadFile(dir / "stderr").find(c.stderrPart), std::string::npos) << ReadFile(dir / "stderr");
    }
    EXPECT_EQ(ReadFile(dir / "real-file"), "keep me");
}

// --firmware: the adapter's real firmware answers on the pty, at wall-clock
// speed, and the script works its PS/2 side.
class AdapterSimFirmwareTest : public AdapterSimTest {
protected:
    void SetUp() override
    {
        AdapterSimTest::SetUp();
        const char* env = std::getenv("TARVIK_ADAPTER_ELF");
        elf = env != nullptr && *env != '\0' ? env : TARVIK_ADAPTER_ELF;
        if (!fs::exists(elf))
            FAIL() << "no firmware at " << elf << ": build the avr preset first";
    }

    // One poll as a host would make it: the reply's code byte, and the rest
    // of a motion report; empty when nothing came within half a second.
    Bytes PollOnce()
    {
        const std::uint8_t poll = 0x73;
        EXPECT_EQ(write(host, &poll, 1), 1);
        Bytes got;
        while (got.empty() || (got[0] == 0x61 && got.size() < 9)) {
            pollfd p{host, POLLIN, 0};
            if (::poll(&p, 1, 500) <= 0)
                break;
            std::uint8_t buf[16];
            const ssize_t n = read(host, buf, got.empty() ? 1 : 9 - got.size());
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    // Polls every 10 ms for up to `seconds` until `done` says enough; every
    // poll must be answered.
    std::vector<Bytes> PollUntil(double seconds, const std::function<bool(const std::vector<Bytes>&)>& done)
    {
        std::vector<Bytes> replies;
        const double end = MonotonicSeconds() + seconds;
        while (MonotonicSeconds() < end && !done(replies)) {
            replies.push_back(PollOnce());
            EXPECT_FALSE(replies.back().empty()) << "poll " << replies.size() << " unanswered";
            if (replies.back().empty())
                break;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return replies;
    }

    // One whole answer as the host reads it, sized by its first byte: a
    // report's rest, or a frame's length and what follows it; empty when
    // nothing came within half a second.
    Bytes Answer(std::uint8_t request)
    {
        EXPECT_EQ(write(host, &request, 1), 1);
        Bytes got;
        const auto more = [&](std::size_t n) {
            for (const std::size_t size = got.size() + n; got.size() < size;) {
                pollfd p{host, POLLIN, 0};
                std::uint8_t b = 0;
                if (::poll(&p, 1, 500) <= 0 || read(host, &b, 1) != 1)
                    return false;
                got.push_back(b);
            }
            return true;
        };
        if (!more(1))
            return got;
        if (got[0] == wire::kMotion)
            more(wire::kReportSize - 1);
        else if (got[0] == wire::kMotionExtended)
            more(wire::kExtendedReportSize - 1);
        else if (got[0] == wire::kFrame && more(1))
            more(got[1] + 1u);
        return got;
    }

    std::string elf;
};

TEST_F(AdapterSimFirmwareTest, FirmwareAnswersAndTheScriptWorksThePs2Side)
{
    const fs::path link = dir / "ttySIM";
    Start("plug wheel\n"
          "wait 1500   # found by then\n"
          "move dx=-200 dy=3 wheel=1\n"
          "click left\n",
          {"--firmware", elf, "--link", link.string()});
    ASSERT_TRUE(fs::is_symlink(link));

    // Answered from the start; a wheel mouse once found; then its reports
    // (type i) carry the move and the click, each button state in order.
    int dx = 0, dy = 0, wheel = 0;
    std::vector<int> buttons = {0};
    const auto replies = PollUntil(10, [&](const std::vector<Bytes>& r) {
        if (r.empty() || r.back()[0] != 0x61)
            return false;
        const Bytes& b = r.back();
        dx += static_cast<std::int16_t>(b[2] | b[3] << 8);
        dy += static_cast<std::int16_t>(b[4] | b[5] << 8);
        wheel += static_cast<std::int16_t>(b[6] | b[7] << 8);
        EXPECT_EQ(b[1], 'i');
        if (b[8] != buttons.back())
            buttons.push_back(b[8]);
        return buttons.size() == 3;
    });
    ASSERT_FALSE(replies.empty());
    EXPECT_TRUE(std::any_of(replies.begin(), replies.end(), [](const Bytes& r) { return r == Bytes{'i'}; }));
    EXPECT_EQ(dx, -200);
    EXPECT_EQ(dy, 3);
    EXPECT_EQ(wheel, 1);
    EXPECT_EQ(buttons, (std::vector<int>{0, 1, 0}));

    EXPECT_EQ(sim->Terminate(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ctl")));
    const std::string log = ReadFile(dir / "log");
    for (const char* event : {" step plug wheel\n", " step move dx=-200 dy=3 wheel=1\n", " step click left\n",
                              " poll\n", " reply 69\n", " reply 61 69 38 FF 03 00 01 00 "})
        EXPECT_NE(log.find(event), std::string::npos) << event << " not in the log:\n" << log.substr(0, 2000);
}

TEST_F(AdapterSimFirmwareTest, ControlPullsTheMouseOutAndTheDemoDrawsThroughTheFirmware)
{
    Start("", {"--firmware", elf, "--demo"});
    // The demo's mouse moves and never clicks.
    int moved = 0;
    PollUntil(10, [&](const std::vector<Bytes>& r) {
        if (!r.empty() && r.back().size() == 9) {
            EXPECT_EQ(r.back()[1], 'm');
            EXPECT_EQ(r.back()[8], 0);
            moved += r.back()[2] != 0 || r.back()[4] != 0;
        }
        return moved >= 10;
    });
    EXPECT_GE(moved, 10);

    SendControl("unplug\n");
    const auto replies = PollUntil(10, [](const std::vector<Bytes>& r) { return !r.empty() && r.back() == Bytes{'n'}; });
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), Bytes{'n'});
    EXPECT_EQ(sim->Terminate(), 0);
}

// The board's UART runs at the speed the firmware set it to: a host at
// another speed is heard as that UART hears it (a poll at 1 Mbit/s is noise
// at 115200, and not answered), and the run says what it simulates at.
TEST_F(AdapterSimFirmwareTest, TheHostIsHeardAtTheSpeedTheFirmwareSet)
{
    Start("", {"--firmware", elf});
    EXPECT_FALSE(PollUntil(5, [](const std::vector<Bytes>& r) { return !r.empty(); }).empty());

    const auto setSpeed = [&](speed_t speed) {
        termios tio{};
        ASSERT_EQ(tcgetattr(host, &tio), 0);
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        ASSERT_EQ(tcsetattr(host, TCSANOW, &tio), 0);
    };
    setSpeed(B1000000);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PollOnce(), Bytes{}) << "a poll at 1000000 bit/s, UART at 115200";
    setSpeed(B115200);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(PollOnce().empty()) << "at the UART's speed again";
    EXPECT_EQ(sim->Terminate(), 0);

    const std::string log = ReadFile(dir / "log");
    for (const char* event : {" speed 1000000\n", " uart 117647 slice 85us\n"})
        EXPECT_NE(log.find(event), std::string::npos) << event << " not in the log:\n" << log.substr(0, 2000);
}

// A session with the extra buttons on: the simulator's log has each reply as
// the host read it, one line each, the hello's and the features' frames and
// every eleven-byte "b" report whole.
TEST_F(AdapterSimFirmwareTest, TheLogHasEachReplyWholeFramesAndExtendedReportsToo)
{
    Start("plug explorer\n", {"--firmware", elf});
    std::vector<Bytes> read;
    const auto poll = [&] {
        read.push_back(Answer(wire::kPoll));
        std::this_thread::sleep_for(milliseconds(10));
        return read.back();
    };
    const double end = MonotonicSeconds() + 10;
    while (MonotonicSeconds() < end && poll() != Bytes{wire::kWheelMouse}) {
    }
    ASSERT_EQ(read.back(), Bytes{wire::kWheelMouse}) << "the mouse was not found";

    read.push_back(Answer(wire::kHello));
    ASSERT_GE(read.back().size(), 2u);
    ASSERT_EQ(read.back().size(), 3u + read.back()[1]) << Hex(read.back());  // "T", its length, payload, check
    read.push_back(Answer(wire::kFeatures | wire::kExtraButtons));
    ASSERT_EQ(read.back(), (Bytes{wire::kFrame, 1, wire::kExtraButtons,
                                  static_cast<std::uint8_t>(wire::kFrame ^ 1 ^ wire::kExtraButtons ^ wire::kCheckSeed)}));
    // Set up again with buttons 4 and 5 (the log says when), polled all the
    // while so that the session stays; then the back button and a move.
    const auto setUps = [&] {
        const std::string text = ReadFile(dir / "log");
        int n = 0;
        for (std::size_t at = 0; (at = text.find(" mouse reporting\n", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    while (MonotonicSeconds() < end && setUps() < 2)
        poll();
    SendControl("press back\nmove dx=5 dy=-3\nrelease back\n");
    int extended = 0;
    while (MonotonicSeconds() < end && extended < 3)
        extended += poll().size() == wire::kExtendedReportSize;
    EXPECT_EQ(extended, 3) << "extended reports after the features";
    EXPECT_EQ(sim->Terminate(), 0);

    std::vector<std::string> logged, answered;
    std::istringstream log(ReadFile(dir / "log"));
    for (std::string line; std::getline(log, line);)
        if (const auto at = line.find(" reply "); at != std::string::npos)
            logged.push_back(line.substr(at + 7));
    for (const Bytes& r : read)
        if (!r.empty())
            answered.push_back(Hex(r));
    EXPECT_EQ(logged, answered);
}

}  // namespace
