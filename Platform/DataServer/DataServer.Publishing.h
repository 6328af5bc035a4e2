#pragma once

#include "Platform/DataServer/DataServer.Settings.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// Publishing a client update: the package is signed with the release key and written into the
// system database as one APPLICATION row with its Base64 chunks, all in one transaction, so a
// client sees the whole package or none of it.
namespace DataServer {

inline constexpr int kDefaultChunkSize = 524288;
// A chunk's Base64 text stays well below the reply limits of one request.
inline constexpr int kMaxChunkSize = 16 * 1024 * 1024;

struct TPublishRequest {
    QString PackageFile;
    // The name the clients store the package under; the package file's own name when empty.
    QString FileName;
    QByteArray PrivateKeyPem;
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

// Signs and writes the package; returns the new row's ID, or 0 with AError set and nothing written.
int PublishUpdate(const TServerOptions &AServer, const TPublishRequest &ARequest, QString &AError);

} // namespace DataServer
