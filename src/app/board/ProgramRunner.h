// Other programs the board's verbs run (avrdude), through a seam each
// platform fills in.
#pragma once

#include <string>
#include <vector>

// How a program ended.
struct ProgramEnd {
    enum class How {
        NotStarted,  // no such program, or it could not be run
        Exited,      // code is its exit status
        Killed,      // code is the signal that ended it
    };
    How how = How::NotStarted;
    int code = 0;
};

class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    // Where the program of this name is installed, as Run takes it; ""
    // when it is not.
    virtual std::string Find(const std::string& name) const = 0;
    // Runs argv (argv[0] as Find gave it) with this program's standard
    // output and error, and waits for it to end.
    virtual ProgramEnd Run(const std::vector<std::string>& argv) = 0;
};
