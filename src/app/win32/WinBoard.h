// The board's verbs on Windows: the port as tarvik.exe opens it, the
// firmware built into the exe, and where a verb's words go when tarvik.exe
// is run with one.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "BoardActions.h"
#include "ExeCommandLine.h"

// Opens "COM5" as \\.\COM5 (ComOpenName) with OpenConfiguredPort, as the
// window opens its port, and the uploader's line on a TSerial
// (SerialBootLine). Windows resets a board on the open as Linux does: the
// driver raises DTR.
class WinBoards : public BoardOpener {
public:
    std::unique_ptr<PortLink> Open(const std::string& device, int baud) override;
    std::unique_ptr<upload::BootLine> OpenBootLine(const std::string& device) override;
    std::string HeldReasons() const override;
};

// The Intel hex text of the firmware this Tarvik ships, made part of the exe
// at build time from the avr preset's tarvik-adapter.hex
// (cmake/ShippedFirmware.cmake).
extern const char kBuiltInFirmware[];

// That firmware, as --flash takes it.
ShippedFirmware BuiltInFirmware();

// Where the words of tarvik.exe run with a verb go. A program of the window
// subsystem has no console of its own: the standard output and error it was
// given (a file, a pipe, the console a parent handed on) when there are
// any; else the console of the program that started it, attached to where
// Windows can (AttachConsole, Windows XP and later, looked up at run time);
// else they are gathered and shown in one box once the verb is done.
class VerbOutput {
public:
    VerbOutput();
    VerbOutput(const VerbOutput&) = delete;
    VerbOutput& operator=(const VerbOutput&) = delete;

    void Say(const std::string& text);
    void Fail(const std::string& line);
    // What the board's verbs speak through: the streams, or the box's text.
    BoardTalk& Talk();
    // The box, when there is no stream: its text, with an error icon for a
    // status other than 0. Returns status.
    int Finish(int status);

private:
    class Gathered : public BoardTalk {
    public:
        void Say(const std::string& text) override { text_ += text; }
        void Fail(const std::string& line) override { text_ += line + "\n"; }
        void Progress(const upload::Progress&) override {}
        std::string text_;
    };

    bool streams_ = false;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    std::unique_ptr<StreamTalk> stream_;
    Gathered gathered_;
};

// tarvik.exe --list-ports, --flash, --check, --help and --version, and a bad
// command line: their words on output, and the exit status. version is the
// build's ("0.1").
int RunVerb(const ExeCommandLine& commandLine, VerbOutput& output, const std::string& version);
