// Feeds arbitrary adapter replies through whole poll ticks (poll cycle, relay,
// texts) and checks what must hold for any input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/Tick.h"
#include "support/Fakes.h"

#define CHECK(cond) \
    do {            \
        if (!(cond)) \
            std::abort(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ScriptedLink link;
    RecordingSink sink;
    PointerRelay relay(sink);

    // Each step: one byte for the scroll bar position, one for the reply's
    // length (0..15), then the reply.
    std::size_t i = 0;
    while (i + 2 <= size) {
        const int position = 1 + data[i] % 100;
        const std::size_t len = data[i + 1] % 16;
        i += 2;
        std::vector<std::uint8_t> reply(data + i, data + std::min(size, i + len));
        i += reply.size();
        if (!reply.empty())
            link.ReplyNext(reply);

        const std::size_t callsBefore = sink.calls.size();
        const TickResult r = PollTick(link, relay, position);

        CHECK(relay.accumX > -1.0 && relay.accumX < 1.0);
        CHECK(relay.accumY > -1.0 && relay.accumY < 1.0);
        const bool wholeReport = reply.size() >= 9 && reply[0] == 0x61;
        CHECK((r.kind == PollKind::Motion) == wholeReport);
        CHECK(wholeReport || sink.calls.size() == callsBefore);
        CHECK(r.kind == PollKind::Unrecognized ? !r.label && !r.panel : r.label.has_value());
        if (wholeReport) {
            CHECK(relay.previousButtons == reply[8]);
            CHECK(r.label == PositionText(sink.position));  // where the move put the pointer
        }
    }
    return 0;
}
