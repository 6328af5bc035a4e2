#pragma once

#include <QString>
#include <QtGlobal>

// What the server last served of one database, kept in a small file beside it in the data folder
// so that it outlives the database file. A database put back from an older copy shows itself by
// a change log standing below the position served, or by another creation time; the server then
// serves it under a new epoch, and the clients, seeing the epoch change, read their tables again
// whole instead of trusting the log ids they know.
namespace DataServer {

// How often a running server records how far the change logs have come: a database put back
// after the server was killed is told as older when its copy is older than this.
inline constexpr int kServedMarkIntervalMs = 2000;

struct TServedMark {
    qint64 Epoch = 0;         // 0: nothing recorded yet
    qint64 LogPosition = 0;   // the change log's position when last recorded
    QString Created;          // the database's creation time, as the engine gives it
};

// The file of a database code in the data folder.
QString ServedMarkPath(const QString &dataDir, const QString &code);

// A missing or unreadable file gives the empty mark.
TServedMark ReadServedMark(const QString &fileName);
// Written whole under a temporary name first; false with error when it cannot be.
bool WriteServedMark(const QString &fileName, const TServedMark &mark, QString &error);

// The mark a database opened at this position and creation time is served under: the recorded
// epoch when the database is the one served (its log as far or further), the next one when it
// is older or another; one taken from the clock when nothing was recorded.
TServedMark NextServedMark(const TServedMark &recorded, qint64 logPosition, const QString &created);

// The database is older than, or other than, the one recorded.
bool IsReplaced(const TServedMark &recorded, qint64 logPosition, const QString &created);

} // namespace DataServer
