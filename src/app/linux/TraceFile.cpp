#include "TraceFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CommandLine.h"
#include "SerialPorts.h"

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path, const std::string& port, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot write the trace to " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<TraceFile>(new TraceFile(file, port));
}

TraceFile::TraceFile(std::FILE* file, const std::string& port)
    : file_(file), recorder_([this](const std::string& line) { Write(line); }, VersionText(), port, PortChip(port))
{
}

TraceFile::~TraceFile() { std::fclose(file_); }

void TraceFile::Write(const std::string& line)
{
    // Flushed line by line: a run ended by a signal or a crash leaves what
    // was read.
    std::fprintf(file_, "%s\n", line.c_str());
    std::fflush(file_);
}

std::string PortChip(const std::string& port)
{
    char* real = realpath(port.c_str(), nullptr);
    const std::string device = real ? real : port;
    std::free(real);
    for (const SerialPortEntry& e : ListSerialPorts())
        if (e.device == device)
            return e.chip;
    return "";
}
