// The client's self-update as a user meets it: a newer build published with the data server's
// publish-update is offered in the main window, "Подробности" shows its release notes, and
// "Да" starts the package, which installs the new client into the user's home and starts it.

#include "Acceptance.Scenario.h"
#include "Acceptance.Setup.h"

#include "tests/Velmora_2/Model/UpdateTestSupport.h"

#include "Velmora_2/Model/uUpdReleaseNotes.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umUpdateManager.h"

#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScreen>

#include <cstdlib>

namespace Acceptance {
namespace {

using UpdateTest::ReadFile;
using UpdateTest::WriteFile;

const QString kNotes = QStringLiteral("Что нового в 2.0.1 (сборка 2):\n- счета печатаются с подписью директора\n"
                                      "- склад показывает остатки по всем складам");
constexpr int kNewBuild = 2;

// The client the package carries: it writes where it was started from into $VELMORA_TEST_RECORD.
const QByteArray kStandInClient = QByteArrayLiteral(
    "#!/bin/sh\nprintf '%s\\n' \"$0\" > \"$VELMORA_TEST_RECORD.tmp\" && mv \"$VELMORA_TEST_RECORD.tmp\" "
    "\"$VELMORA_TEST_RECORD\"\n");

class Updates : public TScenario {
protected:
    QString Folder() const { return QDir(RootFolder()).filePath(QStringLiteral("update")); }
    QString File(const QString &AName) const { return QDir(Folder()).filePath(AName); }
    // The manager logs in, sees build 2 offered and opens the question whether to install it.
    void OpenTheUpdateQuestion(TUser &AUser);
    // The shop's deployment file in both client homes names the release key made for the test.
    void TrustTheReleaseKey()
    {
        if (!DataServer())
            return;
        for (const char *home : {"client-1", "client-2"})
            ASSERT_EQ(WriteUpdateDeployment(QDir(RootFolder()).filePath(QLatin1String(home)), File(QStringLiteral("release.pub")))
                          .toStdString(),
                      "");
    }

