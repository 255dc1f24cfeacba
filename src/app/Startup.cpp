#include "Startup.h"

std::string ErrorBoxText(const std::string& message)
{
    if (message.empty() || message.back() == '.')
        return message;
    return message + '.';
}

std::string SpeedRefusedMessage(int rate)
{
    return "Can't set the COM port to " + std::to_string(rate) +
           " bit/s: its driver does not take that speed (baud_rate in config.ini)";
}

std::unique_ptr<TSerial> OpenConfiguredPort(const PortSettings& settings)
{
    int openFailed = 0;
    auto serial = settings.device.empty() ? std::make_unique<TSerial>(settings.port, openFailed)
                                          : std::make_unique<TSerial>(settings.device, openFailed);
    if (openFailed == 1)
        throw Exception(kOpenFailedMessage);  // the unique_ptr deletes the port object

    if (!serial->SetBaudRate(settings.baudRate))
        throw Exception(SpeedRefusedMessage(settings.baudRate));
    serial->SetParity(0);
    serial->SetByteSize(8);
    serial->SetBufferSizes(1024, 256);
    serial->SetReadIntervalTimeout(0);
    serial->SetReadTotalTimeoutMultiplier(1);
    serial->SetReadTotalTimeoutConstant(100);
    serial->SetWriteTotalTimeoutMultiplier(1);
    serial->SetWriteTotalTimeoutConstant(100);
    serial->SetRts(true);
    serial->SetDtr(false);
    return serial;
}

std::unique_ptr<TSerial> ReopenConfiguredPort(const PortSettings& settings)
{
    try {
        return OpenConfiguredPort(settings);
    } catch (const Exception&) {
        return nullptr;
    }
}
