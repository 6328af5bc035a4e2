// The installer and the self-update as an office meets them: an update leaves the workstation on
// the server it works with, a package signed with a key the deployment does not name is refused and the administrator
// is told why, and a new workstation installed with its deployment file reaches its server.

#include "Acceptance.Scenario.h"
#include "Acceptance.Setup.h"

#include "tests/Velmora_2/Model/UpdateTestSupport.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDeploymentSettings.h"
#include "Velmora_2/Model/umUpdateManager.h"

#include "TovrinUtils/TovrinUtils.Servers.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

namespace Acceptance {
namespace {

using UpdateTest::ReadFile;
using UpdateTest::WriteFile;

// The client a package carries in these scenarios; it is installed, never run.
const QByteArray kStandInClient = QByteArrayLiteral("#!/bin/sh\nexit 0\n");
constexpr int kNextBuild = 2;

class Install : public TScenario {
protected:
    QString Folder() const { return QDir(RootFolder()).filePath(QStringLiteral("install")); }
    QString File(const QString &AName) const { return QDir(Folder()).filePath(AName); }

    // The package of the next build (the real installer carrying the stand-in client); empty when
    // made.
    QString MakePackage(const QString &APackage)
    {
        QDir().mkpath(Folder());
        if (!WriteFile(File(QStringLiteral("client.sh")), kStandInClient))
            return QStringLiteral("cannot write the stand-in client");
        if (QString error = PackInstaller(File(QStringLiteral("client.sh")), APackage); !error.isEmpty())
            return error;
        return UpdateTest::SetPackageBuild(APackage, kNextBuild) ? QString()
                                                                  : QStringLiteral("the package has no build number");
    }

    // The folders of the first client's home, where a new workstation's installer puts them.
    QString Home(const QString &APath) const { return QDir(RootFolder()).filePath(QStringLiteral("client-1/") + APath); }

    // The package run in its window's place, silently, for the user of the first client's home,
    // before that client ever ran; empty when installed.
    QString InstallNewWorkstation(const QString &APackage)
    {
        const char *const names[] = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};
        const QStringList folders{Home(QStringLiteral("config")), Home(QStringLiteral("cache")), Home(QStringLiteral("data")),
                                  File(QStringLiteral("runtime"))};
        QList<QByteArray> old;
        for (int i = 0; i < 4; ++i) {
            old << qgetenv(names[i]);
            QDir().mkpath(folders[i]);
            qputenv(names[i], folders[i].toUtf8());
        }
        QFile::setPermissions(folders[3], QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString log = File(QStringLiteral("setup.log"));
        QString error = UpdateTest::RunProgram(APackage, {QStringLiteral("/SP-"), QStringLiteral("/LOG=") + log});
        if (!error.isEmpty())
            error += QString::fromUtf8(ReadFile(log));
        for (int i = 0; i < 4; ++i) {
            if (old[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], old[i]);
        }
        return error;
    }

    // The client reads its secrets from its deployment file alone, as a workstation does.
    static void UseOnlyTheDeploymentFile()
    {
        qunsetenv(DeploymentSettings::kSecretVariable.toLatin1().constData());
        qunsetenv(DeploymentSettings::kSaltVariable.toLatin1().constData());
    }
};

// The server on the build's own address (the local one), over HTTPS with the local authority's
// certificate.
class InstallOnNewWorkstation : public Install {
protected:
    InstallOnNewWorkstation() { FLocalTls = true; }
};

// A workstation of this office's server takes an update: the package runs as the client runs it
// (silently), and the workstation still logs in to its server afterwards.
TEST_F(Install, AnUpdateLeavesTheWorkstationOnItsServer)
{
    if (SetupProgram().isEmpty())
        GTEST_SKIP() << "the installer is not built (target Velmora_setup)";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        CloseProgram(user);
    });
    if (DataServer()) {
        const QString package = File(QStringLiteral("Velmora_setup-2.0.1.2"));
        ASSERT_EQ(MakePackage(package).toStdString(), "");
        // This process keeps the run marker of the client it ran until it ends; the client has
        // ended, so the installer looks for running clients in a runtime folder of its own.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QString installerRuntime = File(QStringLiteral("runtime"));
        QDir().mkpath(installerRuntime);
        QFile::setPermissions(installerRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", installerRuntime.toUtf8());
        const QString log = File(QStringLiteral("update.log"));
        const QString error = UpdateTest::RunProgram(package, {QStringLiteral("/SP-"), QStringLiteral("/LOG=") + log});
        qputenv("XDG_RUNTIME_DIR", runtime);
        ASSERT_EQ(error.toStdString(), "") << ReadFile(log).toStdString();
    }
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        CloseProgram(user);
    });
}

