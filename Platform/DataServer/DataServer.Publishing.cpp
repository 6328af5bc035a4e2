#include "Platform/DataServer/DataServer.Publishing.h"

#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.UpdatePackage.h"

#include <QFile>
#include <QFileInfo>

namespace DataServer {

namespace {

bool ParseInt(const QString &AText, int &AValue, int AMin, int AMax)
{
    bool ok = false;
    const int value = AText.toInt(&ok);
    if (!ok || value < AMin || value > AMax)
        return false;
    AValue = value;
    return true;
}

bool ReadFile(const QString &APath, QByteArray &AData)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    AData = file.readAll();
    return file.error() == QFileDevice::NoError;
}

Json::Value Params(std::initializer_list<Json::Value> AValues)
{
    Json::Value params = Json::Value::Array();
    for (const Json::Value &value : AValues)
        params.Add(value);
    return params;
}

} // namespace

std::optional<TPublishRequest> ParsePublishCommandLine(const QStringList &AArguments,
                                                       const QProcessEnvironment &AEnvironment,
                                                       TServerOptions &AServer, QString &AError)
{
    TPublishRequest request;
    QStringList serverArguments;
    QString keyFile;
    QString notesFile;
    bool hasBuild = false;
    bool hasRelease = false;
    for (qsizetype i = 0; i < AArguments.size(); ++i) {
        const QString &name = AArguments[i];
        if (name == u"--mandatory") {
            request.Mandatory = true;
            continue;
        }
        if (i + 1 >= AArguments.size()) {
            AError = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        }
        const QString &value = AArguments[++i];
        bool valid = true;
        if (name == u"--data" || name == u"--firebird-server" || name == u"--settings")
            serverArguments << name << value;
        else if (name == u"--key")
            keyFile = value;
        else if (name == u"--package")
            request.PackageFile = value;
        else if (name == u"--file-name")
            request.FileName = value;
        else if (name == u"--version")
            request.Version = value;
        else if (name == u"--build")
            valid = hasBuild = ParseInt(value, request.Build, 1, 65535);
        else if (name == u"--major")
            valid = ParseInt(value, request.Major, 0, 65535);
        else if (name == u"--minor")
            valid = ParseInt(value, request.Minor, 0, 65535);
        else if (name == u"--release")
            valid = hasRelease = ParseInt(value, request.Release, 1, 65535);
        else if (name == u"--chunk-size")
            valid = ParseInt(value, request.ChunkSize, 1, kMaxChunkSize);
        else if (name == u"--notes")
            notesFile = value;
        else {
            AError = QStringLiteral("unknown option %1").arg(name);
            return std::nullopt;
        }
        if (!valid) {
            AError = QStringLiteral("invalid value for %1: %2").arg(name, value);
            return std::nullopt;
        }
    }
    if (keyFile.isEmpty() || request.PackageFile.isEmpty() || request.Version.isEmpty() || !hasBuild || !hasRelease) {
        AError = QStringLiteral("--key, --package, --version, --build and --release are required");
        return std::nullopt;
    }
    if (!ReadFile(keyFile, request.PrivateKeyPem)) {
        AError = QStringLiteral("cannot read the key file %1").arg(keyFile);
        return std::nullopt;
    }
    if (!notesFile.isEmpty()) {
        QByteArray notes;
        if (!ReadFile(notesFile, notes)) {
            AError = QStringLiteral("cannot read the notes file %1").arg(notesFile);
            return std::nullopt;
        }
        request.Notes = QString::fromUtf8(notes);
    }
    const auto server = ParseCommandLine(serverArguments, AEnvironment, AError);
    if (!server)
        return std::nullopt;
    AServer = *server;
    return request;
}

QString PublishUsageText()
{
    return QStringLiteral(
        "usage: dataserver publish-update --data DIR [--firebird-server HOST] [--settings FILE]\n"
        "                  --key PRIVATE.pem --package FILE --version TEXT --build N --release N\n"
        "                  [--major N] [--minor N] [--file-name NAME] [--chunk-size N] [--mandatory]\n"
        "                  [--notes FILE]\n"
        "Signs the package with the Ed25519 key and adds it to the system database in chunks\n"
        "(%1 bytes by default). With the embedded engine the data server must not be running.\n")
        .arg(kDefaultChunkSize);
}

