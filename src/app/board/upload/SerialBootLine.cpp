#include "SerialBootLine.h"

#include <chrono>
#include <thread>

#include "serial/Serial.h"

namespace upload {

std::unique_ptr<SerialBootLine> SerialBootLine::Open(const std::string& device)
{
    std::unique_ptr<SerialBootLine> line(new SerialBootLine(device));
    if (!line->OpenPort())
        return nullptr;
    return line;
}

SerialBootLine::SerialBootLine(std::string device) : device_(std::move(device)) {}

SerialBootLine::~SerialBootLine() = default;

bool SerialBootLine::OpenPort()
{
    int openFailed = 0;
    auto port = std::make_unique<TSerial>(device_, openFailed);
    if (openFailed != 0 || !port->SetBaudRate(speed_))
        return false;
    port->SetParity(0);
    port->SetByteSize(8);
    port->SetBufferSizes(1024, 256);
    port->SetReadIntervalTimeout(0);
    port->SetReadTotalTimeoutMultiplier(0);
    port->SetWriteTotalTimeoutMultiplier(1);
    port->SetWriteTotalTimeoutConstant(100);
    readWaitMs_ = -1;
    port_ = std::move(port);
    return true;
}

bool SerialBootLine::Write(std::span<const std::uint8_t> bytes)
{
    if (!port_)
        return false;
    for (const std::uint8_t b : bytes)
        if (port_->WriteByte(b) != 1)
            return false;
    return true;
}

BootLine::Read SerialBootLine::ReadByte(std::uint8_t& b, int ms)
{
    if (!port_ || port_->PortLost())
        return Read::Lost;
    // Set only when the wait changes: on Windows each setting is a call
    // into the driver, and a page's answer is 130 reads with the same wait.
    if (ms != readWaitMs_) {
        port_->SetReadTotalTimeoutConstant(ms);
        readWaitMs_ = ms;
    }
    if (port_->ReadByte(b) == 1)
        return Read::Byte;
    return port_->PortLost() ? Read::Lost : Read::TimedOut;
}

void SerialBootLine::Drain()
{
    if (port_)
        port_->PurgeInput();
}

bool SerialBootLine::SetSpeed(int bitsPerSecond)
{
    if (!port_ || !port_->SetBaudRate(bitsPerSecond))
        return false;
    speed_ = bitsPerSecond;
    return true;
}

bool SerialBootLine::SetResetLines(bool high)
{
    if (high) {
        port_.reset();
        if (!OpenPort())
            return false;
    }
    if (!port_)
        return false;
    port_->SetDtr(high);
    port_->SetRts(high);
    return !port_->PortLost();
}

void SerialBootLine::Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace upload
