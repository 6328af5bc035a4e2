/*
 * Drives the exception handler from a thrown exception to the two places it ends up: the log file
 * and the user dialog. Most fixture tests catch an exception with Caught, pass it to
 * HandleAppException, then compare the log's bytes and the dialog texts that the fixture's
 * callback collected. A manual clock, a temporary folder and a settable interface state make the
 * report text predictable. The handler is one shared instance, so each test that installs it must
 * also uninstall it. The crash test runs the fatal signal in a child process and reads the log
 * that the child left behind.
 */
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler_p.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Stand-ins for the form library's classes: only their class names and parents matter here.
class TForm : public QObject {
    Q_OBJECT
};
// Q_OBJECT gives each of these classes its own name in the meta-object; without it className()
// would answer QObject. As they are declared in a .cpp file, the .moc include at the end of the
// file is needed to link them.
class TPanel : public QObject {
    Q_OBJECT
};
class TEdit : public QObject {
    Q_OBJECT
};
class TButton : public QObject {
    Q_OBJECT
};
class TFrame : public QObject {
    Q_OBJECT
};
// Derives from TFrame to show that a frame is recognised through its base class, yet reported
// under its own class name.
class TFrOrder : public TFrame {
    Q_OBJECT
};

// Creates a child and names it. Calls nest from the outside in: the innermost argument is the
// outermost parent. The parent owns the result, so destroying the root form deletes the whole
// chain.
template <typename T> T *Make(QObject *AParent, const QString &AName)
{
    T *object = new T;
    object->setParent(AParent);
    object->setObjectName(AName);
    return object;
}

// Both rules are 51 characters wide: the double one frames a report, the thin one separates its
// sections.
const QString kRule = QString(51, u'=');
const QString kThinRule = QString(51, u'-');
// The line that stands in the stack section when there is no stack text.
const QString kNoStack = QStringLiteral("(стек недоступен — проверьте наличие .map/.jdbg отладочной информации)");

QString ProgramName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

// Kept out of line so that the throw has a stack frame of its own in this program, which the stack
// check looks for.
[[gnu::noinline]] void ThrowConvertError() { throw Rtl::EConvertError(QStringLiteral("'12x' is not a valid integer")); }

