// The few pieces of a window class library that Tarvik's window needs: owned
// window and font handles, and standard child controls made to a layout.
#pragma once

#include <windows.h>

#include <string>

#include "app/FormLayout.h"

// A window handle destroyed with its owner. Before destroying, it detaches
// the window from its owner's message handler (GWLP_USERDATA), so that no
// message of the teardown reaches a half-destroyed owner.
class UniqueWindow {
public:
    UniqueWindow() = default;
    explicit UniqueWindow(HWND hwnd) : hwnd_(hwnd) {}
    ~UniqueWindow() { Reset(); }
    UniqueWindow(const UniqueWindow&) = delete;
    UniqueWindow& operator=(const UniqueWindow&) = delete;

    HWND Get() const { return hwnd_; }
    // Destroys the window held, if any, and holds next instead.
    void Reset(HWND next = nullptr);

private:
    HWND hwnd_ = nullptr;
};

// A GDI font deleted with its owner; it must outlive every window using it.
class UniqueFont {
public:
    explicit UniqueFont(HFONT font) : font_(font) {}
    ~UniqueFont();
    UniqueFont(const UniqueFont&) = delete;
    UniqueFont& operator=(const UniqueFont&) = delete;

    HFONT Get() const { return font_; }

private:
    HFONT font_;
};

// The window's font as the layout names it (face and height), normal weight.
HFONT CreateFormFont(const WindowLayout& layout);

// A visible child control of a standard window class, with its caption, place
// and size from layout and font set.
HWND CreateControl(HWND parent, int id, const char* className, const ControlLayout& layout, DWORD style, HFONT font);

std::string WindowText(HWND hwnd);
