#include "LineCheck.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/Session.h"

namespace {

std::string Hex(std::uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string Version(std::uint8_t major, std::uint8_t minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

// One poll: its code, or -1 for silence; the bytes of a wrong answer go to
// wrong (a few of them).
int Poll(PortLink& line, std::vector<std::uint8_t>& wrong)
{
    line.PurgeInput();
    if (line.WriteByte(wire::kPoll) != 1)
        return -1;
    // Extended reports are off: a line check turns nothing on.
    wire::Framer framer(wire::kPoll);
    std::uint8_t reply[wire::kExtendedReportSize] = {};
    const wire::Framing f = ReadReply(line, framer, reply);
    if (framer.Size() == 0)
        return -1;
    if (f == wire::Framing::NotReply) {
        if (wrong.size() < 8)
            wrong.push_back(reply[0]);
        return -2;
    }
    // A mouse that moves: the report's type byte says which.
    if (framer.Kind() == wire::Framed::Report)
        return framer.Size() > wire::kTypeOffset ? reply[wire::kTypeOffset] : wire::kStandardMouse;
    return reply[0];
}

}  // namespace

LineAnswer ListenToLine(PortLink& line, int waitMs, int settleMs)
{
    using Clock = std::chrono::steady_clock;
    LineAnswer a;
    const auto start = Clock::now();
    const auto since = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    int code = -1;
    while (since(start) < waitMs && !line.PortLost()) {
        const auto at = Clock::now();
        code = Poll(line, a.wrong);
        if (code >= 0)
            break;
        std::this_thread::sleep_until(at + std::chrono::milliseconds(kCheckPollMs));
    }
    if (code < 0) {
        a.kind = a.wrong.empty() ? LineAnswer::Kind::Nothing : LineAnswer::Kind::WrongBytes;
        return a;
    }
    const auto found = Clock::now();
    std::vector<std::uint8_t> ignored;
    while (code == wire::kNothing && since(found) < settleMs) {
        const auto at = Clock::now();
        std::this_thread::sleep_until(at + std::chrono::milliseconds(kCheckPollMs));
        const int next = Poll(line, ignored);
        if (next >= 0)
            code = next;
    }
    a.device = static_cast<std::uint8_t>(code);

    const AdapterAnswer answer = Ask(line, wire::kHello);
    a.hello = ReadHello(answer);
    if (!a.hello) {
        a.kind = LineAnswer::Kind::PollsOnly;
        return a;
    }
    a.kind = LineAnswer::Kind::TarvikAdapter;
    if (answer.length > wire::kHelloDeviceId2) {
        a.device = answer.payload[wire::kHelloDevice];
        a.idKnown = true;
        a.id[0] = answer.payload[wire::kHelloDeviceId];
        a.id[1] = answer.payload[wire::kHelloDeviceId2];
    }
    return a;
}

bool LookForStick(PortLink& line, LineAnswer& answer)
{
    if (answer.kind != LineAnswer::Kind::TarvikAdapter || !(answer.hello->capabilities & wire::kStick))
        return false;
    if (Ask(line, wire::kFeatures | wire::kStick).kind == AnswerKind::Frame) {
        for (int tries = 0; tries < 20; ++tries) {
            const auto a = AskStick(line, StickWanted{});
            if (a && a->looked) {
                answer.stick = a->stick;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kCheckPollMs));
        }
    }
    Ask(line, wire::kHello);
    return true;
}

std::string ByteList(const std::vector<std::uint8_t>& bytes)
{
    std::string list;
    for (const std::uint8_t b : bytes)
        list.append(" ").append(Hex(b));
    return list;
}

std::string DeviceText(std::uint8_t code)
{
    switch (code) {
    case wire::kNothing:
        return "no PS/2 device (check the socket's wiring, or plug a mouse in)";
    case wire::kOtherDevice:
        return "a PS/2 device that is no mouse Tarvik knows";
    case wire::kKeyboard:
        return "a PS/2 keyboard";
    case wire::kStandardMouse:
        return "a standard PS/2 mouse";
    case wire::kWheelMouse:
        return "a PS/2 wheel mouse (IntelliMouse)";
    default:
        return "a device code " + Hex(code);
    }
}

std::string LineAnswerText(const LineAnswer& a, const std::string& port)
{
    const std::string shipped = Version(wire::kFirmwareMajor, wire::kFirmwareMinor);
    switch (a.kind) {
    case LineAnswer::Kind::TarvikAdapter: {
        const Hello& h = *a.hello;
        std::string text = "Answer: a Tarvik adapter, firmware " + Version(h.firmwareMajor, h.firmwareMinor) +
                           " (protocol " + std::to_string(h.version) + ")";
        if (OlderThanShipped(h))
            text += ", older than the firmware " + shipped + " this Tarvik ships: update it with tarvik --flash " +
                    port;
        text += "\nDevice: " + DeviceText(a.device);
        if (a.idKnown && a.id[0] != wire::kNoIdByte) {
            text.append(", ID ").append(Hex(a.id[0]));
            if (a.id[1] != wire::kNoIdByte)
                text.append(" ").append(Hex(a.id[1]));
        }
        if (a.stick)
            text.append(", a TrackPoint by ").append(StickMakerName(a.stick->maker)).append(", firmware ").append(
                Hex(a.stick->firmware));
        return text + "\n";
    }
    case LineAnswer::Kind::PollsOnly:
        return "Answer: an adapter that answers polls only, no hello: Tarvik firmware 0.1 or another adapter;\n"
               "        Tarvik's own firmware " + shipped + " goes on a board with tarvik --flash " + port +
               "\nDevice: " + DeviceText(a.device) + "\n";
    case LineAnswer::Kind::WrongBytes: {
        return "Answer: bytes that are no adapter's answer:" + ByteList(a.wrong) +
               "\n        the wrong port (a modem, another device), a board running another sketch, or the wrong "
               "speed: the adapter answers at " + std::to_string(kAdapterBaud) + " bit/s\n";
    }
    case LineAnswer::Kind::Nothing:
        break;
    }
    return "Answer: nothing\n";
}