    // The release key pair, the real installer carrying the stand-in client, published as build 2
    // of release 1 with its notes while the server runs; empty when done.
    QString Publish()
    {
        QDir().mkpath(Folder());
        if (QString error = UpdateTest::MakeKeyPair(File(QStringLiteral("release"))); !error.isEmpty())
            return error;
        const QString package = File(QStringLiteral("Velmora_setup-2.0.1.2"));
        if (!WriteFile(File(QStringLiteral("client.sh")), kStandInClient) ||
            !WriteFile(File(QStringLiteral("notes.txt")), kNotes.toUtf8()))
            return QStringLiteral("cannot write the test's files");
        if (QString error = PackInstaller(File(QStringLiteral("client.sh")), package); !error.isEmpty())
            return error;
        if (!UpdateTest::SetPackageBuild(package, kNewBuild))
            return QStringLiteral("cannot write the package's build");
        const QString error =
            UpdateTest::RunProgram(IndyHttpTest::DataServerPath(), {QStringLiteral("publish-update"),
                                                                    QStringLiteral("--data"),
                                                                    DataServer()->DataDir(),
                                                                    QStringLiteral("--key"),
                                                                    File(QStringLiteral("release.pem")),
                                                                    QStringLiteral("--package"),
                                                                    package,
                                                                    QStringLiteral("--version"),
                                                                    QStringLiteral("2.0.1"),
                                                                    QStringLiteral("--build"),
                                                                    QString::number(kNewBuild),
                                                                    QStringLiteral("--major"),
                                                                    QStringLiteral("2"),
                                                                    QStringLiteral("--minor"),
                                                                    QStringLiteral("0"),
                                                                    QStringLiteral("--release"),
                                                                    QStringLiteral("1"),
                                                                    QStringLiteral("--notes"),
                                                                    File(QStringLiteral("notes.txt")),
                                                                    QStringLiteral("--clients-key"),
                                                                    File(QStringLiteral("release.pub"))});
        return error;
    }
};

// The rows a publisher wrote before publish-update checked packages: build 2 of release 1, an
// installer built without the client, signed with the release key; written into the stopped
// server's system database. Empty when written.
QString WritePackageWithoutProgram(IndyHttpTest::TDataServerProcess &AServer, const QString &AFolder)
{
    const QByteArray package = UpdateTest::WithPackageBuild("#!/bin/sh\necho 'no client here'\nexit 1\n", kNewBuild);
    DataServer::TUpdateManifest manifest;
    manifest.Build = kNewBuild;
    manifest.Release = 1;
    manifest.FileName = QStringLiteral("Velmora_setup-2.0.1.2");
    manifest.FileSize = package.size();
    manifest.FileHash = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    QString error;
    const QString signature =
        DataServer::SignManifest(manifest, ReadFile(QDir(AFolder).filePath(QStringLiteral("release.pem"))), error);
    if (signature.isEmpty())
        return error;
    const QString script =
        QStringLiteral(
            "INSERT INTO APPLICATION (ID, APP_VERSION, APP_BUILD, APP_MAJOR, APP_MINOR, APP_RELEASE, FILE_NAME, FILE_SIZE, "
            "FILE_HASH, FILE_SIGNATURE, CHUNK_SIZE, CHUNK_COUNT, IS_MANDATORY, RELEASE_NOTES, IS_ACTIVE) VALUES (2, '2.0.1', %1, "
            "2, 0, 1, '%2', %3, '%4', '%5', 524288, 1, FALSE, 'Сборка без программы', TRUE);\n"
            "INSERT INTO APP_UPDATE_CHUNKS (PARENT_ID, CHUNK_NO, CHUNK_B64) VALUES (2, 0, '%6');\nCOMMIT;\n")
            .arg(kNewBuild)
            .arg(manifest.FileName)
            .arg(manifest.FileSize)
            .arg(manifest.FileHash, signature, QString::fromLatin1(package.toBase64()));
    const QString file = QDir(AFolder).filePath(QStringLiteral("rows.sql"));
    if (!WriteFile(file, script.toUtf8()))
        return QStringLiteral("cannot write %1").arg(file);
    AServer.Stop();
    error = UpdateTest::RunProgram(QStringLiteral("isql-fb"),
                                   {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-user"),
                                    QStringLiteral("SYSDBA"), QStringLiteral("-i"), file,
                                    QDir(AServer.DataDir()).filePath(QStringLiteral("COMM.fdb"))});
    if (!AServer.Restart())
        error += AServer.Error();
    return error;
}

QString UpdateButtonCaption()
{
    auto *button = qobject_cast<TkvtSpeedButton *>(TUser::Widget(QStringLiteral("btnUPDATE")));
    return button && button->isVisible() ? button->Caption() : QString();
}

// The client's own check, at its deployment's interval, and build 2 offered in a toast and on the
// main window's button.
void SeeTheUpdateOffered(TUser &AUser)
{
    ASSERT_TRUE(AUser.WaitForToast(QStringLiteral("Версия 2.0.1 (сборка 2)"), 120000));
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("\"Обновить до 2.0.1\" in the main window"), [](QString &ASeen) {
        ASeen = UpdateButtonCaption();
        return ASeen == QStringLiteral("Обновить до 2.0.1");
    }));
    AUser.Shot(QStringLiteral("the update offered"));
}

void Updates::OpenTheUpdateQuestion(TUser &AUser)
{
    ASSERT_NO_FATAL_FAILURE(LogIn(AUser, kManager));
    ASSERT_NO_FATAL_FAILURE(SeeTheUpdateOffered(AUser));
    AUser.ClickButton(QStringLiteral("Обновить до 2.0.1"));
    ASSERT_TRUE(AUser.WaitForWidget(QStringLiteral("sbuDETAILS")));
    AUser.Shot(QStringLiteral("the update question"));
}

// "Да" to the update question; the program ends for the installer.
void AnswerYesAndSeeTheProgramEnd(TUser &AUser)
{
    AUser.Answer(QStringLiteral("Да"));
    EXPECT_TRUE(AUser.WaitFor(
        QStringLiteral("the program to end for the installer"),
        [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return TUser::Widget(QStringLiteral("btnClose")) == nullptr;
        },
        60000));
}

