// TSerial on a POSIX tty (termios).
//
// The descriptor stays non-blocking; every time-out is carried out with
// ppoll() against a CLOCK_MONOTONIC deadline, so a changed wall clock or a
// signal never stretches or cuts a wait.
#include "serial/Serial.h"
#include "serial/LineState.h"
#include "serial/TermiosSpeeds.h"

#include <fcntl.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

namespace {

timespec Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec AddMs(timespec t, int ms)
{
    if (ms < 0)
        ms = 0;
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// The time left until deadline; false when it has passed.
bool Remaining(const timespec& deadline, timespec& left)
{
    const timespec now = Now();
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
    }
    return left.tv_sec > 0 || (left.tv_sec == 0 && left.tv_nsec > 0);
}

// An error that is not a loss answers every read and poll at once. Waiting
// out the time-out keeps the caller's cadence instead of spinning.
void SleepUntil(const timespec& deadline)
{
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// The errors a tty gives once its device is gone: EIO after a hang-up (a USB
// adapter pulled out, the far end of a pty closed), ENODEV and ENXIO when the
// driver has let go of the device.
bool DeviceGone(int error)
{
    return error == EIO || error == ENODEV || error == ENXIO;
}

// Whether the character device rdev is a tty. Asked of sysfs, whose entry
// for every registered device names its class; the slaves of Unix98 ptys
// have no entry there and are known by their major numbers instead.
bool IsTtyDevice(dev_t rdev)
{
    const unsigned devMajor = major(rdev);
    if (devMajor >= UNIX98_PTY_SLAVE_MAJOR && devMajor < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT)
        return true;
    const std::string link =
        "/sys/dev/char/" + std::to_string(devMajor) + ":" + std::to_string(minor(rdev)) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    const std::string subsystem(target, static_cast<std::size_t>(n));
    return subsystem.size() >= 4 && subsystem.compare(subsystem.size() - 4, 4, "/tty") == 0;
}

// Binary-clean raw mode: every byte passes both ways unchanged, no echo, no
// line editing, no signals, no software flow control, modem status lines
// ignored. Stop bits and hardware flow control stay as the driver had them.
void MakeRaw(termios& tio)
{
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXOFF | IXANY);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

}  // namespace

struct TSerial::Impl {
    int fd = -1;
    bool lost = false;  // the device is gone; only a new open helps
    termios tio{};  // the last settings fetched from the driver

    int readIntervalTimeout = 0;
    int readTotalTimeoutMultiplier = 0;
    int readTotalTimeoutConstant = 0;
    int writeTotalTimeoutMultiplier = 0;
    int writeTotalTimeoutConstant = 0;

    // Bytes taken from the driver in one read and not yet handed out: a whole
    // reply costs one system call instead of one per byte. PurgeInput empties
    // it together with the driver's queue.
    std::array<std::uint8_t, 64> rx{};
    std::size_t rxBegin = 0;
    std::size_t rxEnd = 0;

    // Open found the driver's low-latency flag clear and set it; the
    // destructor clears it again.
    bool lowLatencySet = false;

    // The line as it was found, put back when the port is closed (also after
    // a loss, where the device may no longer take it): a terminal named by
    // mistake is not left raw, nor any line at another speed.
    LineState found;
    int foundModemLines = 0;
    bool modemLinesFound = false;

    ~Impl()
    {
        if (fd >= 0) {
            if (modemLinesFound) {
                int raise = foundModemLines & (TIOCM_RTS | TIOCM_DTR);
                int lower = ~foundModemLines & (TIOCM_RTS | TIOCM_DTR);
                ioctl(fd, TIOCMBIS, &raise);
                ioctl(fd, TIOCMBIC, &lower);
            }
            SetLineState(fd, found);
            if (lowLatencySet) {
                serial_struct serial{};
                if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
                    serial.flags &= ~ASYNC_LOW_LATENCY;
                    ioctl(fd, TIOCSSERIAL, &serial);
                }
            }
            // Drop the exclusive flag so that the next opener is not refused
            // where the tty outlives this descriptor (a pty whose master stays
            // open). The flock goes with the descriptor.
            ioctl(fd, TIOCNXCL);
            close(fd);
        }
    }

