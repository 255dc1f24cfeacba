// tarvik-probe: reads Tarvik's window from outside, as a screen reader or a
// test tool would, and acts on it. Runs in the same Wine prefix and display
// as tarvik.exe; prints "name=value" lines.
//
//   tarvik-probe wait-window MS    wait until the main window exists
//   tarvik-probe read              texts, indicators, scroll position, styles, sizes, pointer
//   tarvik-probe setcursor X Y     SetCursorPos
//   tarvik-probe scroll CODE [POS] WM_HSCROLL as the scroll bar sends it: lineleft, lineright,
//                                  pageleft, pageright, thumb, left, right
//   tarvik-probe click-indicators  clicks each indicator with the (injected) left button
//   tarvik-probe click-scroll PCT  clicks dxysens at PCT per cent of its width, mid-height
//   tarvik-probe keys              which mouse buttons the desktop holds down
//   tarvik-probe watch MS          prints every mouse event injected into the desktop for MS ms
//                                  (a low-level mouse hook): "event=wheel -120", "event=lbuttonup", ...
//   tarvik-probe close             posts WM_CLOSE to the main window
//   tarvik-probe msgbox MS         waits for tarvik.exe's "Tarvik" message box, prints it, presses OK
// Exit code 0 on success, 1 when the window or box did not turn up, 2 on bad arguments.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ControlIds.h"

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
    return FindWindowA(kMainWindowClass, "Tarvik");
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
        default: break;
        }
        std::fflush(stdout);
    }
    return CallNextHookEx(nullptr, code, message, lParam);
}

int Watch(int ms)
{
    HHOOK hook = SetWindowsHookExA(WH_MOUSE_LL, PrintMouseEvent, GetModuleHandleA(nullptr), 0);
    if (!hook)
        return 1;
    std::printf("watching=1\n");
    std::fflush(stdout);
    const DWORD start = GetTickCount();
    // The hook runs inside this thread's message wait.
    while (static_cast<int>(GetTickCount() - start) < ms) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    UnhookWindowsHookEx(hook);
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

int MessageBoxCommand(int ms)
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
    std::printf("msgbox_icons=%d\n", contents.icons);
    std::fflush(stdout);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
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
        rc = MessageBoxCommand(arg(2));
    } else if (command == "keys") {
        // The high bit: the button is down now.
        std::printf("lbutton=%d\n", (GetAsyncKeyState(VK_LBUTTON) & 0x8000) ? 1 : 0);
        std::printf("rbutton=%d\n", (GetAsyncKeyState(VK_RBUTTON) & 0x8000) ? 1 : 0);
        std::printf("mbutton=%d\n", (GetAsyncKeyState(VK_MBUTTON) & 0x8000) ? 1 : 0);
        rc = 0;
    } else if (command == "watch") {
        rc = Watch(arg(2));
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
        } else if (command == "scroll" && argc >= 3) {
            rc = Scroll(form, argv[2], arg(3));
        } else if (command == "click-scroll") {
            rc = ClickScroll(form, arg(2));
        } else if (command == "click-indicators") {
            rc = ClickIndicators(form);
        } else if (command == "close") {
            rc = PostMessageA(form, WM_CLOSE, 0, 0) ? 0 : 1;
        }
    }
    std::fflush(stdout);
    return rc;
}
