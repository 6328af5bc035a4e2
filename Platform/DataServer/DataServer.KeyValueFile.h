#pragma once

#include <QString>

#include <vector>

// The "key=value" files of a deployment (the server's settings, the client's deployment file):
// blank lines and lines starting with "#" are skipped, keys and values are trimmed.
namespace DataServer {

struct TKeyValue {
    int Line = 0;
    QString Key;
    QString Value;
};

struct TKeyValueFile {
    std::vector<TKeyValue> Entries;
    // Why the file could not be read; empty when it was.
    QString ReadError;
    // The first line that is no "key=value"; 0 when there is none. Entries stop before it.
    int BadLine = 0;
};

TKeyValueFile ReadKeyValueFile(const QString &fileName);

} // namespace DataServer
