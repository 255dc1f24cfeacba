// TSerial on the Windows serial communications interface (kernel32), and
// the FTDI driver's latency timer read from the registry (advapi32).
#include "serial/Serial.h"

#include <windows.h>

#include <cstdio>
#include <optional>

struct TSerial::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB dcb{};                 // last settings fetched from the driver
    COMMTIMEOUTS timeouts{};   // last time-outs fetched from the driver
    bool lost = false;         // the device is gone; only a new open helps

    ~Impl()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }

    // Fetch, edit one field, write back: fields the program never sets keep
    // the driver's values.
    template <typename Edit>
    void EditTimeouts(Edit edit)
    {
        GetCommTimeouts(handle, &timeouts);
        edit(timeouts);
        SetCommTimeouts(handle, &timeouts);
    }

    // After ReadFile or WriteFile moved nothing: a removed USB-serial port
    // fails every transfer with one of the errors below, while a plain
    // time-out succeeds with 0 bytes. A driver that answers with 0 bytes at
    // once instead is caught by ClearCommError, which needs the device.
    void CheckTransfer(BOOL ok)
    {
        if (!ok && DeviceGone(GetLastError())) {
            lost = true;
            return;
        }
        DWORD errors = 0;
        if (ok && !ClearCommError(handle, &errors, nullptr) && DeviceGone(GetLastError()))
            lost = true;
    }

    // What drivers of removed USB-serial ports answer (ERROR_NOT_READY is
    // Wine's, for a tty that has hung up).
    static bool DeviceGone(DWORD error)
    {
        switch (error) {
        case ERROR_BAD_COMMAND:
        case ERROR_ACCESS_DENIED:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
            return true;
        default:
            return false;
        }
    }
};

namespace {

// "\\.\COM" on the NT family (the only form that reaches ports above COM9),
// plain "COM" on the older platforms, which do not know the "\\.\" prefix.
std::string PortPrefix()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    static_assert(sizeof(OSVERSIONINFOA) == 148);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&version);
#pragma GCC diagnostic pop
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT ? "\\\\.\\COM" : "COM";
}

