// The uploader end to end, over SerialBootLine on a pty: against the
// simulated boards as bought (tarvik-adapter-sim --board: the boot code alone
// in the flash, reset by each open of the pty), with the real avrdude as the
// witness of what the flash holds, both ways; and against ptys with no board
// behind them.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HexFlash.h"
#include "app/board/upload/SerialBootLine.h"
#include "app/board/upload/Uploader.h"
#include "support/AdapterSimProcess.h"

#if !defined(TARVIK_SIM) || !defined(TARVIK_ADAPTER_HEX) || !defined(TARVIK_OPTIBOOT_HEX) || \
    !defined(TARVIK_ATMEGABOOT_HEX)
#error "the build names the simulator, the firmware and the boards' boot codes"
#endif

namespace {

using upload::BootCodeKind;
using upload::Progress;
using upload::SerialBootLine;
using upload::Uploader;
using upload::UploadStatus;
namespace fs = std::filesystem;

struct BoardKind {
    const char* name;  // as --board names it
    int speed;
    int speedsTried;  // before its boot code answers
    BootCodeKind kind;
    std::uint32_t sectionStart;
    const char* bootCode;  // its boot code's hex file
};
const BoardKind kUno = {"uno", 115200, 1, BootCodeKind::Optiboot, 0x7E00, TARVIK_OPTIBOOT_HEX};
const BoardKind kNanoOld = {"nano-old", 57600, 2, BootCodeKind::ATmegaBoot, 0x7800, TARVIK_ATMEGABOOT_HEX};

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs argv with its output into log; its exit status, -1 on a signal.
int RunProgram(const std::vector<std::string>& argv, const std::string& log)
{
    std::vector<char*> cargv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test with a directory of its own, a simulated board and avrdude.
class UploadSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnPath("avrdude") || !fs::exists(TARVIK_ATMEGABOOT_HEX))
            GTEST_SKIP() << "avrdude or arduino-core-avr is not installed (scripts/install-deps.sh)";
        shipped_ = ReadHexFlash(TARVIK_ADAPTER_HEX);
        ASSERT_EQ(shipped_.error, "") << "build the avr preset first";
        char dir[] = "/tmp/tarvik-upload-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        sim_.reset();
        if (!dir_.empty() && !HasFailure())
            fs::remove_all(dir_);
        else if (!dir_.empty())
            std::printf("kept %s\n", dir_.c_str());
    }

    // A fresh board as bought; its pty's path.
    std::string Plug(const BoardKind& board)
    {
        sim_.reset();
        sim_ = std::make_unique<AdapterSimProcess>(
            TARVIK_SIM, std::vector<std::string>{"--board", board.name, "--log", dir_ + "/sim.log"},
            dir_ + "/sim.err");
        const std::string first = sim_->FirstLine();
        EXPECT_EQ(first.rfind("pty: ", 0), 0u) << first << Slurp(dir_ + "/sim.err");
        pty_ = first.size() > 5 ? first.substr(5) : "";
        return pty_;
    }

    // How often the board was reset from its reset pin.
    int Resets() const
    {
        std::ifstream log(dir_ + "/sim.log");
        int resets = 0;
        for (std::string line; std::getline(log, line);)
            resets += line.ends_with(" reset pin");
        return resets;
    }

    // The simulator's pid: the child of this process that runs it.
    pid_t SimPid() const
    {
        std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
        for (pid_t pid; children >> pid;) {
            std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
            std::string comm;
            std::getline(file, comm);
            if (comm.rfind("tarvik-adapter", 0) == 0)
                return pid;
        }
        return -1;
    }

    upload::UploadResult UploadTo(const std::string& port, std::span<const std::uint8_t> image, std::uint32_t address,
                                  const upload::ProgressCallback& progress = {})
    {
        auto line = SerialBootLine::Open(port);
        EXPECT_TRUE(line) << port;
        if (!line)
            return {};
        return Uploader(*line, progress).Upload(image, address);
    }

    int Avrdude(const BoardKind& board, const std::string& operation)
    {
        const std::string speed = std::to_string(board.speed);
        return RunProgram({"avrdude", "-p", "atmega328p", "-c", "arduino", "-P", pty_, "-b", speed, "-U", operation},
                          dir_ + "/avrdude.log");
    }

    // What avrdude reads back is the image below the boot section (erased
    // flash around it) and the board's boot code above.
    void ExpectAvrdudeReads(const BoardKind& board, const HexFlash& image)
    {
        const std::string file = dir_ + "/read.hex";
        ASSERT_EQ(Avrdude(board, "flash:r:" + file + ":i"), 0) << Slurp(dir_ + "/avrdude.log");
        const HexFlash read = ReadHexFlash(file);
        ASSERT_EQ(read.error, "");
        const HexFlash boot = ReadHexFlash(board.bootCode);
        ASSERT_EQ(boot.error, "");
        for (std::uint32_t a = 0; a < read.flash.size(); ++a)
            ASSERT_EQ(read.flash[a], a < board.sectionStart ? image.flash[a] : boot.flash[a])
                << board.name << ": at " << a;
    }

    HexFlash shipped_;
    std::string dir_;
    std::string pty_;
    std::unique_ptr<AdapterSimProcess> sim_;
};

