#pragma once

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include <QtWidgets/QApplication>

#include <functional>

// The client's application object: every event it delivers runs inside the error log's guard,
// and it tells the log about its windows and shows the log's error box.
class TExceptionGuardApplication : public QApplication {
public:
    TExceptionGuardApplication(int &argc, char **argv);

    bool notify(QObject *AReceiver, QEvent *AEvent) override;

    // The active window, the focused widget, the widget under the pointer, and a modal error box.
    static TExceptionHandler::TUserInterface WidgetUserInterface();
    // Runs ADeliver; what escapes it goes to the error log and the event counts as not handled.
    static bool NotifyGuarded(QObject *AReceiver, const std::function<bool()> &ADeliver);
};
