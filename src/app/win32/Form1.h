// TForm1, Tarvik's one window; the Windows entry point is main.cpp.
//
// The window drives everything: Timer1 runs one poll cycle every 10 ms, or
// every poll_ms (on a PollGrid), hands motion to the pointer relay, and shows
// the adapter's state, the pointer position and the held buttons (below
// 10 ms at most about 60 times a second: RefreshLimit). The scroll bar
// dxysens sets the sensitivity. A TickObserver, when the window is given one,
// hears of each phase of its ticks (app/TickObserver.h).
#pragma once

#include <windows.h>

#include <memory>

#include "Controls.h"
#include "Timer1.h"
#include "app/AdapterLine.h"
#include "app/Config.h"
#include "app/PollGrid.h"
#include "app/RefreshLimit.h"
#include "app/TickObserver.h"
#include "relay/PointerRelay.h"
#include "serial/Serial.h"

class TForm1 {
public:
    // Builds the window and its controls (hidden, Timer1 off), reads "port",
    // "baud_rate", "device", "extra_buttons" and "poll_ms" from configFile
    // and deletes it, opens and sets up the port ("device" if given, else
    // "port"), and starts Timer1. Throws Exception when the port cannot be
    // opened; the window is then destroyed without ever being shown.
    // observer (none: nothing is told) hears of every tick.
    TForm1(HINSTANCE instance, std::unique_ptr<TIniFile> configFile,
           std::unique_ptr<TickObserver> observer = nullptr);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    void Show(int showCommand);
    void EnableTimer1();
    HWND Handle() const { return window_.Get(); }

    // One poll tick: Timer1 off, poll, show the result, Timer1 on again.
    void Timer1Timer();
    // Releases every button still held down on the desktop, then the port.
    void FormClose();
    // The exception display for whatever a message handler throws: releases
    // every held button as closing does, shows message in a box, and starts
    // Timer1 again once the box is closed (unless the window has closed).
    void HandleException(const char* message) noexcept;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void OnHScroll(WPARAM wParam, LPARAM lParam);
    int SensitivityPosition() const;
    void ShowEdges(const ButtonEdges& edges);
    void Show(const TickResult& result);
    void SetPanelText(const std::string& text);

    UniqueFont font_;       // declared before window_: outlives the controls
    UniqueWindow window_;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND dxysens = nullptr;
    HWND GroupBox1 = nullptr;
    HWND CbLeft = nullptr;
    HWND CbMiddle = nullptr;
    HWND CbRight = nullptr;
    HWND StatusBar1 = nullptr;

    std::unique_ptr<TickObserver> observer_;  // outlives the sink it may have wrapped
    std::unique_ptr<PointerSink> sink_;
    PointerRelay relay_;
    std::unique_ptr<AdapterLine> line_;  // holds the TSerial, from construction until FormClose
    PollGrid grid_;                      // when Timer1's next tick is due
    int pollMs_ = FormLayout::Timer1IntervalMs;
    std::unique_ptr<RefreshLimit> refresh_;  // made with line_, at pollMs_
    std::unique_ptr<Timer1Event> Timer1; // declared after window_: stopped before the window goes
};

extern TForm1* Form1;

// The application's exception display: message in a box captioned as the
// program. Never throws: when even the box's text cannot be made, the message
// is shown as it is.
void ShowException(const char* message) noexcept;
