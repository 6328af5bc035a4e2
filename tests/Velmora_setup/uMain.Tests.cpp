// The installer's window (offscreen): the agreement gate, the install on the pool polled by the
// timer, a running client, a failed install and a failed start.

#include "SetupTestSupport.h"

#include "Velmora_setup/uLicense.h"
#include "Velmora_setup/uMain.h"

#include "Platform/Threading/Threading.TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

using namespace SetupTest;

namespace {

// Drives the installer's window by clicking its controls and reads the outcome from its labels,
// pages and the files in the home. SetUp builds the license window and the main form, and sends
// the form's messages into FMessages instead of a box that would wait for a user. Install accepts
// the agreement, starts the task and runs the main loop until tmrTASK_CHECKER stops, which is the
// sign that the form has taken in the result, good or bad. Tests that need a running client or a
// failed write set that up before they press the button.
class MainFormTest : public TSetupFixture {
protected:
    void SetUp() override
    {
        // The base goes first because it prepares the folders and the package that the form is
        // built from.
        TSetupFixture::SetUp();
        FLicense = std::make_unique<TfrmLICENSE>();
        FForm = std::make_unique<TfrmMAIN>(FFolders, FSource, FLicense.get());
        FForm->SetOnMessage([this](const QString &ACaption, const QString &AText, QMessageBox::Icon) {
            FMessages << ACaption + QStringLiteral(": ") + AText;
        });
        FForm->show();
    }
    void TearDown() override
    {
        // A test may end with the task still at work. It has to finish before the form goes and
        // before the base cleans up the folders it writes to; Wait is called just when IsFinished
        // is false, and for a limited time.
        if (FForm->task)
            FForm->task->IsFinished() || FForm->task->Wait(ThreadingTest::kWaitMs);
        // The form was given a bare pointer to the license window, so it is destroyed before that
        // window.
        FForm.reset();
        FLicense.reset();
        TSetupFixture::TearDown();
    }
    // Accepts the agreement and presses the button, then waits until the poll has seen the end.
    void Install()
    {
        FForm->sclbACCEPT_LIC->click();
        FForm->sbuINSTALL->click();
        // A failed ASSERT leaves this helper and not the test that called it, so the checks after
        // Install still run and may report follow-on failures.
        ASSERT_EQ(FForm->scGPPageViewer1->currentWidget(), FForm->pg2);
        // The timer fires only while the main loop runs, so waiting without pumping it would not
        // end before the time limit.
        ASSERT_TRUE(ThreadingTest::PumpMainUntil([this] { return !FForm->tmrTASK_CHECKER->isActive(); }));
    }

