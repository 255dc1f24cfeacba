#include "serial/LineState.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

static_assert(sizeof(termios2) <= sizeof(LineState::raw));

namespace {

bool Get(int fd, termios2& tio)
{
    return ioctl(fd, TCGETS2, &tio) == 0;
}

}  // namespace

bool GetLineState(int fd, LineState& state)
{
    termios2 tio{};
    state.valid = Get(fd, tio);
    if (state.valid)
        std::memcpy(state.raw, &tio, sizeof tio);
    return state.valid;
}

void SetLineState(int fd, const LineState& state)
{
    if (!state.valid)
        return;
    termios2 tio{};
    std::memcpy(&tio, state.raw, sizeof tio);
    ioctl(fd, TCSETS2, &tio);
}

bool SetLineSpeed(int fd, std::uint32_t code, int rate)
{
    termios2 tio{};
    if (rate < 1 || !Get(fd, tio))
        return false;
    // The input speed follows the output speed (CIBAUD clear).
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= code != 0 ? code : BOTHER;
    tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(rate);
    if (ioctl(fd, TCSETS2, &tio) != 0 || !Get(fd, tio))
        return false;
    // A driver that cannot make the speed keeps another (the old one, or
    // 9600) and says so here.
    const long got = static_cast<long>(tio.c_ospeed);
    const long off = got > rate ? got - rate : rate - got;
    return off * 50 <= rate;
}

long LineSpeed(int fd)
{
    termios2 tio{};
    if (!Get(fd, tio))
        return -1;
    return static_cast<long>(tio.c_ospeed);
}
