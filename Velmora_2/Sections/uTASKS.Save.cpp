// The tasks section's own save: the nine lists' changes as one SP_WO_BATCH_SAVE batch, with
// polling off while it is away, the answer's server ids, the announcements on the entity bus and
// the polling versions of the written tables.

#include "Velmora_2/Sections/uTASKS.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"

#include <QPointer>

namespace {

const QString kSaveErrorTitle = QStringLiteral("Ошибка сохранения");

void SetPollingEnabled(bool AEnabled)
{
    if (DMA && DMA->FPolling())
        DMA->FPolling()->SetEnabled(AEnabled);
}

} // namespace

// One save, from the text to the end of its answer. The answer may come after the frame went:
// the busy level and polling are given back all the same.
struct TTasksSaveRun {
    QPointer<TFrTASKS> Frame;
    QPointer<TDMA> Dma;
    TWOSaveCompleteProc OnComplete;
    std::unique_ptr<TBatchText> Batch;
    // What the batch announces, read before the answer accepts the rows.
    struct TSentRow {
        int List;
        TRecordStatus Status;
        qint64 ID;
    };
    std::vector<TSentRow> Rows;
};

TBatchWriteOptions TFrTASKS::BatchWriteOptions()
{
    TBatchWriteOptions options;
    options.RequiredFallback = true;
    // A cleared field is never written: the frame cannot clear a field on the server.
    options.NullsInUpdates = false;
    options.EmptyResultText = kEmptyBatchResult;
    return options;
}

TBatchText TFrTASKS::BuildBatchText() const
{
    std::vector<TBatchTableDef> defs;
    for (int i = 0; i < kListCount; ++i) {
        QStringList excluded;
        if (i == 2 || (i >= 4 && i <= 7))
            excluded << QStringLiteral("NAME");
        else if (i == 8)
            excluded << QStringLiteral("IMG_MESSAGE_THUMB");
        defs.push_back(MakeBatchDef(FLists[i], QLatin1String(kWOTables[i].TableName), excluded));
    }
    return ::BuildBatchText(defs, BatchWriteOptions());
}

bool TFrTASKS::HasWOChanges() const
{
    for (int i = 0; i < kWOTableCount; ++i)
        if (const TkvtDataList *list = GetWOList(i); list && list->HasChanges())
            return true;
    return false;
}

void TFrTASKS::SaveWO_Start(TWOSaveCompleteProc AOnComplete)
{
    if (FSaveInProgress)
        return;
    auto run = std::make_shared<TTasksSaveRun>();
    run->Frame = this;
    run->Dma = DMA;
    run->OnComplete = std::move(AOnComplete);
    if (FUnsettled) {
        run->Batch = std::move(FUnsettled);
    } else {
        if (!HasWOChanges()) {
            if (run->OnComplete)
                run->OnComplete(true, QString());
            return;
        }
        try {
            run->Batch = std::make_unique<TBatchText>(BuildBatchText());
        } catch (const std::exception &E) {
            const QString error = QString::fromUtf8(E.what());
            ShowToastTitled(kSaveErrorTitle, error, TkvtToastType::ttError);
            if (run->OnComplete)
                run->OnComplete(false, error);
            return;
        }
        if (run->Batch->IsEmpty() || run->Batch->Text().trimmed().isEmpty()) {
            if (run->OnComplete)
                run->OnComplete(true, QString());
            return;
        }
    }
    for (const TBatchText::TTable &table : run->Batch->Tables()) {
        const int index = int(std::find(std::begin(FLists), std::end(FLists), table.DataList) - std::begin(FLists));
        const int idIndex = table.DataList->GetFieldIndex(QStringLiteral("id"));
        for (const TBatchText::TRow &row : table.Rows) {
            qint64 id = 0;
            if (row.Status == TRecordStatus::rsDeleted) {
                if (const TkvtDataRecord *deleted = table.DataList->FindDeletedByRecNo(row.RecNo))
                    id = deleted->GetInt64(QStringLiteral("ID"));
            } else if (idIndex >= 0 && idIndex < int(row.Cells.size())) {
                id = row.Cells[idIndex].AsInt64();
            }
            run->Rows.push_back({index, row.Status, id});
        }
    }
    FSaveInProgress = true;
    if (DMA)
        DMA->BeginBusy();
    SetPollingEnabled(false);
    auto onResult = [run](const Json::Value *AReply, const QString &AError) {
        if (TFrTASKS *frame = run->Frame)
            frame->ProcessBatchResult(run, AReply, AError);
        else
            EndRun(*run, false, AError.isEmpty() ? QStringLiteral("Раздел задач закрыт до ответа сервера") : AError);
    };
    if (BatchSend)
        BatchSend(run->Batch->Text(), std::move(onResult));
    else if (DMA && DMA->FRestClient())
        DMA->FRestClient()->ExecuteSQLAsync(kBatchSaveSQL, {Rtl::TVariant(run->Batch->Text())}, std::move(onResult));
    else
        onResult(nullptr, QStringLiteral("Нет соединения с сервером"));
}

