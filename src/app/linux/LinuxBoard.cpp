#include "LinuxBoard.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "SerialPorts.h"
#include "app/Exception.h"
#include "app/Startup.h"
#include "app/board/upload/SerialBootLine.h"

#ifndef TARVIK_BUILD_HEX
#error "the build defines TARVIK_BUILD_HEX: the avr preset's tarvik-adapter.hex"
#endif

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

std::unique_ptr<upload::BootLine> TtyBoards::OpenBootLine(const std::string& device)
{
    return upload::SerialBootLine::Open(device);
}

std::string TtyBoards::HeldReasons() const
{
    return "another program holds it (Tarvik, avrdude, a serial monitor), or this user may not use it (the dialout "
           "group)";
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

std::string ShippedFirmwareFile(const std::string& programDir)
{
    std::vector<std::string> places;
    if (!programDir.empty()) {
        places.push_back(programDir + "/tarvik-adapter.hex");
        places.push_back(programDir + "/../share/tarvik/firmware/tarvik-adapter.hex");
    }
    places.push_back(TARVIK_BUILD_HEX);
    for (const auto& p : places) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec))
            return p;
    }
    return "";
}

int RunFlash(const std::string& named, const std::string& hex, const std::string& root)
{
    const SysfsPorts ports(root);
    TtyBoards boards;
    StreamTalk talk;
    ShippedFirmware shipped;
    shipped.file = ShippedFirmwareFile(ProgramDirectory());
    return BoardActions(ports, boards, talk).Flash(named, hex, shipped);
}

int RunCheck(const std::string& named, const std::string& root)
{
    const SysfsPorts ports(root);
    TtyBoards boards;
    StreamTalk talk;
    return BoardActions(ports, boards, talk).Check(named);
}
