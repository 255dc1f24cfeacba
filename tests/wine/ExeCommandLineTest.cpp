// tarvik.exe's command line, natively: how Windows' command line splits into
// arguments, and what each arguments make of the program. The exe itself
// runs its verbs under Wine (wine_driver.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExeCommandLine.h"

namespace {

using Strings = std::vector<std::string>;

TEST(ExeCommandLine, SplitsAsTheCRuntimeDoes)
{
    const struct {
        const char* line;
        Strings args;
    } rows[] = {
        {"tarvik.exe", {"tarvik.exe"}},
        {"\"C:\\Program Files\\Tarvik\\tarvik.exe\" --check COM5", {"C:\\Program Files\\Tarvik\\tarvik.exe", "--check", "COM5"}},
        {"tarvik.exe  \t --flash   COM3 ", {"tarvik.exe", "--flash", "COM3"}},
        {"tarvik.exe --hex \"C:\\my files\\a.hex\"", {"tarvik.exe", "--hex", "C:\\my files\\a.hex"}},
        {"tarvik.exe a\\\\b c\\d", {"tarvik.exe", "a\\\\b", "c\\d"}},           // backslashes before no quote
        {"tarvik.exe \"a\\\\\" b", {"tarvik.exe", "a\\", "b"}},                   // 2n and a quote: n, and the quote ends
        {"tarvik.exe a\\\"b", {"tarvik.exe", "a\"b"}},                           // 2n+1 and a quote: a quote
        {"tarvik.exe \"\"", {"tarvik.exe", ""}},                                 // an empty argument
        {"tarvik.exe --hex=\"x y.hex\"", {"tarvik.exe", "--hex=x y.hex"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SplitCommandLine(row.line), row.args) << row.line;
}

TEST(ExeCommandLine, ActionsAndMistakes)
{
    using Action = ExeCommandLine::Action;
    const struct {
        Strings args;
        Action action;
        std::string port, hex, trace, error;
    } rows[] = {
        {{}, Action::Window, "", "", "", ""},
        {{"--trace", "t.txt"}, Action::Window, "", "", "t.txt", ""},
        {{"--list-ports"}, Action::ListPorts, "", "", "", ""},
        {{"--flash"}, Action::Flash, "", "", "", ""},
        {{"--flash", "com5", "--hex", "a.hex"}, Action::Flash, "COM5", "a.hex", "", ""},
        {{"--hex=a.hex", "--flash", "\\\\.\\com12"}, Action::Flash, "\\\\.\\COM12", "a.hex", "", ""},
        {{"--check", "CNCA0"}, Action::Check, "CNCA0", "", "", ""},
        {{"--check", "--version"}, Action::Version, "", "", "", ""},
        {{"--flash", "--help", "--bogus"}, Action::Help, "", "", "", ""},
        {{"--bogus"}, Action::Error, "", "", "", "unknown argument '--bogus'"},
        {{"--check", "COM1", "COM2"}, Action::Error, "", "", "", "unknown argument 'COM2'"},
        {{"--check", "--trace", "t.txt"}, Action::Error, "", "", "", "unknown argument '--trace'"},
        {{"--flash", "--check"}, Action::Error, "", "", "", "--flash and --check cannot be given together"},
        {{"--check", "--hex", "a.hex"}, Action::Error, "", "", "", "--hex goes with --flash"},
        {{"--flash", "--hex"}, Action::Error, "", "", "", "--hex needs a file"},
        {{"--trace="}, Action::Error, "", "", "", "--trace needs a file"},
        {{"-platform", "windows"}, Action::Error, "", "", "", "unknown argument '-platform'"},
    };
    for (const auto& row : rows) {
        std::string shown;
        for (const auto& a : row.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const ExeCommandLine cl = ParseExeCommandLine(row.args);
        EXPECT_EQ(cl.action, row.action);
        EXPECT_EQ(cl.error, row.error);
        if (row.action == Action::Error)
            continue;
        EXPECT_EQ(cl.boardPort, row.port);
        EXPECT_EQ(cl.hexFile, row.hex);
        EXPECT_EQ(cl.traceFile, row.trace);
    }
}

}  // namespace
