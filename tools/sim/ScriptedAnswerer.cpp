#include "ScriptedAnswerer.h"

#include <cstddef>

#include "Ps2Script.h"
#include "Wire.h"

ScriptedAnswerer::ScriptedAnswerer(Line& line, bool demo, double start, std::vector<SimStep> steps)
    : line_(line), demo_(demo), start_(start)
{
    for (auto& step : steps)
        queue_.Push(std::move(step));
}

void ScriptedAnswerer::HostByte(std::uint8_t value)
{
    if (value == wire::kPoll)
        AnswerPoll();
    else
        line_.Log().Event("rx %02X", value);
}

std::string ScriptedAnswerer::ControlLine(const std::string& text)
{
    SimLine parsed = ParseStepLine(text);
    if (parsed.step)
        queue_.Push(std::move(*parsed.step));
    if (!parsed.ok() && ParsePs2StepLine(text).ok())
        parsed.error += " (a PS/2 step: those need --firmware)";
    return parsed.error;
}

std::vector<std::uint8_t> ScriptedAnswerer::DemoReply()
{
    const auto move = circle_.Next(MonotonicSeconds() - start_);
    if (!move)
        return {wire::kStandardMouse};
    return EncodeMotion(move->dx, move->dy, 0, 0, wire::kStandardMouse);
}

void ScriptedAnswerer::AnswerPoll()
{
    EventLog& log = line_.Log();
    log.Event("poll");
    const std::vector<std::uint8_t> reply = demo_ ? DemoReply() : queue_.NextReply();
    if (reply.empty()) {
        log.Event("reply none");
        return;
    }
    const std::size_t written = line_.Write(reply.data(), reply.size());
    if (written == 0)
        return;
    log.Event("reply %s", Hex({reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(written)}).c_str());
    if (written < reply.size())
        log.Event("error short write: %zu of %zu bytes", written, reply.size());
}
