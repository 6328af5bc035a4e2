/*
 * Checks how the server gets its credentials and its start options. LoadCredentials reads
 * key=value lines from a file and lets the given environment override them; ParseCommandLine reads
 * option and value pairs and takes the credentials along in its result. Both return an empty
 * result on bad input and put the reason into Error, which the tests search for a telling part
 * instead of the full wording. The fixture supplies a temporary settings file and an environment
 * of its own, so nothing depends on the machine that runs the tests.
 */
#include "Platform/DataServer/DataServer.Settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace DataServer {
namespace {

// 23 characters long, the length the loader asks for; the cases with one character less or more
// are refused. The salt below has 32 hexadecimal digits.
const QString kSecret = QStringLiteral("Test-secret_0123456789!");
const QString kSalt = QStringLiteral("00112233445566778899aabbccddeeff");

class SettingsTest : public ::testing::Test {
protected:
    // Returns the path of the file, which is replaced on each call because WriteOnly truncates it.
    // The content is flushed when the local QFile is destroyed on return, so a loader called with
    // the result reads the complete text.
    QString Write(const QByteArray &content)
    {
        const QString name = Folder.filePath(QStringLiteral("settings.conf"));
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return name;
    }

    // Starts with a comment line, so each test that loads this file also shows that such lines are
    // skipped.
    QString Valid() { return Write("# test\ncredentials_secret=" + kSecret.toUtf8() + "\nlogin_salt=" + kSalt.toUtf8() + "\n"); }

    QTemporaryDir Folder;
    // Starts empty and not as a copy of the process environment. A variable set on the machine
    // could otherwise fill in a value that a test expects to be missing.
    QProcessEnvironment Environment;
    QString Error;
};

TEST_F(SettingsTest, FileGivesTheCredentials)
{
    const auto credentials = LoadCredentials(Valid(), Environment, Error);
    ASSERT_TRUE(credentials) << Error.toStdString();
    EXPECT_EQ(credentials->CredentialsSecret, kSecret);
    EXPECT_EQ(credentials->LoginSalt, kSalt);
}

TEST_F(SettingsTest, EnvironmentOverridesTheFile)
{
    const QString other = QStringLiteral("Other-secret_012345678!");
    // The replacement also has the required 23 characters; with another length the load would fail
    // and say nothing about precedence. The Firebird user below is absent from the file, so the
    // environment can add a value as well as replace one.
    Environment.insert(kSecretVariable.toString(), other);
    Environment.insert(kFirebirdUserVariable.toString(), QStringLiteral("SYSDBA"));
    const auto credentials = LoadCredentials(Valid(), Environment, Error);
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->CredentialsSecret, other);
    EXPECT_EQ(credentials->FirebirdAdminUser, QStringLiteral("SYSDBA"));
}

struct TBadSettingsCase {
    const char *Name;
    QByteArray Content;
    const char *ErrorPart;
};

// Takes the parameter through WithParamInterface because SettingsTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class BadSettingsTest : public SettingsTest, public ::testing::WithParamInterface<TBadSettingsCase> {};

// The error names what is wrong and never repeats a secret.
TEST_P(BadSettingsTest, IsRefusedWithoutShowingTheValue)
{
    EXPECT_FALSE(LoadCredentials(Write(GetParam().Content), Environment, Error));
    EXPECT_TRUE(Error.contains(QLatin1String(GetParam().ErrorPart))) << Error.toStdString();
    // Looks for the start of the secret, so a message that quotes just a part of the value fails
    // too.
    EXPECT_FALSE(Error.contains(u"Test-secret")) << Error.toStdString();
}

// The secrets of 22 and 24 characters sit on either side of the accepted 23. The bad salt has the
// right length and fails on its last character, g. In NotKeyValue the whole line is the secret, so
// the error must describe the expected form without quoting the line. The suffix function uses
// Name as part of the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettingsTest,
    ::testing::Values(
        TBadSettingsCase{"SecretOneShort", "credentials_secret=Test-secret_012345678!\nlogin_salt=00112233445566778899aabbccddeeff",
                         "credentials_secret"},
        TBadSettingsCase{"SecretOneLong", "credentials_secret=Test-secret_0123456789!x\nlogin_salt=00112233445566778899aabbccddeeff",
                         "credentials_secret"},
        TBadSettingsCase{"SaltNotHex", "credentials_secret=Test-secret_0123456789!\nlogin_salt=00112233445566778899aabbccddeefg",
                         "login_salt"},
        TBadSettingsCase{"MissingSalt", "credentials_secret=Test-secret_0123456789!", "login_salt is not set"},
        TBadSettingsCase{"OnlyTheFirebirdAdministrator", "firebird_admin_user=SYSDBA\nfirebird_admin_password=x",
                         "credentials_secret is not set: put it into the settings file"},
        TBadSettingsCase{"UnknownKey", "credentials_secret=Test-secret_0123456789!\npasword=x", "unknown key"},
        TBadSettingsCase{"NotKeyValue", "Test-secret_0123456789!", "key=value"}),
    [](const auto &info) { return info.param.Name; });

TEST_F(SettingsTest, MissingFileIsNamed)
{
    EXPECT_FALSE(LoadCredentials(Folder.filePath(QStringLiteral("none.conf")), Environment, Error));
    EXPECT_TRUE(Error.contains(u"none.conf"));
}

