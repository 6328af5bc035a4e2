#include "Platform/DataServer/DataServer.ServedMark.h"

#include "Platform/DataServer/DataServer.KeyValueFile.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>

#include <algorithm>

namespace DataServer {

namespace {

const QString kEpochKey = QStringLiteral("epoch");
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
    bool epochRead = false;
    for (const TKeyValue &entry : file.Entries) {
        bool ok = false;
        if (entry.Key == kEpochKey) {
            const qint64 epoch = entry.Value.toLongLong(&ok);
            if (ok && epoch > 0) {
                mark.Epoch = epoch;
                epochRead = true;
            }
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
                                        "%1=%2\n%3=%4\n%5=%6\n")
                             .arg(kEpochKey).arg(mark.Epoch)
                             .arg(kLogPositionKey).arg(mark.LogPosition)
                             .arg(kCreatedKey, mark.Created);
    file.write(text.toUtf8());
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

bool IsReplaced(const TServedMark &recorded, qint64 logPosition, const QString &created)
{
    if (recorded.Epoch == 0)
        return false;
    return logPosition < recorded.LogPosition || (!recorded.Created.isEmpty() && recorded.Created != created);
}

TServedMark NextServedMark(const TServedMark &recorded, qint64 logPosition, const QString &created)
{
    TServedMark next;
    if (recorded.Epoch == 0)
        // From the clock, so that a mark lost with its file still starts an epoch no client knows.
        next.Epoch = std::max<qint64>(1, QDateTime::currentSecsSinceEpoch());
    else
        next.Epoch = recorded.Epoch + (IsReplaced(recorded, logPosition, created) ? 1 : 0);
    next.LogPosition = logPosition;
    next.Created = created;
    return next;
}

} // namespace DataServer