    std::unique_ptr<TfrmLICENSE> FLicense;
    std::unique_ptr<TfrmMAIN> FForm;
    QStringList FMessages;
};

TEST_F(MainFormTest, ShowingMakesTheDefaultFolderAndShowsTheVersionOnTheFirstPage)
{
    // The folder is made when the window is shown, before anything is installed or agreed to.
    EXPECT_TRUE(QFileInfo(Home(".local/share/Velmora_2")).isDir());
    EXPECT_EQ(FForm->scGPEdit1->text(), Home(".local/share/Velmora_2"));
    EXPECT_EQ(FForm->scGPPageViewer1->currentWidget(), FForm->pg1);
    // The text after the prefix is left open, so a new build number does not break the test.
    EXPECT_TRUE(FForm->sbuBUILD->text().startsWith(u"Версия 2.0.0 Сборка ")) << qPrintable(FForm->sbuBUILD->text());
    EXPECT_EQ(FForm->windowTitle(), u"Velmora Setup");
    EXPECT_EQ(FForm->size(), QSize(600, 480));
}

TEST_F(MainFormTest, TheAgreementGatesTheInstallButton)
{
    EXPECT_FALSE(FForm->sbuINSTALL->isEnabled());
    // Clicking the link does two things at once: it ticks the box and opens the license text.
    FForm->sclbACCEPT_LIC->click();
    EXPECT_TRUE(FForm->chkACCEPT_LIC->isChecked());
    EXPECT_TRUE(FForm->sbuINSTALL->isEnabled());
    EXPECT_TRUE(FLicense->isVisible());
    EXPECT_FALSE(FLicense->mmLICENSE->toPlainText().isEmpty());
    // Closing the license window does not withdraw the consent; the box decides, and the button
    // follows it in both directions below.
    FLicense->CloseButton->click();
    EXPECT_FALSE(FLicense->isVisible());
    FForm->chkACCEPT_LIC->click();
    EXPECT_FALSE(FForm->sbuINSTALL->isEnabled());
    FForm->chkACCEPT_LIC->click();
    EXPECT_TRUE(FForm->sbuINSTALL->isEnabled());
}

TEST_F(MainFormTest, InstallThenStartRunsTheClientAndClosesTheWindow)
{
    Install();
    EXPECT_EQ(FForm->scGPLabel3->text(), u"Программа установлена успешно!\nЖелаем Вам плодотворной работы!");
    EXPECT_EQ(FForm->sbuINSTALL->text(), u"Запустить");
    EXPECT_TRUE(FForm->sbuINSTALL->isEnabled());
    // The bar must end at its maximum, 30 of 30, even when the install is quicker than the
    // polling.
    EXPECT_EQ(FForm->prb1->value(), 30);
    EXPECT_EQ(FForm->prb1->maximum(), 30);
    EXPECT_TRUE(QFileInfo(Home("Desktop/Velmora_2.desktop")).isFile());
    EXPECT_TRUE(FMessages.isEmpty());

    // The same button has changed its role: after a successful install it starts the client and
    // closes the window.
    FForm->sbuINSTALL->click();
    EXPECT_FALSE(FForm->isVisible());
    // The client runs as a separate process, so the file it leaves in the home is waited for.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([this] { return QFile::exists(Home("client-started")); }));
}

TEST_F(MainFormTest, ARunningClientOnlyWarnsAndChangesNothing)
{
    THeldMarker marker;
    const QStringList before = HomeFiles();
    FForm->sclbACCEPT_LIC->click();
    FForm->sbuINSTALL->click();
    EXPECT_EQ(FMessages, QStringList{QStringLiteral("Внимание: Программа Velmora уже запущена.\nПожалуйста, закройте её перед "
                                                    "установкой или обновлением и повторите попытку.")});
    EXPECT_EQ(FForm->scGPPageViewer1->currentWidget(), FForm->pg1);
    // The running client is noticed on the click, before a task is made, so the user stays on the
    // first page and nothing has to be undone.
    EXPECT_FALSE(FForm->task.has_value());
    EXPECT_EQ(HomeFiles(), before);
}

TEST_F(MainFormTest, AFailedInstallShowsTheErrorAndReturnsToTheFirstPageWithoutAPartialProgram)
{
    // The slash and the missing extension narrow the failure to the program itself; Velmora_2.png
    // and the desktop entries are still written.
    TovrinUtils::gFailFileWrite = [](const QString &AFile) { return AFile.endsWith(u"/Velmora_2"); };
    Install();
    ASSERT_EQ(FMessages.size(), 1);
    // The cause in the user's words, and where the details are.
    const QString log = Home(".cache/Velmora_2/logs/setup.log");
    EXPECT_EQ(FMessages[0],
              QStringLiteral("Внимание: Не удалось завершить установку.\nНе удалось записать файл %1: нет места на "
                             "диске\nПодробности — в журнале %2")
                  .arg(Home(".local/share/Velmora_2/Velmora_2"), log));
    const QString logged = QString::fromUtf8(ReadAll(log));
    EXPECT_TRUE(logged.contains(u"Не удалось завершить установку: Не удалось записать файл")) << qPrintable(logged);
    // The system's own wording goes to the log, while the message above gives the cause in plain
    // words and names the log file.
    EXPECT_TRUE(logged.contains(u"(No space left on device (test))")) << qPrintable(logged);
    EXPECT_EQ(FForm->scGPPageViewer1->currentWidget(), FForm->pg1);
    EXPECT_EQ(FForm->sbuINSTALL->text(), u"Установить");
    EXPECT_TRUE(FForm->sbuINSTALL->isEnabled());
    EXPECT_FALSE(FForm->chkACCEPT_LIC->isHidden());
    EXPECT_FALSE(FForm->sclbACCEPT_LIC->isHidden());
    EXPECT_EQ(FForm->prb1->value(), 0);
    // Hidden files are listed too, so a temporary file with a leading dot would be found; the
    // folder itself may stay.
    EXPECT_EQ(QDir(Home(".local/share/Velmora_2")).entryList(QDir::Files | QDir::Hidden), QStringList());

    // The user can press it again.
    TovrinUtils::gFailFileWrite = nullptr;
    FMessages.clear();
    // The agreement is still accepted from the first try, so the button is pressed directly;
    // Install would click the agreement link again.
    FForm->sbuINSTALL->click();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([this] { return !FForm->tmrTASK_CHECKER->isActive(); }));
    EXPECT_EQ(FForm->sbuINSTALL->text(), u"Запустить");
    EXPECT_TRUE(FMessages.isEmpty());
}

