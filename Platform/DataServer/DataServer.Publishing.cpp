/*
 * Publishes a client update: it checks a package, describes it in a signed manifest and stores it
 * in the system database in chunks. PublishUpdate leads the way on the tool's side and first
 * offers the finished publication to a data server through a local socket; when none answers, it
 * checks the release and writes through WritePublication itself. On the server's side
 * MakePublishChannel rebuilds the publication from the JSON message and hands it to the given
 * write function. The two message functions must therefore be changed together. Failures travel as
 * text in AError, with an id of 0.
 */
#include "Platform/DataServer/DataServer.Publishing.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.LocalChannel.h"
#include "Platform/DataServer/DataServer.UpdatePackage.h"


#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace DataServer {

namespace {

// Both limits are allowed values. Text that is no whole number or does not fit an int fails as
// well, and AValue then keeps what it held.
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
    // readAll returns what it got even when reading breaks off, so the error is checked
    // afterwards; without this a partly read package would pass as complete. An empty file counts
    // as read.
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

// Reads the tool's own options and passes those about the data folder and the engine on to
// ParseCommandLine. AServer is set on success alone; otherwise AError holds the reason. When an
// option is repeated, the last value counts.
std::optional<TPublishRequest> ParsePublishCommandLine(const QStringList &AArguments,
                                                       const QProcessEnvironment &AEnvironment,
                                                       TServerOptions &AServer, QString &AError)
{
    TPublishRequest request;
    QStringList serverArguments;
    QString keyFile;
    QString clientsKeyFile;
    QString notesFile;
    // The two flags record that the option was given, so a default in the request cannot pass for
    // the user's choice.
    bool hasBuild = false;
    bool hasRelease = false;
    for (qsizetype i = 0; i < AArguments.size(); ++i) {
        const QString &name = AArguments[i];
        // The one option without a value, so it is handled before the check that a value follows.
        if (name == u"--mandatory") {
            request.Mandatory = true;
            continue;
        }
        if (i + 1 >= AArguments.size()) {
            AError = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        }
        // Steps past the value, so the loop goes on with the next option.
        const QString &value = AArguments[++i];
        bool valid = true;
        if (name == u"--data" || name == u"--firebird-server" || name == u"--settings")
            serverArguments << name << value;
        else if (name == u"--key")
            keyFile = value;
        else if (name == u"--clients-key")
            clientsKeyFile = value;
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
    // Checked before any file is read, so a missing option is reported ahead of an unreadable
    // file.
    if (keyFile.isEmpty() || request.PackageFile.isEmpty() || request.Version.isEmpty() || !hasBuild || !hasRelease) {
        AError = QStringLiteral("--key, --package, --version, --build and --release are required");
        return std::nullopt;
    }
    if (!ReadFile(keyFile, request.PrivateKeyPem)) {
        AError = QStringLiteral("cannot read the key file %1").arg(keyFile);
        return std::nullopt;
    }
    // Without this option the key stays empty, and PublishUpdate then checks against the key of
    // this build.
    if (!clientsKeyFile.isEmpty() && !ReadFile(clientsKeyFile, request.ClientsKeyPem)) {
        AError = QStringLiteral("cannot read the clients' key file %1").arg(clientsKeyFile);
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
    // Here AError is filled by ParseCommandLine, so its reason reaches the user unchanged.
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
               "                  [--notes FILE] [--clients-key PUBLIC.pem]\n"
               "Signs the package with the Ed25519 key and adds it to the system database in chunks\n"
               "(%1 bytes by default), also while a data server runs on the folder. Refused is what the\n"
               "clients would refuse: a package that carries no client program or whose program does not\n"
               "unpack, one without the build number --build gives, a key whose public half is not the one\n"
               "the clients were built with (this build's unless --clients-key names theirs), and a\n"
               "release that no firm database runs (DB_VERSION).\n")
        .arg(kDefaultChunkSize);
}

namespace {

// A publication carries its package as Base64 text in its request line.
constexpr qint64 kMaxPublicationBytes = qint64(1) << 30;
// The server writes a large package in one transaction; the tool waits that long for its answer.
constexpr int kAnswerWaitMs = 600000;
// Short, since without a running server the tool goes on and writes to the database itself.
constexpr int kConnectWaitMs = 2000;
// The socket lies in the data folder, so tool and server meet when they are given the same folder.
const QString kSocketName = QStringLiteral("publish.sock");

// The file size is not sent; the receiver takes it from the bytes it decodes. A member added here
// must also be read in PublicationFromMessage.
Json::Value PublicationMessage(const TPublication &APublication)
{
    Json::Value message = Json::Value::Object();
    message.Set("version", APublication.Version);
    message.Set("build", qint64(APublication.Manifest.Build));
    message.Set("major", qint64(APublication.Major));
    message.Set("minor", qint64(APublication.Minor));
    message.Set("release", qint64(APublication.Manifest.Release));
    message.Set("fileName", APublication.Manifest.FileName);
    message.Set("fileHash", APublication.Manifest.FileHash);
    message.Set("signature", APublication.Signature);
    message.Set("chunkSize", qint64(APublication.ChunkSize));
    message.Set("mandatory", APublication.Mandatory);
    message.Set("notes", APublication.Notes);
    message.Set("package", QString::fromLatin1(APublication.Package.toBase64()));
    return message;
}

// The publication a message describes; none with AError when a member is missing or the bytes
// are not what the manifest says.
std::optional<TPublication> PublicationFromMessage(const Json::Value &AMessage, QString &AError)
{
    const auto text = [&](const char *AName) { return TextMember(AMessage, AName); };
    // A missing or non-numeric member becomes -1, which the range checks below turn down; for
    // major and minor, where 0 is allowed, this is what tells missing from zero.
    const auto number = [&](const char *AName) {
        const Json::Value *value = AMessage.Find(AName);
        return value && value->IsNumber() ? value->AsInt64() : qint64(-1);
    };
    TPublication publication;
    publication.Version = text("version");
    publication.Manifest.Build = int(number("build"));
    publication.Major = int(number("major"));
    publication.Minor = int(number("minor"));
    publication.Manifest.Release = int(number("release"));
    publication.Manifest.FileName = text("fileName");
    publication.Manifest.FileHash = text("fileHash");
    publication.Signature = text("signature");
    publication.ChunkSize = int(number("chunkSize"));
    publication.Mandatory = FlagMember(AMessage, "mandatory");
    publication.Notes = text("notes");
    publication.Package = QByteArray::fromBase64(text("package").toLatin1());
    // Taken from the decoded bytes, so the chunk count in WritePublication fits the data that is
    // really there.
    publication.Manifest.FileSize = publication.Package.size();
    // ChunkSize must be at least 1 because WritePublication divides by it. Notes may be empty.
    if (publication.Version.isEmpty() || publication.Manifest.Build < 1 || publication.Manifest.Release < 1
        || publication.Major < 0 || publication.Minor < 0 || publication.ChunkSize < 1
        || publication.ChunkSize > kMaxChunkSize || !IsPackageFileName(publication.Manifest.FileName)
        || publication.Signature.isEmpty() || publication.Package.isEmpty()) {
        AError = QStringLiteral("the publication is incomplete");
        return std::nullopt;
    }
    // Decoding Base64 skips characters it does not know, so damaged text could still give bytes.
    // Comparing the hash finds that. It is written as lower-case hex, just as PublishUpdate writes
    // it.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(publication.Package, QCryptographicHash::Sha256).toHex());
    if (hash != publication.Manifest.FileHash) {
        AError = QStringLiteral("the package's bytes do not have the hash of its manifest");
        return std::nullopt;
    }
    return publication;
}

// Hands the publication to the data server running on the folder. False when none answers on
// the socket (then nothing was written); true with AId or AError set by the server's answer.
bool PublishThroughServer(const TServerOptions &AServer, const TPublication &APublication, int &AId, QString &AError)
{
    // An empty path means a Firebird server is in use, and the caller then attaches by itself.
    const QString path = PublishSocketPath(AServer);
    if (path.isEmpty())
        return false;
    Json::Value reply;
    QString error;
    switch (CallLocalChannel(path, PublicationMessage(APublication), kConnectWaitMs, kAnswerWaitMs, reply, error)) {
    case TLocalCall::NoServer:
        return false;
    // Returns true although the call failed: the server may already have stored the package, and
    // false would make the caller write it a second time.
    case TLocalCall::Failed:
        AError = error;
        return true;
    case TLocalCall::Answered:
        break;
    }
    // An answer counts as success only with an id above 0; without one it is reported as an error.
    if (const Json::Value *id = reply.Find("id"); id && id->IsNumber() && id->AsInt64() > 0)
        AId = int(id->AsInt64());
    else
        AError = QStringLiteral("the data server gave no answer to the publication");
    return true;
}

} // namespace

// Writes the package's row and its chunks in the caller's transaction, so both appear together or
// not at all. It relies on a ChunkSize of at least 1 and on a FileSize equal to the length of
// Package.
int WritePublication(TBatchTransaction &ATransaction, const TPublication &APublication)
{
    const TUpdateManifest &manifest = APublication.Manifest;
    // Rounds up, so the rest gets a chunk of its own: 2500 bytes in chunks of 1000 give (2500 +
    // 999) / 1000 = 3, while 2000 bytes give 2.
    const qint64 chunkCount = (manifest.FileSize + APublication.ChunkSize - 1) / APublication.ChunkSize;
    // An empty table gives 1, so an id is never 0, the value that means failure to the callers.
    const TQueryResult next =
        ATransaction.Execute(QStringLiteral("SELECT COALESCE(MAX(ID), 0) + 1 AS ID FROM APPLICATION"), nullptr);
    const int id = int(next.Rows[0][0].AsInt64());
    // The order must match the column list below. There are 14 values for 15 columns, as IS_ACTIVE
    // is written as TRUE in the statement.
    const Json::Value row = Params({Json::Value(qint64(id)), Json::Value(APublication.Version),
                                    Json::Value(qint64(manifest.Build)), Json::Value(qint64(APublication.Major)),
                                    Json::Value(qint64(APublication.Minor)), Json::Value(qint64(manifest.Release)),
                                    Json::Value(manifest.FileName), Json::Value(manifest.FileSize),
                                    Json::Value(manifest.FileHash), Json::Value(APublication.Signature),
                                    Json::Value(qint64(APublication.ChunkSize)), Json::Value(chunkCount),
                                    Json::Value(APublication.Mandatory), Json::Value(APublication.Notes)});
    ATransaction.Execute(
        QStringLiteral("INSERT INTO APPLICATION (ID, APP_VERSION, APP_BUILD, APP_MAJOR, APP_MINOR, APP_RELEASE, "
                       "FILE_NAME, FILE_SIZE, FILE_HASH, FILE_SIGNATURE, CHUNK_SIZE, CHUNK_COUNT, IS_MANDATORY, "
                       "RELEASE_NOTES, IS_ACTIVE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, TRUE)"),
        &row);
    for (qint64 chunk = 0; chunk < chunkCount; ++chunk) {
        // mid stops at the end of the data, so the last chunk may be shorter. With 2500 bytes and
        // chunks of 1000, chunk 2 starts at 2000 and holds 500.
        const QByteArray bytes = APublication.Package.mid(chunk * APublication.ChunkSize, APublication.ChunkSize);
        // Every chunk is encoded by itself and can be decoded without the others. CHUNK_SIZE
        // counts bytes before encoding; the stored text is about a third longer.
        const Json::Value params =
            Params({Json::Value(qint64(id)), Json::Value(chunk), Json::Value(QString::fromLatin1(bytes.toBase64()))});
        ATransaction.Execute(
            QStringLiteral("INSERT INTO APP_UPDATE_CHUNKS (PARENT_ID, CHUNK_NO, CHUNK_B64) VALUES (?, ?, ?)"), &params);
    }
    return id;
}

QString PublishSocketPath(const TServerOptions &AServer)
{
    // Only the embedded engine holds the files alone; a Firebird server lets the tool attach.
    if (!AServer.FirebirdServer.isEmpty())
        return QString();
    return QDir(AServer.DataDir).absoluteFilePath(kSocketName);
}

// Returns the new id, or 0 with the reason in AError. All checks of the package and the key come
// before the first contact with a server or database, so a refused package leaves nothing behind.
int PublishUpdate(const TServerOptions &AServer, const TPublishRequest &ARequest, QString &AError)
{
    TPublication publication;
    // The name goes into the signed manifest, so --file-name can publish a package under another
    // name than its file has on disk.
    const QString fileName = ARequest.FileName.isEmpty() ? QFileInfo(ARequest.PackageFile).fileName() : ARequest.FileName;
    if (!IsPackageFileName(fileName)) {
        AError = QStringLiteral("%1 is not a name of a Velmora_setup package").arg(fileName);
        return 0;
    }
    if (!ReadFile(ARequest.PackageFile, publication.Package) || publication.Package.isEmpty()) {
        AError = QStringLiteral("the package %1 is empty or cannot be read").arg(ARequest.PackageFile);
        return 0;
    }
    // Checks the file on disk, while the hash and the chunks are made from the bytes read above;
    // the file must not change in between.
    switch (CheckPackageProgram(ARequest.PackageFile)) {
    case TPackageProgram::Intact: break;
    case TPackageProgram::Missing:
        AError = QStringLiteral("the package %1 carries no client program (an installer built without it): make the "
                                "package with \"cmake --build BUILD --target Velmora_setup_package\", which writes "
                                "BUILD/package/Velmora_setup")
                     .arg(ARequest.PackageFile);
        return 0;
    case TPackageProgram::BadSizes:
    case TPackageProgram::Damaged:
        AError = QStringLiteral("the package %1 is damaged: the client program it carries does not unpack")
                     .arg(ARequest.PackageFile);
        return 0;
    case TPackageProgram::Unreadable:
        AError = QStringLiteral("the package %1 cannot be read").arg(ARequest.PackageFile);
        return 0;
    }
    const int packageBuild = PackageBuild(ARequest.PackageFile);
    // PackageBuild gives 0 when it finds no number. The command line takes builds from 1, so such
    // a package fails here too and gets a message of its own.
    if (packageBuild != ARequest.Build) {
        AError = packageBuild == 0
            ? QStringLiteral("the package %1 carries no build number: it is not an installer package").arg(ARequest.PackageFile)
            : QStringLiteral("the package %1 is build %2, not build %3 (--build)")
                  .arg(ARequest.PackageFile).arg(packageBuild).arg(ARequest.Build);
        return 0;
    }
    // The manifest must be complete before it is signed: changing one of its fields afterwards
    // would make the signature invalid.
    TUpdateManifest &manifest = publication.Manifest;
    manifest.Build = ARequest.Build;
    manifest.Release = ARequest.Release;
    manifest.FileName = fileName;
    manifest.FileSize = publication.Package.size();
    manifest.FileHash = QString::fromLatin1(QCryptographicHash::hash(publication.Package, QCryptographicHash::Sha256).toHex());
    publication.Signature = SignManifest(manifest, ARequest.PrivateKeyPem, AError);
    if (publication.Signature.isEmpty())
        return 0;
    // The new signature is checked with the clients' public key, which shows that the private key
    // belongs to it. A mismatch would otherwise come to light only when clients refuse the update.
    const QByteArray clientsKey = ARequest.ClientsKeyPem.isEmpty() ? ClientsKeyOfThisBuild() : ARequest.ClientsKeyPem;
    if (!VerifyManifest(manifest, publication.Signature, clientsKey)) {
        AError =
            ARequest.ClientsKeyPem.isEmpty()
                ? QStringLiteral(
                      "the key is not the release key this build's clients trust: they would refuse the package. "
                      "Sign with the private half of the key the clients were built with, or name their public "
                      "key with --clients-key")
                : QStringLiteral(
                      "the key is not the private half of the clients' key (--clients-key): they would refuse the package");
        return 0;
    }
    // These fields lie outside the manifest, so setting them after signing leaves the signature
    // valid.
    publication.Version = ARequest.Version;
    publication.Major = ARequest.Major;
    publication.Minor = ARequest.Minor;
    publication.ChunkSize = ARequest.ChunkSize;
    publication.Mandatory = ARequest.Mandatory;
    publication.Notes = ARequest.Notes;

    int id = 0;
    // True means that the server has dealt with the request, even if it refused. Then id is still
    // 0 and AError holds the reason, and nothing more is tried.
    if (PublishThroughServer(AServer, publication, id, AError))
        return id;
    try {
        // Reached when no server answered. The release is checked before the package is written,
        // and reading the firm databases may raise an exception, hence its place inside the try.
        if (AError = FirmReleaseRefusal(publication.Manifest.Release, AServer); !AError.isEmpty())
            return 0;
        RunOnSystemDatabase(AServer, [&](TBatchTransaction &ATransaction) { id = WritePublication(ATransaction, publication); });
    } catch (const Rtl::Exception &e) {
        AError = e.Message();
        // Returns 0 and not id, which may already be set if the failure came at the end of the
        // transaction.
        return 0;
    }
    return id;
}

namespace {

const QString kReleaseSql = QStringLiteral("SELECT APP_RELEASE FROM DB_VERSION");

// Adds to the list, so one list can gather the releases of several databases. A NULL release is
// passed over.
void AddReleases(const TQueryResult &AResult, QList<int> &AReleases)
{
    for (qsizetype i = 0; i < AResult.Rows.Count(); ++i)
        if (const Json::Value &release = AResult.Rows[i][0]; release.IsNumber())
            AReleases << int(release.AsInt64());
}

// An empty result means the release is accepted. With no releases at all every one is refused, and
// the message says none. The list is taken by value because it is sorted for the message.
QString ReleaseRefusal(int ARelease, QList<int> AReleases)
{
    if (AReleases.contains(ARelease))
        return QString();
    std::sort(AReleases.begin(), AReleases.end());
    // unique removes equal neighbours only, so the list has to be sorted first: 5, 3, 5 becomes 3,
    // 5, 5 and then 3, 5.
    AReleases.erase(std::unique(AReleases.begin(), AReleases.end()), AReleases.end());
    QStringList names;
    for (int release : AReleases)
        names << QString::number(release);
    return QStringLiteral("no firm database runs release %1 (their DB_VERSION names %2): no client would be offered "
                          "the package; give --release one of those")
        .arg(ARelease)
        .arg(names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")));
}

} // namespace

// The build supplies just the body of the key; it is put into PEM form here, as VerifyManifest
// gets a PEM key from --clients-key too.
QByteArray ClientsKeyOfThisBuild() { return PublicKeyPemFromBody(QByteArrayLiteral(VELMORA_UPDATE_PUBLIC_KEY)); }

// For use where the databases are already at hand: it asks each firm database through its own
// object. The system database is left out, since the release is sought among the firms.
QString FirmReleaseRefusal(int ARelease, const TDatabases &ADatabases)
{
    QList<int> releases;
    for (const QString &code : ADatabases.Codes())
        if (code != kSystemDbCode)
            AddReleases(ADatabases.Find(code)->Maintain(kReleaseSql, nullptr), releases);
    return ReleaseRefusal(ARelease, releases);
}

// The same check with nothing but the options: the system database names the accounts, and each
// account's database is then opened in turn. An error in one of them ends the check with an
// exception.
QString FirmReleaseRefusal(int ARelease, const TServerOptions &AServer)
{
    QList<qint64> accounts;
    // The ids are collected first, so the firm databases are opened after the work on the system
    // database has ended.
    RunOnSystemDatabase(AServer, [&](TBatchTransaction &ATransaction) {
        const TQueryResult rows = ATransaction.Execute(QStringLiteral("SELECT ID FROM ACCOUNTS"), nullptr);
        for (qsizetype i = 0; i < rows.Rows.Count(); ++i)
            accounts << rows.Rows[i][0].AsInt64();
    });
    QList<int> releases;
    for (qint64 account : accounts)
        RunOnDatabase(AServer, NormalizeDbCode(QString::number(account)), [&](TBatchTransaction &ATransaction) {
            AddReleases(ATransaction.Execute(kReleaseSql, nullptr), releases);
        });
    return ReleaseRefusal(ARelease, releases);
}

// ARunner gets two functions, the write and the answer, and must call the second after the first
// has ended. It decides where they run, so a long write need not hold up the channel.
std::unique_ptr<TLocalChannel> MakePublishChannel(TPublicationWrite AWrite, TPublicationRunner ARunner)
{
    // The limit applies to the whole request. Base64 turns 3 bytes into 4 characters, so 1 GiB of
    // request has room for a package of a little under 768 MiB.
    return std::make_unique<TLocalChannel>(
        kMaxPublicationBytes,
        [write = std::move(AWrite), runner = std::move(ARunner)](const Json::Value &ARequest, TLocalChannel::TAnswer AAnswer) {
            QString error;
            std::optional<TPublication> publication = PublicationFromMessage(ARequest, error);
            if (!publication) {
                // A message that cannot be used is answered at once and does not reach the runner.
                AAnswer(LocalReply(error));
                return;
            }
            // Carries the outcome from the write to the answer. Shared ownership keeps it alive
            // until both functions are gone, even after this handler has returned.
            auto result = std::make_shared<std::pair<int, QString>>(0, QString());
            // write is copied, not moved, because the handler serves further requests; the
            // publication belongs to this one and is moved to spare a copy of the package.
            runner(
                [write, publication = std::move(*publication), result] {
                    // The error is kept as text, so the answer still goes out after a failed write
                    // and the tool does not wait until its time runs out.
                    try {
                        result->first = write(publication);
                    } catch (const Rtl::Exception &e) {
                        result->second = e.Message();
                    }
                },
                [answer = std::move(AAnswer), result] {
                    Json::Value reply = LocalReply(result->second);
                    // The id is added for a successful write alone; PublishThroughServer takes its
                    // presence as the sign of success.
                    if (result->first > 0)
                        reply.Add("id", qint64(result->first));
                    answer(reply);
                });
        });
}

} // namespace DataServer
