// TSerial through Wine's serial driver, on a pty that the test driver maps to
// a COM port. The peer at the other end echoes every byte, except "P", which
// it answers with three stale bytes "xyz" instead.
//
// TARVIK_TEST_COM: the number of the mapped port (the tests that need it skip
// without it). TARVIK_EXPECT_PREFIX: the device-name prefix this run expects
// ("\\.\COM" unless the prefix claims an old, non-NT Windows version).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/Startup.h"
#include "serial/Serial.h"

namespace {

std::string ExpectedPrefix()
{
    const char* prefix = std::getenv("TARVIK_EXPECT_PREFIX");
    return prefix ? prefix : "\\\\.\\COM";
}

TEST(SerialWin32, DeviceNameIsPrefixAndDecimalNumber)
{
    const struct {
        int port;
        const char* number;
    } rows[] = {{1, "1"}, {12, "12"}, {-1, "-1"}, {0, "0"}};
    for (const auto& row : rows)
        EXPECT_EQ(TSerial::DeviceNameForPort(row.port), ExpectedPrefix() + row.number) << "port " << row.port;
}

TEST(SerialWin32, PortWithoutDeviceFailsToOpen)
{
    for (int port : {0, -1, 250}) {
        int openFailed = -7;
        TSerial serial(port, openFailed);
        EXPECT_EQ(openFailed, 1) << "port " << port;
    }
}

TEST(SerialWin32, NamesOfNoCommunicationsDeviceAreRefused)
{
    // They open, but have no line settings: a file, a named pipe, NUL.
    const char* file = "tarvik-not-a-port.txt";
    HANDLE made = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    const char* pipeName = "\\\\.\\pipe\\tarvik-not-a-port";
    HANDLE pipe = CreateNamedPipeA(pipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);

    for (const char* name : {file, pipeName, "NUL"}) {
        int openFailed = -7;
        TSerial serial(std::string(name), openFailed);
        EXPECT_EQ(openFailed, 1) << name;
    }
    CloseHandle(pipe);
    DeleteFileA(file);
}

class SerialOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* com = std::getenv("TARVIK_TEST_COM");
        if (!com)
            GTEST_SKIP() << "TARVIK_TEST_COM not set: no pty mapped to a COM port";
        PortSettings settings;
        settings.port = std::atoi(com);
        serial_ = OpenConfiguredPort(settings);  // start-up's line set-up: 101 ms per byte
    }

    std::unique_ptr<TSerial> serial_;
};

TEST_F(SerialOnPty, BytesRoundTripUnchanged)
{
    // Line-discipline and flow-control characters included: a motion report
    // may hold any byte.
    for (int b : {0xA5, 0x00, 0x0A, 0x0D, 0x03, 0x11, 0x13, 0x7F, 0xFF}) {
        ASSERT_EQ(serial_->WriteByte(static_cast<std::uint8_t>(b)), 1);
        std::uint8_t in = 0x55;
        ASSERT_EQ(serial_->ReadByte(in), 1) << "byte " << b;
        EXPECT_EQ(in, b);
    }
}

TEST_F(SerialOnPty, ReadTimesOutAfterAboutOneHundredMsLeavingByteUntouched)
{
    serial_->PurgeInput();
    std::uint8_t in = 0x42;
    const DWORD start = GetTickCount();
    EXPECT_EQ(serial_->ReadByte(in), 0);
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(in, 0x42);
    // 1 ms x 1 byte + 100 ms; the bounds are loose for a shared machine.
    EXPECT_GE(elapsed, 80u);
    EXPECT_LT(elapsed, 1500u);
}

// The driver's time-outs give way for one read and are put back after it.
TEST_F(SerialOnPty, AShortWaitForOneReadLeavesTheLinesTimeOutAsItWas)
{
    serial_->PurgeInput();
    std::uint8_t in = 0x42;
    DWORD start = GetTickCount();
    EXPECT_EQ(serial_->ReadByteWithin(in, 50), 0);
    EXPECT_GE(GetTickCount() - start, 30u);
    EXPECT_EQ(in, 0x42);

    start = GetTickCount();
    EXPECT_EQ(serial_->ReadByte(in), 0);
    EXPECT_GE(GetTickCount() - start, 80u);
}

