/*
 * Turns the text of allowed device types into ids and the ids into a list filter. Both steps fail
 * closed: bad text gives no ids, and no ids give a filter that matches nothing.
 */
#include "Velmora_2/Model/umDeviceTypes.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QStringList>

namespace DeviceTypes {

namespace {

void LogUnusable(const QString &AText)
{
    // The text is cut to 200 characters to keep the log line short.
    if (TExceptionHandler *log = TExceptionHandler::Instance())
        log->LogException(std::make_exception_ptr(Rtl::Exception(
            QStringLiteral("Device types \"%1\" are not a list of integers: no device is offered").arg(AText.left(200)))));
}

} // namespace

QList<qint64> ParseDeviceTypeIDs(const QString &AText)
{
    QList<qint64> ids;
    const QStringList parts = AText.split(u',', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const qint64 id = part.trimmed().toLongLong(&ok);
        // One bad part discards the ids already read: "1, x" yields none, not 1.
        if (!ok) {
            LogUnusable(AText);
            return {};
        }
        ids << id;
    }
    if (ids.isEmpty())
        LogUnusable(AText);
    return ids;
}

QString DevicesFilter(const QList<qint64> &ATypeIDs)
{
    // No ID satisfies both conditions.
    if (ATypeIDs.isEmpty())
        return QStringLiteral("ID < 0 AND ID > 0");
    QStringList ids;
    for (const qint64 id : ATypeIDs)
        ids << QString::number(id);
    return QStringLiteral("PARENT_ID in (") + ids.join(u',') + u')';
}

} // namespace DeviceTypes
