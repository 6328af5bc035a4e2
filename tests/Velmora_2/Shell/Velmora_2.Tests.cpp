/*
 * Checks the program's entry from several sides. RunProgram is first driven with recording parts,
 * which show the order of its steps, the shutdown and the exit code without windows or a server.
 * The process settings and the splash are tested by themselves, and the real program runs in this
 * process against a data server while a timer plays the user. Much of the state is process-wide,
 * such as format settings, environment variables and the global form pointers, so fixtures put
 * back saved values and clear globals after a test.
 */
#include "Velmora_2/Shell/Velmora_2.h"

#include "Velmora_2/Model/uAUTH.h"
#include "Velmora_2/Model/uUpdReleaseNotes.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/uMAIN_FORM.h"
#include "Velmora_2/Shell/uMessages.h"
#include "Velmora_2/Shell/uPopups.h"
#include "Velmora_2/Shell/uSplash.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/RunMarker/RunMarker.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.DockLayout.h"

#include "Velmora_2/Model/ModelServerSupport.h"
#include "support/WidgetTest.h"

#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <memory>
#include <vector>

namespace {

// Records every step the entry takes; a step named in Fail raises.
class TRecordingParts final : public IProgramParts {
public:
    QStringList Steps;
    QString Fail;
    bool LoginAccepted = true;
    int LoopResult = 0;

    void PrepareProcess() override { Step(QStringLiteral("PrepareProcess")); }
    void CreateDMM() override { Step(QStringLiteral("CreateDMM")); }
    void CreateDMA() override { Step(QStringLiteral("CreateDMA")); }
    bool RunLogin() override
    {
        Step(QStringLiteral("RunLogin"));
        return LoginAccepted;
    }
    void CreateSplash() override { Step(QStringLiteral("CreateSplash")); }
    void CreateMainForm() override { Step(QStringLiteral("CreateMainForm")); }
    void CreateSharedWindows() override { Step(QStringLiteral("CreateSharedWindows")); }
    int RunMessageLoop() override
    {
        Step(QStringLiteral("RunMessageLoop"));
        return LoopResult;
    }
    void FreeSharedWindows() override { Step(QStringLiteral("FreeSharedWindows")); }
    void FreeSplash() override { Step(QStringLiteral("FreeSplash")); }
    void FreeReleaseNotes() override { Step(QStringLiteral("FreeReleaseNotes")); }
    void FreeMainForm() override { Step(QStringLiteral("FreeMainForm")); }
    void FreeDMA() override { Step(QStringLiteral("FreeDMA")); }
    void FreeDMM() override { Step(QStringLiteral("FreeDMM")); }
    void HandleException(std::exception_ptr AError) override
    {
        // An exception_ptr can be read just by rethrowing it. The entry is added directly and not
        // through Step, so Fail cannot make the handler itself raise.
        try {
            std::rethrow_exception(AError);
        } catch (const Rtl::Exception &e) {
            Steps << QStringLiteral("HandleException(%1)").arg(e.Message());
        }
    }

private:
    // The name is logged before the throw, so a failing step still appears in Steps. It is also
    // the message: Fail = "CreateDMA" gives "CreateDMA" followed by "HandleException(CreateDMA)".
    void Step(const QString &AName)
    {
        Steps << AName;
        if (AName == Fail)
            throw Rtl::Exception(AName);
    }
};

// The shutdown after a run that got as far as the message loop. DMA is freed before DMM, the
// reverse of their creation, and both go after the windows.
const QStringList kShutdown = {QStringLiteral("FreeSharedWindows"), QStringLiteral("FreeSplash"),
                               QStringLiteral("FreeReleaseNotes"),  QStringLiteral("FreeMainForm"),
                               QStringLiteral("FreeDMA"),           QStringLiteral("FreeDMM")};

// FreeReleaseNotes is expected although no step creates that window, so the real part has to cope
// with a window that was not opened.
TEST(ProgramEntry, NormalRun_CreatesThenFreesInTheFixedOrder)
{
    TRecordingParts parts;
    parts.LoopResult = 0;
    EXPECT_EQ(RunProgram(parts), 0);
    EXPECT_EQ(parts.Steps, QStringList({"PrepareProcess", "CreateDMM", "CreateDMA", "RunLogin", "CreateSplash",
                                        "CreateMainForm", "CreateSharedWindows", "RunMessageLoop"}) +
                               kShutdown);
}

// A false from RunLogin ends the run before the splash, so the steps that free windows are left
// out. Both data modules already exist by then and are still freed. A cancel is not an error,
// hence the 0 and no HandleException.
TEST(ProgramEntry, CancelledLogin_FreesOnlyTheDataModulesAndEndsWithZero)
{
    TRecordingParts parts;
    parts.LoginAccepted = false;
    EXPECT_EQ(RunProgram(parts), 0);
    EXPECT_EQ(parts.Steps,
              QStringList({"PrepareProcess", "CreateDMM", "CreateDMA", "RunLogin", "FreeDMA", "FreeDMM"}));
}

// How much is freed depends on how far the run got. A part whose creation raised is still freed,
// so the Free steps must accept a part that is missing.
TEST(ProgramEntry, FailingStep_ShutdownStillRunsWhole)
{
    struct TCase {
        const char *Fail;
        QStringList Expected;
    };
    // When CreateMainForm raises, the splash and the main form are freed, but not the shared
    // windows, whose step was not reached. When FreeSplash raises during shutdown, the error is
    // handled at once and the remaining four steps still run.
    const TCase cases[] = {
        {"CreateDMA", {"PrepareProcess", "CreateDMM", "CreateDMA", "HandleException(CreateDMA)", "FreeDMA", "FreeDMM"}},
        {"RunLogin", {"PrepareProcess", "CreateDMM", "CreateDMA", "RunLogin", "HandleException(RunLogin)", "FreeDMA",
                      "FreeDMM"}},
        {"CreateMainForm", {"PrepareProcess", "CreateDMM", "CreateDMA", "RunLogin", "CreateSplash", "CreateMainForm",
                            "HandleException(CreateMainForm)", "FreeSplash", "FreeMainForm", "FreeDMA", "FreeDMM"}},
        {"FreeSplash", QStringList({"PrepareProcess", "CreateDMM", "CreateDMA", "RunLogin", "CreateSplash",
                                    "CreateMainForm", "CreateSharedWindows", "RunMessageLoop", "FreeSharedWindows",
                                    "FreeSplash", "HandleException(FreeSplash)", "FreeReleaseNotes", "FreeMainForm",
                                    "FreeDMA", "FreeDMM"})},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Fail);
        TRecordingParts parts;
        parts.Fail = QString::fromLatin1(c.Fail);
        // A handled error makes the exit code 1, even in the FreeSplash case, where the message
        // loop had already ended with 0.
        EXPECT_EQ(RunProgram(parts), 1);
        EXPECT_EQ(parts.Steps, c.Expected);
    }
}

