// The adapter's serial protocol as bytes on the wire, for both ends of the
// line: the host's poll cycle, the adapter's firmware, the simulator and the
// tests all read it from here, so they cannot drift apart.
//
// Plain C++ with no library beyond <stdint.h>: the firmware's compiler
// (avr-g++ 5.4) builds it too, and the Arduino IDE builds the sketch as
// C++11, where a struct with member defaults (Report) takes no brace list:
// firmware code fills its fields one by one.
#pragma once

#include <stdint.h>

namespace wire {

// The host's one request (and its other poll, kAlternatePoll, below, in a
// session with kSessionPolls on).
constexpr uint8_t kPoll = 0x73;  // "s"

// The adapter's reply starts with one of these codes.
constexpr uint8_t kMotion = 0x61;          // "a": eight more bytes follow (below)
constexpr uint8_t kOtherDevice = 0x64;     // "d": some other PS/2 device
constexpr uint8_t kWheelMouse = 0x69;      // "i": an IntelliMouse-type wheel mouse
constexpr uint8_t kKeyboard = 0x6B;        // "k": a PS/2 keyboard
constexpr uint8_t kStandardMouse = 0x6D;   // "m": a standard PS/2 mouse
constexpr uint8_t kNothing = 0x6E;         // "n": no PS/2 device found

// A motion report: "a", the mouse type ("m" or "i"), dx, dy and wheel as
// signed 16-bit values low byte first, then the buttons (bit 0 left, bit 1
// right, bit 2 middle). Positive dy is away from the user; positive wheel is
// turned toward the user (the host turns both into screen directions).
constexpr uint8_t kReportSize = 9;
constexpr uint8_t kTypeOffset = 1;
constexpr uint8_t kDxOffset = 2;
constexpr uint8_t kDyOffset = 4;
constexpr uint8_t kWheelOffset = 6;
constexpr uint8_t kButtonsOffset = 8;

// How many bytes a reply that starts with this code has: a motion report's
// nine, any other code's one.
constexpr uint8_t ReplySize(uint8_t code) { return code == kMotion ? kReportSize : 1; }

constexpr uint8_t kLeft = 0x01;
constexpr uint8_t kRight = 0x02;
constexpr uint8_t kMiddle = 0x04;
// The three buttons' bits. The other five are carried on the wire as the
// mouse sent them, and the host presses nothing for them.
constexpr uint8_t kButtonBits = kLeft | kRight | kMiddle;

// The eight bytes after the "a" of a motion report.
struct Report {
    uint8_t mouseType = 0;  // kStandardMouse or kWheelMouse; any other byte is carried through
    int16_t dx = 0;
    int16_t dy = 0;
    int16_t wheel = 0;
    uint8_t buttons = 0;
    int16_t horizontalWheel = 0;  // kMotionExtended reports only (below)
};

constexpr bool operator==(const Report& a, const Report& b)
{
    return a.mouseType == b.mouseType && a.dx == b.dx && a.dy == b.dy && a.wheel == b.wheel &&
           a.buttons == b.buttons && a.horizontalWheel == b.horizontalWheel;
}

// The signed value of two bytes, low byte first.
constexpr int16_t Int16(uint8_t low, uint8_t high)
{
    return static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
}

inline void PutInt16(uint8_t* out, int16_t v)
{
    const uint16_t u = static_cast<uint16_t>(v);
    out[0] = static_cast<uint8_t>(u & 0xFF);
    out[1] = static_cast<uint8_t>(u >> 8);
}

// Writes the nine bytes of a motion report, "a" first.
inline void EncodeReport(const Report& r, uint8_t* out)
{
    out[0] = kMotion;
    out[kTypeOffset] = r.mouseType;
    PutInt16(out + kDxOffset, r.dx);
    PutInt16(out + kDyOffset, r.dy);
    PutInt16(out + kWheelOffset, r.wheel);
    out[kButtonsOffset] = r.buttons;
}

// Reads the nine bytes of a motion report; in[0] is the "a".
inline Report DecodeReport(const uint8_t* in)
{
    Report r;
    r.mouseType = in[kTypeOffset];
    r.dx = Int16(in[kDxOffset], in[kDxOffset + 1]);
    r.dy = Int16(in[kDyOffset], in[kDyOffset + 1]);
    r.wheel = Int16(in[kWheelOffset], in[kWheelOffset + 1]);
    r.buttons = in[kButtonsOffset];
    return r;
}

// ---------------------------------------------------------------------------
// Beyond the poll: a handshake that the host asks for and the adapter offers.
//
// A host that only polls never sends these bytes, and an adapter that only
// answers polls ignores them, so either end that says nothing keeps the poll
// protocol above, byte for byte. Every byte the host sends here is safe for a
// board's boot code, which hears the line first after each open: none is a
// space (0x20, the end of every STK500 command that optiboot or ATmegaBOOT
// answers), and none is a command letter of either.
//
// 1. Hello: the host sends kHello alone. An adapter that knows it answers one
//    frame (below) with kProtocolVersion, its firmware version and the
//    capabilities it offers. It also ends whatever an earlier host turned on:
//    a hello starts a session with nothing turned on.
// 2. Features: the host sends one byte, kFeatures | the capability bits it
//    wants of those offered. The adapter answers a frame with the bits it
//    turned on (a subset of those asked), and from then on reports as they
//    say. The host may send it again with other bits.
// 3. The session ends at a new hello, at the adapter's reset, and when no
//    request (a poll, a hello, a features byte, a trace read) has come for
//    more than kSessionTimeoutMs on the adapter's millisecond clock: a
//    request kSessionTimeoutMs after the last still belongs to the session,
//    one a millisecond later finds it over (and is answered as outside one:
//    a features byte, nothing). The adapter then turns everything off and
//    sets the mouse up again as the poll protocol has it (its power-on
//    resolution, three buttons).
//
// The mouse's set-up follows a session's features once its handshake is
// over: at its features byte, or at its first poll when none came. A hello
// answered at once with the features on before changes nothing at the
// mouse. A change of resolution alone is made with Set Resolution, the
// mouse still in use; one of the buttons finds the mouse again (a reset,
// then its knocks). Motion the mouse measured before a change reaches the
// host in the units of the session a reply is made in: halved (an odd
// count carried to the next report) or doubled (saturating) as need be.
//
// An answer frame: kFrame, the payload's length n (1..kMaxPayload), n payload
// bytes, and a check byte: kFrame ^ n ^ every payload byte ^ kCheckSeed.
// Hosts read what they know of a payload and skip the rest, so a later
// protocol version may lengthen it. Anything else in answer (silence, a poll
// reply, an echo, a frame that is cut short or fails its check) means an
// adapter that only answers polls.

constexpr uint8_t kHello = 0x68;     // "h"
constexpr uint8_t kFeatures = 0x80;  // | the wanted capability bits (0x00..0x3F)
constexpr uint8_t kFeatureBits = 0x3F;
// 0xC0..0xFF: further requests of a session (below); unknown ones get no answer.
constexpr uint8_t kRequests = 0xC0;

constexpr uint8_t kFrame = 0x54;     // "T"
constexpr uint8_t kMaxPayload = 16;
constexpr uint8_t kCheckSeed = 0xA5;

constexpr uint8_t kProtocolVersion = 1;

constexpr uint16_t kSessionTimeoutMs = 1000;

// The hello's payload: version, firmware major, firmware minor, capabilities.
constexpr uint8_t kHelloPayload = 4;
constexpr uint8_t kHelloVersion = 0;
constexpr uint8_t kHelloFirmwareMajor = 1;
constexpr uint8_t kHelloFirmwareMinor = 2;
constexpr uint8_t kHelloCapabilities = 3;
// Appended in firmware 0.3 (hosts that know only the first four skip them):
// the device in the socket as the adapter last found it: its poll code
// (kNothing, kOtherDevice, kKeyboard, kStandardMouse, kWheelMouse) and the
// ID it answered to Get ID (a keyboard's two bytes; kNoIdByte where there
// is none).
constexpr uint8_t kHelloDevice = 4;
constexpr uint8_t kHelloDeviceId = 5;
constexpr uint8_t kHelloDeviceId2 = 6;
constexpr uint8_t kNoIdByte = 0xFF;
// Appended with kStick (hosts that know only the first seven skip them):
// the pointing stick (a TrackPoint) as the adapter last found it, by the
// mouse's secondary ID: its maker (kStickIbm, ...) and its firmware ID;
// kNoIdByte for both where the mouse is no stick, or was found while no
// host had kStick on.
constexpr uint8_t kHelloStickMaker = 7;
constexpr uint8_t kHelloStickFirmware = 8;
// From firmware 0.4 on the payload ends in two bytes more, whatever comes
// before them: HelloCheck of the frame's bytes before them (kFrame, the
// length and the payload up to them), low byte first. A host believes a
// hello without it only from firmware as it was released: protocol 1,
// firmware 0.2 with its 4 payload bytes or 0.3 with its 7. Any other hello
// is believed only with a good HelloCheck. Random bytes (a device that is
// no adapter, flooding the line) pass for a hello with odds of 1 in 2^36
// an answer: the frame's first byte (2^-8), a length that holds the check
// (11 of 256), the check byte (2^-8) and HelloCheck's two bytes (2^-16);
// as firmware 0.2's or 0.3's, 1 in 2^47 (the first byte, the length with
// the minor version, the version and the major, the check byte).
constexpr uint8_t kHelloCheckSize = 2;
// The features' payload: the bits turned on.
constexpr uint8_t kFeaturesPayload = 1;

// Capabilities, offered in the hello and asked for with kFeatures.
//
// kFullResolution: the mouse is set to 8 counts per millimetre (Set
//   Resolution E8 03, as a PC's own PS/2 port sets it), twice its power-on 4;
//   the host moves the pointer half as far per count.
// kExtraButtons: an IntelliMouse Explorer-type mouse is asked for its
//   buttons 4 and 5 (the 200-200-80 knock) and an IntelliMouse 4.0-type for
//   its horizontal wheel (then 200-80-40). Every motion report is then a
//   kMotionExtended one.
constexpr uint8_t kFullResolution = 0x01;
constexpr uint8_t kExtraButtons = 0x02;
// kFastLine: once the features frame that turns it on has gone out, both
//   ends switch the line to kFastBaud (exact from the adapter's 16 MHz: U2X,
//   UBRR 1). The adapter goes back to the speed it started at when no poll
//   has come for kFastLineSilenceMs; a host that hears no answer for longer
//   than that goes back too, and starts a new session with a hello there.
// kTrace: the adapter keeps a record of the PS/2 bytes both ways, with
//   their times, and hands it out in frames to kTraceRead (below).
constexpr uint8_t kFastLine = 0x04;
constexpr uint8_t kTrace = 0x08;
// kStick: after it has found a mouse, the adapter asks it for its secondary
//   ID (E1) as a PC's PS/2 driver does to find a pointing stick, and says
//   what it found in the hello and in the answer to kStickSettings (below).
//   On an IBM-type stick it writes the settings the host handed over with
//   kStickSettings each time it has found the stick: a reset, a power cycle
//   and a replug clear them on the stick. The mouse is found again when it
//   is turned on or off, and when the settings handed over change.
constexpr uint8_t kStick = 0x10;
// kSessionPolls: the replies show the session, and a reply that did not
//   reach the host is had again.
//   - Every motion report made in the session starts with kSessionMotion
//     in place of "a" (kSessionMotionExtended in place of "b"), the rest of
//     it as before, in the units the session's features promise. An "a"
//     report then is one made with no session on (it ended, or the adapter
//     was reset): in the poll protocol's units. The host starts a new
//     session.
//   - The host polls with kPoll and kAlternatePoll by turns: it moves on to
//     the other byte after a reply it read whole, and sends the same byte
//     again after one it did not get (nothing came, or part of it). A poll
//     byte that repeats the last one gets the last report again when that
//     one carried a state of the mouse's (after a report without motion, or
//     a code, it gets a new reply); a poll lost on its way costs nothing.
constexpr uint8_t kSessionPolls = 0x20;
constexpr uint8_t kKnownCapabilities = kFullResolution | kExtraButtons | kFastLine | kTrace | kStick | kSessionPolls;

//   On the fast line a byte sent at 115200 arrives as 00 or 80 (its start
//   bit is longer than seven of kFastBaud's bits), or with a framing error:
//   none of these counts as a poll, and the adapter takes a bare kFeatures
//   (80) there for such a byte, not a request. A host that wants everything
//   off on the fast line sends a hello.
constexpr uint32_t kFastBaud = 1000000;
constexpr uint16_t kFastLineSilenceMs = 250;

// With kSessionPolls on: the other poll byte. From firmware 0.4 on the
// adapter answers it as a poll outside such a session too.
constexpr uint8_t kAlternatePoll = kRequests | 0x10;

// Whether the host's byte is a poll.
constexpr bool IsPoll(uint8_t b) { return b == kPoll || b == kAlternatePoll; }

// With kTrace on: the host sends kTraceRead; the adapter answers one frame
// of trace records, oldest first, as many as it holds and the frame can
// carry.
constexpr uint8_t kTraceRead = kRequests | 0x00;
// The trace frame's payload, unlike the others, may be longer than
// kMaxPayload: up to kMaxTracePayload. Its first byte says how many records
// the adapter still holds after those in this frame (0: the host has them
// all), then come the records, kTraceRecordSize bytes each:
//   byte 0  bit 7 kTraceToDevice: a byte the adapter sent (else one from the
//           device); bit 6 kTraceFault: to the device, nobody clocked it in
//           or the device did not acknowledge it; from the device, a frame
//           with a bad parity or stop bit (the byte is then 0); bit 5
//           kTraceLost: no byte but a marker, the ring was full and byte 2
//           records (255: as many or more) were lost here. Bits 4-0: the
//           time's bits 12-8.
//   byte 1  the time's bits 7-0: the adapter's milliseconds modulo
//           kTraceTimeModulo (when it sent the byte, took it in, or lost the
//           first record of a gap).
//   byte 2  the byte, or the lost records' count.
// A trace frame with no record is its first byte alone. The records follow
// one another in time; a host that reads at least every few seconds places
// each one at the latest time that fits its bits before the read.
constexpr uint8_t kTraceRecordSize = 3;
constexpr uint8_t kTraceRecordsPerFrame = 32;
constexpr uint8_t kMaxTracePayload = 1 + kTraceRecordsPerFrame * kTraceRecordSize;
constexpr uint8_t kTraceToDevice = 0x80;
constexpr uint8_t kTraceFault = 0x40;
constexpr uint8_t kTraceLost = 0x20;
constexpr uint8_t kTraceTimeHigh = 0x1F;
constexpr uint16_t kTraceTimeModulo = 8192;

// With kStick on: the host sends kStickSettings and right after it the
// kStickValues value bytes:
//   value 0  0x00 | the sensitivity's top four bits
//   value 1  0x10 | the sensitivity's low four bits
//   value 2  0x00 | kStickPressToSelect when press-to-select is wanted on
// A sensitivity of 0 leaves the stick's own; any other is written to the
// stick's RAM at kStickSensitivityAt (E2 81 4A s). Press-to-select is bit 0
// of its RAM at kStickFlagsAt, made as wanted (read E2 2C, toggled with
// E2 47 2C 01). The value bytes keep to 0x00..0x1F: each is safe for a
// board's boot code, and alone, to any firmware, no request. A byte out of
// its place's range ends the request unanswered and is taken for itself.
// The adapter answers one frame, of which hosts read kStickPayload bytes:
//   byte 0  the stick's maker (kStickIbm, ...), kNoIdByte: no stick
//   byte 1  the stick's firmware ID, kNoIdByte: no stick
//   byte 2  the sensitivity the adapter now holds (0: the stick's own)
//   byte 3  kStickPressToSelect as held; kStickLooked: bytes 0 and 1 are
//           what the adapter found of the device now in the socket with
//           these settings (without it the adapter is still finding it,
//           or has yet to find it again with new settings: ask again
//           later); kStickWritten: the settings went to the stick, every
//           byte acknowledged.
// The settings are held until the session ends.
constexpr uint8_t kStickSettings = kRequests | 0x01;
constexpr uint8_t kStickValues = 3;
constexpr uint8_t kStickValueLow = 0x10;  // value 1's place
constexpr uint8_t kStickPayload = 4;
constexpr uint8_t kStickPressToSelect = 0x01;
constexpr uint8_t kStickLooked = 0x02;
constexpr uint8_t kStickWritten = 0x04;

// Makers of pointing sticks, as their secondary ID's first byte says.
// Only IBM-type sticks take the settings above.
constexpr uint8_t kStickIbm = 0x01;
constexpr uint8_t kStickAlps = 0x02;
constexpr uint8_t kStickElan = 0x03;
constexpr uint8_t kStickNxp = 0x04;
constexpr uint8_t kStickJytSynaptics = 0x05;
constexpr uint8_t kStickSynaptics = 0x06;
constexpr bool IsStickMaker(uint8_t b) { return b >= kStickIbm && b <= kStickSynaptics; }
// The stick's RAM that the settings live in.
constexpr uint8_t kStickSensitivityAt = 0x4A;  // power-on 0x80
constexpr uint8_t kStickFlagsAt = 0x2C;        // bit 0 press-to-select, off at power-on

// The value bytes that carry these settings, into out[0..kStickValues-1].
inline void PutStickValues(uint8_t sensitivity, bool pressToSelect, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(sensitivity >> 4);
    out[1] = static_cast<uint8_t>(kStickValueLow | (sensitivity & 0x0F));
    out[2] = pressToSelect ? kStickPressToSelect : 0;
}

// Whether b may be value byte `place` (0..kStickValues-1).
constexpr bool IsStickValue(uint8_t place, uint8_t b)
{
    return place == 1 ? (b & 0xF0) == kStickValueLow : place == 0 ? b < kStickValueLow : b <= kStickPressToSelect;
}

// With kExtraButtons on: "b", then the eight bytes of a motion report as
// after "a", with buttons 4 (back) and 5 (forward) in bits 3 and 4 of the
// buttons, then the horizontal wheel as a signed 16-bit value, low byte first,
// positive as the mouse counts it: to the left (the host turns it into a
// screen direction).
constexpr uint8_t kMotionExtended = 0x62;  // "b"
constexpr uint8_t kExtendedReportSize = 11;
constexpr uint8_t kHorizontalWheelOffset = 9;
constexpr uint8_t kBack = 0x08;
constexpr uint8_t kForward = 0x10;

// With kSessionPolls on: the reports made in the session.
constexpr uint8_t kSessionMotion = 0x41;          // "A": as "a"
constexpr uint8_t kSessionMotionExtended = 0x42;  // "B": as "b"

// The firmware this source tree builds, as its hello says. 0.1 answered
// polls alone (and says nothing to a hello); 0.2 was the first with the
// hello, 0.3 added the device to it, 0.4 the hello's own check and
// kSessionPolls.
constexpr uint8_t kFirmwareMajor = 0;
constexpr uint8_t kFirmwareMinor = 4;

// The check byte of a frame whose length byte is n and payload p[0..n-1].
inline uint8_t FrameCheck(uint8_t n, const uint8_t* p)
{
    uint8_t c = static_cast<uint8_t>(kFrame ^ n ^ kCheckSeed);
    for (uint8_t i = 0; i < n; ++i)
        c = static_cast<uint8_t>(c ^ p[i]);
    return c;
}

// The hello's own check (CRC-16, polynomial 0x1021, starting at 0xFFFF, the
// bits of each byte highest first) of the n bytes at p.
inline uint16_t HelloCheck(const uint8_t* p, uint8_t n)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (uint8_t bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Writes the eleven bytes of an extended motion report, "b" first.
inline void EncodeExtendedReport(const Report& r, uint8_t* out)
{
    EncodeReport(r, out);
    out[0] = kMotionExtended;
    PutInt16(out + kHorizontalWheelOffset, r.horizontalWheel);
}

// Reads the eleven bytes of an extended motion report; in[0] is the "b".
inline Report DecodeExtendedReport(const uint8_t* in)
{
    Report r = DecodeReport(in);
    r.horizontalWheel = Int16(in[kHorizontalWheelOffset], in[kHorizontalWheelOffset + 1]);
    return r;
}

}  // namespace wire
