// Where the client finds the secrets it shares with its data server.

#include "Velmora_2/Model/umDeploymentSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Loads deployment settings from small files in a temporary folder and checks both the result and
// the error text. The fixture's Write puts a deployment.conf there and returns its path, which
// goes to Load with a process environment: empty where the file alone counts, filled where
// variables must win. A Load that succeeds is checked field by field. One that fails must say in
// the error what is wrong without repeating the secret or the salt. The constants below are the
// valid values the tests share.
const QString kSecret = QStringLiteral("Secret-Of-23-Characters");
// The letters a to f matter: a case below turns them into upper case and expects a refusal, which
// digits alone could not show.
const QString kSalt = QStringLiteral("0123456789abcdef0123456789abcdef");

class DeploymentFile : public ::testing::Test {
protected:
    // Each call replaces the same deployment.conf, so a path returned earlier then leads to the
    // new text; load one version before writing the next. The default mode is 0600, the one Load
    // accepts.
    QString Write(const QByteArray &AText, QFileDevice::Permissions APermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
    {
        QFile file(FDir.filePath(QStringLiteral("deployment.conf")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AText);
        file.close();
        // Opening for writing empties an existing file but keeps its mode, and a new file's mode
        // depends on the umask. Without this step the 0604 of one refused case would still be
        // there for the next.
        file.setPermissions(APermissions);
        return file.fileName();
    }
    QTemporaryDir FDir;
};

TEST_F(DeploymentFile, Load_FromTheFileWithTheCAFileBesideIt)
{
    // An empty file is enough here, as Load accepts it without any certificate inside.
    QFile ca(FDir.filePath(QStringLiteral("ca.pem")));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.close();
    const QString file = Write("# deployment\ncredentials_secret=" + kSecret.toLatin1() + "\nlogin_salt=" + kSalt.toLatin1()
                               + "\nca_file=ca.pem\n");
    QString error;
    const auto settings = DeploymentSettings::Load(file, QProcessEnvironment(), error);
    ASSERT_TRUE(settings) << error.toStdString();
    EXPECT_EQ(settings->CredentialsSecret, kSecret);
    EXPECT_EQ(settings->LoginSalt, kSalt);
    // The file names ca.pem without a folder; the result is the full path in the folder of
    // deployment.conf.
    EXPECT_EQ(settings->CAFile, ca.fileName());
    EXPECT_TRUE(settings->Server.isEmpty());
    EXPECT_TRUE(settings->UpdateKey.isEmpty()) << "no release key: no update is checked for";
    EXPECT_EQ(settings->UpdateCheckHeartbeats, 30);

    const QString withServer = Write("credentials_secret=" + kSecret.toLatin1() + "\nlogin_salt=" + kSalt.toLatin1() +
                                     "\nserver=https://office:9443/\n");
    const auto served = DeploymentSettings::Load(withServer, QProcessEnvironment(), error);
    ASSERT_TRUE(served) << error.toStdString();
    EXPECT_EQ(served->Server, QStringLiteral("https://office:9443/"));

    // The shop's release key and its check interval.
    const QByteArray key = "MCowBQYDK2VwAyEA4Bou58Ulj8VS64hhN8d4PD4lljUJ4KFyHZWGHZjnRyQ=";
    const QString withUpdates = Write("credentials_secret=" + kSecret.toLatin1() + "\nlogin_salt=" + kSalt.toLatin1() +
                                      "\nupdate_key=" + key + "\nupdate_check_heartbeats=2\n");
    const auto updates = DeploymentSettings::Load(withUpdates, QProcessEnvironment(), error);
    ASSERT_TRUE(updates) << error.toStdString();
    // The file carries the bare base64 line, and Load returns it wrapped as PEM text.
    EXPECT_EQ(updates->UpdateKey, "-----BEGIN PUBLIC KEY-----\n" + key + "\n-----END PUBLIC KEY-----\n");
    EXPECT_EQ(updates->UpdateCheckHeartbeats, 2);
}

TEST_F(DeploymentFile, Load_TheVariablesOverrideTheFileOrStandAlone)
{
    QProcessEnvironment environment;
    environment.insert(DeploymentSettings::kSecretVariable, kSecret);
    environment.insert(DeploymentSettings::kSaltVariable, kSalt);
    QString error;
    // No such file exists, and with both variables set that is no error.
    const auto alone = DeploymentSettings::Load(FDir.filePath(QStringLiteral("missing.conf")), environment, error);
    ASSERT_TRUE(alone) << error.toStdString();
    EXPECT_EQ(alone->CredentialsSecret, kSecret);
    EXPECT_TRUE(alone->CAFile.isEmpty());

    // Both values have a valid form, so this file would load by itself and the test shows purely
    // which source wins.
    const QString file = Write("credentials_secret=Other-Secret-23-Letters\nlogin_salt=ffffffffffffffffffffffffffffffff\n");
    const auto both = DeploymentSettings::Load(file, environment, error);
    ASSERT_TRUE(both) << error.toStdString();
    EXPECT_EQ(both->CredentialsSecret, kSecret);
    EXPECT_EQ(both->LoginSalt, kSalt);
}

TEST_F(DeploymentFile, Load_RefusesWithoutShowingAValue)
{
    const QByteArray good = "credentials_secret=" + kSecret.toLatin1() + "\nlogin_salt=" + kSalt.toLatin1() + "\n";
    struct TCase {
        const char *Name;
        QByteArray Text;
        QFileDevice::Permissions Permissions;
        const char *ErrorPart;
    };
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const TCase cases[] = {
        {"readable by the group", good, owner | QFileDevice::ReadGroup, "0600"},
        {"readable by everyone", good, owner | QFileDevice::ReadOther, "0600"},
        {"unknown key", good + "password=" + kSecret.toLatin1() + "\n", owner, "строка 3"},
        {"line without =", good + kSecret.toLatin1() + "\n", owner, "строка 3"},
        {"secret too short", "credentials_secret=short\nlogin_salt=" + kSalt.toLatin1() + "\n", owner,
         "credentials_secret"},
        {"salt in upper case",
         "credentials_secret=" + kSecret.toLatin1() + "\nlogin_salt=" + kSalt.toUpper().toLatin1() + "\n", owner,
         "login_salt"},
        {"CA file missing", good + "ca_file=none.pem\n", owner, "none.pem"},
        {"server without a scheme", good + "server=office:8085\n", owner, "адрес сервера office:8085"},
        {"server over plain HTTP elsewhere", good + "server=http://office:8085/\n", owner, "строка 3"},
        {"update key not a key", good + "update_key=bm90IGEga2V5\n", owner, "update_key"},
        {"update key of another kind", good + "update_key=MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n", owner, "update_key"},
        {"no heartbeats between checks", good + "update_check_heartbeats=0\n", owner, "update_check_heartbeats"},
        {"heartbeats not a number", good + "update_check_heartbeats=often\n", owner, "update_check_heartbeats"},
        {"nothing at all", "", owner, "credentials_secret"},
    };
    for (const TCase &c : cases) {
        const QString file = Write(c.Text, c.Permissions);
        QString error;
        EXPECT_FALSE(DeploymentSettings::Load(file, QProcessEnvironment(), error)) << c.Name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.ErrorPart))) << c.Name << ": " << error.toStdString();
        // The cases "unknown key" and "line without =" repeat the secret in the bad line, so an
        // error quoting that line would fail here.
        EXPECT_FALSE(error.contains(kSecret)) << c.Name;
        EXPECT_FALSE(error.contains(kSalt)) << c.Name;
    }
}

// A workstation without the file learns what is missing and where it goes.
TEST_F(DeploymentFile, Load_WithoutTheFileSaysWhatIsMissingAndWhereItGoes)
{
    QString error;
    // Write is not called in this test, so the folder is empty and the file is absent.
    EXPECT_FALSE(DeploymentSettings::Load(FDir.filePath(QStringLiteral("deployment.conf")), QProcessEnvironment(), error));
    EXPECT_TRUE(error.contains(QStringLiteral("нет файла параметров развёртывания deployment.conf"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Положите их в папку %1").arg(QFileInfo(FDir.path()).absoluteFilePath())))
        << error.toStdString();
}

} // namespace
