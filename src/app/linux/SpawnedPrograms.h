// The programs the board's verbs run (ProgramRunner.h), on Linux: found on
// $PATH, started with posix_spawnp.
#pragma once

#include "ProgramRunner.h"

class SpawnedPrograms : public ProgramRunner {
public:
    // The first executable of that name in a directory of $PATH (an empty
    // entry is the current directory; no $PATH: /usr/bin:/bin).
    std::string Find(const std::string& name) const override;
    // The child inherits this program's environment and descriptors. An
    // exit status of 127 is the shell's "could not be run", and is taken so.
    ProgramEnd Run(const std::vector<std::string>& argv) override;
};
