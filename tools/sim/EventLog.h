// The simulator's event log (--log): "<seconds since start> <event>" lines,
// line-buffered, and how its lines write times and bytes. The tests that
// read the log, and the board's tests, write bytes the same way.
#pragma once

#include <time.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// CLOCK_MONOTONIC in seconds: the log's clock ("start monotonic=").
inline double MonotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Bytes as the log writes them: "61 6D 03".
inline std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    char b[4];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", v);
        out += b;
    }
    return out;
}

class EventLog {
public:
    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    ~EventLog()
    {
        if (file_ && file_ != stderr)
            std::fclose(file_);
    }

    // path: a file, "-" for stderr, empty for no log. Its first line reads
    // "0.000000 start monotonic=<start>".
    bool Open(const std::string& path, double start)
    {
        start_ = start;
        if (path.empty())
            return true;
        file_ = path == "-" ? stderr : std::fopen(path.c_str(), "w");
        if (!file_)
            return false;
        setvbuf(file_, nullptr, _IOLBF, 0);
        std::fprintf(file_, "0.000000 start monotonic=%.6f\n", start);
        return true;
    }
    bool ToStderr() const { return file_ == stderr; }

    void Event(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!file_)
            return;
        char text[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::fprintf(file_, "%.6f %s\n", MonotonicSeconds() - start_, text);
    }

private:
    FILE* file_ = nullptr;
    double start_ = 0.0;
};