TEST_F(UploadSim, WritesEachBoardAndAvrdudeReadsTheFirmwareBack)
{
    for (const BoardKind& board : {kUno, kNanoOld}) {
        SCOPED_TRACE(board.name);
        const std::string port = Plug(board);
        std::vector<Progress> seen;
        const auto r = UploadTo(port, shipped_.Image(), shipped_.low,
                                [&](const Progress& p) { seen.push_back(p); });

        ASSERT_EQ(r.status, UploadStatus::Done) << r.text;
        EXPECT_EQ(r.bootCode.kind, board.kind);
        EXPECT_EQ(r.bootCode.speed, board.speed);
        EXPECT_EQ(r.text.rfind("wrote and verified " + std::to_string(r.pagesTotal) + " pages", 0), 0u) << r.text;
        // The open, then a reset at each speed tried: a pty shows the board
        // the open only.
        EXPECT_EQ(Resets(), 1 + board.speedsTried);
        // Each phase from 0 to every page, one page at a time.
        const int pages = static_cast<int>((shipped_.high + 127) / 128);
        ASSERT_EQ(seen.size(), 2u * (pages + 1));
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const bool writing = static_cast<int>(i) <= pages;
            EXPECT_EQ(seen[i].phase, writing ? Progress::Phase::Writing : Progress::Phase::Verifying);
            EXPECT_EQ(seen[i].pagesDone, static_cast<int>(writing ? i : i - pages - 1));
            EXPECT_EQ(seen[i].pagesTotal, pages);
        }
        ExpectAvrdudeReads(board, shipped_);
    }
}

TEST_F(UploadSim, ConfirmsWhatAvrdudeWroteAndFindsAByteThatDiffers)
{
    for (const BoardKind& board : {kUno, kNanoOld}) {
        SCOPED_TRACE(board.name);
        const std::string port = Plug(board);
        ASSERT_EQ(Avrdude(board, std::string("flash:w:") + TARVIK_ADAPTER_HEX + ":i"), 0)
            << Slurp(dir_ + "/avrdude.log");

        auto line = SerialBootLine::Open(port);
        ASSERT_TRUE(line);
        const auto same = Uploader(*line).Verify(shipped_.Image(), shipped_.low);
        EXPECT_EQ(same.status, UploadStatus::Done) << same.text;
        EXPECT_EQ(same.pagesWritten, 0);
        EXPECT_EQ(same.text.rfind("verified ", 0), 0u) << same.text;

        std::vector<std::uint8_t> other(shipped_.Image().begin(), shipped_.Image().end());
        other[0x200] ^= 0x01;
        const auto differs = Uploader(*line).Verify(other, shipped_.low);
        EXPECT_EQ(differs.status, UploadStatus::Mismatch) << differs.text;
        EXPECT_EQ(differs.address, 0x200u);
        EXPECT_NE(differs.text.find(" at 0x0200 where the image has "), std::string::npos) << differs.text;
        EXPECT_NE(differs.text.find("; nothing was written"), std::string::npos) << differs.text;
    }
}

// A pty with nothing that knows STK500 behind it: silent, or answering each
// byte with "Z" as a device that speaks something else.
class BarePty {
public:
    explicit BarePty(std::optional<std::uint8_t> answer) : answer_(answer)
    {
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        path_ = ttyname(slave);
        close(slave);
        serving_ = std::thread([this] { Serve(); });
    }
    ~BarePty()
    {
        running_ = false;
        if (serving_.joinable())
            serving_.join();
        if (master_ >= 0)
            close(master_);
    }
    const std::string& Path() const { return path_; }
    std::vector<std::uint8_t> Heard()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }

private:
    void Serve()
    {
        while (running_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {  // no one has the other end open
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            heard_.insert(heard_.end(), buf, buf + n);
            if (answer_)
                for (ssize_t i = 0; i < n; ++i)
                    (void)!write(master_, &*answer_, 1);
        }
    }

    std::optional<std::uint8_t> answer_;
    int master_ = -1;
    std::string path_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::vector<std::uint8_t> heard_;
    std::thread serving_;
};