// A nonzero result is passed on unchanged and is not taken for an error.
TEST(ProgramEntry, MessageLoopResult_IsTheExitCode)
{
    TRecordingParts parts;
    parts.LoopResult = 3;
    EXPECT_EQ(RunProgram(parts), 3);
}

// The process-wide settings of the start-up.
class ProcessSettingsTest : public TestSupport::TWidgetTest {
protected:
    void TearDown() override
    {
        Rtl::FormatSettings() = FSaved;
        TWidgetTest::TearDown();
    }
    // Copied when the fixture is constructed, before a test body can change the settings.
    Rtl::TFormatSettings FSaved = Rtl::FormatSettings();
};

TEST_F(ProcessSettingsTest, Highlight_IsTheDialogBlue)
{
    SetHighlightColor();
    EXPECT_EQ(Widgets::ColorToQColor(Widgets::clHighlight), QColor(100, 149, 237));
    // Ties the selection colour to the blue of the message boxes: changing one means changing the
    // other.
    EXPECT_EQ(Widgets::ColorToQColor(Widgets::clHighlight), Widgets::ColorToQColor(TfrmMessages::kInfoBlue));
}

TEST_F(ProcessSettingsTest, NumberFormat_BlankThousandsAndDecimalComma)
{
    // A known start, so that the result does not hang on the machine's own separators.
    Rtl::FormatSettings() = Rtl::TFormatSettings::Invariant();
    SetNumberFormat();
    EXPECT_EQ(Rtl::FormatSettings().ThousandSeparator, QChar(u' '));
    EXPECT_EQ(Rtl::FormatSettings().DecimalSeparator, QChar(u','));
    // FloatToStr uses the decimal comma but puts no blank between the thousands: 1234.5 becomes
    // "1234,5", not "1 234,5".
    EXPECT_EQ(Rtl::FloatToStr(1234.5), QStringLiteral("1234,5"));
}

