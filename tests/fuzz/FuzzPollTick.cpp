// Feeds arbitrary adapter replies through whole poll ticks (poll cycle, relay,
// texts), with the features a session may have turned on and either poll
// byte, and checks what must hold for any input: a report is read only
// whole and only with a code the features allow, in the units its mark says
// (a report outside a session that shows itself in the poll protocol's).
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
    return name == "left" ? 0x01 : name == "right" ? 0x02 : name == "middle" ? 0x04 : name == "back" ? 0x08 : 0x10;
}

// The length of the report a reply starts, worked out apart from the framer:
// 0 for none.
std::size_t ReportLength(std::uint8_t code, std::uint8_t features)
{
    const bool extra = features & wire::kExtraButtons, shown = features & wire::kSessionPolls;
    if (code == 'a' || (code == 'A' && shown))
        return 9;
    if ((code == 'b' && extra) || (code == 'B' && extra && shown))
        return 11;
    return 0;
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
    // length (0..15; bits 4-6 full resolution, the session shown, extra
    // buttons; bit 7 the other poll byte), then the reply.
    std::size_t i = 0;
    while (i + 2 <= size) {
        const int position = 1 + data[i] % 100;
        const std::size_t len = data[i + 1] % 16;
        const std::uint8_t features = (data[i + 1] & 0x10 ? wire::kFullResolution : 0) |
                                      (data[i + 1] & 0x20 ? wire::kSessionPolls : 0) |
                                      (data[i + 1] & 0x40 ? wire::kExtraButtons : 0);
        const std::uint8_t request = data[i + 1] & 0x80 ? wire::kAlternatePoll : wire::kPoll;
        i += 2;
        std::vector<std::uint8_t> reply(data + i, data + std::min(size, i + len));
        i += reply.size();
        if (!reply.empty())
            link.ReplyNext(reply);

        const std::size_t callsBefore = sink.calls.size();
        const TickResult r = PollTick(link, relay, position, features, request);
        CHECK(link.written.back() == request);

        const std::size_t reportLength = reply.empty() ? 0 : ReportLength(reply[0], features);
        const bool wholeReport = reportLength != 0 && reply.size() >= reportLength;
        CHECK((r.kind == PollKind::Motion) == wholeReport);
        CHECK(wholeReport || sink.calls.size() == callsBefore);
        CHECK(r.kind == PollKind::Unrecognized ? !r.label && !r.panel : r.label.has_value());
        if (wholeReport) {
            CHECK(r.label == PositionText(sink.position));  // where the move put the pointer

            // The moves carry all but less than a pixel of the motion received
            // (dy up the screen is a negative move), at half the factor in a
            // session with full resolution on whose report shows it made it.
            const bool outside = (features & wire::kSessionPolls) && (reply[0] == 'a' || reply[0] == 'b');
            const bool fine = (features & wire::kFullResolution) && !outside;
            const double factor = SensitivityFactor(position) * (fine ? 0.5 : 1.0);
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
            CHECK(held == (reply[8] & (reportLength == 11 ? 0x1F : 0x07)));
            CHECK(relay.HoldsButtons() == (held != 0));

            // Each report ends once, after its last call.
            ++reports;
            CHECK(sink.reportEnds.size() == reports && sink.reportEnds.back() == sink.calls.size());
        }
    }
    return 0;
}