// A manager's client of build 1 learns of build 2, offers it, shows its notes and, on "Да",
// starts the package, which installs the new client into the home and starts it; the old one ends.
TEST_F(Updates, AnOfferedUpdateShowsItsNotesAndItsPackageInstallsTheNewClient)
{
    if (SetupProgram().isEmpty())
        GTEST_SKIP() << "the installer is not built (target Velmora_setup)";
    if (DataServer()) {
        ASSERT_EQ(Publish(), QString());
    }
    ASSERT_NO_FATAL_FAILURE(TrustTheReleaseKey());
    const QString record = File(QStringLiteral("started"));
    qputenv("VELMORA_TEST_RECORD", record.toUtf8());

    // The installer waits until no client of the home runs, and a process keeps the run marker of
    // the first client it ran to its end: the client that updates runs in a process and a home of
    // its own, the second part of the test.
    PlayTogether(
        [](TUser &user) { user.CloseWindow(QStringLiteral("frmAUTH")); },
        [&](TUser &user) {
            ASSERT_NO_FATAL_FAILURE(OpenTheUpdateQuestion(user));
            user.ClickButton(QStringLiteral("Подробности"));
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the release notes beside the question"), [](QString &ASeen) {
                const bool shown = frmUpdReleaseNotes && frmUpdReleaseNotes->isVisible();
                ASeen = shown ? frmUpdReleaseNotes->mmoUPDATE_INFO->toPlainText()
                              : QStringLiteral("no release notes shown");
                return shown && ASeen == kNotes;
            }));
            EXPECT_TRUE(user.Get<bool>([] {
                QWidget *question = QApplication::activeModalWidget();
                if (!question || !frmUpdReleaseNotes || !frmUpdReleaseNotes->screen())
                    return false;
                const QRect notes = frmUpdReleaseNotes->frameGeometry();
                const QRect asked = question->frameGeometry();
                // Next to the question's right or left edge, level with it.
                const bool beside =
                    std::abs(notes.left() - asked.right() - 1) <= 8 || std::abs(notes.right() + 1 - asked.left()) <= 8;
                const bool level = notes.top() >= asked.top() - 8 && notes.top() <= asked.bottom();
                return frmUpdReleaseNotes->screen()->availableGeometry().contains(notes) && !notes.intersects(asked) &&
                       beside && level;
            })) << "the notes beside the question, inside the screen";
            user.Shot(QStringLiteral("the release notes"));
            EXPECT_TRUE(user.Get<bool>([] { return TUser::Widget(QStringLiteral("sbuDETAILS")) != nullptr; }))
                << "the question waits while the notes are read";

            ASSERT_NO_FATAL_FAILURE(AnswerYesAndSeeTheProgramEnd(user));
        });
    if (!DataServer())
        return;

    // The package installed the new client into the home and started it.
    const QString home = QDir(RootFolder()).filePath(QStringLiteral("client-2"));
    const QString installed = QDir(home).filePath(QStringLiteral("data/Velmora_2/Velmora_2"));
    const QString log = QDir(home).filePath(QStringLiteral("cache/Velmora_2/updates/update.log"));
    EXPECT_TRUE(Eventually(
        QStringLiteral("the installed client started"),
        [&](QString &ASeen) {
            ASeen = QString::fromUtf8(ReadFile(log));
            return QFileInfo::exists(record);
        },
        90000));
    EXPECT_EQ(ReadFile(record), installed.toUtf8() + '\n');
    EXPECT_EQ(ReadFile(installed), kStandInClient);
    EXPECT_TRUE(QFileInfo::exists(QDir(home).filePath(QStringLiteral("data/applications/Velmora_2.desktop"))));
    qunsetenv("VELMORA_TEST_RECORD");
}

