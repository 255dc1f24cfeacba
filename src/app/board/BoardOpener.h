// The board's line, as the board's verbs open it: each platform opens it
// as Tarvik opens its port, and resets the board with it.
#pragma once

#include <memory>
#include <string>

#include "app/board/upload/BootLine.h"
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
    // The same port for the uploader, which resets the board itself;
    // nullptr as for Open.
    virtual std::unique_ptr<upload::BootLine> OpenBootLine(const std::string& device) = 0;
    // Why a port may not open here, to end "... cannot be opened: " with:
    // what holds ports on this system, and what access they need.
    virtual std::string HeldReasons() const = 0;
};
