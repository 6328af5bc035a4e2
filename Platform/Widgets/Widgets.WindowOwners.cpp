#include "Platform/Widgets/Widgets.WindowOwners.h"

#include "Platform/Widgets/Widgets.Application.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

namespace Widgets {

namespace {

// A window on screen that a window manager lets others stand over: neither a popup nor a floating one.
bool CanOwn(const QWidget *AWindow)
{
    return AWindow && AWindow->isVisible() && AWindow->windowHandle() &&
           (AWindow->windowType() == Qt::Window || AWindow->windowType() == Qt::Dialog) &&
           !AWindow->windowFlags().testAnyFlags(Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
}

// The window that asks a question: the active one, or the window a popup in front was opened from.
QWidget *Asker(const QWidget *AExcept)
{
    QWidget *window = QApplication::activeWindow();
    for (int depth = 0; window && !CanOwn(window) && window->parentWidget() && depth < 8; ++depth)
        window = window->parentWidget()->window();
    return window != AExcept && CanOwn(window) ? window : nullptr;
}

// Qt deletes WM_TRANSIENT_FOR of a plain window each time it maps it; it is written again once
// the map is on its way (a window manager follows the property while the window is mapped).
void WriteTransientFor(QWidget *AWindow)
{
    xcb_connection_t *connection = X11Connection();
    QWindow *handle = AWindow->windowHandle();
    const QWindow *owner = handle ? handle->transientParent() : nullptr;
    if (!connection || !owner || !AWindow->isVisible() || !owner->handle())
        return;
    const xcb_window_t ownerId = xcb_window_t(owner->winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(handle->winId()), XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &ownerId);
    xcb_flush(connection);
}

class TOwnerKeeper final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *AObject, QEvent *AEvent) override
    {
        // The show event comes before the platform maps the window, in time for a dialog's owner.
        if (AEvent->type() == QEvent::Show && AObject->isWidgetType())
            if (auto *window = static_cast<QWidget *>(AObject); window->isWindow())
                Attach(window);
        return false;
    }

private:
    static void Attach(QWidget *AWindow)
    {
        const QWidget *owner = OwnerOf(AWindow);
        QWindow *handle = AWindow->windowHandle();
        if (!owner || !handle)
            return;
        if (handle->transientParent() != owner->windowHandle())
            handle->setTransientParent(owner->windowHandle());
        if (AWindow->windowType() == Qt::Window && X11Connection())
            QMetaObject::invokeMethod(
                AWindow,
                [window = QPointer<QWidget>(AWindow)] {
                    if (window)
                        WriteTransientFor(window);
                },
                Qt::QueuedConnection);
    }
};

} // namespace

QWidget *OwnerOf(const QWidget *AWindow)
{
    if (!AWindow || !AWindow->isWindow() || AWindow->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
        return nullptr;
    const Qt::WindowType type = AWindow->windowType();
    QWidget *main = MainForm();
    if ((type != Qt::Window && type != Qt::Dialog) || AWindow == main)
        return nullptr;
    QWidget *owner = nullptr;
    if (AWindow->parentWidget())
        owner = AWindow->parentWidget()->window();
    else if (type == Qt::Dialog)
        owner = Asker(AWindow);
    if (!owner)
        owner = main;
    return owner != AWindow && CanOwn(owner) ? owner : nullptr;
}

void KeepWindowsOverTheirOwners()
{
    static QPointer<TOwnerKeeper> keeper;
    if (keeper || !qApp)
        return;
    keeper = new TOwnerKeeper(qApp);
    qApp->installEventFilter(keeper);
}

} // namespace Widgets