// Runs AThrow and returns what it threw, or null when it returned normally. The pointer keeps the
// exception object alive after the catch block ends, so it can be handed to the handler, or to
// another thread, later.
std::exception_ptr Caught(const std::function<void()> &AThrow)
{
    try {
        AThrow();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Wires the handler to state the tests can set and inspect: FState feeds the interface lines,
// FDialogs collects the dialog texts, and FInsideDialog runs code while a dialog counts as open.
class ErrorLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The previous clock is kept and put back in TearDown, because FClock dies with the
        // fixture and must not remain the default.
        FPreviousClock = Threading::SetDefaultClock(&FClock);
        TExceptionHandler::Install();
        Handler().SetLogPath(LogPath());
        // The folder is made here because the handler does not create it: with a missing folder
        // the report is lost.
        QDir().mkpath(QFileInfo(LogPath()).path());
        // The first callback returns FState at the time of the call, so a test may change it after
        // SetUp. The second records the text before it runs FInsideDialog, so the outer dialog is
        // already counted when an inner error arrives.
        TExceptionHandler::SetUserInterface({[this] { return FState; }, [this](const QString &AText) {
                                                 FDialogs.append(AText);
                                                 FDialogOnMainThread = Threading::IsMainThread();
                                                 if (FInsideDialog)
                                                     FInsideDialog();
                                             }});
    }

    void TearDown() override
    {
        // Both callbacks capture this fixture, so they are dropped before anything else is taken
        // down.
        TExceptionHandler::SetUserInterface({});
        TExceptionHandler::Uninstall();
        Threading::SetQueuedExceptionHandler({});
        Threading::SetDefaultClock(FPreviousClock);
    }

    static TExceptionHandler &Handler() { return *TExceptionHandler::Instance(); }
    QString LogPath() const { return FDir.filePath(QStringLiteral("Temp/logs/errors.log")); }
    // Gives an empty array both for an empty log and for one that cannot be opened. Tests that
    // care whether the file exists ask QFileInfo instead.
    QByteArray LogBytes() const
    {
        QFile file(LogPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir FDir;
    // Month, day, hour, minute and second all have one digit, so the expected 2025-03-07 09:05:02
    // also proves the zero padding.
    Threading::ManualClock FClock{0, QDateTime(QDate(2025, 3, 7), QTime(9, 5, 2))};
    Threading::IClock *FPreviousClock = nullptr;
    TExceptionHandler::TUIState FState;
    QStringList FDialogs;
    bool FDialogOnMainThread = false;
    std::function<void()> FInsideDialog;
};

TEST_F(ErrorLog, ReportFollowsTheLayoutLineByLine)
{
    const Rtl::EConvertError error(QStringLiteral("bad number"));
    // FState is still empty here, so the section between the two thin rules has no interface lines
    // and shrinks to one blank line. A stack that is present is followed by a blank line before
    // the closing rule.
    const QString report = Handler().BuildReport(&error, QStringLiteral("frame one\r\nframe two\r\n"));
    const QString expected = kRule + "\r\n" + "Время:        2025-03-07 09:05:02\r\n" + "Приложение:   " + ProgramName() +
                             "\r\n" + "Класс:        EConvertError\r\n" + "Сообщение:    bad number\r\n" + kThinRule +
                             "\r\n" + "\r\n" + kThinRule + "\r\n" + "Стек вызовов:\r\n" + "frame one\r\nframe two\r\n" +
                             "\r\n" + kRule + "\r\n" + "\r\n";
    EXPECT_EQ(report.toStdString(), expected.toStdString());
}

TEST_F(ErrorLog, MissingStackGivesTheFallbackLineWithoutEmptyLine)
{
    // A stack of nothing but spaces and line ends counts as missing. A null exception gives the
    // unknown class and leaves out the message line altogether.
    const QString report = Handler().BuildReport(nullptr, QStringLiteral("  \r\n"));
    EXPECT_TRUE(report.contains("Класс:        (неизвестно)\r\n" + kThinRule));
    EXPECT_FALSE(report.contains(QStringLiteral("Сообщение:")));
    EXPECT_TRUE(report.endsWith("Стек вызовов:\r\n" + kNoStack + "\r\n" + kRule + "\r\n\r\n")) << report.toStdString();
}

TEST_F(ErrorLog, InterfaceLinesDescribeFormFocusAndPointer)
{
    TForm form;
    form.setObjectName(QStringLiteral("frmMain"));
    // Neither the panel nor the edit has a name. The unnamed panel drops out of the path, while
    // the unnamed control at its end is still shown, with a placeholder.
    TEdit *edit = Make<TEdit>(Make<TPanel>(&form, QString()), QString());
    TButton *button = Make<TButton>(Make<TPanel>(Make<TFrOrder>(&form, QStringLiteral("frOrder")), QStringLiteral("pnlTop")),
                                    QStringLiteral("btnSave"));
    // The order is active form, focused control, control under the pointer.
    FState = {&form, edit, button};
    EXPECT_EQ(Handler().DescribeUIContext().toStdString(),
              QStringLiteral("Активная форма:   frmMain (TForm)\r\n"
                             "Активный контрол: frmMain > (без имени) (TEdit)\r\n"
                             "Контрол под мышью: frmMain > frOrder > pnlTop > btnSave (TButton)  [фрейм: frOrder (TFrOrder)]\r\n")
                  .toStdString());
    // A null entry drops its whole line. This differs from DescribeControl, which answers "(nil)"
    // for a null control.
    FState = {nullptr, edit, nullptr};
    EXPECT_EQ(Handler().DescribeUIContext(), QStringLiteral("Активный контрол: frmMain > (без имени) (TEdit)\r\n"));
}

// One control to describe and the text expected for it. Build receives the form because the
// control must hang below a root that the test body owns.
struct TControlCase {
    // Becomes the suffix of the test's name, so it must be unique and made of characters that
    // gtest accepts there.
    const char *Name;
    std::function<const QObject *(QObject &ARoot)> Build;
    QString Expected;
};

const TControlCase kControlCases[] = {
    {"NoControl", [](QObject &) -> const QObject * { return nullptr; }, "(nil)"},
    {"UnnamedEditOnUnnamedPanel", [](QObject &r) -> const QObject * { return Make<TEdit>(Make<TPanel>(&r, ""), ""); },
     "frmMain > (без имени) (TEdit)"},
    {"ButtonInsideFrame",
     [](QObject &r) -> const QObject * {
         return Make<TButton>(Make<TPanel>(Make<TFrOrder>(&r, "frOrder"), "pnlTop"), "btnSave");
     },
     "frmMain > frOrder > pnlTop > btnSave (TButton)  [фрейм: frOrder (TFrOrder)]"},
    {"NearestOfNestedFrames",
     [](QObject &r) -> const QObject * {
         // Two frames enclose the edit. Both appear in the path, but the bracketed part names the
         // inner one, the first met on the way up from the control.
         return Make<TEdit>(Make<TFrame>(Make<TFrOrder>(&r, "frOuter"), "frInner"), "edtQty");
     },
     "frmMain > frOuter > frInner > edtQty (TEdit)  [фрейм: frInner (TFrame)]"},
    {"TheFormItself", [](QObject &r) -> const QObject * { return &r; }, "frmMain (TForm)"},
};

class ControlDescription : public ::testing::TestWithParam<TControlCase> {};

TEST_P(ControlDescription, NamesPathClassAndFrame)
{
    TForm form;
    form.setObjectName(QStringLiteral("frmMain"));
    // DescribeControl is static and works here without an installed handler. The controls that
    // Build makes belong to the form and are deleted with it.
    EXPECT_EQ(TExceptionHandler::DescribeControl(GetParam().Build(form)).toStdString(), GetParam().Expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlDescription, ::testing::ValuesIn(kControlCases),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ErrorLog, HandledExceptionIsLoggedWithItsStackAndShown)
{
    // By now the throw has unwound, so the stack in the log must come from what was recorded at
    // the throw, not from the frames active in this call.
    Handler().HandleAppException(nullptr, Caught(&ThrowConvertError));
    const QString log = QString::fromUtf8(LogBytes());
    EXPECT_TRUE(log.contains(QStringLiteral("Класс:        EConvertError\r\nСообщение:    '12x' is not a valid integer\r\n")));
    EXPECT_FALSE(log.contains(kNoStack)) << log.toStdString();
    // Frames of this program name it, with the offset addr2line reads.
    EXPECT_TRUE(log.contains(ProgramName() + QStringLiteral("+0x"))) << log.toStdString();
    ASSERT_EQ(FDialogs.size(), 1);
    // The dialog joins class and message in one line, with the class name free of its namespace,
    // and ends with the log's path.
    EXPECT_EQ(FDialogs[0], QStringLiteral("Произошла ошибка:\r\n\r\nEConvertError: '12x' is not a valid integer\r\n\r\n"
                                          "Подробности записаны в файл:\r\n") + LogPath());
    EXPECT_TRUE(FDialogOnMainThread);
}

TEST_F(ErrorLog, ExceptionOfUnknownTypeIsLoggedAsUnknown)
{
    // An int has neither a class name to show nor a message, so the thin rule follows directly
    // after the class line.
    Handler().HandleAppException(nullptr, Caught([] { throw 42; }));
    EXPECT_TRUE(QString::fromUtf8(LogBytes()).contains(QStringLiteral("Класс:        (неизвестно)\r\n---")));
    ASSERT_EQ(FDialogs.size(), 1);
    EXPECT_TRUE(FDialogs[0].startsWith(QStringLiteral("Произошла ошибка:\r\n\r\n(неизвестно)\r\n")));
}

TEST_F(ErrorLog, StandardExceptionsShowTheirPlainClassName)
{
    Handler().HandleAppException(nullptr, Caught([] { throw std::out_of_range("index 7"); }));
    EXPECT_TRUE(QString::fromUtf8(LogBytes()).contains(QStringLiteral("Класс:        out_of_range\r\nСообщение:    index 7\r\n")));
}

TEST_F(ErrorLog, FirstReportCreatesTheFileWithTheMarkAndTheSecondAppends)
{
    Handler().WriteToLog(QStringLiteral("первый\r\n"));
    Handler().WriteToLog(QStringLiteral("второй\r\n"));
    // The three-byte UTF-8 mark stands once, at the start of the file: the second write must add
    // its text without another mark.
    EXPECT_EQ(LogBytes(), QByteArray("\xEF\xBB\xBF") + QStringLiteral("первый\r\nвторой\r\n").toUtf8());
}

TEST_F(ErrorLog, MissingFolderLosesTheReportButTheDialogNamesThePath)
{
    // SetUp made Temp/logs directly below the temporary folder, not below "absent", so opening
    // this path fails. The failure must not keep the dialog from appearing.
    const QString path = FDir.filePath(QStringLiteral("absent/Temp/logs/errors.log"));
    Handler().SetLogPath(path);
    Handler().HandleAppException(nullptr, Caught(&ThrowConvertError));
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_EQ(FDialogs.size(), 1);
    EXPECT_TRUE(FDialogs[0].endsWith(QStringLiteral("Подробности записаны в файл:\r\n") + path));
}

TEST_F(ErrorLog, ErrorWhileTheBoxIsOpenIsLoggedWithoutASecondBox)
{
    // Raises a second error from within the first dialog's callback, as an event handler could
    // while a real box is open.
    FInsideDialog = [this] {
        FInsideDialog = nullptr;
        Handler().HandleAppException(nullptr, Caught([] { throw std::runtime_error("inside the box"); }));
    };
    Handler().HandleAppException(nullptr, Caught(&ThrowConvertError));
    EXPECT_EQ(FDialogs.size(), 1);
    // The double rule both opens and closes a report, so it is counted together with the time line
    // that follows only the opening one. Two matches mean that both errors were logged.
    EXPECT_EQ(QString::fromUtf8(LogBytes()).count(kRule + QStringLiteral("\r\nВремя:")), 2);
    // Once the first dialog has returned, a new error must open a dialog again; a flag left set
    // would keep the count at 1.
    Handler().HandleAppException(nullptr, Caught(&ThrowConvertError));
    EXPECT_EQ(FDialogs.size(), 2);
}

TEST_F(ErrorLog, DialogFromAnotherThreadIsShownOnTheMainThread)
{
    TForm form;
    form.setObjectName(QStringLiteral("frmMain"));
    FState = {&form, nullptr, nullptr};
    // The join comes before any check, so the worker no longer runs when the fixture's members are
    // read. The dialog stays queued until ProcessPendingCalls runs it on this thread.
    std::thread worker([] { Handler().HandleAppException(nullptr, Caught(&ThrowConvertError)); });
    worker.join();
    EXPECT_TRUE(FDialogs.isEmpty());
    Threading::ProcessPendingCalls();
    ASSERT_EQ(FDialogs.size(), 1);
    EXPECT_TRUE(FDialogOnMainThread);
    const QString log = QString::fromUtf8(LogBytes());
    EXPECT_TRUE(log.contains(QStringLiteral("Сообщение:")));
    // FState does hold a form, so the missing line shows that the interface state was not asked
    // for on the worker.
    EXPECT_FALSE(log.contains(QStringLiteral("Активная форма:"))) << "widgets read off the main thread";
}

TEST_F(ErrorLog, RemembersTheLatestThrowsWithBoundedStacks)
{
    using namespace kvtExceptionHandler::Detail;
    // Kept alive, so no two exceptions share an address.
    std::vector<std::exception_ptr> thrown;
    // Makes one throw more than the limit, numbered 0 to kRememberedThrows. The last one pushes
    // out number 0, and number 1 becomes the oldest still remembered.
    for (int i = 0; i <= kRememberedThrows; ++i)
        thrown.push_back(Caught([i] { throw std::runtime_error(std::to_string(i)); }));
    // Yields the address of the exception object, under which its stack is recorded. Rethrowing
    // must reach that same object and must not count as a new throw, or the forgotten first entry
    // would be remembered again by this very lookup.
    const auto object = [](const std::exception_ptr &AError) -> const void * {
        try {
            std::rethrow_exception(AError);
        } catch (const std::exception &e) {
            return &e;
        }
    };
    EXPECT_TRUE(RecordedStackText(object(thrown.front())).isEmpty()) << "one past the limit is forgotten";
    EXPECT_FALSE(RecordedStackText(object(thrown[1])).isEmpty()) << "the limit is kept";
    EXPECT_FALSE(RecordedStackText(object(thrown.back())).isEmpty());

    std::function<void(int)> recurse = [&](int ADepth) {
        if (ADepth == 0)
            throw std::runtime_error("deep");
        recurse(ADepth - 1);
    };
    // Twice the limit in nested calls makes the real stack longer than what may be kept.
    const std::exception_ptr deep = Caught([&] { recurse(2 * kMaxStackFrames); });
    // Each kept frame takes one line, so counting line ends counts frames.
    EXPECT_LE(RecordedStackText(object(deep)).count(QStringLiteral("\r\n")), kMaxStackFrames);
}

TEST_F(ErrorLog, ExceptionEscapingAQueuedCallIsDropped)
{
    // Install is in effect, yet an exception from a queued call reaches neither the log nor the
    // dialog, and ProcessPendingCalls returns normally.
    Threading::ForceQueue(nullptr, [] { throw std::runtime_error("from a result callback"); });
    Threading::ProcessPendingCalls();
    EXPECT_FALSE(QFileInfo::exists(LogPath()));
    EXPECT_TRUE(FDialogs.isEmpty());
}

TEST_F(ErrorLog, SecondInstallKeepsTheHandler)
{
    TExceptionHandler *first = TExceptionHandler::Instance();
    TExceptionHandler::Install();
    EXPECT_EQ(TExceptionHandler::Instance(), first);
    // A second Install must not put the path back to its default either.
    EXPECT_EQ(Handler().LogPath(), LogPath());
}

TEST(ErrorLogLifecycle, UninstallWithoutInstallDoesNothing)
{
    // States the precondition: no handler may be left over from a test that ran earlier in this
    // process.
    ASSERT_EQ(TExceptionHandler::Instance(), nullptr);
    TExceptionHandler::Uninstall();
    EXPECT_EQ(TExceptionHandler::Instance(), nullptr);
}

TEST(ErrorLogLifecycle, DefaultPathIsBelowTheProgramFolder)
{
    TExceptionHandler::Install();
    EXPECT_EQ(TExceptionHandler::Instance()->LogPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/Temp/logs/errors.log"));
    TExceptionHandler::Uninstall();
    // No fixture cleans up here, so the queued exception handler is reset by hand, as TearDown
    // does.
    Threading::SetQueuedExceptionHandler({});
}

TEST(ErrorLogCrash, AccessViolationWritesAShortReportAndEndsTheProcess)
{
    // In this style the child starts the program again and runs the test from its beginning, so
    // its own QTemporaryDir differs from the parent's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body anew, so it takes the parent's path from the environment.
    static const char kPathVariable[] = "VELMORA_TEST_CRASH_LOG";
    QTemporaryDir dir;
    const QString path = qEnvironmentVariableIsSet(kPathVariable) ? qEnvironmentVariable(kPathVariable)
                                                                  : dir.filePath(QStringLiteral("errors.log"));
    qputenv(kPathVariable, path.toLocal8Bit());
    // The process must end by the signal itself, not by a normal exit, even though a report is
    // written first. The empty pattern accepts any output on stderr.
    EXPECT_EXIT(
        {
            TExceptionHandler::Install();
            TExceptionHandler::Instance()->SetLogPath(path);
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // Removed so that a repeated run in this process picks its own new folder instead of the old
    // path.
    qunsetenv(kPathVariable);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // Skips the three bytes of the mark, so that the text starts with the rule.
    const QString log = QString::fromUtf8(bytes.mid(3));
    // The real clock runs in the child, so only the label is compared, not the time.
    EXPECT_TRUE(log.startsWith(kRule + QStringLiteral("\r\nВремя:        "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\r\nПриложение:   ") + ProgramName() + QStringLiteral("\r\nКласс:        SIGSEGV\r\n"
                                                                                        "Сообщение:    Нарушение доступа к памяти")));
    // A crash report has no interface lines: one blank line stands between the thin rules.
    EXPECT_TRUE(log.contains(kThinRule + QStringLiteral("\r\n\r\n") + kThinRule + QStringLiteral("\r\nСтек вызовов:\r\n")));
    EXPECT_TRUE(log.contains(ProgramName() + QStringLiteral("+0x"))) << log.toStdString();
    EXPECT_TRUE(log.endsWith(QStringLiteral("\r\n\r\n") + kRule + QStringLiteral("\r\n\r\n")));
}

} // namespace

#include "kvtExceptionHandler.Tests.moc"
