/*
 * Turns an exception into a text report, appends it to the log file and, for errors from event
 * delivery, shows a box. Install creates the single handler and starts throw recording and the
 * crash handlers; Uninstall stops both and deletes the handler. HandleAppException finds the
 * recorded stack, builds the report, writes it and then opens the box, while LogException ends
 * with the write. FLogLock guards the path and the writing. The widget callbacks are held apart
 * from the handler, so they can be set before Install and survive Uninstall.
 */
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler_p.h"

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QtDebug>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

using namespace kvtExceptionHandler::Detail;

const QString kCrLf = QStringLiteral("\r\n");
// The report captions are padded to 14 characters so that their values line up. CrashHandler
// repeats four of them as plain literals, which have to be kept in step.
const QString kCaptionTime = QStringLiteral("Время:        ");
const QString kCaptionProgram = QStringLiteral("Приложение:   ");
const QString kCaptionClass = QStringLiteral("Класс:        ");
const QString kCaptionMessage = QStringLiteral("Сообщение:    ");
const QString kCaptionShown = QStringLiteral("Показано:     ");
const QString kUnknownClass = QStringLiteral("(неизвестно)");
const QString kCaptionStack = QStringLiteral("Стек вызовов:");
// Also serves as a marker: GetStackText returns it for an empty stack, and BuildReport compares
// against it.
const QString kNoStack = QStringLiteral("(стек недоступен — проверьте наличие .map/.jdbg отладочной информации)");
const QString kCaptionActiveForm = QStringLiteral("Активная форма:   ");
const QString kCaptionFocused = QStringLiteral("Активный контрол: ");
const QString kCaptionUnderPointer = QStringLiteral("Контрол под мышью: ");
const QString kNoControl = QStringLiteral("(nil)");
const QString kUnnamed = QStringLiteral("(без имени)");
const QString kDialogIntro = QStringLiteral("Произошла ошибка:\r\n\r\n");
const QString kDialogDetails = QStringLiteral("Подробности записаны в файл:");

// The log's folder below the program's folder, as the installer lays it out.
const QString kLogFolder = QStringLiteral("Temp/logs");
const QString kLogFileName = QStringLiteral("errors.log");

// Frames are what the form library derives its frames from.
const char kFrameClassName[] = "TFrame";

// A function-local static is created on first use, so callers do not depend on the order of static
// initialisation across source files.
std::unique_ptr<TExceptionHandler> &HandlerSlot()
{
    static std::unique_ptr<TExceptionHandler> handler;
    return handler;
}

TExceptionHandler::TUserInterface &UserInterface()
{
    static TExceptionHandler::TUserInterface ui;
    return ui;
}

QString ClassNameOf(const QObject *AObject) { return QString::fromLatin1(AObject->metaObject()->className()); }

QString ProgramName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

} // namespace

TExceptionHandler::TExceptionHandler() = default;

// The log path and program name are taken from the application object, so that object has to exist
// before this call.
void TExceptionHandler::Install()
{
    std::unique_ptr<TExceptionHandler> &slot = HandlerSlot();
    if (slot)
        return;
    slot.reset(new TExceptionHandler);
    slot->FLogPath = QDir(QCoreApplication::applicationDirPath()).filePath(kLogFolder + u'/' + kLogFileName);
    SetThrowRecording(true);
    // What escapes a queued call is dropped, neither logged nor shown.
    Threading::SetQueuedExceptionHandler([](std::exception_ptr) {});
    InstallCrashHandlers(slot->FLogPath, ProgramName());
    // The static makes the registration happen once, even when Install is called again after
    // Uninstall.
    static const bool uninstallsWithApplication = (qAddPostRoutine(&TExceptionHandler::Uninstall), true);
    Q_UNUSED(uninstallsWithApplication);
}

void TExceptionHandler::Uninstall()
{
    std::unique_ptr<TExceptionHandler> &slot = HandlerSlot();
    if (!slot)
        return;
    SetThrowRecording(false);
    UninstallCrashHandlers();
    slot.reset();
}

TExceptionHandler *TExceptionHandler::Instance() { return HandlerSlot().get(); }

void TExceptionHandler::SetUserInterface(TUserInterface AInterface)
{
    UserInterface() = std::move(AInterface);
}

