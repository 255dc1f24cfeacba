// The simulator's command line: its options, and the usage text --help
// prints. That text is the one description of the options and the scripts;
// the manual page and docs/developing.md are checked against it (tests/sim).
#pragma once

#include <optional>
#include <string>

struct Options {
    std::string tty;
    std::string link;
    std::string log;
    std::string script;
    std::string firmware;
    std::string board;
    bool demo = false;
    bool ttyDefaults = false;
    std::string control;
    std::optional<double> duration;
};

// Says message and where help is on stderr; returns the exit status for bad
// arguments (2).
int Usage(const std::string& message);

// Parses argv into opts; returns an exit status when the program should stop
// (after --help, or on a bad argument).
std::optional<int> ParseArgs(int argc, char** argv, Options& opts);
