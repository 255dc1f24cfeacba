// The board's line, as the board's verbs open it: each platform opens it
// as Tarvik opens its port, and resets the board with it.
#pragma once

#include <memory>
#include <string>

#include "protocol/PollCycle.h"

class BoardOpener {
public:
    virtual ~BoardOpener() = default;
    // Opens device at baud as Tarvik opens the adapter's port (the same
    // lock, time-outs and lines), which resets a board: an Arduino's reset
    // follows DTR, and its boot code listens for a moment after. nullptr
    // when the port cannot be opened (another program holds it, no access,
    // or no such port).
    virtual std::unique_ptr<PortLink> Open(const std::string& device, int baud) = 0;
};
