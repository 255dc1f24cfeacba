// ConfigFilePath on Windows, from the ANSI current directory. No
// std::filesystem here: it would pull Windows 2000 file functions
// (CreateHardLinkW, FindFirstVolumeW, GetFileSizeEx) into the exe.
#include "Config.h"

#include <windows.h>

std::string ConfigFilePath()
{
    std::string dir(MAX_PATH, '\0');
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(dir.size()), dir.data());
    if (n > dir.size()) {
        dir.resize(n);
        n = GetCurrentDirectoryA(static_cast<DWORD>(dir.size()), dir.data());
    }
    dir.resize(n);
    if (!dir.empty() && dir.back() != '\\')  // a drive's root ends in one already
        dir += '\\';
    return dir + "config.ini";
}
