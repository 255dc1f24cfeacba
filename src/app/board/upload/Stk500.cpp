#include "Stk500.h"

namespace upload::stk500 {

Answer Exchange(BootLine& line, std::span<const std::uint8_t> command, std::size_t answerSize, int waitMs)
{
    Answer a;
    std::vector<std::uint8_t> out(command.begin(), command.end());
    out.push_back(kEop);
    if (!line.Write(out)) {
        a.outcome = Answer::Outcome::Lost;
        return a;
    }
    // INSYNC, the answer, OK: each byte as it comes.
    for (std::size_t i = 0; i < answerSize + 2; ++i) {
        std::uint8_t b = 0;
        switch (line.ReadByte(b, waitMs)) {
        case BootLine::Read::Lost:
            a.outcome = Answer::Outcome::Lost;
            return a;
        case BootLine::Read::TimedOut:
            a.outcome = Answer::Outcome::Silent;
            return a;
        case BootLine::Read::Byte:
            break;
        }
        const bool framing = i == 0 || i == answerSize + 1;
        if (framing && b != (i == 0 ? kInSync : kOk)) {
            a.outcome = Answer::Outcome::OutOfSync;
            a.stray = b;
            return a;
        }
        if (!framing)
            a.bytes.push_back(b);
    }
    return a;
}

}  // namespace upload::stk500
