/*
 * Puts a catch-all around Qt's event delivery and gives the error log its widget callbacks. The
 * constructor registers the callbacks, which does not need the log to be installed. notify wraps
 * the base delivery in a lambda, and NotifyGuarded hands whatever escapes it to the installed log,
 * which may then call back for the window state and the error box.
 */
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.Application.h"

#include <QtGui/QCursor>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>
#include <QtDebug>

namespace {

TExceptionHandler::TUIState CurrentWidgetState()
{
    TExceptionHandler::TUIState state;
    state.ActiveForm = QApplication::activeWindow();
    state.FocusedControl = QApplication::focusWidget();
    const QPoint pointer = QCursor::pos();
    if (QWidget *window = QApplication::topLevelAt(pointer)) {
        // childAt searches every level and finds disabled children too.
        QWidget *child = window->childAt(window->mapFromGlobal(pointer));
        state.ControlUnderPointer = child ? child : window;
    }
    return state;
}

void ShowErrorBox(const QString &AText)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), AText, QMessageBox::Ok);
    // exec runs a nested event loop, so further events, and exceptions from them, pass through
    // notify while the box is open.
    box.exec();
}

} // namespace

TExceptionGuardApplication::TExceptionGuardApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    TExceptionHandler::SetUserInterface(WidgetUserInterface());
}

bool TExceptionGuardApplication::notify(QObject *AReceiver, QEvent *AEvent)
{
    return NotifyGuarded(AReceiver, [&] { return QApplication::notify(AReceiver, AEvent); });
}

TExceptionHandler::TUserInterface TExceptionGuardApplication::WidgetUserInterface()
{
    return {&CurrentWidgetState, &ShowErrorBox};
}

bool TExceptionGuardApplication::NotifyGuarded(QObject *AReceiver, const std::function<bool()> &ADeliver)
{
    try {
        return ADeliver();
    } catch (...) {
        // Nothing may leave this block, because Qt's event loop does not support exceptions
        // passing through it.
        if (TExceptionHandler *handler = TExceptionHandler::Instance())
            handler->HandleAppException(AReceiver, std::current_exception());
        else
            qCritical("An exception escaped an event handler before the error log was installed");
        return false;
    }
}
