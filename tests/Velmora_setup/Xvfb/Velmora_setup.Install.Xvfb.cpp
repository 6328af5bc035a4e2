// A user installs the client from the build: the installer package of this build (target
// Velmora_setup_package) through its window, into a home of the test's own, on a 1920 x 1080
// X screen with openbox. The installed client, started from the installer's window, logs in to a
// data server of the test's own; its login window is typed into with xdotool, as by a user.
// Usage: xvfb_Velmora_setup_install [SCREENSHOT.png] (run by tests/support/xvfb-openbox-test).

#include "Velmora_setup/uLicense.h"
#include "Velmora_setup/uMain.h"

#include "TovrinUtils/TovrinUtils.Servers.h"

#include "Platform/Ini/Ini.File.h"

#include "support/ChildProcess.h"
#include "support/XvfbTest.h"
#include "tests/Velmora_setup/SetupTestSupport.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>

namespace {

constexpr int kToolMs = 20000;

// An xdotool command; its output, trimmed. Empty when it failed.
QString XDo(const QStringList &AArguments, int ATimeoutMs = kToolMs)
{
    QByteArray output;
    QString errors;
    const std::optional<int> code =
        TestSupport::RunToEnd(QStringLiteral("xdotool"), AArguments, ATimeoutMs, output, errors);
    return code == 0 ? QString::fromUtf8(output).trimmed() : QString();
}

// The first shown window whose title matches the pattern, or empty.
QString WindowNamed(const QString &APattern)
{
    return XDo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), APattern})
        .section(u'\n', 0, 0);
}

// Lets the program's events run for a while, as a user waits.
void Wait(int AMs) { QTest::qWait(AMs); }

QByteArray ReadAll(const QString &AName)
{
    QFile file(AName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class InstallFromTheBuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is missing; scripts/install-deps installs it";
        ASSERT_TRUE(QFileInfo(QStringLiteral(VELMORA_SETUP_PACKAGE)).isExecutable())
            << "build the package first: cmake --build build --target Velmora_setup_package";
        ASSERT_TRUE(FHome.isValid());
        // The home of a new user: nothing of Velmora in it.
        const QDir home(FHome.path());
        const std::pair<const char *, QString> variables[] = {
            {"HOME", home.path()},
            {"XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share"))},
            {"XDG_CACHE_HOME", home.filePath(QStringLiteral(".cache"))},
            {"XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config"))},
            {"XDG_RUNTIME_DIR", home.filePath(QStringLiteral("run"))},
            // No keyring: the client keeps the authorization code's key beside its settings.
            {"DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=/nonexistent")},
        };
        for (const auto &[name, value] : variables)
            qputenv(name, value.toUtf8());
        QDir().mkpath(home.filePath(QStringLiteral("run")));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(FServer.Start()) << FServer.Error().toStdString();
        // The deployment's secrets, as an administrator hands them to the client.
        qputenv("VELMORA_CREDENTIALS_SECRET", FServer.CredentialsSecret().toUtf8());
        qputenv("VELMORA_LOGIN_SALT", FServer.LoginSalt().toUtf8());
    }
    void TearDown() override
    {
        // The client the installer started, ended by its process id.
        if (FClientPid > 0) {
            ::kill(pid_t(FClientPid), SIGTERM);
            for (int i = 0; i < 50 && ::kill(pid_t(FClientPid), 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(pid_t(FClientPid), SIGKILL);
        }
    }

    QString Home(const QString &ARelative) const { return QDir(FHome.path()).filePath(ARelative); }

    QTemporaryDir FHome;
    IndyHttpTest::TDataServerProcess FServer;
    qint64 FClientPid = 0;
};

TEST_F(InstallFromTheBuild, TheWindowOpensCentredInstallsAndTheInstalledClientLogsIn)
{
    TovrinUtils::TResourceSource source;
    source.PackageFile = QStringLiteral(VELMORA_SETUP_PACKAGE);
    TfrmLICENSE license;
    auto form = std::make_unique<TfrmMAIN>(InstallTask::TSetupFolders::Default(), source, &license);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The window manager places the window a moment after it is mapped.
    Wait(800);
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-1-opened"));
    const QRect screen = form->screen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    EXPECT_LE((frame.center() - screen.center()).manhattanLength(), 40)
        << "the window at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
        << " on a screen of " << screen.width() << "x" << screen.height();

    // The agreement, then the install.
    QTest::mouseClick(form->sclbACCEPT_LIC, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&license));
    Wait(300);
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-2-agreement"));
    EXPECT_LE((license.frameGeometry().center() - screen.center()).manhattanLength(), 40);
    QTest::mouseClick(license.CloseButton, Qt::LeftButton);
    ASSERT_TRUE(form->sbuINSTALL->isEnabled());
    QTest::mouseClick(form->sbuINSTALL, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->sbuINSTALL->text() == QStringLiteral("Запустить"); }, 120000))
        << "the install ended with: " << form->sbuINSTALL->text().toStdString();
    Wait(200);
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-3-installed"));

    // The program, the menu and desktop entries and the default settings file.
    const QString program = Home(QStringLiteral(".local/share/Velmora_2/Velmora_2"));
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_EQ(QFileInfo(program).size(), QFileInfo(QStringLiteral(VELMORA_CLIENT_PROGRAM)).size());
    for (const QString &entry : {Home(QStringLiteral(".local/share/applications/Velmora_2.desktop")),
                                 Home(QStringLiteral("Desktop/Velmora_2.desktop"))}) {
        const QByteArray text = ReadAll(entry);
        EXPECT_TRUE(text.contains("Exec=\"" + program.toUtf8() + "\"")) << entry.toStdString() << ":\n"
                                                                        << text.toStdString();
        EXPECT_TRUE(QFileInfo(entry).isExecutable()) << entry.toStdString();
    }
    const QString settingsFile = Home(QStringLiteral(".config/Velmora_2/settings.ini"));
    {
        Ini::TIniFile settings = Ini::TIniFile::Load(settingsFile);
        for (const QString &key : TovrinUtils::kServerKeys)
            EXPECT_EQ(settings.ReadString(TovrinUtils::kSetupSection, key, QString()),
                      TovrinUtils::kDefaultServerAddress);
        // The firm's administrator points the installation at this test's data server and gives the
        // firm's code; the user's name is the one last used.
        for (const QString &key : TovrinUtils::kServerKeys)
            settings.WriteString(TovrinUtils::kSetupSection, key, FServer.Url());
        settings.WriteString(TovrinUtils::kSetupSection, QStringLiteral("AuthCode"), QStringLiteral("1111-2222"));
        settings.WriteString(TovrinUtils::kSetupSection, QStringLiteral("LastAuthUser"),
                             QStringLiteral("Администратор"));
        settings.WriteString(TovrinUtils::kSetupSection, QStringLiteral("CurrencyRatesUrl"),
                             QStringLiteral("http://127.0.0.1:9/"));
        settings.Save(settingsFile);
    }

    // "Запустить": the window closes and the installed client starts.
    QTest::mouseClick(form->sbuINSTALL, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 5000));
    form.reset();
    QString login;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(login = WindowNamed(QStringLiteral("Авторизация"))).isEmpty(); }, 60000))
        << "the installed client's login window did not open";
    FClientPid = XDo({QStringLiteral("getwindowpid"), login}).toLongLong();

    // The password typed and Enter pressed, again until the login window has its users.
    QString main;
    const auto start = std::chrono::steady_clock::now();
    while ((main = WindowNamed(QStringLiteral("^Velmora: Администратор$"))).isEmpty() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        if (const QString window = WindowNamed(QStringLiteral("Авторизация")); !window.isEmpty()) {
            XDo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
            XDo({QStringLiteral("key"), QStringLiteral("ctrl+a")});
            XDo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("admin")});
            XDo({QStringLiteral("key"), QStringLiteral("Return")});
        }
        Wait(4000);
    }
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-4-logged-in"));
    ASSERT_FALSE(main.isEmpty()) << "the installed client did not log in";
    // The login stored the firm's code protected.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !Ini::TIniFile::Load(settingsFile)
                        .ReadString(TovrinUtils::kSetupSection, QStringLiteral("AuthCode"), QString())
                        .contains(u"1111");
        },
        10000));
}

