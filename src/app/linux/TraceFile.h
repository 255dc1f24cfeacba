// The file of tarvik --trace: opened before the port, its header written
// with this Tarvik's version and the port's chip (as --list-ports names it),
// and fed by an AdapterLine that asks the adapter for its trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/AdapterLine.h"
#include "app/TraceRecorder.h"

class TraceFile {
public:
    // Opens path for writing (created, or emptied); nothing, with why in
    // error, when it cannot be.
    static std::unique_ptr<TraceFile> Open(const std::string& path, const std::string& port, std::string& error);
    ~TraceFile();

    // Asks line for the trace on top of wanted, and writes what it reads and
    // each session's adapter line into the file; notice still gets every
    // adapter line.
    void Attach(AdapterLine& line, std::uint8_t wanted, AdapterLine::Notice notice, int openBaud = 115200);

private:
    TraceFile(std::FILE* file, const std::string& port);
    void Write(const std::string& line);

    std::FILE* file_;
    TraceRecorder recorder_;
};

// The chip or board of port as --list-ports names it ("" when not known);
// port may be a /dev/serial/by-id name.
std::string PortChip(const std::string& port);