TEST_F(ProcessSettingsTest, Fonts_FormsFamiliesResolveAndTheBoldFamilyIsBold)
{
    if (!RegisterFonts())
        GTEST_SKIP() << "fonts-noto-core is not installed";
    // QFontInfo reports the font that was really found, not the one asked for. Both names must
    // lead to one Noto Sans family and differ in weight alone.
    const QString regular = QFontInfo(Widgets::MakeFont(QStringLiteral("Fira Sans"), 13)).family();
    EXPECT_EQ(regular, QFontInfo(Widgets::MakeFont(QStringLiteral("Fira Sans Bold"), 13)).family());
    EXPECT_TRUE(regular.startsWith(QStringLiteral("Noto Sans")));
    EXPECT_TRUE(QFontInfo(Widgets::MakeFont(QStringLiteral("Fira Sans Bold"), 13)).bold());
    EXPECT_FALSE(QFontInfo(Widgets::MakeFont(QStringLiteral("Fira Sans"), 13)).bold());
}

TEST(ProcessSettings, ErrorLog_IsInTheCacheFolder)
{
    QTemporaryDir dir;
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    // Set before the handler is installed, so that its log path falls into the temporary folder.
    qputenv("XDG_CACHE_HOME", dir.path().toUtf8());
    InstallExceptionHandler();
    const QString path = TExceptionHandler::Instance()->LogPath();
    // The path was copied above, so the checks below do not need the handler any more.
    TExceptionHandler::Uninstall();
    qputenv("XDG_CACHE_HOME", oldCache);
    EXPECT_EQ(path, dir.filePath(QStringLiteral("Velmora_2/logs/errors.log")));
    // Only the folder has to exist; the log file itself is not checked.
    EXPECT_TRUE(QFileInfo(QFileInfo(path).path()).isDir());
}

// The real program in this process against the real data server, with folders of its own.
class RealProgramTest : public ModelTest::TModelServerSuite {
protected:
    void SetUp() override
    {
        TModelServerSuite::SetUp();
        // A skip or a fatal failure leaves just the base SetUp, so this one must stop by itself
        // before it uses FServer.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char *name : {"XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            // The old value is kept before it is overwritten; TearDown puts it back from this
            // list.
            FSaved.emplace_back(name, qgetenv(name));
            qputenv(name, FDir.filePath(QString::fromLatin1(name)).toUtf8());
            QDir().mkpath(FDir.filePath(QString::fromLatin1(name)));
        }
        Ini::TIniFile ini = SettingsFile::Open();
        ini.WriteBool(SettingsFile::kSetupSection, QStringLiteral("LastSessionIsLocal"), false);
        for (const char *key : {"Common_Server", "ERP_Server", "CRM_Server"})
            ini.WriteString(SettingsFile::kSetupSection, QLatin1String(key), FServer->Url());
        ini.WriteString(SettingsFile::kSetupSection, QStringLiteral("AuthCode"), ModelTest::kDemoAuthCode);
        // No currency feed: the test reaches nothing outside.
        ini.WriteString(SettingsFile::kSetupSection, QStringLiteral("CurrencyRatesUrl"), QString());
        SettingsFile::Save(ini);
    }
    void TearDown() override
    {
        // The program leaves its handler, number format, palette and shell services set when it
        // ends, so they are undone here for the tests that follow. After a skipped SetUp, FSaved
        // is empty and the loop below does nothing.
        TExceptionHandler::Uninstall();
        Rtl::FormatSettings() = FFormat;
        QApplication::setPalette(FPalette);
        gShell = TShellServices();
        for (const auto &[name, value] : FSaved)
            qputenv(name, value);
        TModelServerSuite::TearDown();
    }

    std::vector<std::pair<const char *, QByteArray>> FSaved;
    Rtl::TFormatSettings FFormat = Rtl::FormatSettings();
    QPalette FPalette = QApplication::palette();
};

