// The Linux entry point: binds "config.ini", creates the window (which opens
// the port and picks the pointer sink), runs the event loop, and shows the
// start-up error in a message box captioned "Tarvik".
//
// Exit codes: 0 after the window closes, and after the port error (as on
// Windows); 1 when no pointer sink is available (the device cannot work as a
// mouse here). SIGINT and SIGTERM close the window like its close button, so
// no button the relay holds is left pressed.
//
// The command line (CommandLine.h) adds to this without changing it: a plain
// "tarvik" is the window. --config-dir changes the working directory and binds
// config.ini there again, before anything has read it; --no-window runs the
// same tick without Qt at all (Headless.h); --help, --version and --list-ports
// print and end.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Headless.h"
#include "SerialPorts.h"
#include "main.h"
#include "app/Startup.h"

namespace {

// Bound before the entry point runs; the window deletes it once it has read
// its keys.
std::unique_ptr<TIniFile> ConfigFile = std::make_unique<TIniFile>(ConfigFilePath());

int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char b = 1;
    [[maybe_unused]] auto n = write(signalPipe[1], &b, 1);  // async-signal-safe
}

// SIGINT/SIGTERM → a byte on a socket pair → the window closes from the event
// loop, never from inside a signal handler or in the middle of a tick.
void CloseOnTerminationSignals(QApplication& app)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char b;
        [[maybe_unused]] auto n = read(signalPipe[0], &b, 1);
        if (Form1)
            Form1->close();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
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

    if (commandLine.action == CommandLine::Action::NoWindow)
        return RunWithoutWindow(std::move(ConfigFile));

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

    try {
        TForm1 form(std::move(ConfigFile));
        Form1 = &form;
        CloseOnTerminationSignals(app);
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
