#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Config.h"
#include "Wire.h"

namespace fs = std::filesystem;

namespace {

// Must be built inside a running test, since the name comes from current_test_info(). Two objects
// alive at once in one test would share a directory, and the second would wipe the first one's
// file.
class TempDir {
public:
    TempDir()
    {
        path = fs::temp_directory_path() / ("tarvik-config-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before its destructor left behind; a path that does not
        // exist is no error here.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string Write(const std::string& text) const
    {
        const fs::path file = path / "config.ini";
        // Binary mode keeps CRLF and the byte count exactly as given. The temporary stream closes
        // at the end of this statement, so the text is on disk before the path is returned, and a
        // second call replaces the first text.
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }
    fs::path path;
};

}  // namespace

TEST(IniInteger, ReadingRule)
{
    // Hexadecimal takes up to 32 bits as a bit pattern, so 0xFFFFFFFF is -1 and the 33 bits of
    // 0x100000000 are refused. Decimal must fit an int with its sign. The lowest int is spelled as
    // a subtraction because 2147483648 by itself is no int.
    const struct {
        const char* text;
        std::optional<int> value;
    } rows[] = {
        {"3", 3},
        {"0x3", 3},
        {"0X1f", 31},
        {"0xFFFFFFFF", -1},
        {"0x7FFFFFFF", 2147483647},
        {"0x100000000", std::nullopt},
        {"0x", std::nullopt},  // too short for hexadecimal, and not decimal
        {"0xZZ", std::nullopt},
        {"0x-3", std::nullopt},
        {"-5", -5},
        {"+5", 5},
        {"007", 7},
        {"12abc", std::nullopt},
        {"3.0", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"com", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999999999999", std::nullopt},
        {"5 ; the adapter", std::nullopt},  // no comments after a value
    };
    for (const auto& row : rows)
        EXPECT_EQ(ParseIniInteger(row.text), row.value) << '"' << row.text << '"';
}

TEST(IniFile, ReadsPortAndSpeedLikeTheWindowsProfileReader)
{
    // Rows without a baud_rate line expect 115200, so they also check that one key does not
    // disturb the other. In the byte order mark row the hex escape ends at the bracket, which is
    // no hex digit.
    const struct {
        const char* name;
        const char* file;
        int port;
        int baud;
    } rows[] = {
        {"plain", "[COM]\nport=3\nbaud_rate=9600\n", 3, 9600},
        {"hexadecimal port", "[COM]\nport=0x3\n", 3, 115200},
        {"a word gives the default", "[COM]\nport=com\nbaud_rate=fast\n", 1, 115200},
        {"blanks around names and values", "  [ COM ]  \n  port =  4  \n\tbaud_rate\t=\t19200\t\n", 4, 19200},
        {"names without regard to case", "[com]\nPORT=5\nBaud_Rate=57600\n", 5, 57600},
        {"quoted value", "[COM]\nport=\"6\"\nbaud_rate='2400'\n", 6, 2400},
        {"key in another section", "[SERIAL]\nport=7\n[COM]\nbaud_rate=4800\n", 1, 4800},
        {"key before any section", "port=7\n[COM]\n", 1, 115200},
        {"first occurrence wins", "[COM]\nport=8\nport=9\n[COM]\nport=10\n", 8, 115200},
        {"CRLF and a byte order mark", "\xEF\xBB\xBF[COM]\r\nport=11\r\nbaud_rate=38400\r\n", 11, 38400},
        {"comment lines", "; port=2\n[COM]\n;port=3\nport=12\n", 12, 115200},
        {"empty value", "[COM]\nport=\nbaud_rate=\n", 1, 115200},
        {"no line end at the end", "[COM]\nport=13", 13, 115200},
        {"empty file", "", 1, 115200},
    };
    TempDir dir;
    for (const auto& row : rows) {
        const TIniFile ini(dir.Write(row.file));
        const PortSettings s = ReadPortSettings(ini);
        EXPECT_EQ(s.port, row.port) << row.name;
        EXPECT_EQ(s.baudRate, row.baud) << row.name;
    }
}

TEST(IniFile, MissingFileGivesTheDefaults)
{
    TempDir dir;
    const TIniFile ini((dir.path / "config.ini").string());
    const PortSettings s = ReadPortSettings(ini);
    EXPECT_EQ(s.port, 1);
    EXPECT_EQ(s.baudRate, 115200);
    EXPECT_EQ(s.device, "");
    EXPECT_FALSE(s.extraButtons);
}

TEST(IniFile, ExtraButtonsOnlyWhenTheKeySaysOne)
{
    const struct {
        const char* file;
        bool on;
    } rows[] = {
        {"[COM]\nextra_buttons=1\n", true},   {"[com]\nExtra_Buttons = 0x1\n", true},
        {"[COM]\nextra_buttons=\"1\"\n", true}, {"[COM]\nextra_buttons=0\n", false},
        {"[COM]\nextra_buttons=2\n", false},  {"[COM]\nextra_buttons=yes\n", false},
        {"[COM]\nport=2\n", false},           {"[MOUSE]\nextra_buttons=1\n", false},
    };
    TempDir dir;
    for (const auto& row : rows) {
        const PortSettings s = ReadPortSettings(TIniFile(dir.Write(row.file)));
        EXPECT_EQ(s.extraButtons, row.on) << row.file;
        EXPECT_EQ(WantedFeatures(s), row.on ? wire::kFullResolution | wire::kExtraButtons : wire::kFullResolution)
            << row.file;
    }
}

// poll_ms: 1..10, the nearer end for a number outside, the default for no
// integer; the fast line is asked for only below the described 10 ms.
TEST(IniFile, PollIntervalWithinOneToTenMilliseconds)
{
    const struct {
        const char* file;
        int pollMs;
    } rows[] = {
        {"[COM]\nport=2\n", 10},          {"[COM]\npoll_ms=1\n", 1},
        {"[COM]\npoll_ms=5\n", 5},        {"[COM]\npoll_ms=10\n", 10},
        {"[COM]\npoll_ms=0\n", 1},        {"[COM]\npoll_ms=-3\n", 1},
        {"[COM]\npoll_ms=11\n", 10},      {"[COM]\npoll_ms=0x7FFFFFFF\n", 10},
        {"[com]\nPoll_MS = 0x4\n", 4},    {"[COM]\npoll_ms=fast\n", 10},
        {"[COM]\npoll_ms=2.5\n", 10},     {"[COM]\npoll_ms=\n", 10},
        {"[TIMER]\npoll_ms=1\n", 10},
    };
    for (const auto& row : rows) {
        std::istringstream in(row.file);
        const PortSettings s = ReadPortSettings(TIniFile(in));
        EXPECT_EQ(s.pollMs, row.pollMs) << row.file;
        EXPECT_EQ((WantedFeatures(s) & wire::kFastLine) != 0, row.pollMs < 10) << row.file;
        EXPECT_EQ(WantedFeatures(s) & ~wire::kFastLine, wire::kFullResolution) << row.file;
    }
}

// sensitivity: the scroll bar's position at start, 1..100 as the window
// counts it; the window's designed 40 unless the key says otherwise, the
// nearer end for a number outside, and what is used said for anything that
// is not a position.
TEST(IniFile, SensitivityIsTheScrollBarsStartPosition)
{
    using Values = std::vector<ConfigValueNotUnderstood>;
    const struct {
        const char* file;
        int position;
        Values said;
    } rows[] = {
        {"[COM]\nport=2\n", 40, {}},
        {"[COM]\nsensitivity=\n", 40, {}},
        {"[COM]\nsensitivity=1\n", 1, {}},
        {"[COM]\nsensitivity=100\n", 100, {}},
        {"[com]\nSensitivity = 0x14\n", 20, {}},
        {"[COM]\nsensitivity=0\n", 1, {{"sensitivity", "0", "1 to 100", 1}}},
        {"[COM]\nsensitivity=101\n", 100, {{"sensitivity", "101", "1 to 100", 100}}},
        {"[COM]\nsensitivity=2.0\n", 40, {{"sensitivity", "2.0", "1 to 100", 40}}},
        {"[MOUSE]\nsensitivity=60\n", 40, {}},
    };
    for (const auto& row : rows) {
        std::istringstream in(row.file);
        const PortSettings s = ReadPortSettings(TIniFile(in));
        EXPECT_EQ(s.sensitivity, row.position) << row.file;
        EXPECT_EQ(s.notUnderstood, row.said) << row.file;
    }
}

TEST(IniFile, OnlyAFileOfAtMost64KiBIsRead)
{
    // The keys come first; comment lines fill the file up to its size.
    const std::string keys = "[COM]\nport=5\n";
    // The port sits in the first 13 bytes, so port 1 for a file one byte over the limit shows that
    // such a file is ignored whole, not cut to size.
    const struct {
        std::size_t size;
        int port;
    } rows[] = {{kMaxConfigBytes, 5}, {kMaxConfigBytes + 1, 1}, {4 * kMaxConfigBytes, 1}};
    for (const auto& row : rows) {
        TempDir dir;
        std::string text = keys;
        // A pass adds at most 80 bytes and the last one lands exactly on the size: with 30 bytes
        // left it adds 29 semicolons and a line end. The loop condition leaves at least one byte,
        // so the subtraction cannot wrap.
        while (text.size() < row.size)
            text += std::string(std::min<std::size_t>(79, row.size - text.size() - 1), ';') + "\n";
        ASSERT_EQ(text.size(), row.size);
        EXPECT_EQ(ReadPortSettings(TIniFile(dir.Write(text))).port, row.port) << row.size << " bytes";
    }
}

TEST(IniFile, ConfigIsTakenFromTheWorkingDirectory)
{
    TempDir dir;
    dir.Write("[COM]\nport=3\ndevice=/dev/ttyUSB0\n");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    const std::string path = ConfigFilePath();
    const PortSettings s = ReadPortSettings(TIniFile(path));
    // Goes back before the checks and before TempDir removes the directory. The path is compared
    // only after this, so it has to be absolute to still name the file.
    fs::current_path(before);

    EXPECT_TRUE(fs::equivalent(path, dir.path / "config.ini")) << path;
    EXPECT_EQ(s.port, 3);
    EXPECT_EQ(s.device, "/dev/ttyUSB0");
}

// A value of extra_buttons or poll_ms that Tarvik does not understand is kept
// with what is used instead, in the order of the keys; port and baud_rate
// are read as described, without a word.
TEST(IniFile, ValuesNotUnderstoodAreKeptWithWhatIsUsed)
{
    using Values = std::vector<ConfigValueNotUnderstood>;
    const ConfigValueNotUnderstood extraYes{"extra_buttons", "yes", "0 or 1", 0};
    const struct {
        const char* file;
        Values said;
    } rows[] = {
        {"[COM]\npoll_ms=abc\n", {{"poll_ms", "abc", "1 to 10", 10}}},
        {"[COM]\npoll_ms=2.5\n", {{"poll_ms", "2.5", "1 to 10", 10}}},
        {"[COM]\npoll_ms=0\n", {{"poll_ms", "0", "1 to 10", 1}}},
        {"[COM]\npoll_ms = \"50\"\n", {{"poll_ms", "50", "1 to 10", 10}}},
        {"[COM]\nextra_buttons=yes\n", {extraYes}},
        {"[COM]\nextra_buttons=2\n", {{"extra_buttons", "2", "0 or 1", 0}}},
        {"[COM]\npoll_ms=-3\nextra_buttons=yes\n", {extraYes, {"poll_ms", "-3", "1 to 10", 1}}},
        // Understood, or not given: nothing to say.
        {"[COM]\npoll_ms=0x4\nextra_buttons=0x1\n", {}},
        {"[COM]\npoll_ms=10\nextra_buttons=0\n", {}},
        {"[COM]\npoll_ms=\nextra_buttons=\n", {}},
        {"[TIMER]\npoll_ms=abc\n", {}},
        {"[COM]\nport=com\nbaud_rate=fast\n", {}},
        {"[COM]\nport=99999999999\nbaud_rate=-1\ndevice=\n", {}},
        {"[COM]\nmiddle_scroll=yes\n", {{"middle_scroll", "yes", "auto, 1 or 0", "auto"}}},
        {"[COM]\nscroll_speed=5\nscroll_hold_ms=fast\n",
         {{"scroll_speed", "5", "10 to 1000", 10}, {"scroll_hold_ms", "fast", "50 to 1000", 200}}},
        {"[COM]\nstick_sensitivity=300\npress_to_select=on\n",
         {{"stick_sensitivity", "300", "0 to 255", 255}, {"press_to_select", "on", "0 or 1", 0}}},
        {"[COM]\nmiddle_scroll=AUTO\nscroll_speed=0x64\nstick_sensitivity=0\npress_to_select=0\n", {}},
    };
    for (const auto& row : rows) {
        std::istringstream in(row.file);
        EXPECT_EQ(ReadPortSettings(TIniFile(in)).notUnderstood, row.said) << row.file;
    }
}

// The middle button's scrolling and the stick: what each value makes of the
// settings, the relay's scroll and whether the adapter is to look for a
// stick.
TEST(IniFile, MiddleScrollAndTheStick)
{
    const struct {
        const char* file;
        MiddleScroll mode;
        double speed;
        int holdMs;
        int sensitivity;
        bool pressToSelect;
        bool stick;  // looked for
    } rows[] = {
        {"[COM]\n", MiddleScroll::Auto, 1.0, 200, 0, false, true},
        {"[COM]\nmiddle_scroll=1\nscroll_speed=250\nscroll_hold_ms=300\n", MiddleScroll::On, 2.5, 300, 0, false, false},
        {"[COM]\nmiddle_scroll=0\n", MiddleScroll::Off, 1.0, 200, 0, false, false},
        {"[COM]\nmiddle_scroll=0\nstick_sensitivity=160\n", MiddleScroll::Off, 1.0, 200, 160, false, true},
        {"[COM]\nmiddle_scroll=1\npress_to_select=1\n", MiddleScroll::On, 1.0, 200, 0, true, true},
        {"[COM]\nmiddle_scroll=maybe\nscroll_speed=2000\nscroll_hold_ms=10\n", MiddleScroll::Auto, 10.0, 50, 0, false,
         true},
    };
    for (const auto& row : rows) {
        std::istringstream in(row.file);
        const PortSettings s = ReadPortSettings(TIniFile(in));
        EXPECT_EQ(s.middleScroll, row.mode) << row.file;
        EXPECT_EQ(s.stickSensitivity, row.sensitivity) << row.file;
        EXPECT_EQ(s.pressToSelect, row.pressToSelect) << row.file;
        EXPECT_EQ(WantsStick(s), row.stick) << row.file;
        const ButtonScrollSettings scroll = ScrollSettings(s, true);
        EXPECT_TRUE(scroll.on) << row.file;
        EXPECT_DOUBLE_EQ(scroll.speed, row.speed) << row.file;
        EXPECT_EQ(scroll.hold, std::chrono::milliseconds(row.holdMs)) << row.file;
    }
}
