// The tasks section's own save: the nine lists' changes as one SP_WO_BATCH_SAVE batch, with
// polling off while it is away and until the versions of the written tables follow the answer.

#include "Velmora_2/Sections/uTASKS.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umWOBatchSave.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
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
    const bool resending = FUnsettled != nullptr;
    if (resending) {
        run->Batch = std::move(FUnsettled);
    } else {
        QString error;
        if (!WriteBatch(*run, error)) {
            if (run->OnComplete)
                run->OnComplete(error.isEmpty(), error);
            return;
        }
    }
    QString waiting;
    if (WOBatchWaitsForSession(BatchWriter(), waiting)) {
        // Nothing goes out without a session; the changes stay, a batch that may be stored too.
        if (resending)
            FUnsettled = std::move(run->Batch);
        if (run->OnComplete)
            run->OnComplete(false, waiting);
        return;
    }
    FSaveInProgress = true;
    if (DMA)
        DMA->BeginBusy();
    SetPollingEnabled(false);
    SendBatch(run);
}

bool TFrTASKS::WriteBatch(TTasksSaveRun &ARun, QString &AError)
{
    UndoChangesOfBlockedOrders(BatchWriter());
    if (!HasWOChanges())
        return false;
    try {
        ARun.Batch = std::make_unique<TBatchText>(BuildBatchText());
    } catch (const std::exception &E) {
        AError = QString::fromUtf8(E.what());
        ShowToastTitled(kSaveErrorTitle, AError, TkvtToastType::ttError);
        return false;
    }
    if (!ARun.Batch->IsEmpty() && !ARun.Batch->Text().trimmed().isEmpty())
        return true;
    ARun.Batch.reset();
    AcceptUnsentChanges(BatchWriter());
    return false;
}

void TFrTASKS::SendBatch(const std::shared_ptr<TTasksSaveRun> &ARun)
{
    auto onResult = [run = ARun](const Json::Value *AReply, const QString &AError) {
        if (TFrTASKS *frame = run->Frame)
            frame->ProcessBatchResult(run, AReply, AError);
        else
            EndRun(*run, false, AError.isEmpty() ? QStringLiteral("Раздел задач закрыт до ответа сервера") : AError);
    };
    if (BatchSend)
        BatchSend(ARun->Batch->Text(), std::move(onResult));
    else if (DMA && DMA->FRestClient())
        DMA->FRestClient()->ExecuteSQLAsync(kBatchSaveSQL, {Rtl::TVariant(ARun->Batch->Text())}, std::move(onResult));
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

TWOBatchWriter TFrTASKS::BatchWriter()
{
    TWOBatchWriter writer(this, FLists, BatchWriteOptions());
    writer.FollowIds = [this](const TBatchIdMap &AMap) {
        FCurOrderID = AMap.value(FCurOrderID, FCurOrderID);
        FCurItemID = AMap.value(FCurItemID, FCurItemID);
    };
    QPointer<TFrTASKS> self(this);
    writer.SaveAgain = [self] {
        if (self && !self->FSaveInProgress)
            self->SaveWO_Start({});
    };
    return writer;
}

void TFrTASKS::ProcessBatchResult(const std::shared_ptr<TTasksSaveRun> &ARun, const Json::Value *AReply,
                                  const QString &AError)
{
    // Polling stays off until the versions of the written tables are the server's.
    const TWOBatchSaved saved = SaveWOBatchReply(BatchWriter(), ARun->Batch, AReply, AError, [](bool) { SetPollingEnabled(true); });
    if (ARun->Batch)
        // The batch may be stored, or waits for a new login: the next save sends it again under its id.
        FUnsettled = std::move(ARun->Batch);
    if (saved.RowRefused) {
        // Nothing was stored; what the server did not refuse goes now, in the same save.
        QString error;
        if (WriteBatch(*ARun, error)) {
            SendBatch(ARun);
            return;
        }
        SetPollingEnabled(true);
        EndSave(ARun, error.isEmpty(), error);
        if (FCurItemID > 0)
            ReloadTasks();
        return;
    }
    if (!saved.Saved) {
        EndSave(ARun, false, saved.Error);
        return;
    }
    FSaveInProgress = false;
    EndRun(*ARun, saved.Error.isEmpty(), saved.Error);
    if (FNeedReloadTasks || HasDirtyTables())
        FlushDirtyTables();
    else if (FCurItemID > 0)
        ReloadTasks();
}
