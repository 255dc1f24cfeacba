// TForm1, Tarvik's one window; the Windows entry point is main.cpp.
//
// The window's Timer1 runs one poll tick of the Poller (app/Poller.h) every
// 10 ms, or every poll_ms, and shows what it finds: the adapter's state, the
// pointer position and the held buttons (below 10 ms at most about 60 times
// a second). The scroll bar dxysens sets the sensitivity. A TickObserver,
// when the window is given one, hears of each phase of its ticks
// (app/TickObserver.h).
//
// The board, for someone who never opens a console: the system menu checks
// what answers on the port (--check's answer, in a box) and updates the
// adapter's firmware (--flash with the firmware built in). A box offers the
// update by itself once a run when the adapter has firmware older than this
// Tarvik's, and on a port that Windows says is on USB (an Arduino's, or a
// USB-serial chip's), when it answers polls only (firmware 0.1, whose hello
// is silence) or when nothing has answered kBootCodeLookMs after the start
// and a board's boot code then answers (a blank board). For each, the window
// lets go of its port (held buttons released), runs the verb on a thread of
// its own (BoardJob.h) while the status line shows its progress, then opens
// the port again and polls on.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <string>

#include "BoardJob.h"
#include "Controls.h"
#include "Timer1.h"
#include "app/Config.h"
#include "app/Notice.h"
#include "app/Poller.h"
#include "app/TickObserver.h"
#include "relay/PointerRelay.h"

class TraceRecorder;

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

    // tarvik.exe --trace: the adapter is asked for its trace as well, which
    // goes to recorder (kept by the caller while the window lives).
    void RecordTrace(TraceRecorder& recorder);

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

    // The poller on the configured port: at start it throws what the open
    // throws; afterwards a port that cannot be opened yet is tried again
    // every half second.
    std::unique_ptr<Poller> MakePoller(bool atStart);
    // Lets go of the port and runs job; nothing while one runs.
    void StartJob(BoardJob::Kind kind);
    void ShowJobProgress(WPARAM phase, LPARAM pages);
    void EndJob();
    void LookForBootCodeWhenSilent();
    void OnSystemCommand(WPARAM command);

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

    std::unique_ptr<TickObserver> observer_;  // each poller's ticks are told to it
    std::unique_ptr<Poller> poller_;      // holds the TSerial, from construction until FormClose; none while a job runs
    std::unique_ptr<Timer1Event> Timer1; // declared after window_: stopped before the window goes

    PortSettings settings_;     // the config.ini values not understood already said
    std::string port_;          // as Windows names it: "COM5", or the device in config.ini
    std::string portDescription_;  // "COM5 (CH340, USB 1a86:7523 ...)"
    bool usbPort_ = false;      // Windows says the port is on USB
    TraceRecorder* trace_ = nullptr;
    std::unique_ptr<BoardJob> job_;
    bool closeWhenDone_ = false;  // the window was closed while a job ran
    DWORD startedAt_ = 0;         // timeGetTime() when polling began
    bool answered_ = false;       // a poll has been answered since the start
    bool bootCodeLooked_ = false;

    struct NoticeBox {
        std::string text;
        UINT icon;
        bool config;  // of config.ini values, to which more may be added
        bool offer = false;  // Yes updates the adapter's firmware
    };
    std::deque<NoticeBox> boxes_;  // posted, not yet shown
    bool olderFirmwareTold_ = false;
    bool pollsOnlyTold_ = false;
};

// Posted for each box of boxes_.
inline constexpr UINT kNoticeBoxMessage = WM_APP + 2;

// How long the port may stay silent at the start before the window asks
// whether a board's boot code answers there: longer than a board's boot
// code takes to hand over to its firmware (about 1 s, 2 s at the most).
inline constexpr DWORD kBootCodeLookMs = 3000;

// The system menu's commands (below 0xF000, in steps of 16).
inline constexpr UINT kMenuCheck = 0x0110;
inline constexpr UINT kMenuUpdate = 0x0120;

// The box's text for a notice of firmware older than this Tarvik's: what
// answers, and the offer to update it now.
std::string OlderFirmwareBoxText(const std::string& notice);

extern TForm1* Form1;

// The application's exception display: message in a box captioned as the
// program. Never throws: when even the box's text cannot be made, the message
// is shown as it is.
void ShowException(const char* message) noexcept;
