// TForm1 under Qt's test library on the offscreen platform, over a scripted
// link and a recording sink.
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <QWindow>
#include "TTimer.h"
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Form1.h"
#include "app/AdapterLine.h"
#include "app/FormLayout.h"
#include "app/Tick.h"
#include "support/Fakes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A link the window owns; it reports its own deletion and can look at the
// window in the middle of a tick.
class OwnedLink : public ScriptedLink {
public:
    explicit OwnedLink(bool& deleted) : deleted_(deleted) {}
    ~OwnedLink() override { deleted_ = true; }
    int WriteByte(std::uint8_t b) override
    {
        if (onWrite)
            onWrite();
        return ScriptedLink::WriteByte(b);
    }
    std::function<void()> onWrite;

private:
    bool& deleted_;
};

// Notes the text a label has each time it paints.
class PaintedTexts : public QObject {
public:
    explicit PaintedTexts(QLabel* label) : label_(label) { label->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == label_ && event->type() == QEvent::Paint)
            texts.push_back(label_->text());
        return false;
    }
    std::vector<QString> texts;

private:
    QLabel* label_;
};

// Writes down what the window tells it, and what the relay asks of the sink
// it hands back.
class HeardObserver : public TickObserver {
public:
    explicit HeardObserver(std::vector<std::string>& heard) : heard_(heard) {}

    std::unique_ptr<PointerSink> Observe(std::unique_ptr<PointerSink> sink) override
    {
        heard_.push_back("observe");
        return std::make_unique<HeardSink>(std::move(sink), heard_);
    }
    // The grid's delay, never more than the interval.
    void TimerStarted(std::chrono::nanoseconds delay) override
    {
        const bool inInterval = delay >= std::chrono::nanoseconds::zero() && delay <= std::chrono::milliseconds(10);
        heard_.push_back(inInterval ? "timer" : "timer beyond 10 ms");
    }
    void Begin(Phase phase) override { heard_.push_back(std::string("begin ") + Name(phase)); }
    void End(Phase phase) override { heard_.push_back(std::string("end ") + Name(phase)); }

private:
    class HeardSink : public PointerSink {
    public:
        HeardSink(std::unique_ptr<PointerSink> sink, std::vector<std::string>& heard)
            : sink_(std::move(sink)), heard_(heard)
        {
        }
        void MoveRelative(int dx, int dy) override { heard_.push_back("move"); sink_->MoveRelative(dx, dy); }
        void WheelRotate(int amount, WheelAxis axis = WheelAxis::Vertical) override
        {
            heard_.push_back("wheel");
            sink_->WheelRotate(amount, axis);
        }
        void ButtonDown(Button b) override { heard_.push_back("down"); sink_->ButtonDown(b); }
        void ButtonUp(Button b) override { heard_.push_back("up"); sink_->ButtonUp(b); }
        void EndReport() override { heard_.push_back("end report"); sink_->EndReport(); }
        std::optional<ScreenPoint> CursorPosition() override
        {
            heard_.push_back("position");
            return sink_->CursorPosition();
        }

    private:
        std::unique_ptr<PointerSink> sink_;
        std::vector<std::string>& heard_;
    };

    static const char* Name(Phase phase)
    {
        switch (phase) {
        case Phase::Tick:
            return "tick";
        case Phase::Poll:
            return "poll";
        case Phase::Show:
            return "show";
        case Phase::Repaint:
            return "repaint";
        }
        return "?";
    }

    std::vector<std::string>& heard_;
};

Bytes Motion(char type, int dx, int dy, int wheel, std::uint8_t buttons)
{
    auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    auto hi = [](int v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); };
    return {'a', static_cast<std::uint8_t>(type), lo(dx), hi(dx), lo(dy), hi(dy), lo(wheel), hi(wheel), buttons};
}

}  // namespace

class Form1Test : public QObject {
    Q_OBJECT

    bool linkDeleted = false;
    OwnedLink* link = nullptr;
    bool deviceBack = false;  // whether reopening the lost port finds it
    bool reopenedDeleted = false;
    RecordingSink* sink = nullptr;
    std::unique_ptr<TForm1> form;

