#include "Controls.h"

void UniqueWindow::Reset(HWND next)
{
    if (hwnd_) {
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    hwnd_ = next;
}

UniqueFont::~UniqueFont()
{
    if (font_)
        DeleteObject(font_);
}

HFONT CreateFormFont(const WindowLayout& layout)
{
    return CreateFontA(layout.fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, layout.fontFace);
}

HWND CreateControl(HWND parent, int id, const char* className, const ControlLayout& layout, DWORD style, HFONT font)
{
    HWND hwnd = CreateWindowExA(0, className, layout.caption, WS_CHILD | WS_VISIBLE | style, layout.left, layout.top,
                                layout.width, layout.height, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr),
                                nullptr);
    if (hwnd && font)
        SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return hwnd;
}

std::string WindowText(HWND hwnd)
{
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(hwnd)) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}
