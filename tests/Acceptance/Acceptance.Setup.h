#pragma once

// The installer this build made, the packages the scenarios make with it, and an update refused
// as the user meets it.

#include "Acceptance.User.h"

#include "tests/Velmora_2/Model/UpdateTestSupport.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umUpdateManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

namespace Acceptance {

// The installer; empty until it is built (target Velmora_setup).
inline QString SetupProgram()
{
    const QFileInfo info(QCoreApplication::applicationDirPath() + QStringLiteral("/../../Velmora_setup/Velmora_setup"));
    return info.isExecutable() ? info.canonicalFilePath() : QString();
}

// APackage: the installer carrying AClient, as the release build packs it; empty when made.
inline QString PackInstaller(const QString &AClient, const QString &APackage)
{
    return UpdateTest::RunProgram(SetupProgram(), {QStringLiteral("--pack"), AClient, APackage});
}

// `dataserver COMMAND --data DIR ARGUMENTS` on the folder of AServer, as its administrator types
// it; empty when it succeeded.
inline QString RunDataServer(const IndyHttpTest::TDataServerProcess &AServer, const QString &ACommand,
                             const QStringList &AArguments)
{
    return UpdateTest::RunProgram(IndyHttpTest::DataServerPath(),
                                  QStringList{ACommand, QStringLiteral("--data"), AServer.DataDir()} + AArguments);
}

// Heartbeats between two update checks in the scenarios' deployment files: the first check comes
// some 20 s after the login, the one after a refusal long after the scenario has closed.
inline constexpr int kScenarioUpdateCheckHeartbeats = 2;

// The deployment file a shop hands out, as the installer leaves it in the configuration folder of
// the client home AHome: the shop's release key (the public half in the PEM file APublicKey) and
// the update check every kScenarioUpdateCheckHeartbeats heartbeats; the secrets come from the
// scenario's variables. Empty when written.
inline QString WriteUpdateDeployment(const QString &AHome, const QString &APublicKey)
{
    QByteArray body;
    for (const QByteArray &line : UpdateTest::ReadFile(APublicKey).split('\n'))
        if (!line.startsWith("-----"))
            body += line.trimmed();
    if (body.isEmpty())
        return QStringLiteral("no public key in ") + APublicKey;
    const QString file = AHome + QStringLiteral("/config/Velmora_2/deployment.conf");
    QDir().mkpath(QFileInfo(file).path());
    if (!UpdateTest::WriteFile(file, "update_key=" + body + "\nupdate_check_heartbeats=" +
                                         QByteArray::number(kScenarioUpdateCheckHeartbeats) + '\n') ||
        !QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("cannot write ") + file;
    return QString();
}

// The client's own update check, at its deployment's interval, and its refusal awaited: the toast
// holding AReason is shown and the package is not offered.
inline void CheckUpdateAndSeeItRefused(TUser &AUser, const QString &AReason)
{
    ASSERT_TRUE(AUser.WaitForToast(AReason, 120000));
    AUser.Shot(QStringLiteral("the refusal"));
    EXPECT_TRUE(AUser.Get<bool>([] {
        return DMA && DMA->FUpdateManager() && DMA->FUpdateManager()->State() == TUpdateState::usFailed;
    })) << "the package is not offered";
}

} // namespace Acceptance
