// TForm1, Tarvik's one window (Qt Widgets); the Linux entry point is main.cpp.
//
// The window drives everything: Timer1 runs one poll tick every 10 ms, or
// every poll_ms (on a PollGrid), hands motion to the pointer relay, and shows
// the adapter's state, the pointer position and the held buttons (below
// 10 ms at most about 60 times a second: RefreshLimit). The scroll bar
// dxysens sets the sensitivity.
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
#include "app/Exception.h"
#include "app/PollGrid.h"
#include "app/RefreshLimit.h"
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

// Start-up found no way to inject input: the program cannot act as a mouse.
class NoPointerSink : public Exception {
public:
    using Exception::Exception;
};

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
    // A window over a link and sink made elsewhere; reopen brings the link
    // back after a loss (none: it never comes back). Timer1 stays off until
    // EnableTimer1.
    TForm1(std::unique_ptr<PortLink> link, std::unique_ptr<PointerSink> sink, AdapterLine::Opener reopen = {},
           std::unique_ptr<TickObserver> observer = nullptr);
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
    struct Parts {
        std::unique_ptr<PortLink> link;
        std::unique_ptr<PointerSink> sink;
        AdapterLine::Opener reopen;
        std::uint8_t wanted = wire::kFullResolution;  // what to ask of the adapter (WantedFeatures)
        int pollMs = kDefaultPollMs;
        int openBaud = 115200;  // the speed the line was opened at
    };
    static Parts OpenFromConfig(std::unique_ptr<TIniFile> configFile);
    TForm1(Parts parts, std::unique_ptr<TickObserver> observer);

    void CreateControls();
    void SetLabel1(const std::string& text);
    void RepaintLabel1();  // a text set unpainted is shown
    void SetPanel0(const std::string& text);
    void ShowEdges(const ButtonEdges& edges);
    void Echo(const char* what, const std::string& value) const;

    bool echo_ = false;
    std::uint8_t wanted_ = wire::kFullResolution;
    int openBaud_ = 115200;  // the speed the line was opened at
    std::unique_ptr<TickObserver> observer_;  // outlives the sink it may have wrapped
    std::unique_ptr<PointerSink> sink_;
    PointerRelay relay_;
    AdapterLine line_;  // holds the TSerial, from construction until FormClose
    int pollMs_;
    PollGrid grid_;     // when Timer1's next tick is due
    RefreshLimit refresh_;
    std::chrono::steady_clock::time_point label1PaintedAt_;  // when Label1 last repainted
    QTimer* label1Repaint_ = nullptr;                         // shows a text set unpainted
};

extern TForm1* Form1;
