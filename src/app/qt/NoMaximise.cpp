#include "NoMaximise.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

namespace {

// The window's xdg_toplevel when it is a Wayland toplevel (qtwayland names
// it to its native interface), else null.
xdg_toplevel* XdgToplevel(QWindow* window)
{
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<xdg_toplevel*>(native->nativeResourceForWindow("xdg_toplevel", window)) : nullptr;
}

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
        // Direct: the frame's click sets the state, and qtwayland has queued
        // its request to the compositor but not sent it yet.
        connect(native, &QWindow::windowStateChanged, this, &MaximiseRefusal::Restore);
    }

    void Restore()
    {
        if (!watched_)
            return;
        const Qt::WindowStates states = watched_->windowStates();
        if (!(states & Qt::WindowMaximized))
            return;
        // qtwayland asks the compositor only for states that differ from the
        // one it configured last, so it would not withdraw a request still
        // unanswered. Sent right behind it, the two arrive together and
        // weston configures nothing; once the compositor has maximised the
        // window, qtwayland asks back to normal as well.
        if (xdg_toplevel* toplevel = XdgToplevel(watched_))
            xdg_toplevel_unset_maximized(toplevel);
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
