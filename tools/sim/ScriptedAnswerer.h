// The scripted adapter (tarvik-adapter-sim without --firmware): each poll
// gets the next step of the reply script (or the demo circle's move), written
// at once; any other byte is logged and not answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Answerer.h"
#include "CircleDemo.h"
#include "Line.h"
#include "ReplyScript.h"

class ScriptedAnswerer final : public Answerer {
public:
    // start: the wall clock's time at the run's start, the demo's origin.
    ScriptedAnswerer(Line& line, bool demo, double start, std::vector<SimStep> steps);

    void HostByte(std::uint8_t value) override;
    std::string ControlLine(const std::string& text) override;
    bool CatchUp() override { return true; }
    double MaxWait() const override { return 0.1; }

private:
    void AnswerPoll();
    // The demo's reply: a standard mouse announced on the first poll, then
    // the circle's moves as motion reports.
    std::vector<std::uint8_t> DemoReply();

    Line& line_;
    bool demo_;
    double start_;
    StepQueue queue_;
    CircleDemo circle_;
};
