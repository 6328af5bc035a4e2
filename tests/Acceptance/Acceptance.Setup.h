#pragma once

// The installer this build made, and the packages the scenarios make with it.

#include "tests/Velmora_2/Model/UpdateTestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>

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

} // namespace Acceptance