TEST_F(RealProgramTest, CancelledLogin_ExitsZeroWithNothingLeftAndTheMarkerHeld)
{
    QString shown;
    // Closes the login window as soon as it waits for the user.
    QTimer::singleShot(0, [&shown] {
        // The zero timer waits for an event loop, here the login window's own loop inside
        // RunProgram. Closing the window ends that loop, and RunLogin reports a cancel.
        if (QWidget *login = QApplication::activeModalWidget()) {
            shown = login->objectName();
            login->close();
        }
    });
    TVelmora2Parts parts;
    EXPECT_EQ(RunProgram(parts), 0);
    EXPECT_EQ(shown, QStringLiteral("frmAUTH"));
    // The global pointers must be null again and not merely freed, since another run in this
    // process starts from them.
    EXPECT_EQ(DMM, nullptr);
    EXPECT_EQ(DMA, nullptr);
    EXPECT_EQ(frmSPLASH, nullptr);
    EXPECT_EQ(frmMAIN_FORM, nullptr);
    EXPECT_EQ(frmMessages, nullptr);
    EXPECT_EQ(frmPopups, nullptr);
    EXPECT_EQ(frmUpdReleaseNotes, nullptr);
    EXPECT_TRUE(RunMarker::IsMarkerHeld(RunMarker::kClientMarker)) << "held until the process ends";
    // The highlight colour is set even by a run that ends at the login.
    EXPECT_EQ(Widgets::ColorToQColor(Widgets::clHighlight), QColor(100, 149, 237));
}

TEST_F(RealProgramTest, LoginToShutdown_RunsWholeAndLogsTheUserOut)
{
    // Plays the user: the password once the users are offered, a look at the main window once
    // everything is loaded, then closing it and confirming.
    bool typed = false;
    bool closing = false;
    bool splashHidden = false;
    int splashProgress = -1;
    QStringList asked;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        // Each tick looks at what is open and takes one branch; the main window's turn comes when
        // no modal window is left.
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *login = dynamic_cast<TfrmAUTH *>(modal)) {
            // Waits for the page with the users. Once typed is set, later ticks leave the login
            // window alone, so the password is not entered twice while the login is still running.
            if (typed || login->pvAUTH->currentWidget() != login->pg2)
                return;
            typed = true;
            login->cbbLOGIN->setCurrentIndex(login->cbbLOGIN->findText(QStringLiteral("Администратор")));
            login->activateWindow();
            // The keys are sent to the login window and not to the edit, so the edit needs the
            // focus first.
            login->edtPASS->setFocus();
            TestSupport::PlatformType(login, QStringLiteral("admin"));
            TestSupport::PlatformKey(login, Qt::Key_Return);
        } else if (auto *question = dynamic_cast<TfrmMessages *>(modal)) {
            asked << question->MessageLabel->text();
            question->OkButton->click();
        } else if (modal) {
            // An unknown window is closed so that the run can go on, and its name in asked makes
            // the comparison at the end fail.
            asked << QStringLiteral("unexpected window ") + modal->objectName();
            modal->close();
        } else if (!closing && frmMAIN_FORM && frmMAIN_FORM->isVisible() && gPrimary.AllDataLoaded) {
            // Set at once, so that later ticks do not ask for a second close.
            closing = true;
            // The splash is looked at here because it is gone by the time RunProgram returns. A
            // progress of -1 means there was none, which cannot pass for 100.
            splashHidden = frmSPLASH && !frmSPLASH->isVisible();
            splashProgress = frmSPLASH ? frmSPLASH->prbPROGRESS->value() : -1;
            // Outside this timer's call, which does not fire again while it runs.
            QTimer::singleShot(0, frmMAIN_FORM, [] { frmMAIN_FORM->close(); });
        }
    });
    // Started before RunProgram, which does not return until the main window has closed and the
    // shutdown is over.
    user.start();
    TVelmora2Parts parts;
    EXPECT_EQ(RunProgram(parts), 0);
    user.stop();
    EXPECT_TRUE(typed);
    EXPECT_TRUE(closing);
    EXPECT_TRUE(splashHidden);
    EXPECT_EQ(splashProgress, 100);
    // One question and no more: an extra message box or an unexpected window would lengthen this
    // list.
    EXPECT_EQ(asked, QStringList({"Закрыть программу ?"}));
    EXPECT_EQ(DMM, nullptr);
    EXPECT_EQ(frmMAIN_FORM, nullptr);

    // A client of its own reads the log after the program has ended, so the logout must have
    // reached the server by then.
    TSQLRestClient system(FServer->Url(), QString(), QStringLiteral("COMM"));
    ASSERT_TRUE(system.Login(QStringLiteral("dbCOMM"), FServer->Password(QStringLiteral("COMM"))).Success);
    const Json::Value reply = system.ExecuteSQL(
        QStringLiteral("SELECT LOGOUT_REASON FROM USER_LOGIN_LOG WHERE DB_CODE = '0001' AND USER_ID = 1 ORDER BY ID"));
    const Json::Value *rows = reply.Find("data");
    // Stops the test before the last-row index below could become -1.
    ASSERT_TRUE(rows && rows->Count() > 0);
    // Rows are ordered by ID and the last one is taken, since earlier sessions of this user may
    // have left rows too.
    EXPECT_EQ(rows->At(rows->Count() - 1).Find("LOGOUT_REASON")->AsString(), QStringLiteral("app_close"));
}