    void Open(const std::string& path, int& openFailed)
    {
        openFailed = 0;
        // Only a tty is ever opened: opening a device can do something of its
        // own (a watchdog starts counting down), and a FIFO or a file is no
        // line to poll. So the device is looked up first, and the descriptor
        // must then be the device that was looked up.
        struct stat named{};
        struct stat opened{};
        if (stat(path.c_str(), &named) != 0 || !S_ISCHR(named.st_mode) || !IsTtyDevice(named.st_rdev)) {
            openFailed = 1;
            return;
        }
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            openFailed = 1;
            return;
        }
        // Exclusive use: flock refuses a second opener that also locks (root
        // included, whom TIOCEXCL lets through); TIOCEXCL refuses every other
        // non-root opener.
        if (fstat(fd, &opened) != 0 || opened.st_rdev != named.st_rdev || !isatty(fd) ||
            flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
            close(fd);
            fd = -1;
            openFailed = 1;
            return;
        }
        GetLineState(fd, found);
        // A pty has no modem lines and refuses this.
        modemLinesFound = ioctl(fd, TIOCMGET, &foundModemLines) == 0;
        // Low latency: the driver hands on each received byte at once. An
        // FTDI adapter (ftdi_sio) then sets its chip's latency timer to 1 ms
        // instead of 16, which would otherwise hold back every reply. A tty
        // without the call (a pty) is fine as it is.
        serial_struct serial{};
        if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
            serial.flags |= ASYNC_LOW_LATENCY;
            ioctl(fd, TIOCSSERIAL, &serial);
            lowLatencySet = true;
        }
        if (tcgetattr(fd, &tio) == 0) {
            MakeRaw(tio);
            tcsetattr(fd, TCSANOW, &tio);
        }
    }

    // Waits until fd is ready for events or the deadline passes. 1: ready;
    // 0: time-out; -1: the line hung up (lost is set) or failed (the deadline
    // is slept out).
    int Wait(short events, const timespec& deadline)
    {
        for (;;) {
            timespec left{};
            if (!Remaining(deadline, left))
                return 0;
            pollfd p{fd, events, 0};
            const int r = ppoll(&p, 1, &left, nullptr);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0)
                continue;  // re-check the deadline, ppoll may wake a little early
            if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                lost = true;
                return -1;
            }
            if (r < 0 || (p.revents & events) == 0) {
                SleepUntil(deadline);
                return -1;
            }
            return 1;
        }
    }

    // After a failed transfer: a gone device is marked lost and fails at
    // once from then on; anything else waits out the time-out.
    void Failed(int error, const timespec& deadline)
    {
        if (DeviceGone(error))
            lost = true;
        else
            SleepUntil(deadline);
    }

    // The program reads single bytes, so only the total time-out applies;
    // the interval time-out (between bytes of one read) has no effect.
    // With both totals 0 a read returns at once with what is there (the
    // Windows driver would block instead; Tarvik never asks for that).
    int Read(std::uint8_t& b) { return ReadWithin(b, readTotalTimeoutMultiplier * 1 + readTotalTimeoutConstant); }

    int ReadWithin(std::uint8_t& b, int ms)
    {
        if (fd < 0 || lost)
            return 0;
        if (rxBegin == rxEnd && !Fill(ms))
            return 0;
        b = rx[rxBegin++];
        return 1;
    }

    // Waits at most ms for at least one byte and reads whatever has arrived.
    // False on time-out, hang-up or error.
    bool Fill(int ms)
    {
        const timespec deadline = AddMs(Now(), ms);
        for (;;) {
            const ssize_t n = read(fd, rx.data(), rx.size());
            if (n > 0) {
                rxBegin = 0;
                rxEnd = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0) {
                // End of file on a non-blocking tty means a hang-up.
                lost = true;
                return false;
            }
            if (errno != EAGAIN) {
                Failed(errno, deadline);
                return false;
            }
            if (Wait(POLLIN, deadline) != 1)
                return false;
        }
    }

    int Write(std::uint8_t b)
    {
        if (fd < 0 || lost)
            return 0;
        const timespec deadline = AddMs(Now(), writeTotalTimeoutMultiplier * 1 + writeTotalTimeoutConstant);
        for (;;) {
            const ssize_t n = write(fd, &b, 1);
            if (n == 1)
                return 1;
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN) {
                Failed(n == 0 ? 0 : errno, deadline);
                return 0;
            }
            if (Wait(POLLOUT, deadline) != 1)
                return 0;
        }
    }

    void SetModemLine(int line, bool on)
    {
        // A pty has no modem lines and refuses this; the result is not examined.
        ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
    }
};

