#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <mutex>

class QObject;

// The error log: an exception that reaches the application's event delivery on the main thread
// is written to errors.log with the time, the program, the exception, the state of the user
// interface and its call stack, and the user sees an error box naming the file.

// The class name without namespaces, as reports and error texts show it: "EConvertError".
QString ExceptionClassName(const std::exception &E);
// Rtl::Exception's Message(), else what() read as UTF-8.
QString ExceptionMessage(const std::exception &E);

class TExceptionHandler {
public:
    // The ruler lines of a report.
    static constexpr int kRuleWidth = 51;

    // What the widget application tells the log about its windows; TExceptionGuardApplication
    // provides it. Without it a report has no interface lines and the error box goes to stderr.
    struct TUIState {
        const QObject *ActiveForm = nullptr;
        const QObject *FocusedControl = nullptr;
        // The control under the pointer, when the pointer could be read and lies over one of our
        // windows.
        const QObject *ControlUnderPointer = nullptr;
    };
    struct TUserInterface {
        std::function<TUIState()> CurrentState;
        // Shows the modal error box; returns when the user has closed it.
        std::function<void(const QString &AText)> ShowErrorBox;
    };

    // Once per process; later calls do nothing.
    static void Install();
    // Undoes Install when installed; the queue's calls stay without a log, as after Install.
    static void Uninstall();
    // nullptr when not installed.
    static TExceptionHandler *Instance();
    // Replaces the widget part; empty members mean none.
    static void SetUserInterface(TUserInterface AInterface);

    // The handler on the application's exception event; E may hold any type, or nothing.
    void HandleAppException(QObject *Sender, std::exception_ptr E);
    // The report of HandleAppException, written without the error box: for faults in calls that
    // the main-thread queue runs for a component, which no user action caused.
    void LogException(std::exception_ptr E);
    // Runs ACall; what escapes it goes to LogException when the log is installed, else on to the
    // caller.
    static void RunLogged(const std::function<void()> &ACall);
    QString GetStackText(const std::exception *E) const;
    QString BuildReport(const std::exception *E, const QString &AStackText) const;
    QString DescribeUIContext() const;
    static QString DescribeControl(const QObject *AControl);
    // Never raises; a failed write loses this report only.
    void WriteToLog(const QString &AReport);
    // A failure the program handled and told the user of: what the user was shown and the
    // technical text behind it, with the time and the program, without a stack.
    void LogHandledFailure(const QString &AShown, const QString &ADetail);
    // On the main thread at once, from any other thread through the main-thread queue. While one
    // box is open, further errors are logged without another box.
    void ShowUserDialog(const std::exception *E, const QString &AReport);

    // The program's folder + "/Temp/logs/errors.log"; the installer makes the folder.
    QString LogPath() const;
    void SetLogPath(const QString &APath);

private:
    TExceptionHandler();
    void PresentDialog(const QString &AText);

    mutable std::mutex FLogLock;
    QString FLogPath;
    bool FDialogOpen = false;
};
