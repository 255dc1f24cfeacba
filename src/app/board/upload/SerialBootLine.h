// BootLine on a TSerial: the port a board's USB serial chip gives, on Linux
// and on Windows.
#pragma once

#include <memory>
#include <string>

#include "app/board/upload/BootLine.h"

class TSerial;

namespace upload {

class SerialBootLine : public BootLine {
public:
    // Opens device (8N1, 115200 bit/s until told otherwise); nullptr when it
    // cannot be opened. The open itself may reset the board.
    static std::unique_ptr<SerialBootLine> Open(const std::string& device);
    ~SerialBootLine() override;

    bool Write(std::span<const std::uint8_t> bytes) override;
    Read ReadByte(std::uint8_t& b, int ms) override;
    void Drain() override;
    bool SetSpeed(int bitsPerSecond) override;
    // Raising them opens the port anew: the port's close drops DTR and RTS
    // and its open raises them, which is the edge a board resets on, and
    // the only one the far end of a pseudo-terminal (the simulated board)
    // can see. They are then raised as well, for a driver that leaves them
    // low on open.
    bool SetResetLines(bool high) override;
    void Sleep(int ms) override;

private:
    explicit SerialBootLine(std::string device);
    bool OpenPort();

    std::string device_;
    int speed_ = 115200;
    int readWaitMs_ = -1;  // the read time-out the port is set to
    std::unique_ptr<TSerial> port_;
};

}  // namespace upload
