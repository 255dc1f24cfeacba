// The few pieces of a window class library that Tarvik's window needs: owned
// window and font handles, and standard child controls made to a layout.
#pragma once

#include <windows.h>

#include <string>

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

// "Tahoma", character height 11 pixels (height -11), normal weight.
HFONT CreateFormFont();

// Place and size of a control within its parent's client area, in pixels.
struct Bounds {
    int left;
    int top;
    int width;
    int height;
};

// A visible child control of a standard window class, with font set.
HWND CreateControl(HWND parent, int id, const char* className, const char* text, DWORD style, Bounds bounds,
                   HFONT font);

std::string WindowText(HWND hwnd);
