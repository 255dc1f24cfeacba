// The words both scripts are written in: a line split into words after its
// "#" comment, the numbers and bytes in them, name=value fields, and a
// script read line by line. Shared by the reply script and the PS/2 script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace script_words {

// The words of a line, its "#" comment dropped; blanks are spaces, tabs and
// carriage returns.
std::vector<std::string_view> LineWords(std::string_view line);

// Parses all of text as an integer in the given base; nothing on junk.
std::optional<long> ParseWhole(std::string_view text, int base);
bool HasHexPrefix(std::string_view text);
// A byte written as 0xNN, a decimal 0..255, or one non-digit character.
std::optional<std::uint8_t> ParseByte(std::string_view text);
// A signed 16-bit field value, decimal (optionally signed) or 0xNNNN.
std::optional<int> ParseInt16(std::string_view text);
// 'word', for a message.
std::string Quoted(std::string_view word);

// The name=value fields after a step's first word, in order, or why they
// are not: a word without '=', a name given twice.
struct Fields {
    std::vector<std::pair<std::string_view, std::string_view>> list;
    std::string error;
};
Fields SplitFields(const std::vector<std::string_view>& words);

// A parsed line that is bad: its error and no step.
template <typename ParsedLine>
ParsedLine BadLine(std::string message)
{
    ParsedLine line;
    line.error = std::move(message);
    return line;
}

// A script, line by line: its steps, or the first bad line's number and what
// is wrong with it (and no steps).
template <typename Script, typename ParseLine>
Script ParseLines(std::string_view text, ParseLine parseLine)
{
    Script script;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        auto parsed = parseLine(line);
        if (!parsed.ok()) {
            script.steps.clear();
            script.error = "line " + std::to_string(lineNumber) + ": " + parsed.error;
            return script;
        }
        if (parsed.step)
            script.steps.push_back(std::move(*parsed.step));
    }
    return script;
}

}  // namespace script_words
