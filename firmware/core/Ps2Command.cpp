#include "Ps2Command.h"

namespace adapter {
namespace ps2 {

namespace {

constexpr uint8_t Byte(uint16_t command) { return static_cast<uint8_t>(command & 0xFF); }

// An announcement's 00 follows its AA at once.
constexpr uint16_t kAnnouncementMs = 3;
constexpr uint8_t ParamCount(uint16_t command) { return static_cast<uint8_t>(command >> 12); }
constexpr uint8_t AnswerCount(uint16_t command) { return (command >> 8) & 0x0F; }

// Some devices send the first answer in place of the acknowledgement: a
// reset's self-test result, a mouse's ID.
bool AnswersInPlaceOfAck(uint8_t cmd, int b)
{
    if (cmd == Byte(kReset))
        return b == kSelfTestPassed || b == kError;
    if (cmd == Byte(kGetId))
        return b == kMouseId || b == kWheelMouseId || b == kExplorerId;
    return false;
}

// Throws away what came before a command, so it is not taken as the answer.
void Drain(Ps2Port& line)
{
    for (uint8_t i = 0; i < 32 && line.Receive(0) != kTimeout; ++i) {
    }
}

// One byte of a command and its acknowledgement. A resend request sends the
// byte once more; a frame that arrives damaged is asked for again. While it
// waits for the command byte's acknowledgement the adapter skips what is not
// an answer: the device may still be finishing bytes it had queued (the rest
// of a packet, the 00 of an announcement).
Outcome SendByte(Ps2Port& line, uint8_t b, bool first, uint8_t cmd, Answer& answer)
{
    uint8_t damaged = 0;
    for (uint8_t sent = 1;; ++sent) {
        if (!line.Send(b))
            return Outcome::NoDevice;
        const uint32_t deadline = line.Now() + kAnswerMs;
        for (;;) {
            const int r = ReceiveBy(line, deadline);
            if (r == kTimeout)
                return Outcome::Silent;
            if (r == kBadFrame) {
                if (++damaged > 2 || !line.Send(kResend))
                    return Outcome::Silent;
                continue;
            }
            if (r == kAck)
                return Outcome::Done;
            // The device announced itself, plugged in (or powered up) anew as
            // the command went out: an AA ahead of the acknowledgement of a
            // command other than a reset; ahead of a parameter's, with its
            // 00 right behind (an AA alone there is noise).
            if (r == kSelfTestPassed && cmd != Byte(kReset) &&
                (first || line.Receive(kAnnouncementMs) == kMouseId))
                answer.announced = true;
            if (first && AnswersInPlaceOfAck(cmd, r)) {
                answer.bytes[0] = static_cast<uint8_t>(r);
                answer.count = 1;
                return Outcome::Done;
            }
            if (r == kResend) {
                if (sent >= 2)
                    return Outcome::Refused;
                break;
            }
            if (r == kError || !first)
                return Outcome::Refused;
        }
    }
}

// The answers after the acknowledgement: a reset's self-test result (AA or
// FC; anything else is skipped) within the self-test's time, an ID, then
// the next answer byte if it comes soon. Extra acknowledgements are skipped.
// An acknowledgement after an answer taken in its place shows that answer
// was a byte still on its way: the real one is waited for again.
Outcome AwaitAnswers(Ps2Port& line, uint8_t cmd, uint8_t count, Answer& answer)
{
    const bool reset = cmd == Byte(kReset);
    const uint16_t firstWait = reset ? kSelfTestMs : kAnswerMs;
    // An answer in place of the acknowledgement is checked for an
    // acknowledgement behind it, even once all answers are in.
    bool inPlace = answer.count > 0;
    uint32_t deadline = line.Now() + (inPlace ? kAnswerMs : firstWait);
    uint8_t damaged = 0;
    for (;;) {
        if (answer.count >= count && !inPlace)
            return Outcome::Done;
        const int r = ReceiveBy(line, deadline);
        if (r == kTimeout)
            return answer.count > 0 ? Outcome::Done : Outcome::Silent;
        if (r == kBadFrame) {
            if (++damaged > 2 || !line.Send(kResend))
                return Outcome::Silent;
            continue;
        }
        if (r == kAck) {
            if (inPlace) {
                inPlace = false;
                answer.count = 0;
                deadline = line.Now() + firstWait;
            }
            continue;
        }
        if (answer.count >= count)
            continue;
        if (reset && answer.count == 0 && r != kSelfTestPassed && r != kError)
            continue;
        answer.bytes[answer.count++] = static_cast<uint8_t>(r);
        deadline = line.Now() + kAnswerMs;
    }
}

}  // namespace

Outcome Command(Ps2Port& line, uint16_t command, const uint8_t* params, Answer& answer)
{
    const uint8_t cmd = Byte(command);
    const uint8_t paramCount = ParamCount(command);
    answer.count = 0;
    answer.announced = false;
    Drain(line);
    for (uint8_t i = 0; i <= paramCount; ++i) {
        const Outcome o = SendByte(line, i == 0 ? cmd : params[i - 1], i == 0, cmd, answer);
        if (o != Outcome::Done)
            return o;
    }
    return AwaitAnswers(line, cmd, AnswerCount(command), answer);
}

bool Acknowledged(Ps2Port& line, uint16_t command, const uint8_t* params)
{
    Answer unused;
    return Command(line, command, params, unused) == Outcome::Done;
}

int ReceiveBy(Ps2Port& line, uint32_t deadline)
{
    const int32_t left = static_cast<int32_t>(deadline - line.Now());
    if (left <= 0)
        return line.Receive(0);
    return line.Receive(left > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(left));
}

}  // namespace ps2
}  // namespace adapter
