#include "Velmora_2/Model/umServerErrors.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

QString ServerErrorText(const QString &AError, const QString &AContext)
{
    const QString prefix = AContext.isEmpty() ? QString() : AContext + QStringLiteral(": ");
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
