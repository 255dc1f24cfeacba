// The Linux entry point: binds "config.ini", creates the window (which opens
// the port and picks the pointer sink), runs the event loop, and shows the
// start-up error in a message box captioned "Tarvik".
//
// Exit codes: 0 after the window closes, and after the port error (as on
// Windows); 1 when no pointer sink is available (the device cannot work as a
// mouse here) or there is no display for the window. The termination signals
// (TerminationSignals.h) close the window like its close button, so no button
// the relay holds is left pressed.
//
// The command line (CommandLine.h) adds to this without changing it: a plain
// "tarvik" is the window. --config-dir changes the working directory and binds
// config.ini there again, before anything has read it; --no-window runs the
// same tick without Qt at all (Headless.h); --help, --version and --list-ports
// print and end; --flash and --check work on a board and end (BoardActions.h;
// TARVIK_SERIAL_ROOT, for tests, is where they read sysfs and /dev from). A command line with anything else in it, and a window with
// no display, end before Qt starts, so Qt never aborts on either.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LinuxBoard.h"
#include "CommandLine.h"
#include "TraceFile.h"
#include "Form1.h"
#include "Headless.h"
#include "SerialPorts.h"
#include "TerminationSignals.h"
#include "app/Startup.h"
#include "sinks/X11Sink.h"

namespace {

// Bound before the entry point runs; the window deletes it once it has read
// its keys.
std::unique_ptr<TIniFile> ConfigFile = std::make_unique<TIniFile>(ConfigFilePath());

// A termination signal closes the window from the event loop, never in the
// middle of a tick; before the window is made (the start-up error box), it
// closes whatever is shown.
void CloseOnTerminationSignals(QApplication& app, int stopFd)
{
    if (stopFd < 0)
        return;
    auto* notifier = new QSocketNotifier(stopFd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [stopFd] {
        TakeTerminationSignal(stopFd);
        if (Form1)
            Form1->close();
        else
            QApplication::closeAllWindows();
    });
}

std::string EnvOrEmpty(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

void ShowException(const std::string& message)
{
    const std::string text = ErrorBoxText(message);
    std::fprintf(stderr, "%s: %s\n", kAppTitle, text.c_str());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Critical, kAppTitle, QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "tarvik: %s\nTry 'tarvik --help'.\n", message.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char* argv[])
{
    const CommandLine commandLine = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("%s\n", VersionText().c_str());
        return 0;
    case CommandLine::Action::ListPorts:
        std::fputs(SerialPortsText(ListSerialPorts()).c_str(), stdout);
        return 0;
    case CommandLine::Action::Flash:
        return RunFlash(commandLine.boardPort, commandLine.hexFile, EnvOrEmpty("TARVIK_SERIAL_ROOT"));
    case CommandLine::Action::Check:
        return RunCheck(commandLine.boardPort, EnvOrEmpty("TARVIK_SERIAL_ROOT"));
    case CommandLine::Action::Error:
        return UsageError(commandLine.error);
    case CommandLine::Action::Window:
    case CommandLine::Action::NoWindow:
        break;
    }

    if (!commandLine.configDir.empty()) {
        if (chdir(commandLine.configDir.c_str()) != 0)
            return UsageError("cannot change into " + commandLine.configDir + ": " + std::strerror(errno));
        ConfigFile = std::make_unique<TIniFile>(ConfigFilePath());
    }

    // Made before the port is opened, so that a file that cannot be written
    // ends the run as a bad command line does.
    std::unique_ptr<TraceFile> trace;
    if (!commandLine.traceFile.empty()) {
        std::string error;
        trace = TraceFile::Open(commandLine.traceFile, PortName(ReadPortSettings(*ConfigFile)), error);
        if (!trace)
            return UsageError(error);
    }

    // Before Qt starts its threads, so that they inherit the blocked signals.
    const int stopFd = StopOnTerminationSignals();
    if (commandLine.action == CommandLine::Action::NoWindow)
        return RunWithoutWindow(std::move(ConfigFile), stopFd, trace.get());

    // The pointer sink's X connection and the window go to the same display.
    if (!commandLine.display.empty())
        setenv("DISPLAY", commandLine.display.c_str(), 1);
    DisplayPlace place;
    place.platformGiven = commandLine.platformGiven;
    place.qpaPlatform = EnvOrEmpty("QT_QPA_PLATFORM");
    place.display = EnvOrEmpty("DISPLAY");
    place.waylandDisplay = EnvOrEmpty("WAYLAND_DISPLAY");
    const std::string noDisplay = NoDisplayMessage(place, [] { return static_cast<bool>(XDisplay::Open(false)); });
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "%s\n", noDisplay.c_str());
        return kExitNoDisplay;
    }

    // Qt takes its own options (-platform, -display ...) out of what is left;
    // anything it leaves is a mistake, reported before the port is touched.
    std::vector<char*> qtArgv = {argv[0]};
    std::vector<std::string> rest = commandLine.rest;
    for (auto& a : rest)
        qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;

    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(kAppTitle);
    if (QApplication::arguments().size() > 1)
        return UsageError("unknown argument '" + QApplication::arguments().at(1).toStdString() + "'");
    CloseOnTerminationSignals(app, stopFd);

    try {
        TForm1 form(std::move(ConfigFile), MakeTickObserver());
        if (trace)
            form.RecordTrace(*trace);
        Form1 = &form;
        form.show();
        app.exec();
        Form1 = nullptr;
    } catch (const NoPointerSink& e) {
        Form1 = nullptr;
        ShowException(e.what());
        return 1;
    } catch (const std::exception& e) {
        // Exception, and whatever the C++ library raises (std::bad_alloc ...):
        // the user sees its message.
        Form1 = nullptr;
        ShowException(e.what());
    } catch (...) {
        Form1 = nullptr;
        ShowException("");
    }
    return 0;
}
