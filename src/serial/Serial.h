// TSerial: one open serial port and the few operations Tarvik needs of it.
// Every operation is synchronous and takes effect on the driver at once.
// serial_win32.cpp carries it on the Windows serial interface and
// serial_posix.cpp on termios; the build picks one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/PollCycle.h"

class TSerial : public PortLink {
public:
    // Opens the port with this number (Windows: "\\.\COMn", or "COMn" on the
    // old non-NT family; Linux: /dev/ttyS<n-1>). openFailed is set to 0 on
    // success and to 1 when the port could not be opened, or names no serial
    // line (Linux: anything but a tty, which is then never opened; Windows:
    // a handle the serial interface refuses, a file or a pipe); the object
    // exists either way, and a failed one is good only for deletion.
    TSerial(int portNumber, int& openFailed);
    // Opens a device by its name or path as given.
    TSerial(const std::string& deviceName, int& openFailed);
    // Puts the line's settings back as the open found them (Linux) and
    // closes the port.
    ~TSerial() override;

    TSerial(const TSerial&) = delete;
    TSerial& operator=(const TSerial&) = delete;

    // The device name that portNumber stands for on this platform.
    static std::string DeviceNameForPort(int portNumber);

    // Line settings: each setter fetches the driver's current settings first,
    // so whatever the program never sets keeps the driver's value.
    void LoadState();
    void ApplyState();
    // True when the line now runs at rate bit/s. On Linux any speed the
    // driver takes, by the driver's word; the Windows port does not ask
    // (a refused speed is silently not in force there) and says true.
    bool SetBaudRate(int rate);
    void SetParity(std::uint8_t parity);  // 0 is no parity
    void SetByteSize(std::uint8_t bits);
    void SetBufferSizes(int inBytes, int outBytes);

    // Time-outs in milliseconds; a transfer of n bytes gives up after
    // multiplier * n + constant.
    void SetReadIntervalTimeout(int ms);
    void SetReadTotalTimeoutMultiplier(int ms);
    void SetReadTotalTimeoutConstant(int ms);
    void SetWriteTotalTimeoutMultiplier(int ms);
    void SetWriteTotalTimeoutConstant(int ms);

    void SetRts(bool on);
    void SetDtr(bool on);

    // ByteLink
    void PurgeInput() override;                    // receive queue only
    int WriteByte(std::uint8_t b) override;        // bytes written, 0 or 1
    int ReadByte(std::uint8_t& b) override;        // 1, or 0 on time-out (b untouched)
    // PortLink: the read time-outs above give way to ms for this one read.
    int ReadByteWithin(std::uint8_t& b, int ms) override;
    // PortLink: the speed changed while the port is open (the fast line), by
    // the driver's word on both systems: on Linux as SetBaudRate, on Windows
    // the settings read back after SetCommState.
    bool SwitchSpeed(int rate) override;

    // True once the system has said the device is gone (a USB adapter pulled
    // out, a line hung up). Transfers then fail at once; the port is good only
    // for closing, and the device must be opened anew.
    bool PortLost() const override;

private:
    struct Impl;  // the OS handle and cached settings, defined per platform
    std::unique_ptr<Impl> impl_;
};
