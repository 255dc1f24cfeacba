// TForm1, Tarvik's one window; the Windows entry point is main.cpp.
//
// The window's Timer1 runs one poll tick of the Poller (app/Poller.h) every
// 10 ms, or every poll_ms, and shows what it finds: the adapter's state, the
// pointer position and the held buttons (below 10 ms at most about 60 times
// a second). The scroll bar dxysens sets the sensitivity. A TickObserver,
// when the window is given one, hears of each phase of its ticks
// (app/TickObserver.h).
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <string>

#include "Controls.h"
#include "Timer1.h"
#include "app/Config.h"
#include "app/Notice.h"
#include "app/Poller.h"
#include "app/TickObserver.h"
#include "relay/PointerRelay.h"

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
    void StartTimer1(const Poller::TimerStart& start);
    void ShowEdges(const ButtonEdges& edges);
    void Show(const TickResult& result);
    void SetPanelText(const std::string& text);
    // A window program has nowhere to say what the adapter is. Older
    // firmware (once) and the config.ini values not understood (together)
    // are each said in a box, posted so that polling goes on behind it.
    void Tell(const Notice& notice);
    void ShowNoticeBox();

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

    std::unique_ptr<Poller> poller_;      // holds the TSerial, from construction until FormClose
    std::unique_ptr<Timer1Event> Timer1; // declared after window_: stopped before the window goes

    struct NoticeBox {
        std::string text;
        UINT icon;
        bool config;  // of config.ini values, to which more may be added
    };
    std::deque<NoticeBox> boxes_;  // posted, not yet shown
    bool olderFirmwareTold_ = false;
};

// Posted for each box of boxes_.
inline constexpr UINT kNoticeBoxMessage = WM_APP + 2;

// The box's text for that notice: what answers, and the way to update it on
// Windows (the Arduino IDE, as adapter.md's "With the Arduino IDE" says).
std::string OlderFirmwareBoxText(const std::string& notice);

extern TForm1* Form1;

// The application's exception display: message in a box captioned as the
// program. Never throws: when even the box's text cannot be made, the message
// is shown as it is.
void ShowException(const char* message) noexcept;
