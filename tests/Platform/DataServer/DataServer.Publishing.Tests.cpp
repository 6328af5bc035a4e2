// What publish-update refuses before it signs or writes anything.

#include "Platform/DataServer/DataServer.Publishing.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TBuildCase {
    const char *Name;
    QByteArray Package;
    int Build;
    const char *Error;
};

class PublishBuild : public ::testing::TestWithParam<TBuildCase> {};

// A package of another build, or one that carries none, is refused with the reason; nothing is
// written (the data folder has no database at all).
TEST_P(PublishBuild, APackageOfAnotherBuildIsRefused)
{
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("Velmora_setup-2.0.1.2"));
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().Package);
    file.close();
    DataServer::TServerOptions server;
    server.DataDir = dir.filePath(QStringLiteral("data"));
    DataServer::TPublishRequest request;
    request.PackageFile = package;
    request.Version = QStringLiteral("2.0.1");
    request.Build = GetParam().Build;
    request.Release = 1;
    QString error;
    EXPECT_EQ(DataServer::PublishUpdate(server, request, error), 0);
    EXPECT_TRUE(error.contains(QLatin1String(GetParam().Error))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Publishing, PublishBuild,
    ::testing::Values(TBuildCase{"OtherBuild", QByteArray("ELF") + DataServer::PackageBuildStamp(3).Text, 2,
                                 "is build 3, not build 2 (--build)"},
                      TBuildCase{"NoBuild", QByteArray("#!/bin/sh\nexit 0\n"), 2, "carries no build number"}),
    [](const ::testing::TestParamInfo<TBuildCase> &AInfo) { return std::string(AInfo.param.Name); });

} // namespace