// The next build published while the server runs, signed with a key other than the release key
// the workstation's deployment names: the client downloads nothing, writes why to its error log and tells the administrator.
TEST_F(Install, AnUpdateSignedWithAnotherKeyIsRefusedAndTheAdministratorToldWhy)
{
    if (SetupProgram().isEmpty())
        GTEST_SKIP() << "the installer is not built (target Velmora_setup)";
    if (DataServer()) {
        const QString package = File(QStringLiteral("Velmora_setup-2.0.1.2"));
        ASSERT_EQ(MakePackage(package).toStdString(), "");
        ASSERT_EQ(UpdateTest::MakeKeyPair(File(QStringLiteral("other"))).toStdString(), "");
        // The shop's deployment names its own release key.
        ASSERT_EQ(UpdateTest::MakeKeyPair(File(QStringLiteral("release"))).toStdString(), "");
        ASSERT_EQ(WriteUpdateDeployment(Home(QString()), File(QStringLiteral("release.pub"))).toStdString(), "");
        // Published for clients built with that key, which this one is not.
        ASSERT_EQ(
            UpdateTest::Publish(*DataServer(), {package, File(QStringLiteral("other.pem")), kNextBuild, 1,
                                                UpdateTest::kDefaultTestChunkSize, File(QStringLiteral("other.pub"))})
                .toStdString(),
            "");
    }
    const QString reason = QStringLiteral("его подпись не совпадает с ключом выпуска этой программы");
    TUser::ExpectError(reason);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        ASSERT_NO_FATAL_FAILURE(CheckUpdateAndSeeItRefused(user, reason));
        CloseProgram(user);
    });
    EXPECT_TRUE(QDir(QDir(RootFolder()).filePath(QStringLiteral("client-1/cache/Velmora_2/updates")))
                    .entryList(QDir::Files)
                    .isEmpty())
        << "nothing of the refused package is kept";
    EXPECT_TRUE(ReadFile(QDir(RootFolder()).filePath(QStringLiteral("client-1/cache/Velmora_2/logs/errors.log")))
                    .contains(reason.toUtf8()))
        << "the refusal is in the error log";
}

// The administrator gives the package with the server's deployment file and certificate beside
// it; the new workstation installs it, starts, is asked for the firm's code and logs in.
TEST_F(InstallOnNewWorkstation, APackageWithItsDeploymentFileInstallsAClientThatLogsIn)
{
    if (SetupProgram().isEmpty())
        GTEST_SKIP() << "the installer is not built (target Velmora_setup)";
    if (DataServer()) {
        const QString package = File(QStringLiteral("Velmora_setup-2.0.1.2"));
        ASSERT_EQ(MakePackage(package).toStdString(), "");
        // As the administrator hands them out, readable by anyone on the stick.
        const IndyHttpTest::TDataServerProcess secrets;
        ASSERT_TRUE(QFile::copy(QDir(RootFolder()).filePath(QStringLiteral("tls/local-ca.pem")),
                                File(QStringLiteral("office-ca.pem"))));
        ASSERT_TRUE(WriteFile(File(QStringLiteral("deployment.conf")),
                              QStringLiteral("# the office's server\ncredentials_secret=%1\nlogin_salt=%2\nca_file=office-ca.pem\n")
                                  .arg(secrets.CredentialsSecret(), secrets.LoginSalt())
                                  .toUtf8()));
        ASSERT_EQ(InstallNewWorkstation(package).toStdString(), "");
        const QString installed = Home(QStringLiteral("config/Velmora_2/deployment.conf"));
        EXPECT_EQ(QFile::permissions(installed) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(ReadFile(Home(QStringLiteral("config/Velmora_2/office-ca.pem"))), ReadFile(File(QStringLiteral("office-ca.pem"))));
    }
    UseOnlyTheDeploymentFile();
    // A new workstation does not know the firm's code yet.
    TUser::ExpectError(QStringLiteral("Код авторизации отсутствует"));
    Play([&](TUser &user) {
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("edtAUTH_CODE"), 60000));
        // This machine is left on UTC: the shop's zone is offered, not London's.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the time zone \"Москва\" offered"), [](QString &ASeen) {
            auto *zones = qobject_cast<QComboBox *>(TUser::Widget(QStringLiteral("cbbTIME_ZONES")));
            ASeen = zones ? zones->currentText() : QStringLiteral("no time zones");
            return ASeen.startsWith(QStringLiteral("Москва"));
        }));
        user.Shot(QStringLiteral("the firm's code asked"));
        user.Click(QStringLiteral("edtAUTH_CODE"));
        user.Type(QStringLiteral("1111-2222"));
        user.Key(Qt::Key_Return);
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        CloseProgram(user);
    });
}

