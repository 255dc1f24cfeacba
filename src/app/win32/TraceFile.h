// The file of tarvik.exe --trace: opened before the port, its header written
// with this Tarvik's version and the port's chip (as --list-ports names it),
// and fed by a Poller that asks the adapter for its trace (RecordTrace), as
// on Linux.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "app/TraceRecorder.h"

class TraceFile {
public:
    // Opens path for writing (created, or emptied); nothing, with why in
    // error, when it cannot be. version is "tarvik 0.1".
    static std::unique_ptr<TraceFile> Open(const std::string& path, const std::string& port,
                                           const std::string& version, std::string& error);
    ~TraceFile();

    TraceRecorder& Recorder() { return recorder_; }

private:
    TraceFile(std::FILE* file, const std::string& port, const std::string& version);
    void Write(const std::string& line);

    std::FILE* file_;
    TraceRecorder recorder_;
};
