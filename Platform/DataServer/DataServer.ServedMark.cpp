/*
 * Reads, writes and advances the small record by which the server tells whether a database is
 * still the copy it last served. ReadServedMark gives what was recorded, IsReplaced holds it
 * against what the database tells of itself, and NextServedMark derives the record to go on with,
 * which WriteServedMark can store. The functions share no state; an Epoch of 0 passes between them
 * as the sign that nothing is recorded.
 */
#include "Platform/DataServer/DataServer.ServedMark.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.KeyValueFile.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>

#include <algorithm>

namespace DataServer {

namespace {

const QString kEpochKey = QStringLiteral("epoch");
const QString kMarkKey = QStringLiteral("mark");
const QString kLogPositionKey = QStringLiteral("log_position");
const QString kCreatedKey = QStringLiteral("created");

} // namespace

QString ServedMarkPath(const QString &dataDir, const QString &code)
{
    return QDir(dataDir).filePath(code + QStringLiteral(".served"));
}

TServedMark ReadServedMark(const QString &fileName)
{
    TServedMark mark;
    if (!QFile::exists(fileName))
        return mark;
    const TKeyValueFile file = ReadKeyValueFile(fileName);
    if (!file.ReadError.isEmpty())
        return mark;
    // The epoch decides whether the record counts: unless a number above 0 is read for it, the
    // other values are dropped too, and a damaged file reads as nothing recorded.
    bool epochRead = false;
    for (const TKeyValue &entry : file.Entries) {
        bool ok = false;
        if (entry.Key == kEpochKey) {
            const qint64 epoch = entry.Value.toLongLong(&ok);
            if (ok && epoch > 0) {
                mark.Epoch = epoch;
                epochRead = true;
            }
        } else if (entry.Key == kMarkKey) {
            mark.Mark = entry.Value;
        } else if (entry.Key == kLogPositionKey) {
            const qint64 position = entry.Value.toLongLong(&ok);
            if (ok)
                mark.LogPosition = position;
        } else if (entry.Key == kCreatedKey) {
            mark.Created = entry.Value;
        }
    }
    return epochRead ? mark : TServedMark{};
}

bool WriteServedMark(const QString &fileName, const TServedMark &mark, QString &error)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        error = file.errorString();
        return false;
    }
    const QString text = QStringLiteral("# What the data server last served of this database; keep it beside the database.\n"
                                        "%1=%2\n%3=%4\n%5=%6\n%7=%8\n")
                             .arg(kEpochKey).arg(mark.Epoch)
                             .arg(kMarkKey, mark.Mark)
                             .arg(kLogPositionKey).arg(mark.LogPosition)
                             .arg(kCreatedKey, mark.Created);
    // The result of write needs no check: QSaveFile remembers a failed write, and commit then
    // returns false and leaves the former file as it was.
    file.write(text.toUtf8());
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

QString NewServedMark()
{
    return RandomHex(16);
}

bool IsReplaced(const TServedMark &recorded, const TCopyState &state)
{
    // With nothing recorded there is nothing to compare, so a first start does not count as a
    // replacement.
    if (recorded.Epoch == 0)
        return false;
    // With 500 recorded, a database at 480 is replaced, while 500 or 730 passes this test. An
    // empty recorded Created skips the comparison of times.
    return !state.HoldsMark || state.LogPosition < recorded.LogPosition
        || (!recorded.Created.isEmpty() && recorded.Created != state.Created);
}

TServedMark NextServedMark(const TServedMark &recorded, const TCopyState &state, const QString &mark)
{
    TServedMark next;
    if (recorded.Epoch == 0)
        // From the clock, so that a mark lost with its file still starts an epoch no client knows.
        next.Epoch = std::max<qint64>(1, QDateTime::currentSecsSinceEpoch());
    else
        next.Epoch = recorded.Epoch + (IsReplaced(recorded, state) ? 1 : 0);
    next.Mark = mark;
    next.LogPosition = state.LogPosition;
    next.Created = state.Created;
    return next;
}

} // namespace DataServer
