// The Windows entry point: binds "config.ini", creates the window (Form1.h),
// which opens the port, and runs the message loop; a start-up error is shown
// in a message box. The command line (ExeCommandLine.h) adds to this without
// changing it: a plain "tarvik.exe" is the window, --trace FILE the window
// with the adapter's trace, and the board's verbs (--list-ports, --flash,
// --check) and --help and --version answer and end, with the words and exit
// statuses of the Linux program (WinBoard.h).
#include <windows.h>

#include <commctrl.h>
#include <mmsystem.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ExeCommandLine.h"
#include "Form1.h"
#include "TraceFile.h"
#include "WinBoard.h"
#include "app/Config.h"

#ifndef TARVIK_VERSION
#error "the build defines TARVIK_VERSION from the project version"
#endif

namespace {

// InitCommonControlsEx came with comctl32 4.70 (Internet Explorer 3); the
// original Windows 95 and NT 4.0 have only InitCommonControls, which there
// registers every common control, the status bar included.
void RegisterStatusBarClass()
{
    using InitCommonControlsExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const FARPROC proc = GetProcAddress(GetModuleHandleA("comctl32.dll"), "InitCommonControlsEx");
    if (!proc) {
        InitCommonControls();
        return;
    }
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    reinterpret_cast<InitCommonControlsExFn>(reinterpret_cast<void*>(proc))(&controls);
}

// Timer1's 10 ms grid holds only at a system timer resolution of 1 ms: at
// the default of about 15.6 ms, the multimedia timer and its clock step with
// the system tick. Raised from start-up to exit.
class TimerResolution {
public:
    TimerResolution()
    {
        HonourWhileHidden();
        raised_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    }
    ~TimerResolution()
    {
        if (raised_)
            timeEndPeriod(1);
    }
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;

private:
    // Windows 11 ignores the raised resolution of a process whose windows are
    // minimised or hidden, unless the process opts out. The call is looked up
    // at run time: older Windows versions do not have it.
    static void HonourWhileHidden()
    {
        using SetProcessInformationFn = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
        const FARPROC proc = GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetProcessInformation");
        if (!proc)
            return;
        const auto setProcessInformation = reinterpret_cast<SetProcessInformationFn>(reinterpret_cast<void*>(proc));
        PROCESS_POWER_THROTTLING_STATE state{};
        state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
        state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
        state.StateMask = 0;  // do not ignore it
        setProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof(state));
    }

    bool raised_ = false;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    std::vector<std::string> args = SplitCommandLine(GetCommandLineA());
    const ExeCommandLine commandLine = ParseExeCommandLine({args.begin() + 1, args.end()});
    if (commandLine.action != ExeCommandLine::Action::Window) {
        VerbOutput output;
        return RunVerb(commandLine, output, TARVIK_VERSION);
    }

    const TimerResolution timerResolution;
    std::unique_ptr<TraceFile> trace;
    std::unique_ptr<TForm1> form;
    try {
        // The configuration file is bound before anything else happens, to
        // the directory the program was started in (not the program's own
        // folder), under the same guard as the rest of start-up.
        auto configFile = std::make_unique<TIniFile>(ConfigFilePath());
        // Made before the port is opened, so that a file that cannot be
        // written ends the run as a bad command line does.
        if (!commandLine.traceFile.empty()) {
            const PortSettings settings = ReadPortSettings(*configFile);
            std::string error;
            trace = TraceFile::Open(commandLine.traceFile,
                                    !settings.device.empty() ? settings.device : "COM" + std::to_string(settings.port),
                                    std::string("tarvik ") + TARVIK_VERSION, error);
            if (!trace) {
                ExeCommandLine bad;
                bad.action = ExeCommandLine::Action::Error;
                bad.error = error;
                VerbOutput output;
                return RunVerb(bad, output, TARVIK_VERSION);
            }
        }
        RegisterStatusBarClass();
        form = std::make_unique<TForm1>(instance, std::move(configFile), MakeTickObserver());
        Form1 = form.get();
        if (trace)
            Form1->RecordTrace(trace->Recorder());
        Form1->Show(showCommand);

        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    } catch (const std::exception& e) {
        // Exception, and whatever the C++ library raises (std::bad_alloc ...):
        // the user sees its message.
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
    Form1 = nullptr;
    return 0;
}
