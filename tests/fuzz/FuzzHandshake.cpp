// Feeds arbitrary answers to a hello and to the features byte through the
// answer parser and a whole session start, and checks what must hold for
// any input: a frame is taken only when it is one, no answer is read past
// the longest frame, and nothing is turned on that was not both offered and
// wanted.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/Session.h"
#include "fuzz/FuzzCheck.h"
#include "protocol/Handshake.h"
#include "support/Fakes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Whether the bytes start with a whole frame whose check holds, worked out
// apart from the parser.
bool StartsWithFrame(const Bytes& b)
{
    if (b.size() < 3 || b[0] != 0x54 || b[1] == 0 || b[1] > 16 || b.size() < b[1] + 3u)
        return false;
    std::uint8_t check = 0x54 ^ 0xA5;
    for (std::size_t i = 1; i < b[1] + 2u; ++i)
        check ^= b[i];
    return b[b[1] + 2u] == check;
}

}  // namespace

// The input: the capabilities wanted, the length of the hello's answer, the
// hello's answer, and the rest as the answer to the features byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t wanted = data[0] & wire::kKnownCapabilities;
    const std::size_t split = std::min<std::size_t>(data[1], size - 2);
    const Bytes hello(data + 2, data + 2 + split);
    const Bytes features(data + 2 + split, data + size);

    {
        ScriptedLink link;
        link.AnswerNext(hello);
        const AdapterAnswer a = Ask(link, wire::kHello);
        CHECK(link.reads <= kMaxAnswerBytes);
        CHECK(link.pending.empty());
        CHECK((a.kind == AnswerKind::Frame) == StartsWithFrame(hello));
        if (a.kind == AnswerKind::Frame)
            CHECK(a.length == hello[1] && std::equal(hello.begin() + 2, hello.begin() + 2 + a.length, a.payload.begin()));
    }

    ScriptedLink link;
    link.AnswerNext(hello);
    link.AnswerNext(features);
    const SessionStart s = StartSession(link, wanted);
    const bool isHello = StartsWithFrame(hello) && hello[1] >= 4 && hello[2] >= 1;
    const std::uint8_t offered = isHello ? hello[5] & wire::kKnownCapabilities : 0;
    const std::uint8_t asked = wanted & offered;
    CHECK((s.features & ~asked) == 0);
    CHECK(!NoticeText(s.notice).empty());
    CHECK(!link.written.empty() && link.written[0] == wire::kHello);
    if (asked == 0) {
        CHECK(link.written.size() == 1 && s.features == 0);
    } else {
        CHECK(link.written.size() >= 2 && link.written[1] == (wire::kFeatures | asked));
        // A features answer that is no frame: a hello after it turns all off.
        CHECK(StartsWithFrame(features) ? link.written.size() == 2 && s.features == (features[2] & asked)
                                        : link.written.size() == 3 && s.features == 0);
    }
    CHECK(link.reads <= 3 * kMaxAnswerBytes);
    return 0;
}