    // One tick over the reply the adapter gives to it (nothing: silence).
    void Tick(const Bytes& reply)
    {
        if (!reply.empty())
            link->ReplyNext(reply);
        form->Timer1Timer();
    }

private slots:
    void init()
    {
        linkDeleted = false;
        auto l = std::make_unique<OwnedLink>(linkDeleted);
        auto s = std::make_unique<RecordingSink>();
        link = l.get();
        sink = s.get();
        deviceBack = false;
        form = std::make_unique<TForm1>(std::move(l), std::move(s), [this]() -> std::unique_ptr<PortLink> {
            if (!deviceBack)
                return nullptr;
            auto again = std::make_unique<OwnedLink>(reopenedDeleted);
            link = again.get();
            return again;
        });
    }
    void cleanup() { form.reset(); }

    void layoutAndSettings()
    {
        const WindowLayout& f = FormLayout::Form1;
        QCOMPARE(form->objectName(), QString(f.name));
        QCOMPARE(form->windowTitle(), QString(f.caption));
        QCOMPARE(form->minimumSize(), QSize(f.clientWidth, f.clientHeight));
        QCOMPARE(form->maximumSize(), QSize(f.clientWidth, f.clientHeight));
        QCOMPARE(form->pos(), QPoint(f.left, f.top));
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(form->font().family(), QString(f.fontFace));
        QCOMPARE(form->font().pixelSize(), -f.fontHeight);

        // Every control: its place within its parent and its caption.
        const auto caption = [](const QWidget* w) {
            if (auto* label = qobject_cast<const QLabel*>(w))
                return label->text();
            if (auto* group = qobject_cast<const QGroupBox*>(w))
                return group->title();
            if (auto* box = qobject_cast<const QCheckBox*>(w))
                return box->text();
            return QString();
        };
        const std::pair<const QWidget*, const ControlLayout*> controls[] = {
            {form->Label1, &FormLayout::Label1},     {form->Label2, &FormLayout::Label2},
            {form->dxysens, &FormLayout::dxysens},   {form->GroupBox1, &FormLayout::GroupBox1},
            {form->CbLeft, &FormLayout::CbLeft},     {form->CbMiddle, &FormLayout::CbMiddle},
            {form->CbRight, &FormLayout::CbRight},   {form->StatusBar1, &FormLayout::StatusBar1}};
        for (const auto& [widget, layout] : controls) {
            const QString name = layout->name;
            QCOMPARE(widget->objectName(), name);
            QCOMPARE(widget->parentWidget()->objectName() + " > " + name, QString(layout->parent) + " > " + name);
            QCOMPARE(widget->geometry(), QRect(layout->left, layout->top, layout->width, layout->height));
            QCOMPARE(caption(widget), QString(layout->caption));
        }
        QCOMPARE(form->StatusPanel0->text(), QString(FormLayout::StatusBar1.caption));
        QCOMPARE(form->StatusPanel0->minimumWidth(), FormLayout::StatusPanel0Width);

        const ScrollLayout& range = FormLayout::dxysensRange;
        QCOMPARE(form->dxysens->orientation(), Qt::Horizontal);
        QCOMPARE(form->dxysens->minimum(), range.min);
        QCOMPARE(form->dxysens->maximum(), range.max);
        QCOMPARE(form->dxysens->value(), range.position);
        QCOMPARE(form->dxysens->singleStep(), range.smallChange);
        QCOMPARE(form->dxysens->pageStep(), range.largeChange);

        // None of the indicators can be toggled by the user.
        for (const QCheckBox* box : {form->CbLeft, form->CbMiddle, form->CbRight}) {
            QVERIFY(!box->isEnabled());
            QVERIFY(!box->isChecked());
        }
        QCOMPARE(form->Timer1->interval(), kDefaultPollMs);
        QVERIFY(!form->Timer1->isActive());  // the start-up path enables it
    }

