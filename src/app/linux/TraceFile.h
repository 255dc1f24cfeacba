// The file of tarvik --trace: opened before the port, its header written
// with this Tarvik's version and the port's chip (as --list-ports names it),
// and fed by a Poller that asks the adapter for its trace (RecordTrace).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/TraceRecorder.h"

class TraceFile {
public:
    // Opens path for writing (created, or emptied); nothing, with why in
    // error, when it cannot be.
    static std::unique_ptr<TraceFile> Open(const std::string& path, const std::string& port, std::string& error);
    ~TraceFile();

    // What writes into the file, for Poller::RecordTrace.
    TraceRecorder& Recorder() { return recorder_; }

private:
    TraceFile(std::FILE* file, const std::string& port);
    void Write(const std::string& line);

    std::FILE* file_;
    TraceRecorder recorder_;
};

// The chip or board of port as --list-ports names it ("" when not known);
// port may be a /dev/serial/by-id name.
std::string PortChip(const std::string& port);
