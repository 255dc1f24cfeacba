// Child-window identifiers of Tarvik's main window, so that tools reading the
// window from outside (GetDlgItem) find its controls.
#pragma once

// The main window's class name; its caption is the application title.
inline constexpr const char* kMainWindowClass = "TForm1";

enum ControlId : int {
    IdLabel1 = 101,
    IdLabel2 = 102,
    IdDxysens = 103,
    IdGroupBox1 = 104,
    IdCbLeft = 105,   // child of GroupBox1
    IdCbMiddle = 106, // child of GroupBox1
    IdCbRight = 107,  // child of GroupBox1
    IdStatusBar1 = 108,
};
