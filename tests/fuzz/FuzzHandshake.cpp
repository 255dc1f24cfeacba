// Feeds arbitrary answers to a hello and to the features byte through the
// answer parser and a whole session start, and checks what must hold for
// any input: a frame is taken only when it is one, a hello only when it is
// firmware 0.2's or 0.3's as released or ends in its own check, no answer is
// read past the longest frame, and nothing is turned on that was not both
// offered and wanted.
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

// The hello's own check (CRC-16/CCITT-FALSE), worked out apart from the
// wire's: a byte at a time.
std::uint16_t Crc(const std::uint8_t* p, std::size_t n)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t x = static_cast<std::uint8_t>((crc >> 8) ^ p[i]);
        x ^= x >> 4;
        crc = static_cast<std::uint16_t>((crc << 8) ^ (x << 12) ^ (x << 5) ^ x);
    }
    return crc;
}

// Whether a whole frame is a hello: protocol 1 or later, and firmware 0.2
// with its 4 payload bytes, 0.3 with its 7, or a payload that ends in its
// own check of the frame before it.
bool IsHello(const Bytes& f)
{
    const std::size_t n = f[1];
    if (n < 4 || f[2] < 1)
        return false;
    if (f[2] == 1 && f[3] == 0 && ((f[4] == 2 && n == 4) || (f[4] == 3 && n == 7)))
        return true;
    if (n < 6)
        return false;
    const std::uint16_t check = Crc(f.data(), n);  // kFrame, n and the payload up to the check
    return f[n] == (check & 0xFF) && f[n + 1] == check >> 8;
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
    const bool isHello = StartsWithFrame(hello) && IsHello(hello);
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
