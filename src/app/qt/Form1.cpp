// TForm1: the window's controls, its poll tick and its close handler.
#include "Form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

#include "Headless.h"
#include "NoMaximise.h"
#include "SinkChoice.h"
#include "TTimer.h"
#include "TraceFile.h"
#include "app/FormLayout.h"
#include "app/Startup.h"
#include "app/Tick.h"

TForm1* Form1 = nullptr;

namespace {

// Names a control and puts it in its place in the layout table.
template <typename Control>
Control* Place(Control* control, const ControlLayout& layout)
{
    control->setObjectName(layout.name);
    control->setGeometry(layout.left, layout.top, layout.width, layout.height);
    return control;
}

// The status line is repainted at most this often. Its text follows every
// tick (text() and the echo have each one), but nobody reads a line that
// changes a hundred times a second, and its repaint is most of a tick's cost.
constexpr std::chrono::milliseconds kLabel1RepaintInterval{40};

bool EchoWanted()
{
    const char* v = std::getenv("TARVIK_ECHO");
    return v && std::string(v) == "1";
}

std::string EnvOrEmpty(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

PortSettings TakeSettings(std::unique_ptr<TIniFile> configFile)
{
    const PortSettings settings = ReadPortSettings(*configFile);
    configFile.reset();  // the file is not consulted again
    return settings;
}

Made<PointerSink> ChooseSink()
{
    return ChoosePointerSink(EnvOrEmpty("TARVIK_SINK"), !EnvOrEmpty("WAYLAND_DISPLAY").empty(), SystemSinkFactories());
}

}  // namespace

TForm1::TForm1(std::unique_ptr<TIniFile> configFile, std::unique_ptr<TickObserver> observer)
    : TForm1(TakeSettings(std::move(configFile)),
             {.open = OpenConfiguredPort, .makeSink = ChooseSink, .observer = std::move(observer)})
{
    EnableTimer1();
}

TForm1::TForm1(std::unique_ptr<PortLink> link, std::unique_ptr<PointerSink> sink, AdapterLine::Opener reopen,
               std::unique_ptr<TickObserver> observer, const PortSettings& settings)
    : TForm1(settings, {.open = OpenedFirst(std::move(link), std::move(reopen)),
                        .makeSink = GivenSink(std::move(sink)),
                        .observer = std::move(observer)})
{
}

TForm1::TForm1(const PortSettings& settings, Poller::Seams seams)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      echo_(EchoWanted())
{
    seams.notices = [this](const Notice& notice) { ShowNotice(notice); };
    poller_ = std::make_unique<Poller>(settings, std::move(seams));
    CreateControls(settings.sensitivity);
}

void TForm1::RecordTrace(TraceFile& trace)
{
    poller_->RecordTrace(trace.Recorder());
}

void TForm1::ShowNotice(const Notice& notice)
{
    const std::string line = NoticeLine(notice);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // The tooltip changes none of the window's texts.
    if (std::holds_alternative<ConfigValueNotUnderstood>(notice))
        configTip_ += (configTip_.empty() ? "" : "\n") + line;
    else if (OlderFirmware(notice))
        firmwareTip_ = line;
    else
        return;
    setToolTip(QString::fromStdString(configTip_ + (configTip_.empty() || firmwareTip_.empty() ? "" : "\n") +
                                      firmwareTip_));
}

TForm1::~TForm1()
{
    // A window torn down without a close event must not leave buttons held.
    FormClose();
}

void TForm1::CreateControls(int sensitivityPosition)
{
    const WindowLayout& form = FormLayout::Form1;
    setObjectName(form.name);
    setWindowTitle(form.caption);
    QFont font(form.fontFace);  // fontconfig substitutes a sans face where Tahoma is missing
    font.setPixelSize(-form.fontHeight);
    setFont(font);
    setFixedSize(form.clientWidth, form.clientHeight);
    move(form.left, form.top);
    RefuseMaximise(this);  // whatever frame it gets (NoMaximise.h)

    Label1 = Place(new QLabel(FormLayout::Label1.caption, this), FormLayout::Label1);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setWordWrap(true);
    // The status line's text changes at every motion tick. At a fixed size
    // a new text only repaints the label; otherwise each one asks the window
    // to lay itself out again.
    Label1->setFixedSize(Label1->size());
    label1Repaint_ = new QTimer(this);
    label1Repaint_->setSingleShot(true);
    connect(label1Repaint_, &QTimer::timeout, this, &TForm1::RepaintLabel1);
    Label2 = Place(new QLabel(FormLayout::Label2.caption, this), FormLayout::Label2);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const ScrollLayout& range = FormLayout::dxysensRange;
    dxysens = Place(new QScrollBar(Qt::Horizontal, this), FormLayout::dxysens);
    dxysens->setRange(range.min, range.max);
    dxysens->setValue(sensitivityPosition);
    dxysens->setSingleStep(range.smallChange);
    dxysens->setPageStep(range.largeChange);
    connect(dxysens, &QScrollBar::valueChanged, this,
            [this](int position) { Echo("dxysens", std::to_string(position)); });

    GroupBox1 = Place(new QGroupBox(FormLayout::GroupBox1.caption, this), FormLayout::GroupBox1);
    // Only the program checks or clears the indicators.
    const std::pair<QCheckBox**, const ControlLayout*> indicators[] = {
        {&CbLeft, &FormLayout::CbLeft}, {&CbMiddle, &FormLayout::CbMiddle}, {&CbRight, &FormLayout::CbRight}};
    for (const auto& [box, layout] : indicators) {
        *box = Place(new QCheckBox(layout->caption, GroupBox1), *layout);
        (*box)->setEnabled(false);
    }

    StatusBar1 = Place(new QStatusBar(this), FormLayout::StatusBar1);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setObjectName("StatusPanel0");
    StatusPanel0->setMinimumWidth(FormLayout::StatusPanel0Width);
    StatusBar1->addWidget(StatusPanel0);

    Timer1 = new TTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(poller_->IntervalMs());
    connect(Timer1, &TTimer::timeout, this, &TForm1::Timer1Timer);
}

void TForm1::EnableTimer1()
{
    if (const auto start = poller_->NextTimerStart())
        StartTimer1(*start);
}

void TForm1::StartTimer1(const Poller::TimerStart& start)
{
    Timer1->setInterval(start.intervalMs);
    Timer1->start(start.delay);
}

void TForm1::Timer1Timer()
{
    Timer1->stop();
    if (const auto next = poller_->Tick(dxysens->value(), [this](const TickResult& shown) { Show(shown); }))
        StartTimer1(*next);
}

void TForm1::Show(const TickResult& shown)
{
    if (shown.label)
        SetLabel1(*shown.label);
    if (shown.panel)
        SetPanel0(*shown.panel);
    ShowEdges(shown.edges);
}

bool TForm1::event(QEvent* e)
{
    // Qt paints whatever has changed, and flushes it to the display, in one
    // UpdateRequest of the window.
    TickObserver* observer = poller_ ? poller_->Observer() : nullptr;
    if (!observer || e->type() != QEvent::UpdateRequest)
        return QWidget::event(e);
    const ObservedPhase repaint(observer, TickObserver::Phase::Repaint);
    return QWidget::event(e);
}

void TForm1::FormClose()
{
    Timer1->stop();
    ShowEdges(poller_->Close());  // buttons first, then the port
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TForm1::SetLabel1(const std::string& text)
{
    const QString q = QString::fromStdString(text);
    if (Label1->text() == q)
        return;
    // Soon after a repaint the new text is set unpainted; RepaintLabel1
    // shows the latest one once the interval is over.
    const auto sincePaint = std::chrono::steady_clock::now() - label1PaintedAt_;
    if (sincePaint < kLabel1RepaintInterval) {
        Label1->setUpdatesEnabled(false);
        if (!label1Repaint_->isActive())
            label1Repaint_->start(
                std::chrono::ceil<std::chrono::milliseconds>(kLabel1RepaintInterval - sincePaint));
    } else {
        label1PaintedAt_ = std::chrono::steady_clock::now();
    }
    Label1->setText(q);
    Echo("label", text);
}

void TForm1::RepaintLabel1()
{
    if (Label1->updatesEnabled())
        return;
    label1Repaint_->stop();
    label1PaintedAt_ = std::chrono::steady_clock::now();
    Label1->setUpdatesEnabled(true);  // and repaints
}

void TForm1::SetPanel0(const std::string& text)
{
    const QString q = QString::fromStdString(text);
    if (StatusPanel0->text() == q)
        return;
    StatusPanel0->setText(q);
    Echo("panel", text);
}

void TForm1::ShowEdges(const ButtonEdges& edges)
{
    const struct {
        Button button;
        QCheckBox* box;
        const char* name;
    } indicators[] = {{Button::Left, CbLeft, "left"}, {Button::Middle, CbMiddle, "middle"}, {Button::Right, CbRight, "right"}};
    for (const auto& i : indicators) {
        if (edges[i.button] == Edge::Unchanged)
            continue;
        const bool pressed = edges[i.button] == Edge::Pressed;
        i.box->setChecked(pressed);
        Echo(i.name, pressed ? "1" : "0");
    }
}

void TForm1::Echo(const char* what, const std::string& value) const
{
    if (!echo_)
        return;
    std::printf("%s: %s\n", what, value.c_str());
    std::fflush(stdout);
}
