#include "TraceRecorder.h"

TraceRecorder::TraceRecorder(Write write, const std::string& tarvikVersion, const std::string& port,
                             const std::string& chip)
    : write_(std::move(write))
{
    write_("# Tarvik trace: the PS/2 bytes between the adapter and its device");
    write_("# " + tarvikVersion);
    write_("# port " + port + (chip.empty() ? "" : " (" + chip + ")"));
    write_("# ms since the first byte, -> to the device, <- from it, the byte, what it means");
}

void TraceRecorder::Session(const std::string& notice, std::uint8_t features)
{
    write_("# " + notice);
    if (!(features & wire::kTrace))
        write_("# the adapter records no trace in this session");
}

bool TraceRecorder::ReadFrom(ByteLink& link)
{
    const auto frame = ReadTrace(link);
    if (!frame)
        return false;
    Take(*frame);
    return frame->remaining > 0;
}

void TraceRecorder::Take(const TraceFrame& frame)
{
    for (const TraceRecord& r : frame.records)
        write_(TraceLine(timeline_.At(r.time), r, meaning_.Of(r)));
}
