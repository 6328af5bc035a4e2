// What publish-update refuses before it signs or writes anything: what the clients would refuse.

#include "TestServer.h"

#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Publishing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

namespace {

QByteArray Installer(int ABuild) { return QByteArray("ELF installer ") + DataServer::PackageBuildStamp(ABuild).Text; }

// An Ed25519 key pair in PEM: the private half, and the public half in APublic.
QByteArray NewKeyPair(QByteArray &APublic)
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    BIO *out = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const QByteArray privatePem(data, int(BIO_get_mem_data(out, &data)));
    BIO_free(out);
    out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key);
    APublic = QByteArray(data, int(BIO_get_mem_data(out, &data)));
    BIO_free(out);
    EVP_PKEY_free(key);
    return QByteArray(privatePem.constData(), privatePem.size());
}

struct TRefusalCase {
    const char *Name;
    QByteArray Package;
    int Build;
    // Signed with a key the clients do not know (the test's own, not named as theirs).
    bool ForeignKey;
    const char *Error;
};

QByteArray Flipped(QByteArray ABytes, qsizetype AAt)
{
    ABytes[AAt] = char(ABytes[AAt] ^ 0x5A);
    return ABytes;
}

class PublishRefusal : public ::testing::TestWithParam<TRefusalCase> {};

// Each is refused with its reason; nothing is written (the data folder has no database at all).
TEST_P(PublishRefusal, IsRefusedWithTheReason)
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
    QByteArray publicKey;
    request.PrivateKeyPem = NewKeyPair(publicKey);
    if (!GetParam().ForeignKey)
        request.ClientsKeyPem = publicKey;
    QString error;
    EXPECT_EQ(DataServer::PublishUpdate(server, request, error), 0);
    EXPECT_TRUE(error.contains(QLatin1String(GetParam().Error))) << error.toStdString();
}

const QByteArray kGood = DataServer::PackageWithProgram(Installer(2), QByteArray(5000, 'c'));

INSTANTIATE_TEST_SUITE_P(
    Publishing, PublishRefusal,
    ::testing::Values(
        TRefusalCase{"OtherBuild", DataServer::PackageWithProgram(Installer(3), "client"), 2, false,
                     "is build 3, not build 2 (--build)"},
        TRefusalCase{"NoBuild", DataServer::PackageWithProgram("#!/bin/sh\nexit 0\n", "client"), 2, false,
                     "carries no build number"},
        // The installer as the build makes it, without the client (the "Velmora_setup_package" target
        // packs it).
        TRefusalCase{"NoProgram", Installer(2), 2, false, "carries no client program"},
        TRefusalCase{"DamagedProgram", Flipped(kGood, Installer(2).size() + 10), 2, false, "is damaged"},
        TRefusalCase{"CutShort", kGood.left(Installer(2).size() + 20) + kGood.right(DataServer::kPackageTrailerSize), 2,
                     false, "is damaged"},
        TRefusalCase{"KeyTheClientsDoNotTrust", kGood, 2, true, "not the release key this build's clients trust"},
        // Past every check of the package, the tool looks for the databases.
        TRefusalCase{"SoundPackageNeedsTheDatabases", kGood, 2, false, "there is no system database"}),
    [](const ::testing::TestParamInfo<TRefusalCase> &AInfo) { return std::string(AInfo.param.Name); });

// A release no firm database runs would reach no client: refused, naming the releases they run,
// whether the tool writes itself or hands the package to the server running on the folder.
TEST(PublishRelease, AReleaseNoFirmDatabaseRunsIsRefused)
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QString error;
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(DataServerTests::FillFromTemplate(data, error)) << error.toStdString();
    const QString package = dir.filePath(QStringLiteral("Velmora_setup-2.0.7.2"));
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kGood);
    file.close();
    DataServer::TPublishRequest request;
    request.PackageFile = package;
    request.Version = QStringLiteral("2.0.7");
    request.Build = 2;
    request.PrivateKeyPem = NewKeyPair(request.ClientsKeyPem);
    const DataServer::TServerOptions options = DataServerTests::TestOptions(data);
    const auto publish = [&](int ARelease) {
        request.Release = ARelease;
        error.clear();
        return DataServer::PublishUpdate(options, request, error);
    };

    EXPECT_EQ(publish(7), 0);
    EXPECT_EQ(error, QStringLiteral("no firm database runs release 7 (their DB_VERSION names 1): no client would be "
                                    "offered the package; give --release one of those"));
    EXPECT_GT(publish(1), 0) << error.toStdString();

    DataServerTests::TServerThread server;
    ASSERT_TRUE(server.Start(options, error)) << error.toStdString();
    EXPECT_EQ(publish(7), 0);
    EXPECT_TRUE(error.contains(QLatin1String("no firm database runs release 7"))) << error.toStdString();
    EXPECT_GT(publish(1), 0) << error.toStdString();
    server.Stop();
}

} // namespace
