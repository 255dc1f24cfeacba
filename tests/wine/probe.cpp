// tarvik-probe: reads Tarvik's window from outside, as a screen reader or a
// test tool would, and acts on it. Runs in the same Wine prefix and display
// as tarvik.exe; prints "name=value" lines.
//
//   tarvik-probe wait-window MS    wait until the main window exists
//   tarvik-probe read              texts, indicators, scroll position, styles, sizes, pointer
//   tarvik-probe layout            the window against the layout table (FormLayout.h), and
//                                  every status text measured against Label1: one
//                                  "layout_mismatch=..." line per difference, then "layout=ok"
//                                  or "layout=N mismatches". Run it before dxysens moves.
//   tarvik-probe setcursor X Y     SetCursorPos
//   tarvik-probe scroll CODE [POS] WM_HSCROLL as the scroll bar sends it: lineleft, lineright,
//                                  pageleft, pageright, thumb, left, right
//   tarvik-probe click-indicators  clicks each indicator with the (injected) left button
//   tarvik-probe click-scroll PCT  clicks dxysens at PCT per cent of its width, mid-height
//   tarvik-probe keys              which mouse buttons the desktop holds down
//   tarvik-probe watch MS          prints every mouse event injected into the desktop for MS ms
//                                  (a low-level mouse hook): "event=wheel -120", "event=lbuttonup", ...
//   tarvik-probe extra-buttons     back, forward and the horizontal wheel through Win32Sink into
//                                  a window of its own: "message=xbuttondown 1", ...,
//                                  "message=mousehwheel 120"; then parts of a notch on both
//                                  wheels: "message=mousewheel 40", "message=mousehwheel -30"
//   tarvik-probe close             posts WM_CLOSE to the main window
//   tarvik-probe syscommand ID     posts WM_SYSCOMMAND ID to the main window, as its system menu does
//   tarvik-probe msgbox MS [yes|no] waits for tarvik.exe's "Tarvik" message box, prints it, presses OK
//                                  (or Yes, or No)
//   tarvik-probe detached MS EXE [ARG...]  runs EXE as a program started from a shortcut is: no
//                                  console and no standard handles (DETACHED_PROCESS); waits
//                                  for it at most MS and prints "exit=N"
// Exit code 0 on success, 1 when the window or box did not turn up, 2 on bad arguments.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ControlIds.h"
#include "app/AdapterLine.h"
#include "app/FormLayout.h"
#include "app/Tick.h"
#include "sinks/Win32Sink.h"

namespace {

std::string Text(HWND hwnd)
{
    char buffer[512] = {};
    // WM_GETTEXT is marshalled between processes; a status bar answers it
    // with the text of its first part.
    SendMessageA(hwnd, WM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

HWND MainWindow()
{
    return FindWindowA(kMainWindowClass, FormLayout::Form1.caption);
}

HWND WaitFor(HWND (*find)(), int ms)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND hwnd = find())
            return hwnd;
        if (static_cast<int>(GetTickCount() - start) > ms)
            return nullptr;
        Sleep(20);
    }
}

std::string ProcessImage(HWND hwnd)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return "";
    char path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    QueryFullProcessImageNameA(process, 0, path, &size);
    CloseHandle(process);
    return path;
}

bool EndsWithNoCase(const std::string& s, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && _stricmp(s.c_str() + s.size() - n, tail) == 0;
}

