#include "TraceFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "WinPorts.h"

namespace {

std::string PortChip(const std::string& port)
{
    const std::vector<SerialPortEntry> ports = ListComPorts();
    const SerialPortEntry* entry = FindPort(ports, port);
    return entry ? entry->chip : "";
}

}  // namespace

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path, const std::string& port,
                                           const std::string& version, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot write the trace to " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<TraceFile>(new TraceFile(file, port, version));
}

TraceFile::TraceFile(std::FILE* file, const std::string& port, const std::string& version)
    : file_(file), recorder_([this](const std::string& line) { Write(line); }, version, port, PortChip(port))
{
}

TraceFile::~TraceFile() { std::fclose(file_); }

void TraceFile::Write(const std::string& line)
{
    // Flushed line by line: a run that ends badly leaves what was read.
    std::fprintf(file_, "%s\n", line.c_str());
    std::fflush(file_);
}
