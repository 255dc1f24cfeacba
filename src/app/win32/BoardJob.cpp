#include "BoardJob.h"

#include <process.h>

#include <exception>

#include "BootCode.h"
#include "WinBoard.h"
#include "WinPorts.h"

namespace {

// The window's port is there, whatever the serial-port map says of it: the
// window had it open a moment ago.
class WindowPort : public WinPorts {
public:
    explicit WindowPort(std::string port) : port_(std::move(port)) {}
    bool Exists(const std::string& name) const override { return name == port_ || WinPorts::Exists(name); }

private:
    std::string port_;
};

// Gathers the verb's words, and posts its progress to the window.
class PostedTalk : public BoardTalk {
public:
    PostedTalk(HWND window, std::string& said) : window_(window), said_(said) {}
    void Say(const std::string& text) override { said_ += text; }
    void Fail(const std::string& line) override { said_ += line + "\n"; }
    void Progress(const upload::Progress& p) override
    {
        PostMessageA(window_, kJobProgressMessage, p.phase == upload::Progress::Phase::Writing ? 0 : 1,
                     MAKELPARAM(p.pagesDone, p.pagesTotal));
    }

private:
    HWND window_;
    std::string& said_;
};

}  // namespace

BoardJob::BoardJob(HWND window, Kind kind, std::string port) : window_(window), kind_(kind), port_(std::move(port))
{
    // _beginthreadex, not CreateThread: the C runtime the thread uses is set
    // up for it, and let go of when it ends.
    thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &BoardJob::Run, this, 0, nullptr));
    if (!thread_) {
        said_ = "tarvik: no thread could be started for the board\n";
        PostMessageA(window_, kJobDoneMessage, 0, 0);
    }
}

BoardJob::~BoardJob()
{
    if (!thread_)
        return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
}

unsigned __stdcall BoardJob::Run(void* job)
{
    auto* self = static_cast<BoardJob*>(job);
    try {
        self->Work();
    } catch (const std::exception& e) {
        self->said_ += std::string("tarvik: ") + e.what() + "\n";
        self->status_ = -1;
    } catch (...) {
        self->status_ = -1;
    }
    PostMessageA(self->window_, kJobDoneMessage, 0, 0);
    return 0;
}

void BoardJob::Work()
{
    const WindowPort ports(port_);
    WinBoards boards;
    PostedTalk talk(window_, said_);
    switch (kind_) {
    case Kind::LookForBootCode:
        status_ = FindBootCode(boards, port_).result == BootCodeSearch::Result::Found ? 0 : kExitNothingAnswers;
        break;
    case Kind::Flash:
        status_ = BoardActions(ports, boards, talk).Flash(port_, "", BuiltInFirmware());
        break;
    case Kind::Check:
        status_ = BoardActions(ports, boards, talk).Check(port_);
        break;
    }
}
