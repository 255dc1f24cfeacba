// The main window as designed: where each control sits, what it says and the
// sensitivity bar's range (Timer1's interval is poll_ms: Config.h). Both
// windows build their controls from this table, and both window tests hold
// the real windows against it. Pixels at 96 dots per inch; left and top are
// within the parent's client area.
#pragma once

struct WindowLayout {
    const char* name;
    const char* caption;
    int left;  // of the frame, on the screen
    int top;
    int clientWidth;
    int clientHeight;
    const char* fontFace;
    int fontHeight;  // as a Windows font height: negative, the character height in pixels
};

struct ControlLayout {
    const char* name;
    const char* parent;  // the name of the window or control that holds it
    int left;
    int top;
    int width;
    int height;
    const char* caption;  // "" for none; the status line and the panel start empty
};

struct ScrollLayout {
    int min;
    int max;
    int position;     // at start
    int smallChange;  // an arrow
    int largeChange;  // the trough beside the thumb
    int pageSize;
};

namespace FormLayout {

inline constexpr WindowLayout Form1{"Form1", "Tarvik", 0, 0, 191, 147, "Tahoma", -11};

// The status line: two lines fit above Label2, for the texts longer than the
// window is wide ("PS/2 M$ Intellimouse mouse found ..."); it wraps at words.
inline constexpr ControlLayout Label1{"Label1", "Form1", 8, 8, 175, 30, ""};
inline constexpr ControlLayout Label2{"Label2", "Form1", 8, 40, 175, 16, "Mouse sensitivity: "};
inline constexpr ControlLayout dxysens{"dxysens", "Form1", 8, 59, 174, 16, ""};
inline constexpr ControlLayout GroupBox1{"GroupBox1", "Form1", 8, 81, 174, 41, "Mouse buttons: "};
// The indicators sit left, middle, right, as the buttons do on a mouse.
inline constexpr ControlLayout CbLeft{"CbLeft", "GroupBox1", 16, 16, 17, 17, ""};
inline constexpr ControlLayout CbMiddle{"CbMiddle", "GroupBox1", 79, 16, 17, 17, ""};
inline constexpr ControlLayout CbRight{"CbRight", "GroupBox1", 142, 16, 17, 17, ""};
inline constexpr ControlLayout StatusBar1{"StatusBar1", "Form1", 0, 128, 191, 19, ""};

inline constexpr ScrollLayout dxysensRange{1, 100, 40, 1, 1, 0};

// Panel 0 of StatusBar1, the mouse type's name. Being the only panel, it may
// run on to the bar's right edge.
inline constexpr int StatusPanel0Width = 50;

}  // namespace FormLayout
