#include "Trace.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

constexpr const char* kNotTaken = " (not taken)";

const char* CommandName(std::uint8_t b)
{
    switch (b) {
    case 0xFF: return "reset";
    case 0xFE: return "resend";
    case 0xF6: return "set defaults";
    case 0xF5: return "disable reporting";
    case 0xF4: return "enable reporting";
    case 0xF3: return "set sample rate";
    case 0xF2: return "get ID";
    case 0xF0: return "remote mode";
    case 0xEE: return "wrap mode";
    case 0xEC: return "reset wrap mode";
    case 0xEB: return "read data";
    case 0xEA: return "stream mode";
    case 0xE9: return "status request";
    case 0xE8: return "set resolution";
    case 0xE7: return "scaling 2:1";
    case 0xE6: return "scaling 1:1";
    case 0xED: return "set LEDs";
    default: return "";
    }
}

bool TakesParameter(std::uint8_t command)
{
    return command == ps2::kSetRate || command == ps2::kSetResolution || command == 0xED;
}

std::string IdText(std::uint8_t id)
{
    char text[48];
    const char* what = id == 0x00 ? ": standard mouse"
                       : id == 0x03 ? ": wheel mouse"
                       : id == 0x04 ? ": five-button mouse"
                       : id == 0xAB ? ": keyboard"
                                    : "";
    std::snprintf(text, sizeof text, "ID %02X%s", id, what);
    return text;
}

}  // namespace

TraceFrame DecodeTraceFrame(const std::uint8_t* payload, std::uint8_t length)
{
    TraceFrame f;
    if (length == 0)
        return f;
    f.remaining = payload[0];
    for (std::uint8_t i = 1; i + wire::kTraceRecordSize <= length; i += wire::kTraceRecordSize) {
        const std::uint8_t flags = payload[i];
        TraceRecord r;
        r.toDevice = flags & wire::kTraceToDevice;
        r.fault = flags & wire::kTraceFault;
        r.lost = flags & wire::kTraceLost;
        r.time = static_cast<std::uint16_t>((flags & wire::kTraceTimeHigh) << 8 | payload[i + 1]);
        r.value = payload[i + 2];
        f.records.push_back(r);
    }
    return f;
}

std::optional<TraceFrame> ReadTrace(ByteLink& link)
{
    std::uint8_t payload[wire::kMaxTracePayload];
    std::uint8_t length = 0;
    link.PurgeInput();
    AnswerKind kind = AnswerKind::Silence;
    if (link.WriteByte(wire::kTraceRead) == 1)
        kind = ReadFrame(link, wire::kTraceRead, payload, length);
    link.PurgeInput();
    if (kind != AnswerKind::Frame)
        return std::nullopt;
    return DecodeTraceFrame(payload, length);
}

std::uint64_t TraceTimeline::At(std::uint16_t time)
{
    if (started_)
        ms_ += static_cast<std::uint16_t>(time - last_) % wire::kTraceTimeModulo;
    started_ = true;
    last_ = time;
    return ms_;
}

std::string TraceMeaning::Of(const TraceRecord& r)
{
    if (r.lost)
        return "";
    if (r.toDevice) {
        if (param_) {
            param_ = false;
            lastWasParam_ = true;
            awaitingAck_ = true;
            char text[40];
            if (command_ == ps2::kSetRate)
                std::snprintf(text, sizeof text, "rate %u", r.value);
            else if (command_ == ps2::kSetResolution && r.value < 4)
                std::snprintf(text, sizeof text, "resolution %u counts/mm", 1u << r.value);
            else
                std::snprintf(text, sizeof text, "parameter");
            return text;
        }
        command_ = r.value;
        lastWasParam_ = false;
        param_ = TakesParameter(r.value);
        awaitingAck_ = true;
        idDue_ = r.value == ps2::kGetId;
        if (r.value == ps2::kReset || r.value == 0xF5 || r.value == 0xF6 || r.value == ps2::kGetId)
            reporting_ = false;
        return CommandName(r.value);
    }
    if (r.fault)
        return "bad frame (parity or stop bit)";
    if (idDue_ && r.value != ps2::kAck) {
        idDue_ = false;
        awaitingAck_ = false;
        return IdText(r.value);
    }
    if (awaitingAck_ || idDue_) {
        if (r.value == ps2::kAck) {
            awaitingAck_ = false;
            if (command_ == ps2::kEnableReporting && !param_)
                reporting_ = true;
            return "acknowledge";
        }
        if (r.value == ps2::kResend || r.value == ps2::kError) {
            // FE: the byte comes again, a parameter still the command's; FC:
            // given up.
            awaitingAck_ = false;
            param_ = r.value == ps2::kResend && lastWasParam_;
            lastWasParam_ = false;
            return r.value == ps2::kResend ? "resend" : "error";
        }
    }
    if (reporting_)
        return "";  // a movement packet's byte
    if (r.value == ps2::kSelfTestPassed) {
        idDue_ = true;
        return "self-test passed";
    }
    if (r.value == ps2::kError && command_ == ps2::kReset)
        return "self-test failed";
    return "";
}

std::string TraceLine(std::uint64_t ms, const TraceRecord& r, const std::string& meaning)
{
    char head[48];
    const unsigned long long t = ms;
    if (r.lost) {
        char text[80];
        if (r.value == 255)
            std::snprintf(text, sizeof text, "%10llu  --  --  lost 255 or more records", t);
        else
            std::snprintf(text, sizeof text, "%10llu  --  --  lost %u records", t, r.value);
        return text;
    }
    if (!r.toDevice && r.fault)
        std::snprintf(head, sizeof head, "%10llu  <-  --", t);
    else
        std::snprintf(head, sizeof head, "%10llu  %s  %02X", t, r.toDevice ? "->" : "<-", r.value);
    std::string line = head;
    if (!meaning.empty())
        line += "  " + meaning;
    if (r.toDevice && r.fault)
        line += kNotTaken;
    return line;
}

std::optional<TraceLineRead> ParseTraceLine(const std::string& line)
{
    std::istringstream words(line);
    std::string ms, dir, byte;
    if (!(words >> ms >> dir >> byte) || ms.empty() || ms[0] == '#')
        return std::nullopt;
    TraceLineRead read;
    char* end = nullptr;
    read.ms = std::strtoull(ms.c_str(), &end, 10);
    if (*end != '\0')
        return std::nullopt;
    std::string rest;
    std::getline(words, rest);
    if (dir == "--") {
        unsigned n = 0;
        if (std::sscanf(rest.c_str(), " lost %u", &n) != 1)
            return std::nullopt;
        read.record.lost = true;
        read.record.value = static_cast<std::uint8_t>(n > 255 ? 255 : n);
        return read;
    }
    if (dir != "->" && dir != "<-")
        return std::nullopt;
    read.record.toDevice = dir == "->";
    if (byte == "--" && !read.record.toDevice) {
        read.record.fault = true;
        return read;
    }
    const unsigned long v = std::strtoul(byte.c_str(), &end, 16);
    if (byte.size() != 2 || *end != '\0')
        return std::nullopt;
    read.record.value = static_cast<std::uint8_t>(v);
    read.record.fault = read.record.toDevice && rest.size() >= std::string(kNotTaken).size() &&
                        rest.compare(rest.size() - std::string(kNotTaken).size(), std::string::npos, kNotTaken) == 0;
    return read;
}
