// The host's half of the handshake beyond the poll (Wire.h): one request
// byte (a hello or the features wanted) and the one frame that answers it.
//
// Whatever the adapter answers, at most kMaxAnswerBytes are read, and every
// answer but a whole frame whose check holds means an adapter that answers
// polls alone. Nothing here knows about an operating system: the line is a
// ByteLink, and how long it waits for the answer's first byte is the link's
// business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "protocol/PollCycle.h"

// A frame of the longest payload: kFrame, length, payload, check.
inline constexpr int kMaxAnswerBytes = wire::kFrameOverhead + wire::kMaxPayload;

enum class AnswerKind {
    Frame,      // a whole frame whose check holds
    Silence,    // no first byte
    PollReply,  // a poll reply's code: an adapter that takes every byte for a poll
    Echo,       // the request itself came back (a loopback, an echoing device)
    Noise,      // any other first byte (line noise, a device that floods the line)
    CutShort,   // a frame whose bytes stopped coming part-way
    BadLength,  // a length of 0 or more than kMaxPayload
    BadCheck,   // a whole frame whose check byte does not match
};

struct AdapterAnswer {
    AnswerKind kind = AnswerKind::Silence;
    std::uint8_t length = 0;  // the payload's length (Frame only)
    std::array<std::uint8_t, wire::kMaxPayload> payload{};
};

// Reads one frame into payload as the answer to request, which has just been
// sent: payload has room for the longest the request's answer may carry
// (wire::kMaxTracePayload to wire::kTraceRead, wire::kMaxPayload to any
// other, as wire::Framer has it); length is set for a Frame only. Reads
// nothing after a first byte that cannot start a frame.
AnswerKind ReadFrame(ByteLink& link, std::uint8_t request, std::uint8_t* payload, std::uint8_t& length);

// Reads and classifies the answer to request, which has just been sent.
// Reads nothing after a first byte that cannot start a frame.
AdapterAnswer ReadAnswer(ByteLink& link, std::uint8_t request);

// Purge, send request, read its answer, purge again, so that nothing of a
// wrong answer is taken for the next poll's reply.
AdapterAnswer Ask(ByteLink& link, std::uint8_t request);

// What a hello says of the adapter.
struct Hello {
    std::uint8_t version = 0;
    std::uint8_t firmwareMajor = 0;
    std::uint8_t firmwareMinor = 0;
    std::uint8_t capabilities = 0;  // the known ones only (wire::kKnownCapabilities)
    // The pointing stick as the adapter last found it (wire::kHelloStickMaker):
    // kNoIdByte where none, and from a hello too short to say.
    std::uint8_t stickMaker = wire::kNoIdByte;
    std::uint8_t stickFirmware = wire::kNoIdByte;
};

// The hello in a frame: a payload of at least kHelloPayload bytes (a later
// version's longer payload is read as far as this host knows it) and a
// protocol version of 1 or more, that ends in its own check
// (wire::HelloCheck) or is firmware 0.2's or 0.3's as released (protocol 1,
// 4 and 7 payload bytes); nothing for any other answer.
std::optional<Hello> ReadHello(const AdapterAnswer& answer);

// The bits a features frame says were turned on, of those asked; nothing for
// an answer that is no features frame.
std::optional<std::uint8_t> ReadFeatures(const AdapterAnswer& answer, std::uint8_t asked);

// What an answer that is no frame was, in words: "no answer", "a poll reply", ...
const char* AnswerText(AnswerKind kind);
