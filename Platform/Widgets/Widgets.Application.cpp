/*
 * Answers questions about screens, the main form and window translucency by asking Qt or the X
 * server at each call. Two settings outlive a call, both in function-local statics: the weak main
 * form pointer, which steers ApplicationWorkArea, and the compositor override, which HasCompositor
 * consults before it looks for an X11 connection.
 */
#include "Platform/Widgets/Widgets.Application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

namespace Widgets {

namespace {

QPointer<QWidget> &MainFormRef()
{
    static QPointer<QWidget> form;
    return form;
}

std::optional<bool> &CompositorOverride()
{
    static std::optional<bool> value;
    return value;
}

// A compositing manager owns the selection _NET_WM_CM_S<screen>.
bool X11CompositorRunning(xcb_connection_t *AConnection)
{
    static const char kAtom[] = "_NET_WM_CM_S0";
    // sizeof counts the closing zero, which is no part of the name, hence the - 1. Each reply call
    // waits for the server and returns memory that the caller must free.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(AConnection, xcb_intern_atom(AConnection, 0, sizeof kAtom - 1, kAtom), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(AConnection, xcb_get_selection_owner(AConnection, atom->atom), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return running;
}

} // namespace

QWidget *MainForm() { return MainFormRef(); }

void SetMainForm(QWidget *AForm) { MainFormRef() = AForm; }

QRect ApplicationWorkArea()
{
    QWidget *form = MainForm();
    if (!form)
        form = QApplication::activeWindow();
    QScreen *screen = nullptr;
    if (form) {
        const QRect frame = form->frameGeometry();
        // The centre decides for a frame that straddles two screens: with left 1800 and width 400
        // it is x = 2000, on the second of two 1920-wide screens side by side.
        screen = QGuiApplication::screenAt(QPoint(frame.left() + frame.width() / 2, frame.top() + frame.height() / 2));
        if (!screen)
            screen = form->screen();
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect WorkAreaAt(const QPoint &APoint)
{
    QScreen *nearest = QGuiApplication::screenAt(APoint);
    if (!nearest) {
        // -1 means that no screen has been measured yet, so the first is taken at whatever
        // distance; a tie keeps the earlier screen.
        qint64 best = -1;
        for (QScreen *screen : QGuiApplication::screens()) {
            const QRect area = screen->geometry();
            // Each axis counts only the gap outside the screen, 0 within it: for x from 0 to 1919,
            // a point at 1950 gives dx = 31.
            const qint64 dx = APoint.x() < area.left() ? area.left() - APoint.x()
                              : APoint.x() > area.right() ? APoint.x() - area.right() : 0;
            const qint64 dy = APoint.y() < area.top() ? area.top() - APoint.y()
                              : APoint.y() > area.bottom() ? APoint.y() - area.bottom() : 0;
            const qint64 distance = dx * dx + dy * dy;
            if (best < 0 || distance < best) {
                best = distance;
                nearest = screen;
            }
        }
    }
    if (!nearest)
        nearest = QGuiApplication::primaryScreen();
    return nearest ? nearest->availableGeometry() : QRect();
}

QTranslator *InstallRussianQtTexts()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // The application would otherwise keep the unused translator as its child until exit.
        delete translator;
        return nullptr;
    }
    return translator;
}

xcb_connection_t *X11Connection()
{
    // The X11 interface answers on other platforms too, without a connection.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && QGuiApplication::platformName() == QLatin1String("xcb") ? x11->connection() : nullptr;
}

bool HasCompositor()
{
    // Tests whether an override is set, not its value, so a stored false answers too.
    if (CompositorOverride())
        return *CompositorOverride();
    if (xcb_connection_t *connection = X11Connection())
        return X11CompositorRunning(connection);
    return true;
}

std::optional<bool> SetCompositorOverride(std::optional<bool> AValue)
{
    const std::optional<bool> previous = CompositorOverride();
    CompositorOverride() = AValue;
    return previous;
}

} // namespace Widgets
