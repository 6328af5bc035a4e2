// When the server no longer knows the client's session (it was restarted, or the login ended):
// the user is told what is kept and logs in again, polling resumes and a save left without its
// answer is settled under its id. Rows another user deleted under an edit are named, and so are
// edits a database restored from an older copy has no row for.

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/uAUTH.h"
#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

// What one row of a polled table is, for the user.
QString RowKind(const QString &ALogTableID)
{
    static const std::pair<const char *, const char *> kinds[] = {
        {"HB_CUSTOMERS", "клиент"},         {"HB_CONTACTS", "контакт"},     {"HB_STORAGE", "материал"},
        {"HB_STORAGE_FOLDERS", "папка склада"}, {"HB_USERS", "сотрудник"},  {"HB_ADDWORKS", "работа"},
        {"HB_DEVICES", "оборудование"},     {"HB_OUR_COMPANIES", "организация"}, {"BK_DOCS_1_SCH", "счёт"},
        {"BK_DOCS_2_ACT", "акт"},           {"BK_DOCS_3_NAK", "накладная"}, {"BK_DOCS_4_FAC", "счёт-фактура"},
    };
    for (const auto &[table, kind] : kinds)
        if (ALogTableID.compare(QLatin1String(table), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(kind);
    if (ALogTableID.startsWith(QLatin1String("HB_PRICE_"), Qt::CaseInsensitive))
        return QStringLiteral("строка прайс-листа");
    return QStringLiteral("запись");
}

// The row's name as its cells had it, else its number.
QString RowName(const QHash<QString, TFieldValue> *ACells, qint64 AID)
{
    if (ACells)
        for (const char *field : {"org_short_name", "name", "fullname", "num"}) {
            const TFieldValue value = ACells->value(QLatin1String(field));
            const QString name = value.IsNull() ? QString() : value.AsString().trimmed();
            if (!name.isEmpty())
                return name.contains(u'«') ? name : QStringLiteral("«%1»").arg(name);
        }
    return QStringLiteral("№ %1").arg(AID);
}

// Why the server refused a row, for the user; the server's own text goes to the log.
QString RefusalText(const QString &AReason)
{
    static const QRegularExpression column(QStringLiteral(R"re(validation error for column "?\w+"?\."?(\w+)"?)re"));
    if (AReason.startsWith(TkvtPolling::kHeldRowPrefix))
        return QStringLiteral("ссылается на новую запись, которая не сохранена");
    if (AReason == TkvtPolling::kRestoredRowReason)
        return QStringLiteral("база восстановлена из более ранней копии, где эта запись другая; правка оставлена на "
                              "экране, но не сохранена");
    if (const QRegularExpressionMatch match = column.match(AReason); match.hasMatch())
        return QStringLiteral("не заполнено обязательное поле %1").arg(match.captured(1));
    if (AReason.contains(QStringLiteral("string right truncation"), Qt::CaseInsensitive))
        return QStringLiteral("текст длиннее, чем допускает поле");
    if (AReason.contains(QStringLiteral("PRIMARY or UNIQUE KEY"), Qt::CaseInsensitive))
        return QStringLiteral("такая запись уже есть");
    if (AReason.contains(QStringLiteral("FOREIGN KEY"), Qt::CaseInsensitive))
        return QStringLiteral("ссылается на запись, которой нет");
    // The server's own words for the user (a right the user lacks, say) are told as they are.
    static const QRegularExpression statement(QStringLiteral(R"re(^\[\d+\]\s*)re"));
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    const QString text = QString(AReason).remove(statement).trimmed();
    if (text.contains(cyrillic))
        return text;
    return QStringLiteral("сервер не принял запись");
}

} // namespace

void TDMA::HandleSessionLost()
{
    if (FReloginOpen || !FPollingPtr || !FPollingPtr->SessionLost())
        return;
    FReloginOpen = true;
    const bool accepted = ExecuteRelogin();
    FReloginOpen = false;
    if (!FPollingPtr)
        return;
    if (!accepted) {
        ShowToast(QStringLiteral("Вход не выполнен: несохранённые изменения остаются в программе и будут сохранены после "
                                 "входа. «Сохранить» снова предложит войти."),
                  TkvtToastType::ttWarning);
        return;
    }
    try {
        ConnectToSystemDB(gPrimary.Common_Server);
    } catch (const std::exception &E) {
        // Updates and the login log wait for the next start; the work goes on.
        qWarning().noquote() << "the system login after a lost session failed:" << E.what();
    }
    ShowToast(QStringLiteral("Связь с сервером восстановлена, работа продолжается."), TkvtToastType::ttSuccess);
    const bool saving = FPollingPtr->SaveInProgress();
    if (!saving && DMM)
        DMM->BeginUpdateAll();
    QPointer<TDMA> self(this);
    FPollingPtr->ResumeAfterLogin([self, saving](bool AOk, const QString &AError) {
        if (!self)
            return;
        // A save that was running reports itself through its own completion.
        if (!saving)
            self->PollingSaved(AOk, AError, 0);
        self->RefreshSaveButtonState();
        self->ResumeWaitingForSession();
        // The edits kept for the login go out now, as the re-login window promised.
        if (self->FPollingPtr && !self->FPollingPtr->SaveInProgress() && self->FPollingPtr->HasUnsavedChanges())
            self->DoSavePolling(0);
    });
}

bool TDMA::SessionLost() const { return FPollingPtr && FPollingPtr->SessionLost(); }

bool TDMA::WaitForSession(const void *AKey, std::function<void()> AResume)
{
    if (!FPollingPtr)
        return false;
    const auto same = std::find_if(FWaitingForSession.begin(), FWaitingForSession.end(),
                                   [AKey](const auto &AWaiter) { return AWaiter.first == AKey; });
    if (same != FWaitingForSession.end())
        same->second = std::move(AResume);
    else
        FWaitingForSession.emplace_back(AKey, std::move(AResume));
    if (!FPollingPtr->SessionLost()) {
        // The engine asks the user, once, from the event loop.
        FPollingPtr->NoteSessionLost();
        return true;
    }
    // Lost before, and the user did not log in then: asked again, outside the caller's reply.
    QPointer<TDMA> self(this);
    Threading::ForceQueue(this, [self] {
        if (self)
            self->HandleSessionLost();
    });
    return true;
}

void TDMA::ResumeWaitingForSession()
{
    if (SessionLost())
        return;
    for (auto &[key, resume] : std::exchange(FWaitingForSession, {}))
        if (resume)
            resume();
}

void TDMA::HandleRowsLost(const QString &ALogTableID, const QList<qint64> &AIDs)
{
    QStringList rows;
    for (qint64 id : AIDs)
        rows << RowKind(ALogTableID) + u' ' + RowName(FPollingPtr ? FPollingPtr->LostRowCells(ALogTableID, id) : nullptr, id);
    const bool restored = FPollingPtr && FPollingPtr->LostRowsRestored();
    ShowToastTitled(QStringLiteral("Изменения не сохранены"),
                    (restored ? QStringLiteral("База восстановлена из более ранней копии, в которой нет того, что вы изменяли; "
                                               "ваши изменения в этом не сохранены: %1.")
                              : QStringLiteral("Другой пользователь удалил то, что вы изменяли; ваши изменения в этом не сохранены: %1."))
                        .arg(rows.join(QStringLiteral(", "))),
                    TkvtToastType::ttWarning);
}

void TDMA::HandleDatabaseRestored()
{
    qWarning().noquote() << "the server serves another copy of the firm's database: the tables and the order tabs are read again";
    QStringList dropped;
    if (gOrders.FrORDERS)
        gOrders.FrORDERS->ReadAgainAfterRestore(dropped);
    // The task list on screen; another section reads its own when it is opened.
    if (gSections.FrTASKS && gPrimary.P == 3)
        gSections.FrTASKS->ReloadTasks();
    QString text = QStringLiteral("База восстановлена из более ранней копии: данные прочитаны заново.");
    if (!dropped.isEmpty())
        text += QStringLiteral(" Несохранённые изменения не сохранены: %1.").arg(dropped.join(QStringLiteral(", ")));
    ShowToastTitled(QStringLiteral("База данных восстановлена"), text, TkvtToastType::ttWarning);
}

QString TDMA::SaveFailureText(const QString &AError) const
{
    if (AError == TkvtPolling::kSessionLostText)
        return QStringLiteral("Связь с сервером потеряна: войдите снова, и изменения будут сохранены.");
    if (AError == TkvtPolling::kAnotherCopyText)
        return QStringLiteral("База данных восстановлена из более ранней копии: данные читаются заново, изменения остаются "
                              "в программе; сохраните их ещё раз.");
    if (FPollingPtr && !FPollingPtr->ForeignBatchUser().isEmpty())
        return QStringLiteral("Несохранённые изменения пользователя «%1» ждут его входа: ничего не отправлено.")
            .arg(FPollingPtr->ForeignBatchUser());
    // The server or its database cannot be reached: everything is kept and goes when they answer.
    if (const QString kept = KeptEditsText(AError); !kept.isEmpty())
        return kept;
    if (FPollingPtr && FPollingPtr->BatchOutcomeUnknown())
        return QStringLiteral("Нет ответа от сервера: изменения остаются в программе, и следующее сохранение завершит "
                              "это, не записывая их дважды.");
    // Rows the server refused were held back and the rest saved: each is named. Rows another user
    // deleted were named by their own warning.
    QStringList lines;
    // The server's reasons may hold "; " themselves: they leave the text before it is split.
    QString rest = AError;
    if (FPollingPtr)
        for (const TkvtRefusedRow &row : FPollingPtr->RefusedRows()) {
            rest.replace(row.Reason, QString());
            qWarning().noquote() << "the server refused a row:" << row.LogID << row.Key << row.Reason;
            lines << QStringLiteral("Не сохранено: %1 %2 — %3.")
                         .arg(RowKind(row.LogID), RowName(&row.Cells, row.Key), RefusalText(row.Reason));
        }
    QStringList others;
    for (const QString &part : rest.split(QStringLiteral("; ")))
        if (!part.trimmed().isEmpty() && !part.startsWith(TkvtPolling::kRowsLostPrefix) && !part.startsWith(TkvtPolling::kRefusedRowPrefix) &&
            !part.startsWith(TkvtPolling::kHeldRowPrefix) && !part.startsWith(TkvtPolling::kUnsentRowsPrefix))
            others << part;
    // Rows the save did not send stay in the program, tracked for the next save.
    const bool unsent = rest.contains(TkvtPolling::kUnsentRowsPrefix);
    const QString unsentText = QStringLiteral("Остальные изменения не отправлены и остаются в программе до следующего сохранения.");
    if (!lines.isEmpty()) {
        const bool restored = FPollingPtr && std::all_of(FPollingPtr->RefusedRows().begin(), FPollingPtr->RefusedRows().end(),
                                                         [](const TkvtRefusedRow &ARow) {
                                                             return ARow.Reason == TkvtPolling::kRestoredRowReason;
                                                         });
        if (others.isEmpty() && unsent)
            lines << unsentText;
        else if (others.isEmpty() && restored)
            lines << QStringLiteral("Остальные изменения сохранены.");
        else if (others.isEmpty())
            lines << QStringLiteral("Остальные изменения сохранены; исправьте запись и сохраните снова.");
        else
            lines << QStringLiteral("Ошибка сохранения: ") + others.join(QStringLiteral("; "));
        return lines.join(u'\n');
    }
    if (others.isEmpty())
        return unsent ? unsentText : QString();
    return ServerErrorText(AError, QStringLiteral("Ошибка сохранения"));
}