// A registry key opened for reading, closed with its owner; empty when the
// open failed.
class RegistryKey {
public:
    RegistryKey(HKEY parent, const std::string& path)
    {
        if (!parent || RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~RegistryKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HKEY Get() const { return key_; }

    std::optional<std::string> String(const char* name) const
    {
        char value[64];
        DWORD type = 0, size = sizeof value - 1;
        if (!key_ || RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            return std::nullopt;
        value[size] = '\0';  // the stored string need not end in one
        return std::string(value);
    }

    std::optional<DWORD> Dword(const char* name) const
    {
        DWORD value = 0, type = 0, size = sizeof value;
        if (!key_ || RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
            type != REG_DWORD)
            return std::nullopt;
        return value;
    }

private:
    HKEY key_ = nullptr;
};

// "COM5" for "\\.\COM5", "COM5" or "com5".
std::string PortNameOf(const std::string& deviceName)
{
    std::string name = deviceName.rfind("\\\\.\\", 0) == 0 ? deviceName.substr(4) : deviceName;
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// FTDI's driver keeps each of its ports under
// Enum\FTDIBUS\<VID+PID+serial number>\0000\Device Parameters: PortName
// ("COM5") and LatencyTimer, the milliseconds the chip holds a short reply
// before it sends it to the host (16 until the user sets it in Device
// Manager). Nothing when no FTDI port has this name: another chip's driver,
// or the old non-NT family, which keeps its devices elsewhere.
std::optional<DWORD> FtdiLatencyTimerMs(const std::string& portName)
{
    const RegistryKey bus(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS");
    if (!bus.Get())
        return std::nullopt;
    for (DWORD i = 0;; ++i) {
        char device[256];
        DWORD size = sizeof device;
        const LONG r = RegEnumKeyExA(bus.Get(), i, device, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            return std::nullopt;
        if (r != ERROR_SUCCESS)
            continue;
        const RegistryKey parameters(bus.Get(), std::string(device) + "\\0000\\Device Parameters");
        const auto port = parameters.String("PortName");
        if (port && PortNameOf(*port) == portName)
            return parameters.Dword("LatencyTimer");
    }
}

// A reply waits in an FTDI chip for its latency timer: at the driver's 16 ms
// that is more than a whole poll. Said once a run, on stderr (where the Linux
// program says what it finds; a window started from Explorer has none).
void WarnOfFtdiLatency(const std::string& deviceName)
{
    constexpr DWORD kFtdiDefaultLatencyMs = 16;
    static bool told = false;
    if (told)
        return;
    const std::string port = PortNameOf(deviceName);
    const auto ms = FtdiLatencyTimerMs(port);
    if (!ms || *ms < kFtdiDefaultLatencyMs)
        return;
    told = true;
    // fputs, not fprintf: mingw's own printf would bring in imports that old
    // Windows versions lack. stderr is unbuffered.
    std::fputs((port + ": the FTDI driver holds each reply up to " + std::to_string(*ms) +
                " ms (its latency timer); 1 ms in Device Manager (the port's Properties, Port Settings, Advanced) "
                "makes the mouse quicker\n")
                   .c_str(),
               stderr);
}

}  // namespace

std::string TSerial::DeviceNameForPort(int portNumber)
{
    return PortPrefix() + std::to_string(portNumber);
}

TSerial::TSerial(int portNumber, int& openFailed) : TSerial(DeviceNameForPort(portNumber), openFailed) {}

TSerial::TSerial(const std::string& deviceName, int& openFailed) : impl_(std::make_unique<Impl>())
{
    openFailed = 0;
    impl_->dcb.DCBlength = sizeof(DCB);
    impl_->handle = CreateFileA(deviceName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (impl_->handle == INVALID_HANDLE_VALUE) {
        openFailed = 1;
        return;
    }
    // A name that opens but is no communications device (a file, a named
    // pipe, NUL) has no line settings: it is closed again, never polled.
    if (!GetCommState(impl_->handle, &impl_->dcb)) {
        CloseHandle(impl_->handle);
        impl_->handle = INVALID_HANDLE_VALUE;
        openFailed = 1;
        return;
    }
    ApplyState();
    WarnOfFtdiLatency(deviceName);
}

TSerial::~TSerial() = default;

void TSerial::LoadState()
{
    impl_->dcb.DCBlength = sizeof(DCB);
    GetCommState(impl_->handle, &impl_->dcb);
}

void TSerial::ApplyState()
{
    // Every byte value can occur in a motion report, so the line is binary
    // whatever the port's defaults say (Device Manager, "mode", or the program
    // that had the port before): XON/XOFF would swallow 0x11 and 0x13 and can
    // stall output, fNull drops zero bytes, fErrorChar rewrites bytes. Flow
    // control by the modem lines, stop bits and the rest stay as the driver
    // has them.
    impl_->dcb.fBinary = 1;
    impl_->dcb.fOutX = 0;
    impl_->dcb.fInX = 0;
    impl_->dcb.fNull = 0;
    impl_->dcb.fErrorChar = 0;
    // A line error must never make the driver abort later reads and writes.
    impl_->dcb.fAbortOnError = 0;
    SetCommState(impl_->handle, &impl_->dcb);
}

bool TSerial::SetBaudRate(int rate)
{
    LoadState();
    impl_->dcb.BaudRate = static_cast<DWORD>(rate);
    ApplyState();
    return true;  // a speed the driver refuses is silently not in force here
}

bool TSerial::SwitchSpeed(int rate)
{
    // Drivers answer a speed they do not take either by failing
    // SetCommState or by keeping their old one: both show in what they
    // give back.
    LoadState();
    impl_->dcb.BaudRate = static_cast<DWORD>(rate);
    ApplyState();
    DCB now{};
    now.DCBlength = sizeof(DCB);
    return GetCommState(impl_->handle, &now) && now.BaudRate == static_cast<DWORD>(rate);
}

void TSerial::SetParity(std::uint8_t parity)
{
    LoadState();
    impl_->dcb.Parity = parity;
    ApplyState();
}

void TSerial::SetByteSize(std::uint8_t bits)
{
    LoadState();
    impl_->dcb.ByteSize = bits;
    ApplyState();
}

void TSerial::SetBufferSizes(int inBytes, int outBytes)
{
    SetupComm(impl_->handle, static_cast<DWORD>(inBytes), static_cast<DWORD>(outBytes));
}

void TSerial::SetReadIntervalTimeout(int ms)
{
    impl_->EditTimeouts([ms](COMMTIMEOUTS& t) { t.ReadIntervalTimeout = static_cast<DWORD>(ms); });
}

void TSerial::SetReadTotalTimeoutMultiplier(int ms)
{
    impl_->EditTimeouts([ms](COMMTIMEOUTS& t) { t.ReadTotalTimeoutMultiplier = static_cast<DWORD>(ms); });
}

void TSerial::SetReadTotalTimeoutConstant(int ms)
{
    impl_->EditTimeouts([ms](COMMTIMEOUTS& t) { t.ReadTotalTimeoutConstant = static_cast<DWORD>(ms); });
}

void TSerial::SetWriteTotalTimeoutMultiplier(int ms)
{
    impl_->EditTimeouts([ms](COMMTIMEOUTS& t) { t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(ms); });
}

void TSerial::SetWriteTotalTimeoutConstant(int ms)
{
    impl_->EditTimeouts([ms](COMMTIMEOUTS& t) { t.WriteTotalTimeoutConstant = static_cast<DWORD>(ms); });
}

void TSerial::SetRts(bool on)
{
    EscapeCommFunction(impl_->handle, on ? SETRTS : CLRRTS);
}

void TSerial::SetDtr(bool on)
{
    EscapeCommFunction(impl_->handle, on ? SETDTR : CLRDTR);
}

void TSerial::PurgeInput()
{
    PurgeComm(impl_->handle, PURGE_RXCLEAR);
}

int TSerial::WriteByte(std::uint8_t b)
{
    if (impl_->lost)
        return 0;
    DWORD written = 0;
    const BOOL ok = WriteFile(impl_->handle, &b, 1, &written, nullptr);
    if (written != 1)
        impl_->CheckTransfer(ok);
    return static_cast<int>(written);
}

int TSerial::ReadByte(std::uint8_t& b)
{
    if (impl_->lost)
        return 0;
    std::uint8_t in = 0;
    DWORD read = 0;
    const BOOL ok = ReadFile(impl_->handle, &in, 1, &read, nullptr);
    if (read == 1)
        b = in;
    else
        impl_->CheckTransfer(ok);
    return static_cast<int>(read);
}

int TSerial::ReadByteWithin(std::uint8_t& b, int ms)
{
    // The driver's time-outs for this one read, then back as they were.
    COMMTIMEOUTS saved{};
    GetCommTimeouts(impl_->handle, &saved);
    COMMTIMEOUTS once = saved;
    once.ReadIntervalTimeout = 0;
    once.ReadTotalTimeoutMultiplier = 0;
    once.ReadTotalTimeoutConstant = static_cast<DWORD>(ms > 0 ? ms : 1);  // 0 and 0 would wait for ever
    SetCommTimeouts(impl_->handle, &once);
    const int n = ReadByte(b);
    SetCommTimeouts(impl_->handle, &saved);
    return n;
}

bool TSerial::PortLost() const
{
    return impl_->lost;
}
