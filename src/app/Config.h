// Reading "config.ini": an INI file in the current working directory, read the
// way the Windows profile functions read it (section and key names without
// regard to case, blanks around names and values dropped, a value in matching
// quotes taken without them, the first occurrence winning).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/FormLayout.h"
#include "app/Notice.h"
#include "relay/ButtonScroll.h"

class TIniFile {
public:
    // Reads the file once with ReadConfigText; a file that it does not read
    // reads as empty.
    explicit TIniFile(const std::string& path);
    // Reads INI text from a stream.
    explicit TIniFile(std::istream& in);

    std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, const std::string& fallback) const;
    // "0x"/"0X" and at least one more character: hexadecimal; otherwise
    // decimal. Anything that is not a whole 32-bit integer gives fallback.
    int ReadInteger(std::string_view section, std::string_view key, int fallback) const;

private:
    // Keys are "section\nkey", lower-cased.
    std::map<std::string, std::string> values_;
};

// The integer reading rule on its own; nothing for text that is not an integer.
std::optional<int> ParseIniInteger(std::string_view text);

// The current working directory followed by the file name "config.ini".
std::string ConfigFilePath();

// config.ini is a few lines; this is far more than any real one needs.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// The text of the file at path; nothing when it is missing or unreadable, is
// larger than kMaxConfigBytes, or (Linux) is not a regular file: a FIFO, a
// device or a directory is never opened, so it can neither block nor read on
// for ever.
std::optional<std::string> ReadConfigText(const std::string& path);

// The line speed a port is opened at when config.ini names none: the one the
// adapter's firmware runs at.
inline constexpr int kDefaultBaudRate = 115200;

// The poll interval's range: the described 10 ms, and down to 1 ms on request.
inline constexpr int kMinPollMs = 1;
inline constexpr int kDefaultPollMs = 10;

// Whether polls come more often than the described every 10 ms. Only then is
// the fast line asked for (at 10 ms a 9-byte reply takes less than a tenth of
// the interval at 115200 bit/s, and the line stays as it was opened), and
// only then are the ticks' findings gathered between two refreshes of the
// window (RefreshLimit): at 10 ms every tick shows what it found.
constexpr bool FasterThanDescribed(int pollMs)
{
    return pollMs < kDefaultPollMs;
}

// Scrolling with the middle button held (ButtonScroll): always, never, or
// for a pointing stick only, as the adapter names it.
enum class MiddleScroll { Auto, On, Off };

// The scroll speed in percent, and how long a middle press may last and
// still be a click: their ranges and defaults.
inline constexpr int kMinScrollSpeed = 10;
inline constexpr int kDefaultScrollSpeed = 100;
inline constexpr int kMaxScrollSpeed = 1000;
inline constexpr int kMinScrollHoldMs = 50;
inline constexpr int kDefaultScrollHoldMs = 200;
inline constexpr int kMaxScrollHoldMs = 1000;
// A stick's sensitivity as its RAM holds it; 0 leaves the stick's own.
inline constexpr int kMaxStickSensitivity = 255;

struct PortSettings {
    int port = 1;
    int baudRate = kDefaultBaudRate;
    // "device" as written, opened in place of "port" when not empty: a path
    // on Linux (/dev/ttyUSB0), a device name on Windows (\\.\COM12).
    std::string device;
    // Buttons 4 and 5 and the horizontal wheel, asked of an adapter that
    // offers them (wire::kExtraButtons).
    bool extraButtons = false;
    // Milliseconds from one poll to the next (kMinPollMs..kDefaultPollMs).
    int pollMs = kDefaultPollMs;

    // The sensitivity at start, as the scroll bar's position
    // (FormLayout::dxysensRange: 1..100, the factor position x 0.05). The
    // windows start their scroll bar there; without a window it stays there.
    int sensitivity = FormLayout::dxysensRange.position;
    // Scrolling with the middle button: when, how fast (percent), and how
    // long a press may last and still be a click.
    MiddleScroll middleScroll = MiddleScroll::Auto;
    int scrollSpeed = kDefaultScrollSpeed;
    int scrollHoldMs = kDefaultScrollHoldMs;
    // A pointing stick's own settings, written by the adapter (0: the
    // stick's own sensitivity; press-to-select off, as at power-on).
    int stickSensitivity = 0;
    bool pressToSelect = false;
    // The values read that Tarvik did not understand, each with what is used
    // instead, in the order of the keys above.
    std::vector<ConfigValueNotUnderstood> notUnderstood;
};

// Section "COM": "port" (default 1), "baud_rate" (default 115200), the
// optional "device" and "extra_buttons" (1 on; 0, the default, or any other
// value off), and "poll_ms" (default 10; a value outside 1..10 is taken to
// the nearer end, one that is no integer gives the default). "port" and
// "baud_rate" are read as described, a value that is no integer giving the
// default without a word; an "extra_buttons" other than 0 or 1 and a
// "poll_ms" that is no integer from 1 to 10 are kept in notUnderstood. An
// empty value says nothing.
//
// "sensitivity" (default the scroll bar's designed start, 40): the scroll
// bar's position at start, 1 to 100; a value outside is taken to the nearer
// end and one that is no integer gives the default, either kept in
// notUnderstood.
//
// Then the middle button's scrolling and the
// stick: "middle_scroll" (auto, the default, 1 or 0; anything else: auto),
// "scroll_speed" (10..1000, default 100), "scroll_hold_ms" (50..1000,
// default 200), "stick_sensitivity" (0..255, default 0) as "poll_ms" is
// read, and "press_to_select" as "extra_buttons"; each value not understood
// is kept in notUnderstood too.
PortSettings ReadPortSettings(const TIniFile& ini);

// The capabilities Tarvik asks of the adapter with these settings: full
// resolution always, the extra buttons when extra_buttons says so, and the
// fast line when polls come faster than described (FasterThanDescribed).
std::uint8_t WantedFeatures(const PortSettings& settings);

// The scrolling on the middle button these settings ask for, on or not.
ButtonScrollSettings ScrollSettings(const PortSettings& settings, bool on);

// Whether the adapter is to look for a pointing stick (wire::kStick): for
// middle_scroll=auto, and to write a stick's settings.
bool WantsStick(const PortSettings& settings);