namespace {

// The std::exception inside E, or nullptr; E keeps the object alive.
const std::exception *ExceptionOf(const std::exception_ptr &E)
{
    if (!E)
        return nullptr;
    // Rethrowing is the way to look inside an exception_ptr. It does not go through __cxa_throw,
    // so the throw records stay as they were, and the address caught is that of the original
    // object, which the stack lookup needs.
    try {
        std::rethrow_exception(E);
    } catch (const std::exception &e) {
        return &e;
    } catch (...) {
    }
    return nullptr;
}

} // namespace

// The log is written before the box opens, so the report is kept even if showing the box fails.
// The catch-all is needed because NotifyGuarded calls this from its own catch block, and an
// exception from here would go on into Qt.
void TExceptionHandler::HandleAppException(QObject *Sender, std::exception_ptr E)
{
    try {
        const std::exception *exception = ExceptionOf(E);
        const QString report = BuildReport(exception, GetStackText(exception));
        WriteToLog(report);
        ShowUserDialog(exception, report);
    } catch (...) {
        qCritical("The error log failed while handling an exception");
    }
}

void TExceptionHandler::LogException(std::exception_ptr E)
{
    try {
        const std::exception *exception = ExceptionOf(E);
        WriteToLog(BuildReport(exception, GetStackText(exception)));
    } catch (...) {
        qCritical("The error log failed while handling an exception");
    }
}

void TExceptionHandler::RunLogged(const std::function<void()> &ACall)
{
    try {
        ACall();
    } catch (...) {
        TExceptionHandler *handler = Instance();
        if (!handler)
            throw;
        handler->LogException(std::current_exception());
    }
}

// E is matched against the addresses of thrown objects. A null E, meaning a type not derived from
// std::exception or no exception at all, gets the program's latest throw.
QString TExceptionHandler::GetStackText(const std::exception *E) const
{
    const QString text = RecordedStackText(E);
    return text.trimmed().isEmpty() ? kNoStack : text;
}

QString TExceptionHandler::BuildReport(const std::exception *E, const QString &AStackText) const
{
    const QString doubleRule = QString(kRuleWidth, u'=');
    const QString singleRule = QString(kRuleWidth, u'-');
    QString report = doubleRule + kCrLf;
    report += kCaptionTime + Threading::DefaultClock().Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + kCrLf;
    report += kCaptionProgram + ProgramName() + kCrLf;
    if (E)
        report += kCaptionClass + ExceptionClassName(*E) + kCrLf + kCaptionMessage + ExceptionMessage(*E) + kCrLf;
    else
        report += kCaptionClass + kUnknownClass + kCrLf;
    report += singleRule + kCrLf;
    // The interface lines bring their own line ends, so this adds an empty line, which is the
    // whole section when there is nothing to tell.
    report += DescribeUIContext() + kCrLf;
    report += singleRule + kCrLf;
    report += kCaptionStack + kCrLf;
    if (AStackText.trimmed().isEmpty() || AStackText == kNoStack) {
        report += kNoStack + kCrLf;
    } else {
        // Line ends are unified and trailing ones dropped, so that one blank line follows the
        // stack: "a\r\nb\r\n" becomes "a\nb" and then "a\r\nb\r\n\r\n".
        QString stack = AStackText;
        stack.replace(kCrLf, QStringLiteral("\n"));
        while (stack.endsWith(u'\n'))
            stack.chop(1);
        report += stack.split(u'\n').join(kCrLf) + kCrLf + kCrLf;
    }
    report += doubleRule + kCrLf + kCrLf;
    return report;
}

// Repeats the time format and program line of BuildReport; a change of layout belongs in both.
void TExceptionHandler::LogHandledFailure(const QString &AShown, const QString &ADetail)
{
    const QString doubleRule = QString(kRuleWidth, u'=');
    WriteToLog(doubleRule + kCrLf + kCaptionTime +
               Threading::DefaultClock().Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + kCrLf + kCaptionProgram +
               ProgramName() + kCrLf + kCaptionShown + AShown + kCrLf + kCaptionMessage + ADetail + kCrLf + doubleRule +
               kCrLf + kCrLf);
}

