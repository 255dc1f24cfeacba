// The poller's part in tarvik --trace, in a file of its own: a program that
// records no trace (tarvik.exe) then links none of the trace's code.
#include "Poller.h"

#include "TraceRecorder.h"

void Poller::RecordTrace(TraceRecorder& recorder)
{
    line_->AskFor(
        static_cast<std::uint8_t>(wanted_ | wire::kTrace),
        [this, &recorder](const Notice& notice) {
            Tell(notice);
            recorder.Session(NoticeText(notice), line_->Features());
        },
        openBaud_);
    line_->TraceBetweenPolls([&recorder](ByteLink& port) { return recorder.ReadFrom(port); });
}