// The update's install fails (a file stands where the menu's folder goes): the installer starts
// the client installed before again, with the reason for its user, and the workstation keeps it.
TEST_F(Updates, AnUpdateWhoseInstallFailsStartsTheClientInstalledBeforeAndSaysWhy)
{
    if (SetupProgram().isEmpty())
        GTEST_SKIP() << "the installer is not built (target Velmora_setup)";
    const QString home = QDir(RootFolder()).filePath(QStringLiteral("client-2"));
    const QString installed = QDir(home).filePath(QStringLiteral("data/Velmora_2/Velmora_2"));
    const QString record = File(QStringLiteral("started"));
    // The client installed before: it writes where it was started from and what it was told.
    const QByteArray before = QByteArrayLiteral(
        "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$VELMORA_UPDATE_FAILED\" > \"$VELMORA_TEST_RECORD.tmp\" && "
        "mv \"$VELMORA_TEST_RECORD.tmp\" \"$VELMORA_TEST_RECORD\"\n");
    if (DataServer()) {
        ASSERT_EQ(Publish(), QString());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(installed).path()));
        ASSERT_TRUE(WriteFile(installed, before));
        ASSERT_TRUE(QFile::setPermissions(installed, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner));
        ASSERT_TRUE(WriteFile(QDir(home).filePath(QStringLiteral("data/applications")), "not a folder"));
    }
    ASSERT_NO_FATAL_FAILURE(TrustTheReleaseKey());
    qputenv("VELMORA_TEST_RECORD", record.toUtf8());
    PlayTogether(
        [](TUser &user) { user.CloseWindow(QStringLiteral("frmAUTH")); },
        [&](TUser &user) {
            ASSERT_NO_FATAL_FAILURE(OpenTheUpdateQuestion(user));
            ASSERT_NO_FATAL_FAILURE(AnswerYesAndSeeTheProgramEnd(user));
        });
    qunsetenv("VELMORA_TEST_RECORD");
    if (!DataServer())
        return;
    const QString log = QDir(home).filePath(QStringLiteral("cache/Velmora_2/updates/update.log"));
    EXPECT_TRUE(Eventually(
        QStringLiteral("the client installed before started again"),
        [&](QString &ASeen) {
            ASeen = QString::fromUtf8(ReadFile(log));
            return QFileInfo::exists(record);
        },
        90000));
    const QStringList started = QString::fromUtf8(ReadFile(record)).split(u'\n');
    ASSERT_GE(started.size(), 2) << started.join(u'|').toStdString();
    EXPECT_EQ(started[0], installed);
    EXPECT_TRUE(started[1].contains(QStringLiteral("Не удалось создать папку"))) << started[1].toStdString();
    EXPECT_EQ(ReadFile(installed), before) << "the client installed before stays";
}

// An update published before publish-update checked packages, the installer built without the
// client: started, it would fail and leave the workstation without a program. The client
// downloads it, never offers it, tells the administrator why and goes on working.
TEST_F(Updates, APackageWithoutTheClientIsNeverOfferedAndTheAdministratorToldWhy)
{
    if (DataServer()) {
        QDir().mkpath(Folder());
        ASSERT_EQ(UpdateTest::MakeKeyPair(File(QStringLiteral("release"))).toStdString(), "");
        ASSERT_EQ(WritePackageWithoutProgram(*DataServer(), Folder()).toStdString(), "");
    }
    ASSERT_NO_FATAL_FAILURE(TrustTheReleaseKey());
    const QString reason = QStringLiteral("пакет повреждён, в нём нет программы, которую он установил бы");
    TUser::ExpectError(reason);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        ASSERT_NO_FATAL_FAILURE(CheckUpdateAndSeeItRefused(user, reason));
        EXPECT_EQ(user.Get<QString>([] { return UpdateButtonCaption(); }), QString()) << "no update button";
        CloseProgram(user);
    });
    EXPECT_TRUE(QDir(QDir(RootFolder()).filePath(QStringLiteral("client-1/cache/Velmora_2/updates")))
                    .entryList(QDir::Files)
                    .isEmpty())
        << "nothing of the refused package is kept";
}

} // namespace
} // namespace Acceptance