TEST_F(SettingsTest, CommandLineGivesEveryOption)
{
    const auto options = ParseCommandLine({"--data", "/tmp/d", "--listen", "127.0.0.1:9000", "--tls-cert", "c.pem",
                                           "--tls-key", "k.pem", "--firebird-server", "db.local", "--settings", Valid(),
                                           "--max-run-time-ms", "500", "--shutdown-grace-ms", "0", "--log", "/tmp/d.log",
                                           "--log-max-bytes", "100000", "--connections-per-address", "400",
                                           "--memory-budget-mb", "512"},
                                          Environment, Error);
    ASSERT_TRUE(options) << Error.toStdString();
    EXPECT_EQ(options->DataDir, QStringLiteral("/tmp/d"));
    EXPECT_EQ(options->ListenAddress, QHostAddress(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(options->Port, 9000);
    EXPECT_TRUE(options->UsesTls());
    EXPECT_EQ(options->FirebirdServer, QStringLiteral("db.local"));
    EXPECT_EQ(options->MaxRunTimeMs, 500);
    // Zero is a valid grace, while a run time of zero is refused in the cases below.
    EXPECT_EQ(options->ShutdownGraceMs, 0);
    EXPECT_EQ(options->LogFile, QStringLiteral("/tmp/d.log"));
    EXPECT_EQ(options->LogMaxBytes, 100000);
    EXPECT_EQ(options->ConnectionsPerAddress, 400);
    // The option is given in megabytes and kept in bytes: 512 becomes 536870912.
    EXPECT_EQ(options->MemoryBudgetBytes, qsizetype(512) * 1024 * 1024);
    EXPECT_EQ(options->Credentials.CredentialsSecret, kSecret);
}

TEST_F(SettingsTest, CommandLineDefaultsToLoopbackAndTheDevelopmentCredentials)
{
    // With no settings file named and an empty environment, parsing still succeeds and supplies
    // credentials, of which the test checks the length alone.
    const auto options = ParseCommandLine({"--data", "/tmp/d"}, Environment, Error);
    ASSERT_TRUE(options) << Error.toStdString();
    EXPECT_EQ(options->ListenAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(options->Port, kDefaultPort);
    EXPECT_FALSE(options->UsesTls());
    EXPECT_EQ(options->MaxRunTimeMs, kDefaultMaxRunTimeMs);
    EXPECT_EQ(options->ConnectionsPerAddress, kMaxConnectionsPerAddress);
    EXPECT_EQ(options->Credentials.CredentialsSecret.size(), kCredentialsSecretLength);
}

TEST_F(SettingsTest, HelpNamesTheFirebirdServerOptions)
{
    const QString usage = UsageText();
    for (const QString &part : {QStringLiteral("--firebird-server HOST"), QStringLiteral("firebird_admin_user"),
                                QStringLiteral("firebird_admin_password"), kFirebirdUserVariable.toString(),
                                kFirebirdPasswordVariable.toString(), QStringLiteral("absolute path")})
        EXPECT_TRUE(usage.contains(part)) << part.toStdString();
}

struct TBadCommandLineCase {
    const char *Name;
    QStringList Arguments;
    const char *ErrorPart;
};

class BadCommandLineTest : public SettingsTest, public ::testing::WithParamInterface<TBadCommandLineCase> {};

TEST_P(BadCommandLineTest, IsRefusedWithAReason)
{
    EXPECT_FALSE(ParseCommandLine(GetParam().Arguments, Environment, Error));
    EXPECT_TRUE(Error.contains(QLatin1String(GetParam().ErrorPart))) << Error.toStdString();
}

// Each case breaks one rule, and the expected part is mostly the option at fault. Port 70000 lies
// above 65535, the highest a port can be. The value 1M fails because sizes are plain numbers
// without a unit. A log limit of 100 and a budget of 8 are refused as too small, where 100000 and
// 512 pass above.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLineTest,
    ::testing::Values(TBadCommandLineCase{"NoDataFolder", {"--listen", "127.0.0.1:1"}, "--data"},
                      TBadCommandLineCase{"OptionWithoutValue", {"--data"}, "needs a value"},
                      TBadCommandLineCase{"UnknownOption", {"--data", "d", "--verbose", "1"}, "unknown option"},
                      TBadCommandLineCase{"PortOutOfRange", {"--data", "d", "--listen", "127.0.0.1:70000"}, "--listen"},
                      TBadCommandLineCase{"ListenWithoutPort", {"--data", "d", "--listen", "127.0.0.1"}, "--listen"},
                      TBadCommandLineCase{"CertificateWithoutKey", {"--data", "d", "--tls-cert", "c"}, "go together"},
                      TBadCommandLineCase{"ZeroRunTime", {"--data", "d", "--max-run-time-ms", "0"}, "--max-run-time-ms"},
                      TBadCommandLineCase{"TinyLog", {"--data", "d", "--log-max-bytes", "100"}, "--log-max-bytes"},
                      TBadCommandLineCase{"LogSizeNotANumber", {"--data", "d", "--log-max-bytes", "1M"}, "--log-max-bytes"},
                      TBadCommandLineCase{"NoConnectionPerAddress", {"--data", "d", "--connections-per-address", "0"},
                                          "--connections-per-address"},
                      TBadCommandLineCase{"TinyMemoryBudget", {"--data", "d", "--memory-budget-mb", "8"}, "--memory-budget-mb"},
                      TBadCommandLineCase{"MorePerAddressThanInAll", {"--data", "d", "--connections-per-address", "1025"},
                                          "--connections-per-address"},
                      // The Firebird server would read a relative path from its own working folder.
                      TBadCommandLineCase{"RelativeDataOnAFirebirdServer",
                                          {"--data", "velmora", "--firebird-server", "localhost"},
                                          "--data must be an absolute path on the Firebird server's machine"}),
    [](const auto &info) { return info.param.Name; });

} // namespace
} // namespace DataServer