BOOL CALLBACK FindTarvikBox(HWND hwnd, LPARAM result)
{
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof(cls));
    if (std::string(cls) == "#32770" && Text(hwnd) == "Tarvik" && EndsWithNoCase(ProcessImage(hwnd), "tarvik.exe")) {
        *reinterpret_cast<HWND*>(result) = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND TarvikMessageBox()
{
    HWND found = nullptr;
    EnumWindows(FindTarvikBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

struct BoxContents {
    std::string text;
    int buttons = 0;
    int icons = 0;
};

BOOL CALLBACK ReadBoxChild(HWND hwnd, LPARAM result)
{
    auto* box = reinterpret_cast<BoxContents*>(result);
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof(cls));
    const std::string kind = cls;
    const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    if (_stricmp(kind.c_str(), "Button") == 0) {
        ++box->buttons;
    } else if (_stricmp(kind.c_str(), "Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON)
            ++box->icons;
        else if (!Text(hwnd).empty())
            box->text = Text(hwnd);
    }
    return TRUE;
}

void PrintCheck(const char* name, HWND box)
{
    std::printf("%s=%d\n", name, static_cast<int>(SendMessageA(box, BM_GETCHECK, 0, 0)));
    std::printf("%s_enabled=%d\n", name, IsWindowEnabled(box) ? 1 : 0);
}

int Read(HWND form)
{
    HWND group = GetDlgItem(form, IdGroupBox1);
    HWND scroll = GetDlgItem(form, IdDxysens);
    std::printf("label1=%s\n", Text(GetDlgItem(form, IdLabel1)).c_str());
    std::printf("label2=%s\n", Text(GetDlgItem(form, IdLabel2)).c_str());
    std::printf("group=%s\n", Text(group).c_str());
    std::printf("panel=%s\n", Text(GetDlgItem(form, IdStatusBar1)).c_str());
    PrintCheck("left", GetDlgItem(group, IdCbLeft));
    PrintCheck("middle", GetDlgItem(group, IdCbMiddle));
    PrintCheck("right", GetDlgItem(group, IdCbRight));
    std::printf("scroll=%d\n", static_cast<int>(SendMessageA(scroll, SBM_GETPOS, 0, 0)));
    int low = 0;
    int high = 0;
    GetScrollRange(scroll, SB_CTL, &low, &high);
    std::printf("scroll_range=%d..%d\n", low, high);
    std::printf("caption=%s\n", Text(form).c_str());
    std::printf("style=0x%08lx\n", static_cast<unsigned long>(GetWindowLongA(form, GWL_STYLE)));
    std::printf("exstyle=0x%08lx\n", static_cast<unsigned long>(GetWindowLongA(form, GWL_EXSTYLE)));
    RECT client{};
    GetClientRect(form, &client);
    std::printf("client=%ldx%ld\n", client.right, client.bottom);
    RECT frame{};
    GetWindowRect(form, &frame);
    std::printf("window=%ld,%ld\n", frame.left, frame.top);
    std::printf("window_size=%ldx%ld\n", frame.right - frame.left, frame.bottom - frame.top);
    POINT cursor{};
    GetCursorPos(&cursor);
    std::printf("cursor=%ld,%ld\n", cursor.x, cursor.y);
    return 0;
}

class LayoutCheck {
public:
    void Same(const std::string& what, long got, long want)
    {
        if (got != want)
            Mismatch(what + ": " + std::to_string(got) + ", want " + std::to_string(want));
    }
    void Same(const std::string& what, const std::string& got, const std::string& want)
    {
        if (got != want)
            Mismatch(what + ": \"" + got + "\", want \"" + want + "\"");
    }
    void Mismatch(const std::string& what)
    {
        std::printf("layout_mismatch=%s\n", what.c_str());
        ++mismatches_;
    }
    int Report() const
    {
        if (mismatches_ == 0)
            std::printf("layout=ok\n");
        else
            std::printf("layout=%d mismatches\n", mismatches_);
        return mismatches_ == 0 ? 0 : 1;
    }

private:
    int mismatches_ = 0;
};

// Whether a STATIC control of this style breaks its text into lines at words.
bool Wraps(HWND label)
{
    const LONG type = GetWindowLongA(label, GWL_STYLE) & SS_TYPEMASK;
    return type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
}

// The room text takes in label as the control draws it, in the table's font.
SIZE Needed(HWND label, HFONT font, const char* text)
{
    RECT client{};
    GetClientRect(label, &client);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    RECT room = client;
    DrawTextA(dc, text, -1, &room, DT_CALCRECT | DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS |
                                       (Wraps(label) ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return {room.right - room.left, room.bottom - room.top};
}

const struct {
    const ControlLayout& layout;
    int id;
    bool fixedText;  // the status line and the panel change as the adapter answers
} kControls[] = {{FormLayout::Label1, IdLabel1, false},  {FormLayout::Label2, IdLabel2, true},
                 {FormLayout::dxysens, IdDxysens, true}, {FormLayout::GroupBox1, IdGroupBox1, true},
                 {FormLayout::CbLeft, IdCbLeft, true},   {FormLayout::CbMiddle, IdCbMiddle, true},
                 {FormLayout::CbRight, IdCbRight, true}, {FormLayout::StatusBar1, IdStatusBar1, false}};

// The window or control of that name in the table, looked for among its
// parent's own children only (GetDlgItem does not search deeper).
HWND FindControl(HWND form, const char* name)
{
    if (std::strcmp(name, FormLayout::Form1.name) == 0)
        return form;
    for (const auto& c : kControls) {
        if (std::strcmp(name, c.layout.name) == 0) {
            HWND parent = FindControl(form, c.layout.parent);
            return parent ? GetDlgItem(parent, c.id) : nullptr;
        }
    }
    return nullptr;
}

int CheckLayout(HWND form)
{
    LayoutCheck check;
    const WindowLayout& f = FormLayout::Form1;
    check.Same("Form1 caption", Text(form), f.caption);
    RECT client{};
    GetClientRect(form, &client);
    check.Same("Form1 client width", client.right, f.clientWidth);
    check.Same("Form1 client height", client.bottom, f.clientHeight);
    RECT frame{};
    GetWindowRect(form, &frame);
    check.Same("Form1 left", frame.left, f.left);
    check.Same("Form1 top", frame.top, f.top);
    for (const auto& c : kControls) {
        const std::string name = c.layout.name;
        HWND parent = FindControl(form, c.layout.parent);
        HWND hwnd = FindControl(form, c.layout.name);
        if (!hwnd) {
            check.Mismatch(name + ": not a child of " + c.layout.parent);
            continue;
        }
        RECT r{};
        GetWindowRect(hwnd, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        check.Same(name + " left", r.left, c.layout.left);
        check.Same(name + " top", r.top, c.layout.top);
        check.Same(name + " width", r.right - r.left, c.layout.width);
        check.Same(name + " height", r.bottom - r.top, c.layout.height);
        if (c.fixedText)
            check.Same(name + " caption", Text(hwnd), c.layout.caption);
    }

    const ScrollLayout& range = FormLayout::dxysensRange;
    HWND scroll = FindControl(form, FormLayout::dxysens.name);
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    if (!GetScrollInfo(scroll, SB_CTL, &si)) {
        check.Mismatch("dxysens: no scroll information");
    } else {
        check.Same("dxysens min", si.nMin, range.min);
        check.Same("dxysens max", si.nMax, range.max);
        check.Same("dxysens position", si.nPos, range.position);
        check.Same("dxysens page", si.nPage, range.pageSize);
    }

    // Every text the status line can show, seen whole in Label1. The font is
    // the table's: another process cannot read the window's own (a GDI
    // handle is the process's own).
    HFONT tableFont = CreateFontA(f.fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                  DEFAULT_PITCH | FF_DONTCARE, f.fontFace);
    const struct {
        const ControlLayout& label;
        const char* text;
    } texts[] = {{FormLayout::Label1, kTextNoReply},
                 {FormLayout::Label1, kTextDeviceNotFound},
                 {FormLayout::Label1, kTextOtherDevice},
                 {FormLayout::Label1, kTextKeyboard},
                 {FormLayout::Label1, kTextStandardMouse},
                 {FormLayout::Label1, kTextWheelMouse},
                 {FormLayout::Label1, kTextPositionUnknown},
                 {FormLayout::Label1, kTextPortLost},
                 {FormLayout::Label1, "x=-32768, y=-32768"},
                 {FormLayout::Label2, FormLayout::Label2.caption}};
    for (const auto& t : texts) {
        HWND label = FindControl(form, t.label.name);
        if (!label)
            continue;  // already reported
        RECT room{};
        GetClientRect(label, &room);
        const SIZE needed = Needed(label, tableFont, t.text);
        std::printf("measured=%s %ldx%ld in %ldx%ld: %s\n", t.label.name, needed.cx, needed.cy, room.right,
                    room.bottom, t.text);
        if (needed.cx > room.right || needed.cy > room.bottom)
            check.Mismatch(std::string("text cut: \"") + t.text + "\" needs " + std::to_string(needed.cx) + "x" +
                           std::to_string(needed.cy) + ", has " + std::to_string(room.right) + "x" +
                           std::to_string(room.bottom));
    }
    DeleteObject(tableFont);
    return check.Report();
}

int Scroll(HWND form, const std::string& code, int position)
{
    static const struct {
        const char* name;
        WORD code;
    } codes[] = {{"lineleft", SB_LINELEFT}, {"lineright", SB_LINERIGHT}, {"pageleft", SB_PAGELEFT},
                 {"pageright", SB_PAGERIGHT}, {"thumb", SB_THUMBPOSITION}, {"track", SB_THUMBTRACK},
                 {"left", SB_LEFT},         {"right", SB_RIGHT}};
    for (const auto& c : codes) {
        if (code == c.name) {
            SendMessageA(form, WM_HSCROLL, MAKEWPARAM(c.code, position),
                         reinterpret_cast<LPARAM>(GetDlgItem(form, IdDxysens)));
            return 0;
        }
    }
    std::fprintf(stderr, "unknown scroll code %s\n", code.c_str());
    return 2;
}

// A real click (injected press and release) on each indicator's centre.
int ClickIndicators(HWND form)
{
    HWND group = GetDlgItem(form, IdGroupBox1);
    for (int id : {IdCbLeft, IdCbMiddle, IdCbRight}) {
        RECT r{};
        GetWindowRect(GetDlgItem(group, id), &r);
        SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Sleep(50);
        mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        Sleep(100);
    }
    return 0;
}

LRESULT CALLBACK PrintMouseEvent(int code, WPARAM message, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        switch (message) {
        case WM_MOUSEMOVE: std::printf("event=move\n"); break;
        case WM_MOUSEWHEEL:
            std::printf("event=wheel %d\n", static_cast<short>(HIWORD(event->mouseData)));
            break;
        case WM_LBUTTONDOWN: std::printf("event=lbuttondown\n"); break;
        case WM_LBUTTONUP: std::printf("event=lbuttonup\n"); break;
        case WM_RBUTTONDOWN: std::printf("event=rbuttondown\n"); break;
        case WM_RBUTTONUP: std::printf("event=rbuttonup\n"); break;
        case WM_MBUTTONDOWN: std::printf("event=mbuttondown\n"); break;
        case WM_MBUTTONUP: std::printf("event=mbuttonup\n"); break;
        case WM_XBUTTONDOWN: std::printf("event=xbuttondown %d\n", HIWORD(event->mouseData)); break;
        case WM_XBUTTONUP: std::printf("event=xbuttonup %d\n", HIWORD(event->mouseData)); break;
        case WM_MOUSEHWHEEL:
            std::printf("event=hwheel %d\n", static_cast<short>(HIWORD(event->mouseData)));
            break;
        default: break;
        }
        std::fflush(stdout);
    }
    return CallNextHookEx(nullptr, code, message, lParam);
}

// Dispatches this thread's messages for ms milliseconds.
void PumpMessages(int ms)
{
    const DWORD start = GetTickCount();
    while (static_cast<int>(GetTickCount() - start) < ms) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
}

int Watch(int ms)
{
    HHOOK hook = SetWindowsHookExA(WH_MOUSE_LL, PrintMouseEvent, GetModuleHandleA(nullptr), 0);
    if (!hook)
        return 1;
    std::printf("watching=1\n");
    std::fflush(stdout);
    // The hook runs inside this thread's message wait.
    PumpMessages(ms);
    UnhookWindowsHookEx(hook);
    return 0;
}

LRESULT CALLBACK PrintExtraMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_XBUTTONDOWN: std::printf("message=xbuttondown %d\n", GET_XBUTTON_WPARAM(wParam)); break;
    case WM_XBUTTONUP: std::printf("message=xbuttonup %d\n", GET_XBUTTON_WPARAM(wParam)); break;
    case WM_MOUSEHWHEEL: std::printf("message=mousehwheel %d\n", GET_WHEEL_DELTA_WPARAM(wParam)); break;
    case WM_MOUSEWHEEL: std::printf("message=mousewheel %d\n", GET_WHEEL_DELTA_WPARAM(wParam)); break;
    default: return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    std::fflush(stdout);
    return message == WM_XBUTTONDOWN || message == WM_XBUTTONUP ? TRUE : 0;
}

// A window of its own, active and under the pointer, then Win32Sink's back,
// forward and horizontal wheel (one notch right), and a part of a notch on
// each wheel, as scrolling on the middle button turns them; prints the
// messages the window gets.
int ExtraButtons()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = PrintExtraMessage;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TarvikProbeExtra";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(WS_EX_TOPMOST, wc.lpszClassName, "extra", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300, nullptr,
                             nullptr, wc.hInstance, nullptr);
    if (!w)
        return 1;
    SetForegroundWindow(w);
    SetFocus(w);
    SetCursorPos(150, 150);
    PumpMessages(300);
    Win32Sink sink;
    sink.ButtonDown(Button::Back);
    sink.ButtonUp(Button::Back);
    sink.ButtonDown(Button::Forward);
    sink.ButtonUp(Button::Forward);
    sink.WheelRotate(120, WheelAxis::Horizontal);
    sink.WheelRotate(40);
    sink.WheelRotate(-30, WheelAxis::Horizontal);
    PumpMessages(1000);
    DestroyWindow(w);
    return 0;
}

int ClickScroll(HWND form, int percent)
{
    RECT r{};
    GetWindowRect(GetDlgItem(form, IdDxysens), &r);
    SetCursorPos(r.left + (r.right - r.left) * percent / 100, (r.top + r.bottom) / 2);
    Sleep(50);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    Sleep(30);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    Sleep(200);
    return 0;
}

int MessageBoxCommand(int ms, const std::string& press)
{
    HWND box = WaitFor(TarvikMessageBox, ms);
    if (!box) {
        std::printf("msgbox=none\n");
        return 1;
    }
    BoxContents contents;
    EnumChildWindows(box, ReadBoxChild, reinterpret_cast<LPARAM>(&contents));
    std::printf("msgbox_caption=%s\n", Text(box).c_str());
    std::printf("msgbox_text=%s\n", contents.text.c_str());
    std::printf("msgbox_buttons=%d\n", contents.buttons);
    std::printf("msgbox_ok=%s\n", Text(GetDlgItem(box, IDOK)).c_str());
    std::printf("msgbox_yes=%s\n", Text(GetDlgItem(box, IDYES)).c_str());
    std::printf("msgbox_no=%s\n", Text(GetDlgItem(box, IDNO)).c_str());
    std::printf("msgbox_icons=%d\n", contents.icons);
    std::fflush(stdout);
    const int button = press == "yes" ? IDYES : press == "no" ? IDNO : IDOK;
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    return 0;
}

int Detached(int ms, int argc, char** argv, int first)
{
    std::string line;
    for (int i = first; i < argc; ++i)
        line += std::string(i > first ? " \"" : "\"") + argv[i] + "\"";
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &start,
                        &process)) {
        std::printf("exit=none\n");
        return 1;
    }
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(ms)) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("exit=%lu\n", static_cast<unsigned long>(code));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    const auto arg = [&](int i) { return i < argc ? std::atoi(argv[i]) : 0; };

    int rc = 2;
    if (command == "msgbox") {
        rc = MessageBoxCommand(arg(2), argc > 3 ? argv[3] : "ok");
    } else if (command == "keys") {
        // The high bit: the button is down now.
        std::printf("lbutton=%d\n", (GetAsyncKeyState(VK_LBUTTON) & 0x8000) ? 1 : 0);
        std::printf("rbutton=%d\n", (GetAsyncKeyState(VK_RBUTTON) & 0x8000) ? 1 : 0);
        std::printf("mbutton=%d\n", (GetAsyncKeyState(VK_MBUTTON) & 0x8000) ? 1 : 0);
        rc = 0;
    } else if (command == "detached" && argc >= 4) {
        rc = Detached(arg(2), argc, argv, 3);
    } else if (command == "watch") {
        rc = Watch(arg(2));
    } else if (command == "extra-buttons") {
        rc = ExtraButtons();
    } else if (command == "setcursor") {
        rc = SetCursorPos(arg(2), arg(3)) ? 0 : 1;
    } else {
        HWND form = command == "wait-window" ? WaitFor(MainWindow, arg(2)) : MainWindow();
        if (!form) {
            std::printf("window=none\n");
            rc = 1;
        } else if (command == "wait-window") {
            rc = 0;
        } else if (command == "read") {
            rc = Read(form);
        } else if (command == "layout") {
            rc = CheckLayout(form);
        } else if (command == "scroll" && argc >= 3) {
            rc = Scroll(form, argv[2], arg(3));
        } else if (command == "click-scroll") {
            rc = ClickScroll(form, arg(2));
        } else if (command == "click-indicators") {
            rc = ClickIndicators(form);
        } else if (command == "close") {
            rc = PostMessageA(form, WM_CLOSE, 0, 0) ? 0 : 1;
        } else if (command == "syscommand") {
            rc = PostMessageA(form, WM_SYSCOMMAND, static_cast<WPARAM>(arg(2)), 0) ? 0 : 1;
        }
    }
    std::fflush(stdout);
    return rc;
}
