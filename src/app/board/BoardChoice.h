// The port a --flash or --check works on: the one named, or the one USB
// serial port there is.
#pragma once

#include <string>

#include "PortList.h"

struct BoardChoice {
    std::string device;       // the name to open; empty when none was chosen
    std::string description;  // what it is, as --list-ports says
    std::string configLine;   // the config.ini line that selects it (PortList::ConfigLine)
    std::string error;        // why none was chosen (with the candidates)
    int exitStatus = 0;       // kExitNoBoard or kExitManyBoards with error (BoardActions.h)
};

// named (empty: none) or else the one USB serial port among ports. action
// ("--flash") goes into the advice of an error.
BoardChoice ChooseBoard(const std::string& named, const PortList& ports, const std::string& action);