class SplashTest : public TestSupport::TWidgetTest {
protected:
    void TearDown() override
    {
        // The global is cleared before the form is destroyed, so code run by the destructor does
        // not find a dying splash through it. Without a splash this deletes null, which does
        // nothing.
        delete std::exchange(frmSPLASH, nullptr);
        gPrimary = TgPrimary();
        TWidgetTest::TearDown();
    }
};

TEST_F(SplashTest, Creation_ShowsTheVersionThenLoadsWhileVisible)
{
    // Set before the splash is made, because the constructor must have filled the label by the
    // time it calls the loader.
    gPrimary.AppVersion = QStringLiteral("2.0.0");
    gPrimary.AppBuild = 12;
    int loads = 0;
    bool visibleWhileLoading = false;
    QString versionWhileLoading;
    frmSPLASH = new TfrmSPLASH([&] {
        ++loads;
        // The loader runs inside the constructor, when frmSPLASH is not assigned yet, so the
        // splash has to be found among the top-level windows.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *splash = dynamic_cast<TfrmSPLASH *>(w)) {
                visibleWhileLoading = splash->isVisible();
                versionWhileLoading = splash->lblAPP_VERSION->text();
            }
    });
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(visibleWhileLoading);
    EXPECT_EQ(versionWhileLoading, QStringLiteral("Версия 2.0.0 Сборка 12"));
    EXPECT_EQ(frmSPLASH->size(), QSize(TfrmSPLASH::kClientWidth, TfrmSPLASH::kClientHeight));
    EXPECT_EQ(frmSPLASH->lblLoading->text(), QStringLiteral("Загрузка... "));
    // The bar stays at 0 because this loader does not call SplashStep.
    EXPECT_EQ(frmSPLASH->prbPROGRESS->value(), 0);
    EXPECT_TRUE(frmSPLASH->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(SplashTest, SplashStep_ShowsProgressAndAlignsTheFrame)
{
    // An empty loader is allowed and means there is nothing to load. SplashStep is given no splash
    // and finds it through frmSPLASH, so the global is assigned first.
    frmSPLASH = new TfrmSPLASH({});
    QWidget placeholder;
    auto *frame = new QWidget(&placeholder);
    SplashStep(frame, 50, QStringLiteral("Загрузка модуля Склад ..."));
    EXPECT_EQ(frmSPLASH->prbPROGRESS->value(), 50);
    EXPECT_EQ(frmSPLASH->lblLoading->text(), QStringLiteral("Загрузка модуля Склад ..."));
    EXPECT_EQ(Widgets::AlignOf(frame), Widgets::TAlign::alClient);
    // A frame without a parent has nothing to be aligned in, yet the step must still move the bar,
    // here from 50 to 60.
    QWidget orphan;
    SplashStep(&orphan, 60, QStringLiteral("Загрузка модуля Документы ..."));
    EXPECT_EQ(frmSPLASH->prbPROGRESS->value(), 60);
}

TEST_F(SplashTest, PictureClick_HidesTheSplashOnly)
{
    frmSPLASH = new TfrmSPLASH({});
    QTest::mouseClick(frmSPLASH->scGPImage1, Qt::LeftButton, {}, QPoint(300, 170));
    EXPECT_FALSE(frmSPLASH->isVisible());
    // The click hides the splash but does not free it, so a later step can still write to it. A
    // null frame is accepted too, and the bar goes to 80.
    SplashStep(nullptr, 80, QStringLiteral("Загрузка модуля Контрагенты ..."));
    EXPECT_EQ(frmSPLASH->prbPROGRESS->value(), 80);
}

} // namespace
