// ConfigFilePath on Linux.
#include "Config.h"

#include <filesystem>
#include <system_error>

std::string ConfigFilePath()
{
    std::error_code ec;
    const auto dir = std::filesystem::current_path(ec);
    return (dir / "config.ini").string();
}
