#pragma once

// The installer this build made, the packages the scenarios make with it, and an update refused
// as the user meets it.

#include "Acceptance.User.h"

#include "tests/Velmora_2/Model/UpdateTestSupport.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umUpdateManager.h"

#include <QCoreApplication>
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

// The update check that comes every thirtieth heartbeat, brought forward, and its refusal awaited:
// the toast holding AReason is shown and the package is not offered.
inline void CheckUpdateAndSeeItRefused(TUser &AUser, const QString &AReason)
{
    AUser.Look([] {
        if (DMA && DMA->FUpdateManager())
            DMA->FUpdateManager()->CheckNow();
    });
    ASSERT_TRUE(AUser.WaitForToast(AReason, 120000));
    AUser.Shot(QStringLiteral("the refusal"));
    EXPECT_TRUE(AUser.Get<bool>([] {
        return DMA && DMA->FUpdateManager() && DMA->FUpdateManager()->State() == TUpdateState::usFailed;
    })) << "the package is not offered";
}

} // namespace Acceptance
