#include "NoMaximise.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// Watches the native window of one top-level widget; a widget gets its
// native window when it is first shown, and a new one should it be
// recreated.
class MaximiseRefusal : public QObject {
public:
    explicit MaximiseRefusal(QWidget* window) : QObject(window), window_(window)
    {
        window->installEventFilter(this);
        Watch();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Show)
            Watch();
        return false;
    }

private:
    void Watch()
    {
        QWindow* native = window_->windowHandle();
        if (!native || native == watched_)
            return;
        watched_ = native;
        // Queued: the state may be reported from the middle of the platform's
        // own handling of a configure, and qtwayland only asks the compositor
        // for a state that differs from the one it has applied.
        connect(native, &QWindow::windowStateChanged, this, &MaximiseRefusal::Restore, Qt::QueuedConnection);
    }

    void Restore()
    {
        if (!watched_)
            return;
        const Qt::WindowStates states = watched_->windowStates();
        if (states & Qt::WindowMaximized)
            watched_->setWindowStates(states & ~Qt::WindowMaximized);
    }

    QWidget* window_;
    QPointer<QWindow> watched_;
};

}  // namespace

void RefuseMaximise(QWidget* window)
{
    new MaximiseRefusal(window);
}