void TFrTASKS::EndRun(TTasksSaveRun &ARun, bool ASuccess, const QString &AError)
{
    if (ARun.Dma)
        ARun.Dma->EndBusy();
    TWOSaveCompleteProc complete = std::move(ARun.OnComplete);
    ARun.OnComplete = nullptr;
    if (complete)
        complete(ASuccess, AError);
}

void TFrTASKS::EndSave(const std::shared_ptr<TTasksSaveRun> &ARun, bool ASuccess, const QString &AError)
{
    FSaveInProgress = false;
    if (!ASuccess)
        SetPollingEnabled(true);
    EndRun(*ARun, ASuccess, AError);
}

void TFrTASKS::ProcessBatchResult(const std::shared_ptr<TTasksSaveRun> &ARun, const Json::Value *AReply,
                                  const QString &AError)
{
    TBatchOutcome outcome;
    {
        const TWOEventsHold hold(this);
        outcome = ApplyBatchReply(AReply, AError, *ARun->Batch, BatchWriteOptions());
    }
    if (!outcome.Settled) {
        // The batch may be stored: the next save sends it again under its id.
        FUnsettled = std::move(ARun->Batch);
        ShowToastTitled(kSaveErrorTitle, outcome.Error, TkvtToastType::ttError);
        EndSave(ARun, false, outcome.Error);
        return;
    }
    if (!BatchReplyIsOk(AReply)) {
        ShowToastTitled(BatchFailureTitle(outcome), outcome.Error, TkvtToastType::ttError);
        EndSave(ARun, false, outcome.Error);
        return;
    }
    const TBatchIdMap &map = outcome.IdMap;
    FCurOrderID = map.value(FCurOrderID, FCurOrderID);
    FCurItemID = map.value(FCurItemID, FCurItemID);

    TkvtEntityBus *bus = DMM ? DMM->EntityBus() : nullptr;
    bool written[kListCount] = {};
    for (const TTasksSaveRun::TSentRow &row : ARun->Rows) {
        const qint64 id = map.value(row.ID, row.ID);
        if (id <= 0 || row.List < 0 || row.List >= kListCount)
            continue;
        written[row.List] = true;
        if (!bus)
            continue;
        const TkvtChangeAction action = row.Status == TRecordStatus::rsInserted  ? TkvtChangeAction::caInsert
                                        : row.Status == TRecordStatus::rsDeleted ? TkvtChangeAction::caDelete
                                                                                 : TkvtChangeAction::caUpdate;
        bus->Notify(QLatin1String(kWOTables[row.List].TableName), id, action, this, FLists[row.List]);
    }
    QStringList tables;
    for (int i = 0; i < kListCount; ++i)
        if (written[i])
            tables << QLatin1String(kWOTables[i].TableName);
    if (!outcome.Success)
        ShowToastTitled(kSaveErrorTitle, outcome.Error, TkvtToastType::ttError);

    if (tables.isEmpty() || !DMA || !DMA->FPolling()) {
        SetPollingEnabled(true);
    } else {
        QPointer<TDMA> dma = DMA;
        DMA->FPolling()->AdvanceVersions(tables, [dma] {
            if (dma && dma->FPolling())
                dma->FPolling()->SetEnabled(true);
        });
    }
    FSaveInProgress = false;
    EndRun(*ARun, outcome.Success, outcome.Error);
    if (FNeedReloadTasks || HasDirtyTables())
        FlushDirtyTables();
    else if (FCurItemID > 0)
        ReloadTasks();
}
