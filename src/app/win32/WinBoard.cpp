#include "WinBoard.h"

#include <windows.h>

#include "WinPorts.h"
#include "app/Exception.h"
#include "app/Startup.h"
#include "app/board/upload/SerialBootLine.h"

namespace {

// A handle the process was given that leads somewhere: a console, a file
// or a pipe.
bool Given(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// AttachConsole came with Windows XP.
bool AttachParentConsole()
{
    using AttachConsoleFn = BOOL(WINAPI*)(DWORD);
    const auto attach = reinterpret_cast<AttachConsoleFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "AttachConsole")));
    constexpr DWORD kParentProcess = static_cast<DWORD>(-1);  // ATTACH_PARENT_PROCESS
    return attach && attach(kParentProcess);
}

}  // namespace

ShippedFirmware BuiltInFirmware()
{
    ShippedFirmware shipped;
    shipped.builtIn = kBuiltInFirmware;
    return shipped;
}

std::unique_ptr<PortLink> WinBoards::Open(const std::string& device, int baud)
{
    PortSettings settings;
    settings.device = ComOpenName(device);
    settings.baudRate = baud;
    try {
        return OpenConfiguredPort(settings);
    } catch (const Exception&) {
        return nullptr;
    }
}

std::unique_ptr<upload::BootLine> WinBoards::OpenBootLine(const std::string& device)
{
    return upload::SerialBootLine::Open(ComOpenName(device));
}

std::string WinBoards::HeldReasons() const
{
    return "another program holds it (Tarvik, the Arduino IDE, a serial monitor), or it has gone";
}

VerbOutput::VerbOutput()
{
    // The C runtime took the handles it was given as stdout and stderr.
    if (Given(STD_OUTPUT_HANDLE) || Given(STD_ERROR_HANDLE)) {
        out_ = Given(STD_OUTPUT_HANDLE) ? stdout : stderr;
        err_ = Given(STD_ERROR_HANDLE) ? stderr : stdout;
    } else if (AttachParentConsole() && std::freopen("CONOUT$", "w", stdout) && std::freopen("CONOUT$", "w", stderr)) {
        out_ = stdout;
        err_ = stderr;
        // The console's program has already written its prompt.
        std::fputs("\n", out_);
    }
    streams_ = out_ != nullptr;
    if (streams_)
        stream_ = std::make_unique<StreamTalk>(out_, err_);
}

void VerbOutput::Say(const std::string& text)
{
    Talk().Say(text);
}

void VerbOutput::Fail(const std::string& line)
{
    Talk().Fail(line);
}

BoardTalk& VerbOutput::Talk()
{
    if (stream_)
        return *stream_;
    return gathered_;
}

int VerbOutput::Finish(int status)
{
    if (!streams_ && !gathered_.text_.empty()) {
        std::string text = gathered_.text_;
        if (text.back() == '\n')
            text.pop_back();
        MessageBoxA(nullptr, text.c_str(), kAppTitle, MB_OK | (status == 0 ? MB_ICONINFORMATION : MB_ICONERROR));
    }
    return status;
}

int RunVerb(const ExeCommandLine& cl, VerbOutput& output, const std::string& version)
{
    using Action = ExeCommandLine::Action;
    const WinPorts ports;
    WinBoards boards;
    switch (cl.action) {
    case Action::Help:
        output.Say(ExeUsageText());
        return output.Finish(0);
    case Action::Version:
        output.Say("tarvik " + version + "\n");
        return output.Finish(0);
    case Action::ListPorts:
        output.Say(SerialPortsText(ports.Ports()));
        return output.Finish(0);
    case Action::Flash:
        return output.Finish(BoardActions(ports, boards, output.Talk())
                                 .Flash(cl.boardPort, cl.hexFile, BuiltInFirmware()));
    case Action::Check:
        return output.Finish(BoardActions(ports, boards, output.Talk()).Check(cl.boardPort));
    case Action::Error:
        output.Fail("tarvik: " + cl.error + "\nTry 'tarvik --help'.");
        return output.Finish(kExeExitUsage);
    case Action::Window:
        break;
    }
    return 0;
}