QString TExceptionHandler::DescribeUIContext() const
{
    // Widgets are read on the main thread only; a report from elsewhere goes without them.
    const TUserInterface &ui = UserInterface();
    if (!ui.CurrentState || !Threading::IsMainThread())
        return QString();
    const TUIState state = ui.CurrentState();
    QString lines;
    if (state.ActiveForm)
        lines += kCaptionActiveForm + state.ActiveForm->objectName() + QStringLiteral(" (") + ClassNameOf(state.ActiveForm) +
                 QStringLiteral(")") + kCrLf;
    if (state.FocusedControl)
        lines += kCaptionFocused + DescribeControl(state.FocusedControl) + kCrLf;
    if (state.ControlUnderPointer)
        lines += kCaptionUnderPointer + DescribeControl(state.ControlUnderPointer) + kCrLf;
    return lines;
}

// Walks up the parents and puts each named one in front, so Edit1 in Panel1 in MainForm gives
// "MainForm > Panel1 > Edit1" followed by its class in brackets. Parents without a name are left
// out of the path. The frame shown is the nearest enclosing one; AControl itself is not tested.
QString TExceptionHandler::DescribeControl(const QObject *AControl)
{
    if (!AControl)
        return kNoControl;
    QString path;
    const QObject *frame = nullptr;
    for (const QObject *parent = AControl->parent(); parent; parent = parent->parent()) {
        if (!parent->objectName().isEmpty())
            path.prepend(parent->objectName() + QStringLiteral(" > "));
        if (!frame && parent->inherits(kFrameClassName))
            frame = parent;
    }
    const QString name = AControl->objectName().isEmpty() ? kUnnamed : AControl->objectName();
    QString text = QStringLiteral("%1%2 (%3)").arg(path, name, ClassNameOf(AControl));
    if (frame)
        text += QStringLiteral("  [фрейм: %1 (%2)]").arg(frame->objectName(), ClassNameOf(frame));
    return text;
}

// An empty path turns writing off. FLogLock keeps the threads of this process apart, and flock the
// processes.
void TExceptionHandler::WriteToLog(const QString &AReport)
{
    std::lock_guard lock(FLogLock);
    const QByteArray path = FLogPath.toLocal8Bit();
    if (path.isEmpty())
        return;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // Other processes of the program may write the same file; their reports must not interleave.
    ::flock(fd, LOCK_EX);
    QByteArray bytes;
    struct stat st {};
    // The size is read under the file lock, so two processes starting a new file do not both write
    // the byte order mark.
    if (::fstat(fd, &st) == 0 && st.st_size == 0)
        bytes = "\xEF\xBB\xBF";
    bytes += AReport.toUtf8();
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

void TExceptionHandler::ShowUserDialog(const std::exception *E, const QString &AReport)
{
    // The text is completed here, because the exception may be gone by the time a queued box is
    // shown.
    const QString what = E ? ExceptionClassName(*E) + QStringLiteral(": ") + ExceptionMessage(*E) : kUnknownClass;
    const QString text = kDialogIntro + what + kCrLf + kCrLf + kDialogDetails + kCrLf + LogPath();
    if (Threading::IsMainThread()) {
        PresentDialog(text);
        return;
    }
    Threading::Queue(nullptr, [text] {
        // The handler is looked up again when the queued call runs, because Uninstall may have
        // deleted it in the meantime.
        if (TExceptionHandler *handler = Instance())
            handler->PresentDialog(text);
    });
}

void TExceptionHandler::PresentDialog(const QString &AText)
{
    // A modal box runs its own event loop; an error inside it is logged without stacking boxes.
    if (FDialogOpen)
        return;
    const TUserInterface &ui = UserInterface();
    if (!ui.ShowErrorBox) {
        qCritical("%s", qUtf8Printable(AText));
        return;
    }
    // The flag needs no lock, since ShowUserDialog brings each call to the main thread. It is
    // cleared on both ways out; left set, it would suppress later boxes.
    FDialogOpen = true;
    try {
        ui.ShowErrorBox(AText);
    } catch (...) {
        FDialogOpen = false;
        throw;
    }
    FDialogOpen = false;
}

QString TExceptionHandler::LogPath() const
{
    std::lock_guard lock(FLogLock);
    return FLogPath;
}

// Both paths change under one lock, so ordinary and crash reports keep going to the same file.
void TExceptionHandler::SetLogPath(const QString &APath)
{
    std::lock_guard lock(FLogLock);
    FLogPath = APath;
    SetCrashLogPath(APath);
}