// A fake FTDI driver entry for a COM port, as FTDI's driver writes it, gone
// with the object.
class FtdiEntry {
public:
    FtdiEntry(const std::string& portName, const DWORD* latencyMs)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParameters, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.c_str()),
                       static_cast<DWORD>(portName.size() + 1));
        if (latencyMs)
            RegSetValueExA(key, "LatencyTimer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(latencyMs), sizeof *latencyMs);
        RegCloseKey(key);
        made_ = true;
    }
    ~FtdiEntry()
    {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kParameters);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kInstance);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kDevice);
    }
    bool Made() const { return made_; }

private:
    static constexpr const char* kDevice = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+TARVIK1A";
    static constexpr const char* kInstance = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+TARVIK1A\\0000";
    static constexpr const char* kParameters =
        "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+TARVIK1A\\0000\\Device Parameters";
    bool made_ = false;
};

// Opening a port behind FTDI's driver at its 16 ms latency timer says so on
// stderr, once a run; a port set quicker, another port's entry or an entry
// without the value says nothing. The rows run in order: the warning's row
// comes after every silent one, and the last row opens the slow port again.
TEST(SerialWin32, AnFtdiPortStillAtItsDefaultLatencyIsToldOnce)
{
    const char* com = std::getenv("TARVIK_TEST_COM");
    if (!com)
        GTEST_SKIP() << "TARVIK_TEST_COM not set: no pty mapped to a COM port";
    const std::string port = std::string("COM") + com, other = std::string("COM") + std::to_string(std::atoi(com) + 1);
    const DWORD quick = 1, slow = 16;
    const struct {
        const char* what;
        std::string entryPort;
        const DWORD* latency;
        std::string openAs;
        bool told;
    } rows[] = {
        {"set to 1 ms", port, &quick, port, false},
        {"another port's entry", other, &slow, port, false},
        {"no LatencyTimer value", port, nullptr, port, false},
        {"16 ms, the port opened by its number", port, &slow, "", true},
        {"16 ms again: once a run", port, &slow, "\\\\.\\" + port, false},
    };
    for (const auto& row : rows) {
        const FtdiEntry entry(row.entryPort, row.latency);
        ASSERT_TRUE(entry.Made()) << row.what;
        int openFailed = -1;
        testing::internal::CaptureStderr();
        {
            const auto serial = row.openAs.empty() ? std::make_unique<TSerial>(std::atoi(com), openFailed)
                                                   : std::make_unique<TSerial>(row.openAs, openFailed);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(openFailed, 0) << row.what;
        if (row.told) {
            EXPECT_NE(said.find(port + ": the FTDI driver holds each reply up to 16 ms"), std::string::npos)
                << row.what << ": " << said;
        } else {
            EXPECT_EQ(said, "") << row.what;
        }
    }
}

TEST_F(SerialOnPty, PurgeDropsBytesThatArrivedBefore)
{
    ASSERT_EQ(serial_->WriteByte('P'), 1);
    Sleep(300);  // "xyz" is in the receive queue by now
    serial_->PurgeInput();
    ASSERT_EQ(serial_->WriteByte('e'), 1);
    std::uint8_t in = 0;
    ASSERT_EQ(serial_->ReadByte(in), 1);
    EXPECT_EQ(in, 'e');
}

// The fast line's switch, as the driver gives its speed back: to
// 1,000,000 bit/s and back while the port stays open, bytes going through.
TEST_F(SerialOnPty, TheSpeedChangesWhileThePortIsOpen)
{
    for (int rate : {1000000, 115200}) {
        EXPECT_TRUE(serial_->SwitchSpeed(rate)) << rate;
        ASSERT_EQ(serial_->WriteByte(0xA5), 1);
        std::uint8_t in = 0;
        ASSERT_EQ(serial_->ReadByte(in), 1) << rate;
        EXPECT_EQ(in, 0xA5);
    }
}

}  // namespace
