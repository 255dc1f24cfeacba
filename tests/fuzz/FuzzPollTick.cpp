// Feeds arbitrary adapter replies through whole poll ticks (poll cycle, relay,
// texts) and checks what must hold for any input.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Tick.h"
#include "fuzz/FuzzCheck.h"
#include "support/Fakes.h"

namespace {

int Int16(const std::vector<std::uint8_t>& reply, std::size_t at)
{
    return static_cast<std::int16_t>(reply[at] | (reply[at + 1] << 8));
}

std::uint8_t ButtonMask(const std::string& name)
{
    return name == "left" ? 0x01 : name == "right" ? 0x02 : 0x04;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ScriptedLink link;
    RecordingSink sink;
    PointerRelay relay(sink);
    double unmovedX = 0, unmovedY = 0;  // scaled motion received less the pixels injected
    std::uint8_t held = 0;                // buttons down on the desktop
    std::size_t reports = 0;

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

        const bool wholeReport = reply.size() >= 9 && reply[0] == 0x61;
        CHECK((r.kind == PollKind::Motion) == wholeReport);
        CHECK(wholeReport || sink.calls.size() == callsBefore);
        CHECK(r.kind == PollKind::Unrecognized ? !r.label && !r.panel : r.label.has_value());
        if (wholeReport) {
            CHECK(r.label == PositionText(sink.position));  // where the move put the pointer

            // The moves carry all but less than a pixel of the motion received
            // (dy up the screen is a negative move).
            const double factor = SensitivityFactor(position);
            int n = 0, m = 0;
            CHECK(std::sscanf(sink.calls[callsBefore].c_str(), "move %d %d", &n, &m) == 2);
            unmovedX += Int16(reply, 2) * factor;
            unmovedX -= n;
            unmovedY += Int16(reply, 4) * factor;
            unmovedY += m;
            CHECK(std::fabs(unmovedX) < 1.0 && std::fabs(unmovedY) < 1.0);

            // The desktop holds what the report holds.
            for (std::size_t c = callsBefore; c < sink.calls.size(); ++c) {
                const std::string& call = sink.calls[c];
                if (call.rfind("down ", 0) == 0)
                    held |= ButtonMask(call.substr(5));
                else if (call.rfind("up ", 0) == 0)
                    held &= static_cast<std::uint8_t>(~ButtonMask(call.substr(3)));
            }
            CHECK(held == (reply[8] & 0x07));
            CHECK(relay.HoldsButtons() == (held != 0));

            // Each report ends once, after its last call.
            ++reports;
            CHECK(sink.reportEnds.size() == reports && sink.reportEnds.back() == sink.calls.size());
        }
    }
    return 0;
}
