#pragma once

// Update packages for tests and benchmarks: a key pair made with openssl, and packages published
// into a data server's system database with `dataserver publish-update`.

#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "tests/support/ChildProcess.h"

#include "Platform/DataServer/DataServer.UpdatePackage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <sys/wait.h>

namespace UpdateTest {

inline constexpr int kProgramWaitMs = 120000;

inline bool WriteFile(const QString &APath, const QByteArray &AData)
{
    QFile file(APath);
    return file.open(QIODevice::WriteOnly) && file.write(AData) == AData.size();
}

inline QByteArray ReadFile(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same bytes for the same seed.
inline QByteArray PackageBytes(quint32 ASeed, qsizetype ASize)
{
    QByteArray bytes((ASize + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator(ASeed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    bytes.truncate(ASize);
    return bytes;
}

// Runs a program to its end. Empty when it ended with 0, else its output; with AExitCode its
// output and its exit code in every case.
inline QString RunProgram(const QString &AProgram, const QStringList &AArguments, int *AExitCode = nullptr)
{
    TestSupport::TChildProcess process;
    if (!process.Start(AProgram, AArguments))
        return process.Error();
    if (!process.WaitForExit(kProgramWaitMs))
        return AProgram + QStringLiteral(" did not end");
    const int code = WIFEXITED(process.ExitStatus()) ? WEXITSTATUS(process.ExitStatus()) : -1;
    if (AExitCode) {
        *AExitCode = code;
        return QString::fromUtf8(process.Output());
    }
    if (code == 0)
        return QString();
    // A program that fails silently (an installer run with /SP-) still fails.
    const QString output = QString::fromUtf8(process.Output());
    return output.isEmpty() ? QStringLiteral("%1 ended with exit code %2").arg(AProgram).arg(code) : output;
}

// APrefix.pem (private) and APrefix.pub (public), Ed25519; empty when made.
inline QString MakeKeyPair(const QString &APrefix)
{
    if (QString error = RunProgram(QStringLiteral("openssl"),
                                   {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                                    QStringLiteral("-out"), APrefix + QStringLiteral(".pem")});
        !error.isEmpty())
        return error;
    return RunProgram(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), APrefix + QStringLiteral(".pem"),
                                                  QStringLiteral("-pubout"), QStringLiteral("-out"), APrefix + QStringLiteral(".pub")});
}

// The bytes as a package of build ABuild: the build number rewritten where they carry one (an
// installer of this build), else added as a last line, a comment to a script.
inline QByteArray WithPackageBuild(QByteArray ABytes, int ABuild)
{
    const QByteArray marker(DataServer::kPackageBuildMarker);
    const DataServer::TPackageBuildStamp stamp = DataServer::PackageBuildStamp(ABuild);
    const qsizetype length = qsizetype(sizeof stamp.Text) - 1;
    for (qsizetype at = ABytes.indexOf(marker); at >= 0; at = ABytes.indexOf(marker, at + 1)) {
        const QByteArray digits = ABytes.mid(at + marker.size(), DataServer::kPackageBuildDigits);
        if (digits.size() == DataServer::kPackageBuildDigits
            && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return ABytes.replace(at, length, stamp.Text, length);
    }
    return ABytes + "\n# " + QByteArray(stamp.Text, length) + '\n';
}
// What WithPackageBuild adds to bytes that carry no build number.
inline constexpr qsizetype kPackageBuildLineSize = qsizetype(sizeof(DataServer::TPackageBuildStamp::Text)) - 1 + 4;

// The file made a package of build ABuild (WithPackageBuild); false when it cannot be rewritten.
inline bool SetPackageBuild(const QString &AFile, int ABuild)
{
    return WriteFile(AFile, WithPackageBuild(ReadFile(AFile), ABuild));
}

// The program the test packages carry.
inline const QByteArray kPackedProgram = QByteArrayLiteral("#!/bin/sh\nexit 0\n");

// ASize bytes as a package of build ABuild that carries kPackedProgram, as an installer carries
// the client: the same bytes for the same seed.
inline QByteArray SoundPackageBytes(quint32 ASeed, qsizetype ASize, int ABuild)
{
    const qsizetype program = DataServer::PackageWithProgram({}, kPackedProgram).size();
    return DataServer::PackageWithProgram(
        WithPackageBuild(PackageBytes(ASeed, ASize - program - kPackageBuildLineSize), ABuild), kPackedProgram);
}

inline constexpr int kDefaultTestChunkSize = 524288;

struct TPublication {
    QString Package;
    QString KeyFile;
    int Build = 0;
    int Release = 0;
    int ChunkSize = 0;
    // The clients' public key (--clients-key); the build's own when empty.
    QString ClientsKeyFile = {};
};

// Publishes into the server's data folder, whether it runs or not; empty when published.
inline QString Publish(const IndyHttpTest::TDataServerProcess &AServer, const TPublication &APublication)
{
    QStringList arguments{QStringLiteral("publish-update"),
                          QStringLiteral("--data"),
                          AServer.DataDir(),
                          QStringLiteral("--key"),
                          APublication.KeyFile,
                          QStringLiteral("--package"),
                          APublication.Package,
                          QStringLiteral("--version"),
                          QStringLiteral("2.0.%1").arg(APublication.Release),
                          QStringLiteral("--build"),
                          QString::number(APublication.Build),
                          QStringLiteral("--major"),
                          QStringLiteral("2"),
                          QStringLiteral("--release"),
                          QString::number(APublication.Release),
                          QStringLiteral("--chunk-size"),
                          QString::number(APublication.ChunkSize)};
    if (!APublication.ClientsKeyFile.isEmpty())
        arguments << QStringLiteral("--clients-key") << APublication.ClientsKeyFile;
    return RunProgram(IndyHttpTest::DataServerPath(), arguments);
}

// The demo firm's database of a stopped server also runs these releases (rows of DB_VERSION),
// so that packages of them may be published; empty when added.
inline QString AddFirmReleases(const IndyHttpTest::TDataServerProcess &AServer, const QList<int> &AReleases)
{
    // Written as the firm's administrator, whom the rights triggers let write.
    QByteArray script = "SELECT RDB$SET_CONTEXT('USER_TRANSACTION', 'VELMORA_USER_ID', '1') FROM RDB$DATABASE;\n"
                        "SELECT RDB$SET_CONTEXT('USER_TRANSACTION', 'VELMORA_ROLE_ID', '0') FROM RDB$DATABASE;\n";
    for (int release : AReleases)
        script += "INSERT INTO DB_VERSION (APP_MAJOR, APP_MINOR, APP_RELEASE) VALUES (2, 0, " +
                  QByteArray::number(release) + ");\n";
    script += "COMMIT;\n";
    const QString file = QDir(AServer.DataDir()).filePath(QStringLiteral("releases.sql"));
    if (!WriteFile(file, script))
        return QStringLiteral("cannot write %1").arg(file);
    const QString error =
        RunProgram(QStringLiteral("isql-fb"),
                   {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                    QStringLiteral("-i"), file, QDir(AServer.DataDir()).filePath(QStringLiteral("0001.fdb"))});
    QFile::remove(file);
    return error;
}

} // namespace UpdateTest