// The office's server is not at the build's address: the deployment file beside the package names
// it, the installer writes it into the new workstation's settings, and the client reaches it with
// no hand edit. Nothing is asked of the server about the firm's code before the user types one.
TEST_F(Install, ADeploymentFileNamingTheServerBringsANewWorkstationToIt)
{
    if (SetupProgram().isEmpty())
        GTEST_SKIP() << "the installer is not built (target Velmora_setup)";
    const QString server = DataServer() ? DataServer()->Url() + u'/' : QString();
    if (DataServer()) {
        ASSERT_NE(server, TovrinUtils::kDefaultServerAddress);
        const QString package = File(QStringLiteral("Velmora_setup-2.0.1.2"));
        ASSERT_EQ(MakePackage(package).toStdString(), "");
        const IndyHttpTest::TDataServerProcess secrets;
        ASSERT_TRUE(WriteFile(File(QStringLiteral("deployment.conf")),
                              QStringLiteral("credentials_secret=%1\nlogin_salt=%2\nserver=%3\n")
                                  .arg(secrets.CredentialsSecret(), secrets.LoginSalt(), server)
                                  .toUtf8()));
        ASSERT_EQ(InstallNewWorkstation(package).toStdString(), "");
        const QByteArray settings = ReadFile(Home(QStringLiteral("config/Velmora_2/settings.ini")));
        for (const char *key : {"Common_Server", "ERP_Server"})
            EXPECT_TRUE(settings.contains(QByteArray(key) + '=' + server.toUtf8())) << settings.toStdString();
    }
    UseOnlyTheDeploymentFile();
    TUser::ExpectError(QStringLiteral("Код авторизации отсутствует"));
    Play([&](TUser &user) {
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("edtAUTH_CODE"), 60000));
        user.Click(QStringLiteral("edtAUTH_CODE"));
        user.Type(QStringLiteral("1111-2222"));
        user.Key(Qt::Key_Return);
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        CloseProgram(user);
    });
    // The one lookup was of the code typed, which found the firm: none failed, none counted
    // against the address.
    if (DataServer()) {
        EXPECT_FALSE(DataServer()->Log().contains("failed authorization code lookup"))
            << "a lookup before the code was typed: " << DataServer()->Log().right(3000).toStdString();
    }
}

// Without a deployment file the new workstation says what is missing and where it goes, and
// leaves the settings the installer wrote as they were.
TEST_F(InstallOnNewWorkstation, AClientWithoutItsDeploymentFileSaysWhatIsMissingAndChangesNothing)
{
    if (SetupProgram().isEmpty())
        GTEST_SKIP() << "the installer is not built (target Velmora_setup)";
    const QString settings = Home(QStringLiteral("config/Velmora_2/settings.ini"));
    if (DataServer()) {
        const QString package = File(QStringLiteral("Velmora_setup-2.0.1.2"));
        ASSERT_EQ(MakePackage(package).toStdString(), "");
        ASSERT_EQ(InstallNewWorkstation(package).toStdString(), "");
    }
    const QByteArray installed = ReadFile(settings);
    ASSERT_FALSE(installed.isEmpty());
    UseOnlyTheDeploymentFile();
    const QString missing = QStringLiteral("нет файла параметров развёртывания deployment.conf");
    TUser::ExpectError(missing);
    Play([&](TUser &user) {
        EXPECT_TRUE(user.WaitForMessage(missing, 60000));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the message naming the missing file and its folder"), [&](QString &ASeen) {
            QWidget *modal = QApplication::activeModalWidget();
            ASeen = modal ? TUser::ShownWindows().join(QStringLiteral(", ")) : QStringLiteral("no message");
            if (!modal)
                return false;
            const QString folder = QFileInfo(Home(QStringLiteral("config/Velmora_2"))).absoluteFilePath();
            for (const QLabel *label : modal->findChildren<QLabel *>())
                if (label->text().contains(missing)) {
                    ASeen = label->text();
                    return label->text().contains(folder);
                }
            return false;
        }, 60000));
        user.Shot(QStringLiteral("what is missing"));
        user.Answer(QStringLiteral("Ок"));
    });
    EXPECT_EQ(ReadFile(settings).toStdString(), installed.toStdString()) << "settings.ini as the installer wrote it";
}

} // namespace
} // namespace Acceptance
