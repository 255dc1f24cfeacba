// What answers the host on the line: the scripted adapter
// (ScriptedAnswerer.h), or the adapter's real firmware on its simulated board
// (FirmwareAnswerer.h). Serve() drives it.
#pragma once

#include <cstdint>
#include <string>

class Answerer {
public:
    virtual ~Answerer() = default;
    // One byte from the host.
    virtual void HostByte(std::uint8_t value) = 0;
    // One line from the control FIFO, queued as a step; an error message for
    // a bad one.
    virtual std::string ControlLine(const std::string& text) = 0;
    // Brings it up to the wall clock's now; false once it can answer no more.
    virtual bool CatchUp() = 0;
    // The longest Serve() may wait on the line between two catch-ups.
    virtual double MaxWait() const = 0;
    // A program opened the line (heard only with --board, see Line.h).
    virtual void LineOpened() {}
};
