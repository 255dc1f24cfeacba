// TForm1, Tarvik's one window (Qt Widgets); the Linux entry point is main.cpp.
//
// The window's Timer1 runs one poll tick of the Poller (app/Poller.h) every
// 10 ms, or every poll_ms, and shows what it finds: the adapter's state, the
// pointer position and the held buttons (below 10 ms at most about 60 times
// a second). The scroll bar dxysens sets the sensitivity.
//
// With TARVIK_ECHO=1 in the environment every change the window shows is also
// printed on stdout, one flushed line each: "label: <text>", "panel: <text>",
// "left: 1|0", "middle: 1|0", "right: 1|0", "dxysens: <position>".
// A TickObserver, when the window is given one, hears of each phase of its
// ticks (app/TickObserver.h); the benchmark's build profiles them that way.
#pragma once

#include <QWidget>

#include <chrono>
#include <memory>
#include <string>

#include "app/AdapterLine.h"
#include "app/Config.h"
#include "app/Notice.h"
#include "app/Poller.h"
#include "app/TickObserver.h"
#include "protocol/PollCycle.h"
#include "relay/PointerRelay.h"

class TraceFile;

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QScrollBar;
class QStatusBar;
class QTimer;
class TTimer;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // The program's window: reads "port", "baud_rate", "device",
    // "extra_buttons" and "poll_ms" from configFile and deletes it, opens and
    // sets up the port, picks the pointer
    // sink (TARVIK_SINK, see SinkChoice.h), builds the controls and starts
    // Timer1. Throws Exception when the port cannot be opened and
    // NoPointerSink when no sink is available; the window never shows then.
    // observer (none: nothing is told) hears of every tick.
    explicit TForm1(std::unique_ptr<TIniFile> configFile, std::unique_ptr<TickObserver> observer = nullptr);
    // A window over a link and sink made elsewhere, with settings as read
    // from config.ini (the defaults unless given); reopen brings the link
    // back after a loss (none: it never comes back). Timer1 stays off until
    // EnableTimer1.
    TForm1(std::unique_ptr<PortLink> link, std::unique_ptr<PointerSink> sink, AdapterLine::Opener reopen = {},
           std::unique_ptr<TickObserver> observer = nullptr, const PortSettings& settings = {});
    ~TForm1() override;

    void EnableTimer1();

    // tarvik --trace: the adapter is asked for its trace as well, which goes
    // to trace (kept by the caller while the window lives).
    void RecordTrace(TraceFile& trace);

    // The controls, named as on the Windows form.
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QScrollBar* dxysens = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* CbLeft = nullptr;
    QCheckBox* CbMiddle = nullptr;
    QCheckBox* CbRight = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;  // panel 0 of StatusBar1
    TTimer* Timer1 = nullptr;

public slots:
    // One poll tick: Timer1 off, poll, show the result, Timer1 on again.
    void Timer1Timer();

public:
    // Stops polling, releases every button the relay holds down (clearing its
    // indicator), then deletes the port. Ticks do nothing afterwards.
    void FormClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* e) override;

private:
    TForm1(const PortSettings& settings, Poller::Seams seams);

    // Each notice as --no-window writes it, on stderr; older firmware (with
    // the way to update it) and a config.ini value not understood are also
    // the window's tooltip.
    void ShowNotice(const Notice& notice);
    // The scroll bar starts at sensitivityPosition (config.ini's sensitivity).
    void CreateControls(int sensitivityPosition);
    void StartTimer1(const Poller::TimerStart& start);
    void Show(const TickResult& shown);
    void SetLabel1(const std::string& text);
    void RepaintLabel1();  // a text set unpainted is shown
    void SetPanel0(const std::string& text);
    void ShowEdges(const ButtonEdges& edges);
    void Echo(const char* what, const std::string& value) const;

    bool echo_ = false;
    std::string configTip_;    // the config.ini values not understood, a line each
    std::string firmwareTip_;  // the older firmware's line
    std::unique_ptr<Poller> poller_;  // holds the TSerial, from construction until FormClose
    std::chrono::steady_clock::time_point label1PaintedAt_;  // when Label1 last repainted
    QTimer* label1Repaint_ = nullptr;                         // shows a text set unpainted
};

extern TForm1* Form1;
