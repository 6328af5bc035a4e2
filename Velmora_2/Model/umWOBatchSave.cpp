#include "Velmora_2/Model/umWOBatchSave.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/uaWOTables.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

const QString kSaveErrorTitle = QStringLiteral("Ошибка сохранения");

// A row the batch announces, read before the answer accepts the rows: deleted rows go then.
struct TSentRow {
    int List;
    TRecordStatus Status;
    qint64 ID;
};

std::vector<TSentRow> SentRows(const TWOBatchWriter &AWriter, const TBatchText &ABatch)
{
    std::vector<TSentRow> rows;
    for (const TBatchText::TTable &table : ABatch.Tables()) {
        const int index = int(std::find(AWriter.Lists.begin(), AWriter.Lists.end(), table.DataList) - AWriter.Lists.begin());
        const int idIndex = table.DataList->GetFieldIndex(QStringLiteral("id"));
        for (const TBatchText::TRow &row : table.Rows) {
            qint64 id = 0;
            if (row.Status == TRecordStatus::rsDeleted) {
                if (const TkvtDataRecord *deleted = table.DataList->FindDeletedByRecNo(row.RecNo))
                    id = deleted->GetInt64(QStringLiteral("ID"));
            } else if (idIndex >= 0 && idIndex < int(row.Cells.size())) {
                id = row.Cells[idIndex].AsInt64();
            }
            rows.push_back({index, row.Status, id});
        }
    }
    return rows;
}

QString TableName(int AIndex) { return QLatin1String(kWOTables[AIndex].TableName); }

QString SessionLostText()
{
    return DMA ? DMA->SaveFailureText(TkvtPolling::kSessionLostText) : TkvtPolling::kSessionLostText;
}

// The writer waits for the new login, which starts its save again.
bool WaitForLogin(const TWOBatchWriter &AWriter)
{
    if (!DMA)
        return false;
    QPointer<QObject> owner = AWriter.Owner;
    return DMA->WaitForSession(AWriter.Owner, [owner, again = AWriter.SaveAgain] {
        if (owner && again)
            again();
    });
}

void AdvanceVersions(const TWOBatchWriter &AWriter, const TWOBatchSaved &ASaved, std::function<void(bool)> AOnVersions)
{
    auto advance = AWriter.AdvanceVersions;
    if (!advance && DMA && DMA->FPolling()) {
        QPointer<TDMA> dma = DMA;
        QHash<QString, QSet<qint64>> own;
        if (AWriter.OwnInserts)
            own = ASaved.Inserted;
        advance = [dma, own](const QStringList &ATables, std::function<void()> AOnDone) {
            if (dma && dma->FPolling())
                dma->FPolling()->AdvanceVersions(ATables, std::move(AOnDone), own);
            else
                AOnDone();
        };
    }
    if (ASaved.Tables.isEmpty() || !advance) {
        if (AOnVersions)
            AOnVersions(false);
        return;
    }
    auto once = std::make_shared<std::function<void(bool)>>(std::move(AOnVersions));
    auto done = [once](bool ATimedOut) {
        std::function<void(bool)> proc = std::exchange(*once, {});
        if (proc)
            proc(ATimedOut);
    };
    if (AWriter.VersionsTimeoutMs > 0) {
        auto *timer = new QTimer(DMA);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, done] {
            timer->deleteLater();
            done(true);
        });
        timer->start(AWriter.VersionsTimeoutMs);
        QPointer<QTimer> guard = timer;
        advance(ASaved.Tables, [guard, done] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
            done(false);
        });
    } else {
        advance(ASaved.Tables, [done] { done(false); });
    }
}

} // namespace

void AcceptUnsentChanges(const TWOBatchWriter &AWriter)
{
    if (AWriter.SuspendEvents)
        AWriter.SuspendEvents();
    for (TkvtDataList *list : AWriter.Lists)
        if (list)
            list->AcceptAllChanges();
    if (AWriter.ResumeEvents)
        AWriter.ResumeEvents();
}

bool WOBatchWaitsForSession(const TWOBatchWriter &AWriter, QString &AError)
{
    if (!DMA || !DMA->SessionLost() || !WaitForLogin(AWriter))
        return false;
    AError = SessionLostText();
    return true;
}

TWOBatchSaved SaveWOBatchReply(const TWOBatchWriter &AWriter, std::unique_ptr<TBatchText> &ABatch,
                               const Json::Value *AReply, const QString &ATransportError,
                               std::function<void(bool ATimedOut)> AOnVersions)
{
    TWOBatchSaved saved;
    const TBatchText &sent = *ABatch;
    if (TkvtPolling::IsSessionRefusal(AReply, ATransportError) && WaitForLogin(AWriter)) {
        // Refused before anything ran: the same batch goes after the login.
        saved.SessionLost = true;
        saved.Error = SessionLostText();
        return saved;
    }
    const std::vector<TSentRow> rows = SentRows(AWriter, sent);
    TBatchOutcome outcome;
    if (AWriter.SuspendEvents)
        AWriter.SuspendEvents();
    outcome = ApplyBatchReply(AReply, ATransportError, sent, AWriter.Options);
    if (AWriter.ResumeEvents)
        AWriter.ResumeEvents();
    saved.Error = outcome.Error;
    // An outage is told once, by the main window too, and what is kept goes when the server is back.
    const auto tellFailure = [&outcome](const QString &ATitle) {
        if (DMA && DMA->OutageTold(outcome.Error))
            return;
        const QString kept = KeptEditsText(outcome.Error);
        ShowToastTitled(ATitle, kept.isEmpty() ? ServerErrorText(outcome.Error) : kept, TkvtToastType::ttError);
    };
    if (!outcome.Settled) {
        // The batch may be stored: the next save sends it again under its id.
        tellFailure(kSaveErrorTitle);
        return saved;
    }
    ABatch.reset();
    if (!BatchReplyIsOk(AReply)) {
        tellFailure(BatchFailureTitle(outcome));
        return saved;
    }
    saved.Saved = true;
    saved.IdMap = outcome.IdMap;
    if (AWriter.FollowIds)
        AWriter.FollowIds(saved.IdMap);
    // Other frames learn of the rows the batch held.
    TkvtEntityBus *bus = DMM ? DMM->EntityBus() : nullptr;
    const int count = int(AWriter.Lists.size());
    std::vector<bool> written(size_t(count), false);
    for (const TSentRow &row : rows) {
        const qint64 id = saved.IdMap.value(row.ID, row.ID);
        if (id <= 0 || row.List < 0 || row.List >= count)
            continue;
        written[size_t(row.List)] = true;
        if (row.Status == TRecordStatus::rsInserted)
            saved.Inserted[TableName(row.List)].insert(id);
        if (!bus)
            continue;
        const TkvtChangeAction action = row.Status == TRecordStatus::rsInserted  ? TkvtChangeAction::caInsert
                                        : row.Status == TRecordStatus::rsDeleted ? TkvtChangeAction::caDelete
                                                                                 : TkvtChangeAction::caUpdate;
        bus->Notify(TableName(row.List), id, action, AWriter.Owner, AWriter.Lists[size_t(row.List)]);
    }
    for (int i = 0; i < count; ++i)
        if (written[size_t(i)])
            saved.Tables << TableName(i);
    if (!outcome.Success)
        // A new row without its server id stays tracked; the rest is saved.
        ShowToastTitled(kSaveErrorTitle, outcome.Error, TkvtToastType::ttError);
    else
        saved.Error.clear();
    AdvanceVersions(AWriter, saved, std::move(AOnVersions));
    return saved;
}