class MainFormBadClientTest : public MainFormTest {
protected:
    // Executable, but no program the system can start.
    QByteArray ClientProgram() const override { return QByteArrayLiteral("\x01\x02 not a program"); }
};

TEST_F(MainFormBadClientTest, AFailedStartIsShownAndTheWindowStays)
{
    // The install succeeds because it copies the client without running it; the fault appears when
    // the system is asked to start it.
    Install();
    FForm->sbuINSTALL->click();
    EXPECT_TRUE(FForm->isVisible());
    ASSERT_EQ(FMessages.size(), 1);
    EXPECT_TRUE(FMessages[0].startsWith(u"Внимание: Не удалось запустить программу Velmora.")) << qPrintable(FMessages[0]);
    EXPECT_TRUE(FForm->scGPLabel3->text().startsWith(u"Не удалось запустить программу:")) << qPrintable(FForm->scGPLabel3->text());
    // The button keeps its starting role after the failure, so the user can try again without
    // another install.
    EXPECT_EQ(FForm->sbuINSTALL->text(), u"Запустить");
}

// The installer as the build makes it, without a client: it says so and how to make one that has
// it, offers nothing to press and makes nothing on disk.
class MainFormWithoutClientTest : public TSetupFixture {
protected:
    void SetUp() override
    {
        TSetupFixture::SetUp();
        // The package is swapped after the base has made its files and before the test builds the
        // form, which looks for a client early enough to open on the second page.
        FSource.PackageFile = Path("base");
    }
};

TEST_F(MainFormWithoutClientTest, TheWindowSaysThereIsNothingToInstallAndHowToMakeAPackage)
{
    TfrmLICENSE license;
    TfrmMAIN form(FFolders, FSource, &license);
    form.show();
    EXPECT_EQ(form.scGPPageViewer1->currentWidget(), form.pg2);
    EXPECT_TRUE(form.scGPLabel3->text().contains(u"собран без программы Velmora"))
        << qPrintable(form.scGPLabel3->text());
    EXPECT_TRUE(form.scGPLabel3->text().contains(u"Velmora_setup_package")) << qPrintable(form.scGPLabel3->text());
    EXPECT_FALSE(form.sbuINSTALL->isEnabled());
    EXPECT_TRUE(form.chkACCEPT_LIC->isHidden());
    // Qt's click toggles a box even while it is hidden, so this checks that a ticked agreement
    // does not enable the button when there is no client to install.
    form.chkACCEPT_LIC->click();
    EXPECT_FALSE(form.sbuINSTALL->isEnabled());
    EXPECT_EQ(HomeFiles(), QStringList());
    // With a client, showing the window makes this folder; without one it must not.
    EXPECT_FALSE(QFileInfo::exists(Home(".local/share/Velmora_2")));
}

} // namespace
