#pragma once

#include "Platform/DataServer/DataServer.LocalChannel.h"
#include "Platform/DataServer/DataServer.Settings.h"
#include "Platform/DataServer/DataServer.UpdatePackage.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Publishing a client update: the package is signed with the release key and written into the
// system database as one APPLICATION row with its Base64 chunks, all in one transaction, so a
// client sees the whole package or none of it.
namespace DataServer {

class TBatchTransaction;
class TDatabases;

inline constexpr int kDefaultChunkSize = 524288;
// A chunk's Base64 text stays well below the reply limits of one request.
inline constexpr int kMaxChunkSize = 16 * 1024 * 1024;

struct TPublishRequest {
    QString PackageFile;
    // The name the clients store the package under; the package file's own name when empty.
    QString FileName;
    QByteArray PrivateKeyPem;
    // The public key the clients verify packages with (--clients-key); this build's when empty.
    QByteArray ClientsKeyPem;
    QString Version;
    int Build = 0;
    int Major = 0;
    int Minor = 0;
    int Release = 0;
    int ChunkSize = kDefaultChunkSize;
    bool Mandatory = false;
    QString Notes;
};

// Reads `dataserver publish-update` arguments (after the subcommand): the request, and in
// AServer the data folder options (--data, --firebird-server, --settings).
std::optional<TPublishRequest> ParsePublishCommandLine(const QStringList &AArguments,
                                                       const QProcessEnvironment &AEnvironment,
                                                       TServerOptions &AServer, QString &AError);
QString PublishUsageText();

// A signed package ready to be written: its row's values and its bytes.
struct TPublication {
    TUpdateManifest Manifest;
    QString Signature;
    QString Version;
    int Major = 0;
    int Minor = 0;
    int ChunkSize = kDefaultChunkSize;
    bool Mandatory = false;
    QString Notes;
    QByteArray Package;
};

// The release key's public half this build's clients are built with (VELMORA_UPDATE_PUBLIC_KEY).
QByteArray ClientsKeyOfThisBuild();

// Signs and writes the package; returns the new row's ID, or 0 with AError set and nothing written.
// Refused is what the clients would refuse: a package that carries no client program or one that
// does not unpack (CheckPackageProgram), one whose own build number (PackageBuild) is not
// ARequest.Build, a signature the clients' key does not verify, and a release that no firm
// database runs (FirmReleaseRefusal). With the embedded engine and a data server running on the
// folder, the server writes it (MakePublishChannel); otherwise the tool attaches to the databases
// itself.
int PublishUpdate(const TServerOptions &AServer, const TPublishRequest &ARequest, QString &AError);

// Why a package of ARelease would reach no client: empty when a firm database's DB_VERSION names
// that release, else the reason with the releases they do run. From the open databases of a
// running server, or attached as the tool.
QString FirmReleaseRefusal(int ARelease, const TDatabases &ADatabases);
QString FirmReleaseRefusal(int ARelease, const TServerOptions &AServer);

// Writes the APPLICATION row and the chunks of APublication; returns the row's ID.
int WritePublication(TBatchTransaction &ATransaction, const TPublication &APublication);

// The socket in the data folder through which publish-update hands a publication to the data
// server that runs on the folder.
QString PublishSocketPath(const TServerOptions &AServer);

// The running server's end of that socket: each publication is written by AWrite, off the
// server's thread when ARunner runs it elsewhere, and answered with the new ID or the error.
using TPublicationWrite = std::function<int(const TPublication &APublication)>;
using TPublicationRunner = TChannelRunner;
std::unique_ptr<TLocalChannel> MakePublishChannel(TPublicationWrite AWrite, TPublicationRunner ARunner);

} // namespace DataServer
