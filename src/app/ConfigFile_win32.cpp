// Where config.ini is and how it is read, on Windows. No std::filesystem
// here: it would pull Windows 2000 file functions (CreateHardLinkW,
// FindFirstVolumeW, GetFileSizeEx) into the exe. C stdio, not a file stream:
// the C++ library's file streams import _fstat64, which the msvcrt.dll of
// Windows 98 and NT 4.0 lacks.
#include "Config.h"

#include <windows.h>

#include <cstdio>
#include <memory>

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

std::optional<std::string> ReadConfigText(const std::string& path)
{
    struct CloseFile {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    // One byte more than allowed tells a file that is too large.
    std::string text(kMaxConfigBytes + 1, '\0');
    std::size_t got = 0;
    std::size_t n;
    while (got < text.size() && (n = std::fread(text.data() + got, 1, text.size() - got, file.get())) > 0)
        got += n;
    if (got > kMaxConfigBytes)
        return std::nullopt;
    text.resize(got);
    return text;
}