TSerial::TSerial(int portNumber, int& openFailed) : TSerial(DeviceNameForPort(portNumber), openFailed) {}

TSerial::TSerial(const std::string& deviceName, int& openFailed) : impl_(std::make_unique<Impl>())
{
    impl_->Open(deviceName, openFailed);
}

TSerial::~TSerial() = default;

std::string TSerial::DeviceNameForPort(int portNumber)
{
    // Port 1 is the first serial port, ttyS0. Numbers below 1 give names with
    // a minus sign, which no device has.
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

void TSerial::LoadState()
{
    tcgetattr(impl_->fd, &impl_->tio);
}

void TSerial::ApplyState()
{
    // The Windows driver's abort-on-error flag has no termios counterpart: a
    // line error here never stops later reads and writes.
    tcsetattr(impl_->fd, TCSANOW, &impl_->tio);
}

bool TSerial::SetBaudRate(int rate)
{
    // Any speed the driver takes: by its Bnnn name where termios has one, so
    // that every tool shows it as usual, else as a plain number.
    const speed_t code = SpeedCode(rate);
    return SetLineSpeed(impl_->fd, code == B0 ? 0 : code, rate);
}

bool TSerial::SwitchSpeed(int rate)
{
    return SetBaudRate(rate);
}

void TSerial::SetParity(std::uint8_t parity)
{
    // The Windows parity codes: 0 none, 1 odd, 2 even. Mark and space (3, 4)
    // are not offered and leave the setting as it was.
    LoadState();
    tcflag_t& cflag = impl_->tio.c_cflag;
    switch (parity) {
    case 0:
        cflag &= ~static_cast<tcflag_t>(PARENB);
        break;
    case 1:
        cflag |= PARENB | PARODD;
        break;
    case 2:
        cflag |= PARENB;
        cflag &= ~static_cast<tcflag_t>(PARODD);
        break;
    default:
        return;
    }
    ApplyState();
}

void TSerial::SetByteSize(std::uint8_t bits)
{
    LoadState();
    tcflag_t size = 0;
    switch (bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return;  // not a size termios knows
    }
    impl_->tio.c_cflag = (impl_->tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    ApplyState();
}

void TSerial::SetBufferSizes(int, int)
{
    // A tty's queues have sizes fixed by the kernel; there is nothing to set.
}

void TSerial::SetReadIntervalTimeout(int ms) { impl_->readIntervalTimeout = ms; }
void TSerial::SetReadTotalTimeoutMultiplier(int ms) { impl_->readTotalTimeoutMultiplier = ms; }
void TSerial::SetReadTotalTimeoutConstant(int ms) { impl_->readTotalTimeoutConstant = ms; }
void TSerial::SetWriteTotalTimeoutMultiplier(int ms) { impl_->writeTotalTimeoutMultiplier = ms; }
void TSerial::SetWriteTotalTimeoutConstant(int ms) { impl_->writeTotalTimeoutConstant = ms; }

void TSerial::SetRts(bool on) { impl_->SetModemLine(TIOCM_RTS, on); }
void TSerial::SetDtr(bool on) { impl_->SetModemLine(TIOCM_DTR, on); }

void TSerial::PurgeInput()
{
    impl_->rxBegin = impl_->rxEnd = 0;
    tcflush(impl_->fd, TCIFLUSH);
}

int TSerial::WriteByte(std::uint8_t b)
{
    return impl_->Write(b);
}

int TSerial::ReadByte(std::uint8_t& b)
{
    return impl_->Read(b);
}

int TSerial::ReadByteWithin(std::uint8_t& b, int ms)
{
    return impl_->ReadWithin(b, ms);
}

bool TSerial::PortLost() const
{
    return impl_->lost;
}