int PublishUpdate(const TServerOptions &AServer, const TPublishRequest &ARequest, QString &AError)
{
    const QString fileName = ARequest.FileName.isEmpty() ? QFileInfo(ARequest.PackageFile).fileName() : ARequest.FileName;
    if (!IsPackageFileName(fileName)) {
        AError = QStringLiteral("%1 is not a name of a Velmora_setup package").arg(fileName);
        return 0;
    }
    QFile package(ARequest.PackageFile);
    if (!package.open(QIODevice::ReadOnly)) {
        AError = QStringLiteral("cannot read the package %1").arg(ARequest.PackageFile);
        return 0;
    }
    TUpdateManifest manifest;
    manifest.Build = ARequest.Build;
    manifest.Release = ARequest.Release;
    manifest.FileName = fileName;
    manifest.FileSize = package.size();
    manifest.FileHash = FileSha256(ARequest.PackageFile);
    if (manifest.FileSize <= 0 || manifest.FileHash.isEmpty()) {
        AError = QStringLiteral("the package %1 is empty or cannot be read").arg(ARequest.PackageFile);
        return 0;
    }
    const QString signature = SignManifest(manifest, ARequest.PrivateKeyPem, AError);
    if (signature.isEmpty())
        return 0;
    const qint64 chunkCount = (manifest.FileSize + ARequest.ChunkSize - 1) / ARequest.ChunkSize;

    int id = 0;
    try {
        RunOnSystemDatabase(AServer, [&](TBatchTransaction &ATransaction) {
            const TQueryResult next =
                ATransaction.Execute(QStringLiteral("SELECT COALESCE(MAX(ID), 0) + 1 AS ID FROM APPLICATION"), nullptr);
            id = int(next.Rows[0][0].AsInt64());
            const Json::Value row = Params({Json::Value(qint64(id)), Json::Value(ARequest.Version),
                                            Json::Value(qint64(ARequest.Build)), Json::Value(qint64(ARequest.Major)),
                                            Json::Value(qint64(ARequest.Minor)), Json::Value(qint64(ARequest.Release)),
                                            Json::Value(fileName), Json::Value(manifest.FileSize),
                                            Json::Value(manifest.FileHash), Json::Value(signature),
                                            Json::Value(qint64(ARequest.ChunkSize)), Json::Value(chunkCount),
                                            Json::Value(ARequest.Mandatory), Json::Value(ARequest.Notes)});
            ATransaction.Execute(
                QStringLiteral("INSERT INTO APPLICATION (ID, APP_VERSION, APP_BUILD, APP_MAJOR, APP_MINOR, APP_RELEASE, "
                               "FILE_NAME, FILE_SIZE, FILE_HASH, FILE_SIGNATURE, CHUNK_SIZE, CHUNK_COUNT, IS_MANDATORY, "
                               "RELEASE_NOTES, IS_ACTIVE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, TRUE)"),
                &row);
            for (qint64 chunk = 0; chunk < chunkCount; ++chunk) {
                const QByteArray bytes = package.read(ARequest.ChunkSize);
                if (bytes.isEmpty())
                    throw Rtl::Exception(QStringLiteral("the package %1 changed while it was read").arg(ARequest.PackageFile));
                const Json::Value params = Params({Json::Value(qint64(id)), Json::Value(chunk),
                                                   Json::Value(QString::fromLatin1(bytes.toBase64()))});
                ATransaction.Execute(
                    QStringLiteral("INSERT INTO APP_UPDATE_CHUNKS (PARENT_ID, CHUNK_NO, CHUNK_B64) VALUES (?, ?, ?)"),
                    &params);
            }
        });
    } catch (const Rtl::Exception &e) {
        AError = e.Message();
        return 0;
    }
    return id;
}

} // namespace DataServer
