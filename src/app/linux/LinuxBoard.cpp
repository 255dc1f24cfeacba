#include "LinuxBoard.h"

#include <unistd.h>

#include "FirmwareFile.h"
#include "SerialPorts.h"
#include "SpawnedPrograms.h"
#include "app/Exception.h"
#include "app/Startup.h"

std::unique_ptr<PortLink> TtyBoards::Open(const std::string& device, int baud)
{
    PortSettings settings;
    settings.device = device;
    settings.baudRate = baud;
    try {
        return OpenConfiguredPort(settings);
    } catch (const Exception&) {
        return nullptr;
    }
}

std::string ProgramDirectory()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    const std::string path(exe, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

int RunFlash(const std::string& named, const std::string& hex, const std::string& root)
{
    const SysfsPorts ports(root);
    TtyBoards boards;
    SpawnedPrograms programs;
    return BoardActions(ports, boards, programs).Flash(named, hex, ShippedFirmwareFile(ProgramDirectory()));
}

int RunCheck(const std::string& named, const std::string& root)
{
    const SysfsPorts ports(root);
    TtyBoards boards;
    SpawnedPrograms programs;
    return BoardActions(ports, boards, programs).Check(named);
}
