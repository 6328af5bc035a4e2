#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

// Which copy of a firm database the server serves. Every time the server starts serving a copy
// it writes a mark into the database itself (SERVED_MARKS: a random name, the epoch, how far the
// committed change log had come, when), and it keeps the last mark, with how far the log has come
// since, in a small file beside the database in the data folder. A database put back from an
// older copy shows itself by lacking the recorded mark, by a committed change log below the
// position recorded, or by another creation time (a copy restored with gbak); the server then
// serves it under a new epoch, and the clients, seeing the epoch change, read their tables again
// whole instead of trusting the log ids they know. A whole data folder put back brings its file
// along, so there the clients tell: a mark they saw that the database lacks, or a mark after it
// written at a log position below what they had read, shows that they read a copy the database
// does not continue. Crashes move nothing back: only committed rows count.
namespace DataServer {

// How often a running server records how far the change logs have come, and checks that each
// database is still the copy it serves.
inline constexpr int kServedMarkIntervalMs = 2000;
// The table of the marks in a firm database; its account may read it, only the server writes it.
inline constexpr QStringView kServedMarksTable = u"SERVED_MARKS";

struct TServedMark {
    qint64 Epoch = 0;         // 0: nothing recorded yet
    QString Mark;             // the mark written into the database; empty in a file of an older server
    qint64 LogPosition = 0;   // the committed change log's position when last recorded
    QString Created;          // the database's creation time, as the engine gives it
};

// What a database tells of itself: how far its committed change log has come, when it was made,
// and whether it holds the mark asked for (true when none was asked for).
struct TCopyState {
    qint64 LogPosition = 0;
    QString Created;
    bool HoldsMark = true;
};

// The file of a database code in the data folder.
QString ServedMarkPath(const QString &dataDir, const QString &code);

// A missing or unreadable file gives the empty mark.
TServedMark ReadServedMark(const QString &fileName);
// Written whole under a temporary name first; false with error when it cannot be.
bool WriteServedMark(const QString &fileName, const TServedMark &mark, QString &error);

// A new mark's name: 32 random hexadecimal digits.
QString NewServedMark();

// The database is not, or no longer, the copy recorded: it lacks the recorded mark, its committed
// log stands below the position recorded, or it was made at another time.
bool IsReplaced(const TServedMark &recorded, const TCopyState &state);

// The mark a database in this state is served under from now on, named mark: the recorded epoch
// when the database is the copy recorded, the next one when it is not; one taken from the clock
// when nothing was recorded.
TServedMark NextServedMark(const TServedMark &recorded, const TCopyState &state, const QString &mark);

} // namespace DataServer
