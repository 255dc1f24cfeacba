#include "ScriptWords.h"

#include <charconv>

namespace script_words {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> SplitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace

std::vector<std::string_view> LineWords(std::string_view line)
{
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    return SplitWords(line);
}

std::optional<long> ParseWhole(std::string_view text, int base)
{
    if (text.empty())
        return std::nullopt;
    if (text.front() == '+')
        text.remove_prefix(1);
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool HasHexPrefix(std::string_view text)
{
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::optional<std::uint8_t> ParseByte(std::string_view text)
{
    if (text.size() == 1 && !IsDigit(text[0]))
        return static_cast<std::uint8_t>(text[0]);
    std::optional<long> value;
    if (HasHexPrefix(text))
        value = ParseWhole(text.substr(2), 16);
    else if (!text.empty() && IsDigit(text[0]))
        value = ParseWhole(text, 10);
    if (!value || *value < 0 || *value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

std::optional<int> ParseInt16(std::string_view text)
{
    std::optional<long> value;
    if (HasHexPrefix(text)) {
        value = ParseWhole(text.substr(2), 16);
        if (value && *value >= 0 && *value <= 0xFFFF)
            return static_cast<int>(static_cast<std::int16_t>(static_cast<std::uint16_t>(*value)));
        return std::nullopt;
    }
    value = ParseWhole(text, 10);
    if (!value || *value < -32768 || *value > 32767)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::string Quoted(std::string_view word)
{
    // Built up in place: GCC 12 warns falsely (-Wrestrict) on "'" + std::string.
    std::string quoted(1, '\'');
    quoted.append(word);
    quoted += '\'';
    return quoted;
}

Fields SplitFields(const std::vector<std::string_view>& words)
{
    Fields fields;
    const std::string what = Quoted(words.front()) + ": ";
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view field = words[i];
        const auto eq = field.find('=');
        if (eq == std::string_view::npos) {
            fields.error = what + "expected name=value, got " + Quoted(field);
            return fields;
        }
        const std::string_view name = field.substr(0, eq);
        for (const auto& seen : fields.list)
            if (seen.first == name) {
                fields.error = what + "field given twice: " + Quoted(name);
                return fields;
            }
        fields.list.emplace_back(name, field.substr(eq + 1));
    }
    return fields;
}

}  // namespace script_words
