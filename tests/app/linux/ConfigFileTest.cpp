// config.ini that is not a plain file: read as missing, at once, and never
// opened.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/Config.h"

namespace {

namespace fs = std::filesystem;

TEST(ConfigFile, AnythingButAPlainFileReadsAsMissing)
{
    char dirTemplate[] = "/tmp/tarvik-config-kinds-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const fs::path dir = dirTemplate;
    const fs::path plain = dir / "plain.ini";
    std::ofstream(plain) << "[COM]\nport=5\n";

    // watched: whether an open of the file shows in inotify (others may
    // open /dev/zero at any time).
    const struct {
        const char* name;
        bool read;
        bool watched;
    } rows[] = {
        {"plain.ini", true, true},
        {"link-to-plain.ini", true, true},
        {"fifo.ini", false, true},       // opening it would wait for a writer
        {"dev-zero.ini", false, false},  // reading it would never end
        {"directory.ini", false, true},
    };
    fs::create_symlink(plain, dir / "link-to-plain.ini");
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "dev-zero.ini");
    fs::create_directory(dir / "directory.ini");

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = dir / row.name;
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);

        const auto start = std::chrono::steady_clock::now();
        const PortSettings s = ReadPortSettings(TIniFile(path.string()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(s.port, row.read ? 5 : 1);
        EXPECT_EQ(ReadConfigText(path.string()).has_value(), row.read);

        char events[4096];
        const bool opened = read(watch, events, sizeof events) > 0;
        if (row.watched)
            EXPECT_EQ(opened, row.read) << "opened";
        close(watch);
    }
    fs::remove_all(dir);
}

}  // namespace
