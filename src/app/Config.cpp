#include "Config.h"

#include "Wire.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <sstream>
#include <utility>

namespace {

std::string_view Trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string MapKey(std::string_view section, std::string_view key)
{
    return Lower(Trim(section)) + '\n' + Lower(Trim(key));
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<int> ParseIniInteger(std::string_view text)
{
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Up to 32 bits of hexadecimal, taken as a two's complement integer
        // (0xFFFFFFFF is -1), as the classic INI readers do.
        std::uint64_t value = 0;
        for (char c : text.substr(2)) {
            const int d = HexDigit(c);
            if (d < 0)
                return std::nullopt;
            value = value << 4 | static_cast<unsigned>(d);
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

TIniFile::TIniFile(const std::string& path)
{
    std::istringstream in(ReadConfigText(path).value_or(""));
    *this = TIniFile(in);
}

TIniFile::TIniFile(std::istream& in)
{
    std::string line;
    std::string section;
    bool first = true;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string_view view(line);
        if (first && view.substr(0, 3) == "\xEF\xBB\xBF")  // UTF-8 byte order mark
            view.remove_prefix(3);
        first = false;
        view = Trim(view);
        if (view.empty() || view.front() == ';')
            continue;
        if (view.front() == '[') {
            const auto close = view.find(']');
            if (close == std::string_view::npos)
                continue;
            section = std::string(view.substr(1, close - 1));
            inSection = true;
            continue;
        }
        const auto eq = view.find('=');
        if (!inSection || eq == std::string_view::npos)
            continue;
        std::string_view value = Trim(view.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        values_.emplace(MapKey(section, view.substr(0, eq)), std::string(value));  // first one wins
    }
}

std::optional<std::string> TIniFile::ReadValue(std::string_view section, std::string_view key) const
{
    const auto it = values_.find(MapKey(section, key));
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, const std::string& fallback) const
{
    return ReadValue(section, key).value_or(fallback);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int fallback) const
{
    const auto value = ReadValue(section, key);
    if (!value)
        return fallback;
    return ParseIniInteger(*value).value_or(fallback);
}

namespace {

// "auto", 1 or 0; anything else is said, and auto is used.
void ReadMiddleScroll(const TIniFile& ini, PortSettings& s)
{
    const auto text = ini.ReadValue("COM", "middle_scroll");
    if (!text || text->empty())
        return;
    const std::optional<int> n = ParseIniInteger(*text);
    if (n == 1 || n == 0)
        s.middleScroll = n == 1 ? MiddleScroll::On : MiddleScroll::Off;
    else if (Lower(*text) != "auto")
        s.notUnderstood.push_back({"middle_scroll", *text, "auto, 1 or 0", "auto"});
}

}  // namespace

PortSettings ReadPortSettings(const TIniFile& ini)
{
    PortSettings s;
    s.port = ini.ReadInteger("COM", "port", 1);
    s.baudRate = ini.ReadInteger("COM", "baud_rate", kDefaultBaudRate);
    s.device = ini.ReadString("COM", "device", "");

    // A value given, and what it reads as (nothing: no integer).
    const auto given = [&ini](const char* key) -> std::optional<std::pair<std::string, std::optional<int>>> {
        const auto text = ini.ReadValue("COM", key);
        if (!text || text->empty())
            return std::nullopt;
        return std::pair{*text, ParseIniInteger(*text)};
    };
    if (const auto extra = given("extra_buttons")) {
        s.extraButtons = extra->second == 1;
        if (extra->second != 0 && extra->second != 1)
            s.notUnderstood.push_back({"extra_buttons", extra->first, "0 or 1", 0});
    }
    // A whole number in low..high, the nearer end for one outside, the
    // default for no integer.
    const auto within = [&](const char* key, int& field, int low, int high) {
        const auto value = given(key);
        if (!value)
            return;
        field = std::clamp(value->second.value_or(field), low, high);
        if (value->second != field)
            s.notUnderstood.push_back({key, value->first, std::to_string(low) + " to " + std::to_string(high), field});
    };
    within("poll_ms", s.pollMs, kMinPollMs, kDefaultPollMs);
    ReadMiddleScroll(ini, s);
    within("scroll_speed", s.scrollSpeed, kMinScrollSpeed, kMaxScrollSpeed);
    within("scroll_hold_ms", s.scrollHoldMs, kMinScrollHoldMs, kMaxScrollHoldMs);
    within("stick_sensitivity", s.stickSensitivity, 0, kMaxStickSensitivity);
    if (const auto pressToSelect = given("press_to_select")) {
        s.pressToSelect = pressToSelect->second == 1;
        if (pressToSelect->second != 0 && pressToSelect->second != 1)
            s.notUnderstood.push_back({"press_to_select", pressToSelect->first, "0 or 1", 0});
    }

    if (const auto sensitivity = given("sensitivity")) {
        const ScrollLayout& range = FormLayout::dxysensRange;
        s.sensitivity = std::clamp(sensitivity->second.value_or(range.position), range.min, range.max);
        if (sensitivity->second != s.sensitivity)
            s.notUnderstood.push_back({"sensitivity", sensitivity->first,
                                       std::to_string(range.min) + " to " + std::to_string(range.max), s.sensitivity});
    }
    return s;
}

std::uint8_t WantedFeatures(const PortSettings& settings)
{
    std::uint8_t wanted = wire::kFullResolution;
    if (settings.extraButtons)
        wanted |= wire::kExtraButtons;
    if (FasterThanDescribed(settings.pollMs))
        wanted |= wire::kFastLine;
    return wanted;
}

ButtonScrollSettings ScrollSettings(const PortSettings& settings, bool on)
{
    ButtonScrollSettings scroll;
    scroll.on = on;
    scroll.speed = settings.scrollSpeed / 100.0;
    scroll.hold = std::chrono::milliseconds(settings.scrollHoldMs);
    return scroll;
}

bool WantsStick(const PortSettings& settings)
{
    return settings.middleScroll == MiddleScroll::Auto || settings.stickSensitivity != 0 || settings.pressToSelect;
}
