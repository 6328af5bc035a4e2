#include "Velmora_2/Model/umServerErrors.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

QString ServerErrorText(const QString &AError, const QString &AContext)
{
    const QString prefix = AContext.isEmpty() ? QString() : AContext + QStringLiteral(": ");
    // The server refused a write made on the copy of the database it served before a restore.
    if (AError.contains(u"put back from another copy"))
        return prefix + (prefix.isEmpty() ? QStringLiteral("База") : QStringLiteral("база")) +
               QStringLiteral(" восстановлена из более ранней копии: данные читаются заново, сохраните изменения ещё раз.");
    if (!IsTransportErrorText(AError))
        return prefix + AError;
    const QString shown =
        prefix + (prefix.isEmpty() ? QStringLiteral("Нет") : QStringLiteral("нет")) +
        QStringLiteral(" связи с сервером, повторите позже. Подробности записаны в журнал ошибок.");
    LogServerFailure(shown, AError);
    return shown;
}

void LogServerFailure(const QString &AShown, const QString &ATechnical)
{
    if (TExceptionHandler *log = TExceptionHandler::Instance())
        log->LogHandledFailure(AShown, ATechnical);
}
