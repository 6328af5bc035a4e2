// The installer and the self-update as an office meets them: an update leaves the workstation on
// the server it works with, a package signed with another key is refused and the administrator
// is told why.

#include "Acceptance.Scenario.h"
#include "Acceptance.Setup.h"

#include "tests/Velmora_2/Model/UpdateTestSupport.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umUpdateManager.h"

#include <QDir>
#include <QFileInfo>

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

// The next build published while the server runs, signed with a key this client was not built
// with: the client downloads nothing, writes why to its error log and tells the administrator.
TEST_F(Install, AnUpdateSignedWithAnotherKeyIsRefusedAndTheAdministratorToldWhy)
{
    if (SetupProgram().isEmpty())
        GTEST_SKIP() << "the installer is not built (target Velmora_setup)";
    if (DataServer()) {
        const QString package = File(QStringLiteral("Velmora_setup-2.0.1.2"));
        ASSERT_EQ(MakePackage(package).toStdString(), "");
        ASSERT_EQ(UpdateTest::MakeKeyPair(File(QStringLiteral("other"))).toStdString(), "");
        ASSERT_EQ(UpdateTest::Publish(*DataServer(), {package, File(QStringLiteral("other.pem")), kNextBuild, 1,
                                                      UpdateTest::kDefaultTestChunkSize})
                      .toStdString(),
                  "");
    }
    const QString reason = QStringLiteral("его подпись не совпадает с ключом выпуска этой программы");
    TUser::ExpectError(reason);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        // The check that comes every thirtieth heartbeat, brought forward.
        user.Look([] {
            if (DMA && DMA->FUpdateManager())
                DMA->FUpdateManager()->CheckNow();
        });
        ASSERT_TRUE(user.WaitForToast(reason, 120000));
        user.Shot(QStringLiteral("the refusal"));
        EXPECT_TRUE(user.Get<bool>([] {
            return DMA && DMA->FUpdateManager() && DMA->FUpdateManager()->State() == TUpdateState::usFailed;
        })) << "the package is not offered";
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

} // namespace
} // namespace Acceptance