// A click of the pointer at a point of the window, through the X server, as a user's.
void ClickAt(QWidget *AWidget, const QPoint &APoint)
{
    const QPoint at = AWidget->mapToGlobal(APoint);
    XDo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    Wait(300);
    XDo({QStringLiteral("click"), QStringLiteral("1")});
    Wait(500);
}

// The user opens the agreement with its link (which ticks the box), closes it with its close
// button and unticks the box with one click anywhere on it: the install button is disabled again.
TEST(InstallWindow, TheAgreementBoxTakesTheFirstClickAfterTheAgreementCloses)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is missing; scripts/install-deps installs it";
    QTemporaryDir dir;
    InstallTask::TSetupFolders folders;
    folders.Install = dir.filePath(QStringLiteral("Velmora_2/"));
    TovrinUtils::TResourceSource source;
    source.PackageFile = SetupTest::WriteStandInPackage(dir.path());
    TfrmLICENSE license;
    TfrmMAIN form(folders, source, &license);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Wait(500);

    ClickAt(form.sclbACCEPT_LIC, form.sclbACCEPT_LIC->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return license.isVisible(); }, 5000)) << "the agreement did not open";
    EXPECT_TRUE(form.chkACCEPT_LIC->isChecked());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&license));
    Wait(500);
    ClickAt(license.CloseButton, license.CloseButton->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !license.isVisible(); }, 5000)) << "the agreement did not close";

    // On the box, off its centre, as a hand lands.
    ClickAt(form.chkACCEPT_LIC, QPoint(form.chkACCEPT_LIC->width() * 3 / 4, form.chkACCEPT_LIC->height() * 3 / 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.chkACCEPT_LIC->isChecked(); }, 3000))
        << "the first click on the box after the agreement closed did not untick it";
    EXPECT_FALSE(form.sbuINSTALL->isEnabled());
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-agreement"));
}

} // namespace
