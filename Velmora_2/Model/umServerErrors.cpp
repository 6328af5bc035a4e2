/*
 * Sorts raw server and transport errors into kinds and words them for the user, while the
 * technical text goes to the error log. ReachOfError decides whether the server, its database or
 * neither is out of reach; ServerErrorText and KeptEditsText build their sentences on that answer
 * and log through LogServerFailure.
 */
#include "Velmora_2/Model/umServerErrors.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include <algorithm>

namespace {

// Opens with a space because it is appended right after a sentence's full stop.
const QString kSeeLog = QStringLiteral(" Подробности записаны в журнал ошибок.");

// The transport's prefix of every failed exchange, and of a reply status outside 200..299.
bool IsHttpFailureText(const QString &AText)
{
    return AText.contains(QLatin1String("HTTP Error: "));
}

// A single Cyrillic letter is enough to treat the text as already written for the user.
bool HasRussianWord(const QString &AText)
{
    return std::any_of(AText.begin(), AText.end(), [](QChar AChar) { return AChar.script() == QChar::Script_Cyrillic; });
}

} // namespace

TServerReach ReachOfError(const QString &AError)
{
    // The server's words come first: a health probe that heard them names the server unavailable too.
    if (IsDatabaseUnreachableText(AError))
        return TServerReach::srDatabaseGone;
    if (IsTransportErrorText(AError))
        return TServerReach::srServerGone;
    return TServerReach::srReachable;
}

QString ReachNotice(TServerReach AReach)
{
    switch (AReach) {
    case TServerReach::srServerGone: return kNoServerNotice;
    case TServerReach::srDatabaseGone: return kNoDatabaseNotice;
    case TServerReach::srReachable: break;
    }
    return QString();
}

// With the context "Сохранение" a busy server gives "Сохранение: сервер сейчас занят, повторите
// чуть позже." plus the log hint; without a context the sentence starts with a capital.
QString ServerErrorText(const QString &AError, const QString &AContext)
{
    const QString prefix = AContext.isEmpty() ? QString() : AContext + QStringLiteral(": ");
    // The server refused a write made on the copy of the database it served before a restore.
    if (AError.contains(u"put back from another copy"))
        return prefix + (prefix.isEmpty() ? QStringLiteral("База") : QStringLiteral("база")) +
               QStringLiteral(" восстановлена из более ранней копии: данные читаются заново, сохраните изменения ещё раз.");
    QString sentence;
    switch (ReachOfError(AError)) {
    case TServerReach::srDatabaseGone:
        sentence = QStringLiteral("нет связи с базой данных на сервере, повторите позже.");
        break;
    case TServerReach::srServerGone:
        sentence = QStringLiteral("нет связи с сервером, повторите позже.");
        break;
    case TServerReach::srReachable:
        // The order matters: busy is tested before the general HTTP failure, which would hide the
        // more useful advice. An empty text, or one with Russian words, is returned unchanged
        // behind the prefix and is not logged.
        if (IsServerBusyText(AError))
            sentence = QStringLiteral("сервер сейчас занят, повторите чуть позже.");
        else if (IsHttpFailureText(AError))
            sentence = QStringLiteral("сервер не смог выполнить запрос, повторите позже.");
        else if (!AError.trimmed().isEmpty() && !HasRussianWord(AError))
            sentence = QStringLiteral("запрос не выполнен.");
        else
            return prefix + AError;
        break;
    }
    // Index 0 exists here, since the branches above either fill the sentence or return.
    if (prefix.isEmpty())
        sentence[0] = sentence[0].toUpper();
    const QString shown = prefix + sentence + kSeeLog;
    LogServerFailure(shown, AError);
    return shown;
}

// An empty result means the failure is neither a busy server nor a lost connection, so the caller
// has to report it another way; nothing is logged then.
QString KeptEditsText(const QString &AError)
{
    // The server had no room for the save: nothing of it was written, and it may go again.
    if (IsServerBusyText(AError)) {
        // Asks the user to save again, unlike the text for a lost connection below, which promises
        // a later save.
        const QString shown =
            QStringLiteral("Сервер сейчас занят: изменения остаются в программе, сохраните их ещё раз чуть позже.");
        LogServerFailure(shown, AError);
        return shown;
    }
    const TServerReach reach = ReachOfError(AError);
    if (reach == TServerReach::srReachable)
        return QString();
    const QString shown = (reach == TServerReach::srDatabaseGone ? QStringLiteral("Нет связи с базой данных на сервере")
                                                                 : QStringLiteral("Нет связи с сервером"))
                          + QStringLiteral(": изменения остаются в программе и будут сохранены, когда связь восстановится.");
    LogServerFailure(shown, AError);
    return shown;
}

void LogServerFailure(const QString &AShown, const QString &ATechnical)
{
    // Without a handler the entry is dropped, and the caller still shows its text.
    if (TExceptionHandler *log = TExceptionHandler::Instance())
        log->LogHandledFailure(AShown, ATechnical);
}