TEST_F(UploadSim, NoBoardBehindTheLineWritesNothing)
{
    for (const std::optional<std::uint8_t> answer : {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{'Z'}}) {
        SCOPED_TRACE(answer ? "a pty answering Z" : "a silent pty");
        BarePty pty(answer);
        const auto r = UploadTo(pty.Path(), shipped_.Image(), shipped_.low);

        EXPECT_EQ(r.status, UploadStatus::NoBootCode);
        EXPECT_EQ(r.text, "no boot code answers at 115200 or 57600 bit/s; nothing was written");
        // It heard get-syncs and nothing else.
        const auto heard = pty.Heard();
        ASSERT_GE(heard.size(), 2u);
        for (std::size_t i = 0; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], i % 2 == 0 ? 0x30 : 0x20) << "byte " << i;
    }
}

TEST_F(UploadSim, AnImageThatFitsBelowOptibootOnly)
{
    // Harmless code up to byte 31000: NOPs from 0x7700 on.
    const std::uint32_t address = 0x7700;
    const std::vector<std::uint8_t> image(31000 - address, 0x00);

    Plug(kNanoOld);
    const auto refused = UploadTo(pty_, image, address);
    EXPECT_EQ(refused.status, UploadStatus::TooBig);
    EXPECT_EQ(refused.text,
              "the image needs 31000 bytes of flash, more than the 30720 below the boot code (ATmegaBOOT 1.16 at "
              "57600 bit/s); nothing was written");
    ExpectAvrdudeReads(kNanoOld, HexFlash{});

    Plug(kUno);
    const auto written = UploadTo(pty_, image, address);
    EXPECT_EQ(written.status, UploadStatus::Done) << written.text;
    HexFlash expected;
    std::copy(image.begin(), image.end(), expected.flash.begin() + address);
    ExpectAvrdudeReads(kUno, expected);
}

// A BootLine whose port the test can close under the uploader.
class ClosableLine : public upload::BootLine {
public:
    explicit ClosableLine(std::unique_ptr<SerialBootLine> line) : line_(std::move(line)) {}
    void Close() { line_.reset(); }

    bool Write(std::span<const std::uint8_t> bytes) override { return line_ && line_->Write(bytes); }
    Read ReadByte(std::uint8_t& b, int ms) override { return line_ ? line_->ReadByte(b, ms) : Read::Lost; }
    void Drain() override
    {
        if (line_)
            line_->Drain();
    }
    bool SetSpeed(int bitsPerSecond) override { return line_ && line_->SetSpeed(bitsPerSecond); }
    bool SetResetLines(bool high) override { return line_ && line_->SetResetLines(high); }
    void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    std::unique_ptr<SerialBootLine> line_;
};

TEST_F(UploadSim, CutMidWriteEndsInOneLineAndTheBoardFlashesAgain)
{
    struct Case {
        const char* name;
        std::function<void(ClosableLine&)> cut;
        UploadStatus status;
        std::string text;  // before "writing page 4 of N (0x0180)..."
        bool boardStays;  // the same board is there to flash again
    } const cases[] = {
        {"the port closed", [](ClosableLine& line) { line.Close(); }, UploadStatus::LineLost,
         "the line was lost while ", true},
        {"the simulator ended", [this](ClosableLine&) { sim_->Terminate(); }, UploadStatus::LineLost,
         "the line was lost while ", false},
        {"the simulator stopped", [this](ClosableLine&) { kill(SimPid(), SIGSTOP); },
         UploadStatus::NoAnswer,
         "the boot code stopped answering while ", true},
    };
    // Three pages written, the fourth under way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string port = Plug(kUno);
        const pid_t pid = SimPid();
        ASSERT_GT(pid, 0);
        auto serial = SerialBootLine::Open(port);
        ASSERT_TRUE(serial);
        ClosableLine line(std::move(serial));
        const auto r = Uploader(line, [&](const Progress& p) {
                           if (p.phase == Progress::Phase::Writing && p.pagesDone == 3)
                               c.cut(line);
                       }).Upload(shipped_.Image(), shipped_.low);
        if (r.status == UploadStatus::NoAnswer) {
            // Going on, the simulated board runs through the time it stood
            // still; a reset before it has would be lost in that time.
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }

        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text, c.text + "writing page 4 of " + std::to_string(r.pagesTotal) +
                              " (0x0180); the boot code is intact: upload again");
        if (!c.boardStays)
            continue;
        line.Close();
        const auto again = UploadTo(port, shipped_.Image(), shipped_.low);
        EXPECT_EQ(again.status, UploadStatus::Done) << again.text;
        ExpectAvrdudeReads(kUno, shipped_);
    }
}

}  // namespace