    // A frame that offers maximise anyway (qtwayland's own) asks the native
    // window for it; the offscreen platform, like a compositor, then moves
    // and sizes it to the screen's work area. The window takes it back, and
    // keeps its size and place; being minimised is left to it.
    void maximisingIsTakenBack()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QWindow* native = form->windowHandle();
        const QRect placed = form->geometry();
        QCOMPARE(placed.size(), QSize(FormLayout::Form1.clientWidth, FormLayout::Form1.clientHeight));
        const struct {
            Qt::WindowStates asked;
            Qt::WindowStates kept;
        } rows[] = {{Qt::WindowMaximized, Qt::WindowNoState},
                    {Qt::WindowMaximized | Qt::WindowMinimized, Qt::WindowMinimized},
                    {Qt::WindowMinimized, Qt::WindowMinimized}};
        for (const auto& row : rows) {
            native->setWindowStates(Qt::WindowNoState);
            QTRY_COMPARE(form->geometry(), placed);
            native->setWindowStates(row.asked);
            QTRY_COMPARE(native->windowStates(), row.kept);
            QTest::qWait(50);  // a refusal's own round trip has come back
            QCOMPARE(native->windowStates(), row.kept);
            QCOMPARE(form->windowState() & Qt::WindowMaximized, Qt::WindowNoState);
            QCOMPARE(form->geometry(), placed);
            QCOMPARE(form->pos(), QPoint(FormLayout::Form1.left, FormLayout::Form1.top));
        }
    }

    // Each text the status line can show is seen whole, wrapped at words
    // where the label wraps; and so is Label2's.
    void textsFitTheirLabels()
    {
        const struct {
            const QLabel* label;
            const char* text;
        } rows[] = {{form->Label1, kTextNoReply},
                    {form->Label1, kTextDeviceNotFound},
                    {form->Label1, kTextOtherDevice},
                    {form->Label1, kTextKeyboard},
                    {form->Label1, kTextStandardMouse},
                    {form->Label1, kTextWheelMouse},
                    {form->Label1, kTextPositionUnknown},
                    {form->Label1, kTextPortLost},
                    {form->Label1, "x=-32768, y=-32768"},
                    {form->Label2, FormLayout::Label2.caption}};
        for (const auto& row : rows) {
            const QRect room = row.label->contentsRect();
            const int flags = int(row.label->alignment()) | (row.label->wordWrap() ? Qt::TextWordWrap : 0);
            const QRect needed = QFontMetrics(row.label->font()).boundingRect(room, flags, row.text);
            QVERIFY2(room.contains(needed), qPrintable(QString("%1 needs %2x%3, has %4x%5")
                                                           .arg(row.text)
                                                           .arg(needed.width())
                                                           .arg(needed.height())
                                                           .arg(room.width())
                                                           .arg(room.height())));
        }
    }

    void clickingAnIndicatorChangesNothing()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTest::mouseClick(form->CbLeft, Qt::LeftButton);
        QVERIFY(!form->CbLeft->isChecked());
    }

    void outcomes_data()
    {
        QTest::addColumn<Bytes>("reply");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("panel");
        // Each row starts after a "m" reply, so "unchanged" reads as the
        // standard mouse's texts.
        const QString mLabel = "Standard PS/2 mouse found ...", mPanel = "Standard PS/2 mouse";
        QTest::newRow("silence") << Bytes{} << "HW not connected?" << "";
        QTest::newRow("n") << Bytes{'n'} << "PS/2 device not found ..." << "";
        QTest::newRow("d") << Bytes{'d'} << "Some PS/2 device found ..." << "";
        QTest::newRow("k") << Bytes{'k'} << "PS/2 keyboard found?" << "";
        QTest::newRow("m") << Bytes{'m'} << mLabel << mPanel;
        QTest::newRow("i") << Bytes{'i'} << "PS/2 M$ Intellimouse mouse found ..." << "PS/2 M$ intelimouse";
        QTest::newRow("motion m") << Motion('m', 1, 0, 0, 0) << "x=642, y=512" << mPanel;
        QTest::newRow("motion i") << Motion('i', 1, 0, 0, 0) << "x=642, y=512" << "PS/2 M$ Intellimouse";
        QTest::newRow("motion x keeps the panel") << Motion('x', 1, 0, 0, 0) << "x=642, y=512" << mPanel;
        QTest::newRow("0xE1 changes nothing") << Bytes{0xE1} << mLabel << mPanel;
        QTest::newRow("motion cut short") << Bytes{'a', 'm', 3} << "HW not connected?" << "";
    }

    void outcomes()
    {
        QFETCH(Bytes, reply);
        QFETCH(QString, label);
        QFETCH(QString, panel);
        Tick({'m'});
        Tick(reply);
        QCOMPARE(form->Label1->text(), label);
        QCOMPARE(form->StatusPanel0->text(), panel);
    }

    void motionMovesThePointerAndShowsButtons()
    {
        Tick(Motion('m', 3, -2, 1, 0x01));
        QCOMPARE(sink->calls, (std::vector<std::string>{"move 6 4", "wheel -120", "down left"}));
        QVERIFY(form->CbLeft->isChecked());
        QVERIFY(!form->CbMiddle->isChecked());
        QVERIFY(!form->CbRight->isChecked());

        Tick(Motion('m', 0, 0, 0, 0x05));  // middle joins
        QVERIFY(form->CbLeft->isChecked());
        QVERIFY(form->CbMiddle->isChecked());
        Tick({'m'});  // a mouse at rest: the drag goes on
        QVERIFY(form->CbMiddle->isChecked());
        Tick({'n'});  // the mouse came out of the adapter: nothing is held
        QVERIFY(!form->CbLeft->isChecked());
        QVERIFY(!form->CbMiddle->isChecked());
        QCOMPARE(sink->calls.back(), std::string("up middle"));
        Tick(Motion('m', 0, 0, 0, 0x02));
        QVERIFY(!form->CbLeft->isChecked());
        QVERIFY(!form->CbMiddle->isChecked());
        QVERIFY(form->CbRight->isChecked());
    }

    void unknownPositionIsSaidPlainly()
    {
        sink->position.reset();
        Tick(Motion('m', 1, 1, 0, 0));
        QCOMPARE(form->Label1->text(), QString(kTextPositionUnknown));
    }

    void scrollBarSetsTheFactorForTheNextReport()
    {
        Tick(Motion('m', 3, 0, 0, 0));  // 40: factor 2
        form->dxysens->setValue(1);     // 0.05: 3 × 0.05 = 0.15, carried
        Tick(Motion('m', 3, 0, 0, 0));
        form->dxysens->setValue(20);    // 1.0: 0.15 + 1 → one pixel, 0.15 left
        Tick(Motion('m', 1, 0, 0, 0));
        QCOMPARE(sink->calls, (std::vector<std::string>{"move 6 0", "wheel 0", "move 0 0", "wheel 0", "move 1 0",
                                                        "wheel 0"}));
    }

    // config.ini's sensitivity is where the scroll bar starts, and so the
    // factor of the first report.
    void sensitivityKeySetsTheStartPosition()
    {
        PortSettings settings;
        settings.sensitivity = 100;  // 5.0
        auto scripted = std::make_unique<ScriptedLink>();
        scripted->ReplyNext(Motion('m', 3, 0, 0, 0));
        auto recording = std::make_unique<RecordingSink>();
        RecordingSink& calls = *recording;
        TForm1 window(std::move(scripted), std::move(recording), {}, nullptr, settings);
        QCOMPARE(window.dxysens->value(), 100);
        window.Timer1Timer();
        window.Timer1->stop();
        QCOMPARE(calls.calls, (std::vector<std::string>{"move 15 0", "wheel 0"}));
    }

    void timerIsOffDuringATickAndOnAfter()
    {
        form->EnableTimer1();
        bool activeDuringPoll = true;
        link->onWrite = [&] { activeDuringPoll = form->Timer1->isActive(); };
        Tick({'m'});
        QVERIFY(!activeDuringPoll);
        QVERIFY(form->Timer1->isActive());
    }

    void stoppedTimerStaysQuiet()
    {
        TTimer timer;
        timer.setInterval(10);
        int fired = 0;
        QObject::connect(&timer, &TTimer::timeout, [&] { ++fired; });
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(fired >= 2, 5000);  // it repeats until stopped
        timer.stop();
        const int atStop = fired;
        QTest::qWait(60);
        QCOMPARE(fired, atStop);
        QVERIFY(!timer.isActive());
    }

    void timerDrivesPolling()
    {
        form->EnableTimer1();
        QTRY_VERIFY_WITH_TIMEOUT(link->written.size() >= 5, 5000);
        for (auto b : link->written)
            QCOMPARE(b, std::uint8_t{0x73});
    }

    void closeReleasesHeldButtonsAndThePort()
    {
        form->EnableTimer1();
        Tick(Motion('m', 0, 0, 0, 0x07));
        sink->calls.clear();

        QVERIFY(form->close());
        QCOMPARE(sink->calls, (std::vector<std::string>{"up left", "up right", "up middle"}));
        QVERIFY(!form->CbLeft->isChecked());
        QVERIFY(!form->CbMiddle->isChecked());
        QVERIFY(!form->CbRight->isChecked());
        QVERIFY(linkDeleted);
        QVERIFY(!form->Timer1->isActive());

        // A tick still due after the close stays away from the port.
        form->Timer1Timer();
        QTest::qWait(50);
        QVERIFY(!form->Timer1->isActive());
        QCOMPARE(sink->calls.size(), std::size_t{3});
    }

    // Texts that follow each other closely are all taken at once; the
    // window repaints them at its own pace, and the last one always shows.
    void quickTextsAreTakenAndTheLastOneIsPainted()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        PaintedTexts painted(form->Label1);
        const struct {
            Bytes reply;
            const char* label;
        } ticks[] = {{{'m'}, kTextStandardMouse}, {{'n'}, kTextDeviceNotFound}, {{'d'}, kTextOtherDevice}};
        for (const auto& t : ticks) {
            Tick(t.reply);
            QCOMPARE(form->Label1->text(), QString(t.label));
        }
        form->Timer1->stop();  // no tick of its own replaces the last text
        QTRY_VERIFY_WITH_TIMEOUT(!painted.texts.empty() && painted.texts.back() == QString(kTextOtherDevice), 5000);
    }

    void lostPortClearsTheWindowAndComesBack()
    {
        form->EnableTimer1();
        Tick({'m'});
        Tick(Motion('m', 0, 0, 0, 0x01));
        sink->calls.clear();

        link->lost = true;  // pulled out
        Tick({});
        QCOMPARE(sink->calls, (std::vector<std::string>{"up left"}));
        QVERIFY(!form->CbLeft->isChecked());
        QVERIFY(linkDeleted);
        QCOMPARE(form->Label1->text(), QString(kTextPortLost));
        QCOMPARE(form->StatusPanel0->text(), QString(""));
        QVERIFY(QFontMetrics(form->Label1->font()).horizontalAdvance(kTextPortLost) <= form->Label1->width());
        QVERIFY(form->Timer1->isActive());
        QCOMPARE(form->Timer1->interval(), kReopenIntervalMs);

        deviceBack = true;
        form->Timer1Timer();  // opens the port again and polls it at once
        QCOMPARE(form->Timer1->interval(), 10);
        Tick(Motion('m', 1, 0, 0, 0x01));
        // The same sink goes on injecting, and the button is pressed anew.
        QCOMPARE(sink->calls, (std::vector<std::string>{"up left", "move 2 0", "wheel 0", "down left"}));
        QVERIFY(form->CbLeft->isChecked());
        // The adapter that answers again is asked for its hello once.
        QCOMPARE(link->written, (Bytes{0x73, 0x73, wire::kHello}));
    }

    // The seam the benchmark's profiler hangs on: the sink the relay drives,
    // each phase of a tick with the sink's calls inside the poll, the timer's
    // start, and the window's repaint.
    void tickObserverHearsEachPhase()
    {
        std::vector<std::string> heard;
        auto scripted = std::make_unique<ScriptedLink>();
        ScriptedLink* line = scripted.get();
        auto recording = std::make_unique<RecordingSink>();
        RecordingSink* injected = recording.get();
        TForm1 observed(std::move(scripted), std::move(recording), {}, std::make_unique<HeardObserver>(heard));
        QCOMPARE(heard, (std::vector<std::string>{"observe"}));

        observed.EnableTimer1();
        line->ReplyNext(Motion('m', 3, -2, 1, 0x01));
        observed.Timer1Timer();
        observed.Timer1->stop();
        QCOMPARE(heard, (std::vector<std::string>{"observe", "timer", "begin tick", "begin poll", "move", "wheel",
                                                  "down", "end report", "position", "end poll", "begin show", "end show",
                                                  "timer", "end tick"}));
        QCOMPARE(injected->calls, (std::vector<std::string>{"move 6 4", "wheel -120", "down left"}));

        heard.clear();
        observed.show();
        QTRY_VERIFY_WITH_TIMEOUT(std::find(heard.begin(), heard.end(), "end repaint") != heard.end(), 5000);
        QCOMPARE(heard.front(), std::string("begin repaint"));
    }

    // Older firmware becomes the window's tooltip, with the way to update it;
    // the title and the texts stay as they are. The shipped one leaves none.
    void olderFirmwareIsTheTooltip()
    {
        const auto frame = [](std::uint8_t major, std::uint8_t minor) { return HelloFrame(0, major, minor); };
        link->AnswerNext(frame(wire::kFirmwareMajor, wire::kFirmwareMinor));
        Tick({'m'});
        QCOMPARE(form->toolTip(), QString());

        Tick({});  // a missed reply: the next answer starts a new session
        link->AnswerNext(frame(wire::kFirmwareMajor, static_cast<std::uint8_t>(wire::kFirmwareMinor - 1)));
        Tick({'m'});
        QVERIFY2(form->toolTip().contains("older than the firmware this Tarvik ships") &&
                     form->toolTip().contains("tarvik --flash"),
                 qPrintable(form->toolTip()));
        QCOMPARE(form->windowTitle(), QString(FormLayout::Form1.caption));
        QCOMPARE(form->Label1->text(), QString(kTextStandardMouse));
    }

    // The tooltip holds, a line each as on stderr, the config.ini values not
    // understood and then older firmware; other notices leave none.
    void noticesMakeTheTooltip()
    {
        const std::string shipped =
            std::to_string(wire::kFirmwareMajor) + "." + std::to_string(wire::kFirmwareMinor);
        const auto older = static_cast<std::uint8_t>(wire::kFirmwareMinor - 1);
        const std::string olderLine = "adapter: Tarvik firmware 0." + std::to_string(older) +
                                      ", protocol 1, offers nothing (older than the firmware this Tarvik ships, " +
                                      shipped + "); update it with tarvik --flash (the adapter's port)";
        const ConfigValueNotUnderstood poll{"poll_ms", "abc", "1 to 10", 10};
        const ConfigValueNotUnderstood extra{"extra_buttons", "yes", "0 or 1", 0};
        const struct {
            std::vector<ConfigValueNotUnderstood> config;
            std::uint8_t minor;
            std::string tooltip;
        } rows[] = {
            {{}, wire::kFirmwareMinor, ""},
            {{}, older, olderLine},
            {{poll}, wire::kFirmwareMinor, "config.ini: poll_ms=abc is not understood (1 to 10): 10 is used"},
            {{extra, poll},
             older,
             "config.ini: extra_buttons=yes is not understood (0 or 1): 0 is used\n"
             "config.ini: poll_ms=abc is not understood (1 to 10): 10 is used\n" +
                 olderLine},
        };
        for (const auto& row : rows) {
            PortSettings settings;
            settings.notUnderstood = row.config;
            auto scripted = std::make_unique<ScriptedLink>();
            scripted->AnswerNext(HelloFrame(0, wire::kFirmwareMajor, row.minor));
            scripted->ReplyNext({'m'});
            TForm1 window(std::move(scripted), std::make_unique<RecordingSink>(), {}, nullptr, settings);
            window.Timer1Timer();
            window.Timer1->stop();
            QCOMPARE(window.toolTip(), QString::fromStdString(row.tooltip));
            QCOMPARE(window.Label1->text(), QString(kTextStandardMouse));
        }
    }

    void closeWithNothingHeldInjectsNothing()
    {
        Tick(Motion('m', 0, 0, 0, 0x01));
        Tick(Motion('m', 0, 0, 0, 0x00));
        sink->calls.clear();
        form->close();
        QVERIFY(sink->calls.empty());
        QVERIFY(linkDeleted);
    }
};

QTEST_MAIN(Form1Test)
#include "Form1Test.moc"
