/*
 * Reads a text file line by line into numbered entries, stopping at the first line it cannot
 * split.
 */
#include "Platform/DataServer/DataServer.KeyValueFile.h"

#include <QFile>

namespace DataServer {

TKeyValueFile ReadKeyValueFile(const QString &fileName)
{
    TKeyValueFile result;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        result.ReadError = file.errorString();
        return result;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // An equals sign at position 0 is refused like a missing one, so "=x" is a bad line, while
        // "a=b=c" gives key "a" and value "b=c".
        if (equals <= 0) {
            result.BadLine = lineNumber;
            return result;
        }
        result.Entries.push_back({lineNumber, line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return result;
}

} // namespace DataServer
