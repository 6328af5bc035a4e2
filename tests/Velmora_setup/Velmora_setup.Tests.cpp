// The real installer program: packed with a stand-in client, then run silently as the client's
// update starts it, in a home of the test's own.

#include "SetupTestSupport.h"

#include "Velmora_setup/uSilentSetup.h"

#include "Platform/Threading/Threading.TestSupport.h"

#include "support/ChildProcess.h"

using namespace SetupTest;

namespace {

constexpr int kRunMs = 60000;

class SetupProgramTest : public TSetupFixture {
protected:
    std::optional<int> Run(const QString &AProgram, const QStringList &AArguments)
    {
        QByteArray output;
        QString errors;
        const std::optional<int> code = TestSupport::RunToEnd(AProgram, AArguments, kRunMs, output, errors);
        FErrors = errors;
        return code;
    }
    // The real installer carrying the stand-in client.
    QString Package()
    {
        const QString package = Path("Velmora_setup");
        EXPECT_EQ(Run(QStringLiteral(VELMORA_SETUP_PROGRAM), {QStringLiteral("--pack"), Path("client"), package}), 0)
            << qPrintable(FErrors);
        return package;
    }
    QString FErrors;
};

TEST_F(SetupProgramTest, TheUpdateSwitchesInstallSilentlyWriteTheLogAndStartTheClientAgain)
{
    const QString package = Package();
    const QString log = Path("update.log");
    EXPECT_EQ(Run(package, {QStringLiteral("/SP-"), QStringLiteral("/RESTARTAPPLICATIONS"), QStringLiteral("/LOG=") + log}),
              SilentSetup::ecSuccess)
        << qPrintable(FErrors);
    EXPECT_EQ(ReadAll(Home(".local/share/Velmora_2/Velmora_2")), kStandInClient);
    const QString text = QString::fromUtf8(ReadAll(log));
    EXPECT_TRUE(text.contains(u"Программа установлена успешно")) << qPrintable(text);
    EXPECT_TRUE(text.contains(u"Программа запущена")) << qPrintable(text);
    // The client is detached: it notes its start (in its own folder) when it gets to it.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([this] { return !ReadAll(Home("client-started")).isEmpty(); }));
    EXPECT_EQ(ReadAll(Home("client-started")).trimmed(), Home(".local/share/Velmora_2").toUtf8());
}

TEST_F(SetupProgramTest, WithoutRestartNothingIsStarted)
{
    EXPECT_EQ(Run(Package(), {QStringLiteral("/SP-")}), SilentSetup::ecSuccess) << qPrintable(FErrors);
    EXPECT_TRUE(QFile::exists(Home(".local/share/Velmora_2/Velmora_2")));
    EXPECT_FALSE(QFile::exists(Home("client-started")));
}

TEST_F(SetupProgramTest, ABadCommandLineAndABarePackageAreRefused)
{
    EXPECT_EQ(Run(QStringLiteral(VELMORA_SETUP_PROGRAM), {QStringLiteral("/SILENT")}), SilentSetup::ecBadCommandLine);
    EXPECT_TRUE(FErrors.contains(u"unknown argument: /SILENT")) << qPrintable(FErrors);
    // The program as built carries no client.
    EXPECT_EQ(Run(QStringLiteral(VELMORA_SETUP_PROGRAM), {QStringLiteral("/SP-"), QStringLiteral("/LOG=") + Path("bare.log")}),
              SilentSetup::ecInstallFailed);
    EXPECT_TRUE(ReadAll(Path("bare.log")).contains("собран без программы Velmora"));
    EXPECT_TRUE(ReadAll(Path("bare.log")).contains("Velmora_setup_package"));
    // Nothing was made on disk: no folders left empty.
    EXPECT_FALSE(QFileInfo::exists(Home(".local/share/Velmora_2")));
    EXPECT_FALSE(QFileInfo::exists(Home(".cache/Velmora_2")));
}

} // namespace
