// TForm1: the window's controls, its poll tick, its close handler and its
// exception display.
#include "Form1.h"

#include <commctrl.h>
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "ControlIds.h"
#include "WinPorts.h"
#include "app/Exception.h"
#include "app/FormLayout.h"
#include "app/Startup.h"
#include "app/Tick.h"
#include "app/TraceRecorder.h"
#include "sinks/Win32Sink.h"

TForm1* Form1 = nullptr;

namespace {

constexpr DWORD kFormStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // single fixed border
constexpr DWORD kFormExStyle = WS_EX_TOPMOST;

void RegisterFormClass(HINSTANCE instance, WNDPROC proc)
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kMainWindowClass;
    RegisterClassExA(&wc);  // a second registration fails harmlessly
}

void SetTextIfChanged(HWND hwnd, const std::string& text)
{
    if (WindowText(hwnd) != text)
        SetWindowTextA(hwnd, text.c_str());
}

// The grid's clock: the multimedia timer's milliseconds, in 1 ms steps while
// the resolution is raised, carried on past their wrap every 49.7 days. (The
// C++ library's steady_clock is the system time on this runtime: the user or
// a time server may set it back or forth.)
PollGrid::TimePoint MultimediaClock()
{
    static DWORD last = timeGetTime();
    static std::uint64_t elapsed = 0;
    const DWORD now = timeGetTime();
    elapsed += static_cast<DWORD>(now - last);
    last = now;
    return PollGrid::TimePoint(std::chrono::milliseconds(elapsed));
}

// Each poller of the window tells the window's one observer.
class SharedObserver : public TickObserver {
public:
    explicit SharedObserver(TickObserver& observer) : observer_(observer) {}
    std::unique_ptr<PointerSink> Observe(std::unique_ptr<PointerSink> sink) override
    {
        return observer_.Observe(std::move(sink));
    }
    void TimerStarted(std::chrono::nanoseconds delay) override { observer_.TimerStarted(delay); }
    void Begin(Phase phase) override { observer_.Begin(phase); }
    void End(Phase phase) override { observer_.End(phase); }

private:
    TickObserver& observer_;
};

std::string ShippedVersion()
{
    return std::to_string(wire::kFirmwareMajor) + "." + std::to_string(wire::kFirmwareMinor);
}

// How an offer to update goes on.
std::string UpdateHow()
{
    return "Tarvik lets go of the port, writes the firmware through the board's boot code and reads it back (a "
           "few seconds), then polls again.";
}

}  // namespace

void ShowException(const char* message) noexcept
{
    try {
        MessageBoxA(nullptr, ErrorBoxText(message).c_str(), kAppTitle, MB_OK | MB_ICONERROR);
    } catch (...) {
        MessageBoxA(nullptr, message, kAppTitle, MB_OK | MB_ICONERROR);
    }
}

TForm1::TForm1(HINSTANCE instance, std::unique_ptr<TIniFile> configFile, std::unique_ptr<TickObserver> observer)
    : font_(CreateFormFont(FormLayout::Form1)), observer_(std::move(observer))
{
    RegisterFormClass(instance, &TForm1::WindowProc);

    const WindowLayout& layout = FormLayout::Form1;
    RECT frame{0, 0, layout.clientWidth, layout.clientHeight};
    AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    // The frame's top-left corner goes where the layout puts it.
    HWND hwnd = CreateWindowExA(kFormExStyle, kMainWindowClass, layout.caption, kFormStyle, layout.left, layout.top,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!hwnd)
        throw Exception("Can't create the main window");
    window_.Reset(hwnd);
    Timer1 = std::make_unique<Timer1Event>(hwnd);
    CreateControls();
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kMenuCheck, "&Check the adapter");
    AppendMenuA(menu, MF_STRING, kMenuUpdate, "&Update the adapter's firmware...");

    settings_ = ReadPortSettings(*configFile);
    configFile.reset();  // not consulted again
    port_ = !settings_.device.empty() ? settings_.device : "COM" + std::to_string(settings_.port);
    const std::vector<SerialPortEntry> ports = ListComPorts();
    const SerialPortEntry* entry = FindPort(ports, port_);
    usbPort_ = entry && !entry->usbVendorId.empty();
    portDescription_ = entry ? port_ + " (" + PortDescription(*entry) + ")" : port_;
    SendMessageA(dxysens, SBM_SETPOS, static_cast<WPARAM>(settings_.sensitivity), FALSE);  // config.ini's start
    poller_ = MakePoller(true);
    settings_.notUnderstood.clear();  // said once
    EnableTimer1();
}

std::unique_ptr<Poller> TForm1::MakePoller(bool atStart)
{
    startedAt_ = timeGetTime();
    Poller::PortOpener open = OpenConfiguredPort;
    if (!atStart)
        open = [](const PortSettings& settings) -> std::unique_ptr<PortLink> { return ReopenConfiguredPort(settings); };
    auto poller = std::make_unique<Poller>(
        settings_, Poller::Seams{.open = std::move(open),
                                 .makeSink = []() -> Made<PointerSink> { return std::make_unique<Win32Sink>(); },
                                 .notices = [this](const Notice& notice) { Tell(notice); },
                                 .observer = observer_ ? std::make_unique<SharedObserver>(*observer_) : nullptr,
                                 .clock = MultimediaClock,
                                 .timerStep = std::chrono::milliseconds(1)});
    if (trace_)
        poller->RecordTrace(*trace_);
    return poller;
}

void TForm1::RecordTrace(TraceRecorder& recorder)
{
    trace_ = &recorder;
    if (poller_)
        poller_->RecordTrace(recorder);
}

TForm1::~TForm1() = default;

void TForm1::CreateControls()
{
    HWND form = Handle();
    HFONT font = font_.Get();
    SendMessageA(form, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    // The status line wraps at words (SS_LEFT); it starts empty and the
    // first tick fills it 10 ms later.
    Label1 = CreateControl(form, IdLabel1, "STATIC", FormLayout::Label1, SS_LEFT | SS_NOPREFIX, font);
    Label2 = CreateControl(form, IdLabel2, "STATIC", FormLayout::Label2, SS_LEFTNOWORDWRAP | SS_NOPREFIX, font);

    dxysens = CreateControl(form, IdDxysens, "SCROLLBAR", FormLayout::dxysens, SBS_HORZ | WS_TABSTOP, font);
    const ScrollLayout& range = FormLayout::dxysensRange;
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_POS | SIF_PAGE;
    si.nMin = range.min;
    si.nMax = range.max;
    si.nPage = static_cast<UINT>(range.pageSize);
    si.nPos = range.position;
    SetScrollInfo(dxysens, SB_CTL, &si, FALSE);

    GroupBox1 = CreateControl(form, IdGroupBox1, "BUTTON", FormLayout::GroupBox1, BS_GROUPBOX, font);
    // Plain BS_CHECKBOX and disabled: only the program checks or clears them.
    const DWORD indicator = BS_CHECKBOX | WS_DISABLED;
    CbLeft = CreateControl(GroupBox1, IdCbLeft, "BUTTON", FormLayout::CbLeft, indicator, font);
    CbMiddle = CreateControl(GroupBox1, IdCbMiddle, "BUTTON", FormLayout::CbMiddle, indicator, font);
    CbRight = CreateControl(GroupBox1, IdCbRight, "BUTTON", FormLayout::CbRight, indicator, font);

    // CCS_NORESIZE keeps the designed place instead of docking by font height.
    StatusBar1 = CreateControl(form, IdStatusBar1, STATUSCLASSNAMEA, FormLayout::StatusBar1,
                               CCS_NORESIZE | CCS_NOPARENTALIGN, font);
    // The one panel is StatusPanel0Width wide by design but, being the last,
    // runs on to the bar's right edge, so that a type name like "Standard PS/2
    // mouse" is not cut.
    int parts[1] = {-1};
    SendMessageA(StatusBar1, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
}

void TForm1::Show(int showCommand)
{
    ShowWindow(Handle(), showCommand);
    UpdateWindow(Handle());
    SetFocus(dxysens);
}

void TForm1::EnableTimer1()
{
    if (!poller_)
        return;
    if (const auto start = poller_->NextTimerStart())
        StartTimer1(*start);
}

void TForm1::StartTimer1(const Poller::TimerStart& start)
{
    Timer1->Start(static_cast<UINT>(std::chrono::duration_cast<std::chrono::milliseconds>(start.delay).count()));
}

int TForm1::SensitivityPosition() const
{
    return static_cast<int>(SendMessageA(dxysens, SBM_GETPOS, 0, 0));
}

void TForm1::Timer1Timer()
{
    Timer1->Stop();
    if (!poller_)
        return;
    // A tick still due after the close stays away from the port.
    if (const auto next = poller_->Tick(SensitivityPosition(), [this](const TickResult& shown) { Show(shown); }))
        StartTimer1(*next);
    LookForBootCodeWhenSilent();
}

void TForm1::LookForBootCodeWhenSilent()
{
    // Once, at the start, on a board's USB port that gave no answer yet.
    if (answered_ || bootCodeLooked_ || !usbPort_ || job_ || timeGetTime() - startedAt_ < kBootCodeLookMs)
        return;
    bootCodeLooked_ = true;
    StartJob(BoardJob::Kind::LookForBootCode);
}

void TForm1::StartJob(BoardJob::Kind kind)
{
    if (job_ || !poller_)
        return;
    Timer1->Stop();
    ShowEdges(poller_->Close());
    poller_.reset();
    if (kind == BoardJob::Kind::Flash)
        SetTextIfChanged(Label1, "Updating the adapter's firmware ...");
    else if (kind == BoardJob::Kind::Check)
        SetTextIfChanged(Label1, "Checking what answers on " + port_ + " ...");
    SetPanelText("");
    job_ = std::make_unique<BoardJob>(Handle(), kind, port_);
}

void TForm1::ShowJobProgress(WPARAM phase, LPARAM pages)
{
    const std::string done = std::to_string(LOWORD(pages)) + " of " + std::to_string(HIWORD(pages)) + " pages";
    SetTextIfChanged(Label1, (phase == 0 ? "Writing the firmware: " : "Reading it back: ") + done);
}

void TForm1::EndJob()
{
    if (!job_)
        return;
    const std::unique_ptr<BoardJob> job = std::move(job_);  // waits for its thread as it goes
    const BoardJob::Kind kind = job->kind();
    const int status = job->Status();
    std::string said = job->Said();
    if (!said.empty() && said.back() == '\n')
        said.pop_back();  // a box has no line after its last
    if (closeWhenDone_) {
        PostMessageA(Handle(), WM_CLOSE, 0, 0);
        return;
    }
    poller_ = MakePoller(false);
    answered_ = false;
    EnableTimer1();
    switch (kind) {
    case BoardJob::Kind::LookForBootCode:
        if (status == 0)
            boxes_.push_back({"A board's boot code answers on " + portDescription_ +
                                  ", with no adapter firmware behind it.\n\nWrite Tarvik's firmware " +
                                  ShippedVersion() + " onto it now? " + UpdateHow(),
                              MB_ICONQUESTION, false, true});
        break;
    case BoardJob::Kind::Flash:
        if (status != 0)
            boxes_.push_back({said, MB_ICONERROR, false});
        break;
    case BoardJob::Kind::Check:
        boxes_.push_back({said, MB_ICONINFORMATION, false});
        break;
    }
    if (!boxes_.empty())
        PostMessageA(Handle(), kNoticeBoxMessage, 0, 0);
}

void TForm1::OnSystemCommand(WPARAM command)
{
    if (command == kMenuCheck) {
        StartJob(BoardJob::Kind::Check);
        return;
    }
    if (job_ || !poller_)
        return;
    const std::string text = "Write Tarvik's firmware " + ShippedVersion() + " onto the board on " + portDescription_ +
                             " now? " + UpdateHow();
    if (MessageBoxA(Handle(), text.c_str(), kAppTitle, MB_YESNO | MB_ICONQUESTION) == IDYES)
        StartJob(BoardJob::Kind::Flash);
}

void TForm1::Show(const TickResult& result)
{
    answered_ = answered_ || result.kind != PollKind::NoReply;
    if (result.panel)
        SetPanelText(*result.panel);
    ShowEdges(result.edges);
    if (result.label)
        SetTextIfChanged(Label1, *result.label);
}

void TForm1::ShowEdges(const ButtonEdges& edges)
{
    const std::pair<Button, HWND> indicators[] = {
        {Button::Left, CbLeft}, {Button::Right, CbRight}, {Button::Middle, CbMiddle}};
    for (const auto& [button, box] : indicators) {
        if (edges[button] == Edge::Pressed)
            SendMessageA(box, BM_SETCHECK, BST_CHECKED, 0);
        else if (edges[button] == Edge::Released)
            SendMessageA(box, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

void TForm1::SetPanelText(const std::string& text)
{
    SendMessageA(StatusBar1, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void TForm1::FormClose()
{
    if (!poller_ || poller_->Closed())
        return;
    Timer1->Stop();
    // Nothing may stay held on the desktop once the program is gone: the
    // buttons are released first, then the port is closed.
    ShowEdges(poller_->Close());
}

void TForm1::HandleException(const char* message) noexcept
{
    // As closing does: no button stays held while the box is up, nor after.
    // Timer1 is off meanwhile, so no tick runs under the box. A tick that
    // threw stopped it first; whatever threw, polling goes on once the box is
    // closed, so that one bad tick does not leave the user without a mouse.
    if (Timer1)
        Timer1->Stop();
    if (poller_)
        ShowEdges(poller_->ReleaseHeld());
    ShowException(message);
    EnableTimer1();
}

void TForm1::OnHScroll(WPARAM wParam, LPARAM lParam)
{
    if (reinterpret_cast<HWND>(lParam) != dxysens)
        return;
    const ScrollLayout& range = FormLayout::dxysensRange;
    int position = SensitivityPosition();
    switch (LOWORD(wParam)) {
    case SB_LINELEFT: position -= range.smallChange; break;
    case SB_PAGELEFT: position -= range.largeChange; break;
    case SB_LINERIGHT: position += range.smallChange; break;
    case SB_PAGERIGHT: position += range.largeChange; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: position = static_cast<short>(HIWORD(wParam)); break;
    case SB_LEFT: position = range.min; break;
    case SB_RIGHT: position = range.max; break;
    default: return;
    }
    position = std::clamp(position, range.min, range.max);
    SetScrollPos(dxysens, SB_CTL, position, TRUE);
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!form)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    // Nothing unwinds through user32: what a handler throws ends here and is
    // shown, and polling goes on afterwards.
    try {
        return form->HandleMessage(hwnd, message, wParam, lParam);
    } catch (const std::exception& e) {
        form->HandleException(e.what());
    } catch (...) {
        form->HandleException("");
    }
    return 0;
}

void TForm1::Tell(const Notice& notice)
{
    const bool config = std::holds_alternative<ConfigValueNotUnderstood>(notice);
    if (config && !boxes_.empty() && boxes_.back().config) {
        boxes_.back().text.append("\n").append(NoticeText(notice));
        return;
    }
    if (config)
        boxes_.push_back({NoticeText(notice), MB_ICONWARNING, true});
    else if (OlderFirmware(notice) && !std::exchange(olderFirmwareTold_, true))
        boxes_.push_back({OlderFirmwareBoxText(NoticeText(notice)), MB_ICONQUESTION, false, true});
    else if (std::holds_alternative<PollsOnlyAdapter>(notice) && usbPort_ && !std::exchange(pollsOnlyTold_, true))
        boxes_.push_back({NoticeText(notice) + "\n\nIf it is Tarvik's firmware 0.1 on " + portDescription_ +
                              ", update it now to firmware " + ShippedVersion() + "? " + UpdateHow(),
                          MB_ICONQUESTION, false, true});
    else
        return;
    PostMessageA(Handle(), kNoticeBoxMessage, 0, 0);
}

void TForm1::ShowNoticeBox()
{
    if (boxes_.empty())
        return;
    const NoticeBox box = boxes_.front();
    boxes_.pop_front();
    // The box's own message loop goes on delivering the ticks.
    const int answer = MessageBoxA(Handle(), box.text.c_str(), kAppTitle, (box.offer ? MB_YESNO : MB_OK) | box.icon);
    if (box.offer && answer == IDYES)
        StartJob(BoardJob::Kind::Flash);
}

std::string OlderFirmwareBoxText(const std::string& notice)
{
    return notice + "\n\nUpdate it now to firmware " + ShippedVersion() + "? " + UpdateHow();
}

LRESULT TForm1::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kTimer1Message:
    case WM_TIMER:
        if (Timer1 && Timer1->Due(message, wParam))
            Timer1Timer();
        return 0;
    case WM_HSCROLL:
        OnHScroll(wParam, lParam);
        return 0;
    case kNoticeBoxMessage:
        ShowNoticeBox();
        return 0;
    case kJobProgressMessage:
        ShowJobProgress(wParam, lParam);
        return 0;
    case kJobDoneMessage:
        EndJob();
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == kMenuCheck || (wParam & 0xFFF0) == kMenuUpdate) {
            OnSystemCommand(wParam & 0xFFF0);
            return 0;
        }
        break;
    case WM_CLOSE:
        // A board being flashed is left to finish: the window closes after.
        if (job_) {
            closeWhenDone_ = true;
            return 0;
        }
        // Closing the main window ends the program.
        FormClose();
        window_.Reset();
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}
