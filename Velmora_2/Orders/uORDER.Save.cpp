// The order tab's own save: the ten lists' changes as one SP_WO_BATCH_SAVE batch under the data
// module's save guard, held until the polling versions follow the answer; the read-back of the
// new rows, the copy of a cloned order's items and the parent components resolved afterwards.

#include "Velmora_2/Orders/uORDER.Save_p.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umWOBatchSave.h"
#include "Velmora_2/Orders/uORDER.Cards_p.h"
#include "Velmora_2/Orders/uORDERS.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <cstdlib>

namespace {

const QString kSaveErrorTitle = QStringLiteral("Ошибка сохранения");
const QString kTabClosed = QStringLiteral("Вкладка заказа закрыта до ответа сервера");

const char *const kTables[10] = {
    "WO_ORDERS",
    "WO_PRODUCTION",
    "WO_PRODUCTION_FORM",
    "WO_PRODUCTION_COMP",
    "WO_PRODUCTION_COMP_MAT",
    "WO_PRODUCTION_COMP_PREPR",
    "WO_PRODUCTION_COMP_POSTP",
    "WO_PRODUCTION_COMP_SUBCO",
    "WO_MESSAGES",
    "WO_PAYMENTS",
};

TBatchWriteOptions WriteOptions()
{
    TBatchWriteOptions options;
    options.RequiredFallback = true;
    options.NullsInUpdates = true;
    options.EmptyResultText = kEmptyBatchResult;
    return options;
}

} // namespace

// One save of a tab, from the text to its end. It lives as long as a step still waits for it,
// so that a reply or the versions arriving after the tab has closed still give back the busy
// level and the guard.
struct TFrORDER::TSaveRun {
    QPointer<TFrORDER> Frame;
    QPointer<TDMA> Dma;
    TWOSaveCompleteProc OnComplete;
    std::unique_ptr<TBatchText> Batch;
    bool BusyHeld = false;
    bool GuardHeld = false;
    bool Finished = false;
    // The save's failure once known.
    QString Error;
    // What the answer changed: the written tables, the server ids of the inserted rows by table,
    // the new order's server id.
    QStringList Tables;
    QHash<QString, QSet<qint64>> Inserted;
    qint64 NewOrderID = 0;
    // The clone that follows a cloned order's save.
    TkvtToastHandle CloneToast;
    qint64 CloneSourceID = 0;
    int CloneCount = 0;

    void ReleaseGuard()
    {
        if (!GuardHeld)
            return;
        GuardHeld = false;
        if (Dma)
            Dma->EndSaveGuard();
    }
    // The completion gets the busy level; without one it is given back here.
    void Complete(bool ASuccess, const QString &AError)
    {
        if (Finished)
            return;
        Finished = true;
        TWOSaveCompleteProc complete = std::move(OnComplete);
        OnComplete = nullptr;
        if (BusyHeld && !complete && Dma)
            Dma->EndBusy();
        BusyHeld = false;
        if (complete)
            complete(ASuccess, AError);
    }
};

TFrORDER::TSaveState &TFrORDER::SaveState()
{
    if (!FSaveState)
        FSaveState = std::make_shared<TSaveState>();
    return *FSaveState;
}

void TFrORDER::SaveWO_Start(TWOSaveCompleteProc AOnComplete)
{
    CommitPendingEdits();
    // The caller of a completion gives back one busy level when it runs.
    auto completeNow = [this, &AOnComplete](bool ASuccess, const QString &AError) {
        if (!AOnComplete)
            return;
        BeginBusy();
        AOnComplete(ASuccess, AError);
    };
    if (SaveRunning()) {
        if (AOnComplete) {
            BeginBusy();
            WhenSaveEnds(std::move(AOnComplete));
        }
        return;
    }
    TSaveState &state = SaveState();
    auto run = std::make_shared<TSaveRun>();
    run->Frame = this;
    run->Dma = DMA;
    run->OnComplete = std::move(AOnComplete);
    const bool resending = state.Unsettled != nullptr;
    if (resending) {
        run->Batch = std::move(state.Unsettled);
    } else {
        QString error;
        if (!WriteBatch(run, error)) {
            AOnComplete = std::move(run->OnComplete);
            completeNow(error.isEmpty(), error);
            return;
        }
    }
    QString waiting;
    if (WOBatchWaitsForSession(BatchWriter(run), waiting)) {
        // Nothing goes out without a session; the changes stay, a batch that may be stored too.
        if (resending)
            state.Unsettled = std::move(run->Batch);
        AOnComplete = std::move(run->OnComplete);
        completeNow(false, waiting);
        return;
    }
    FFSaveInProgress = true;
    if (run->Dma) {
        run->Dma->BeginBusy();
        run->BusyHeld = true;
        run->Dma->BeginSaveGuard();
        run->GuardHeld = true;
    }
    SendBatch(run);
}

bool TFrORDER::WriteBatch(const std::shared_ptr<TSaveRun> &ARun, QString &AError)
{
    if (UndoChangesOfBlockedOrders(BatchWriter(ARun)) > 0)
        ShowUndoneChanges();
    if (!HasWOChanges())
        return false;
    std::vector<TBatchTableDef> defs;
    for (int i = 0; i < 10; ++i) {
        QStringList excluded;
        if (i == 2 || (i >= 4 && i <= 7))
            excluded << QStringLiteral("NAME");
        else if (i == 8)
            excluded << QStringLiteral("IMG_MESSAGE_THUMB");
        defs.push_back(MakeBatchDef(FLists[i], QLatin1String(kTables[i]), excluded));
    }
    try {
        ARun->Batch = std::make_unique<TBatchText>(BuildBatchText(defs, WriteOptions()));
    } catch (const std::exception &E) {
        AError = QString::fromUtf8(E.what());
        ShowToastTitled(kSaveErrorTitle, AError, TkvtToastType::ttError);
        return false;
    }
    if (!ARun->Batch->IsEmpty() && !ARun->Batch->Text().trimmed().isEmpty())
        return true;
    ARun->Batch.reset();
    AcceptUnsentChanges(BatchWriter(ARun));
    return false;
}

void TFrORDER::ShowUndoneChanges()
{
    // A new order taken back is waited for no longer: the next one may be made.
    if (FFNewLocOrderID < 0 && !kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(FFNewLocOrderID)))
        FFNewLocOrderID = 0;
    FvtaWO_ORDERS->RefreshTree();
    for (TkvtDataNavigator *nav : {FdnavWO_PROD, FdnavWO_PROD_COMP, FdnavWO_PROD_COMP_PREPR, FdnavWO_PROD_COMP_POSTP})
        nav->RefreshBindings();
    RebuildItemParams();
    UpdateOrderItemsAndCard();
}

TWOBatchWriter TFrORDER::BatchWriter(const std::shared_ptr<TSaveRun> &ARun)
{
    TWOBatchWriter writer(this, FLists, WriteOptions());
    // The rows the tab inserted are its own already; what others changed is fetched.
    writer.OwnInserts = true;
    const TSaveState &state = SaveState();
    writer.VersionsTimeoutMs = state.GuardTimeoutMs;
    writer.AdvanceVersions = state.AdvanceVersions;
    if (ARun && !ARun->GuardHeld)
        writer.AdvanceVersions = [](const QStringList &, std::function<void()> AOnDone) { AOnDone(); };
    // The answer's ids: the new order, the current rows, the template engine's component.
    writer.FollowIds = [this, ARun](const TBatchIdMap &AMap) {
        for (auto it = AMap.cbegin(); it != AMap.cend(); ++it) {
            const qint64 oldID = it.key();
            const qint64 newID = it.value();
            if (ARun && FFNewLocOrderID < 0 && FFNewLocOrderID == oldID) {
                ARun->NewOrderID = newID;
                CreateNewOrderFolders(newID);
            }
            if (FCurOrderID == oldID)
                FCurOrderID = newID;
            if (FCurItemID == oldID)
                FCurItemID = newID;
            if (FFTemplateEngine && FFTemplateEngine->CurrentProdID() == oldID)
                FFTemplateEngine->SetCurrentProdID(newID);
            if (FCurCompID == oldID) {
                FCurCompID = newID;
                if (FFTemplateEngine)
                    FFTemplateEngine->SetCurrentCompID(newID);
            }
        }
    };
    QPointer<TFrORDER> self(this);
    writer.SaveAgain = [self] {
        if (self && !self->SaveRunning())
            self->SaveWO_Start({});
    };
    return writer;
}

void TFrORDER::SendBatch(const std::shared_ptr<TSaveRun> &ARun)
{
    auto onResult = [ARun](const Json::Value *AReply, const QString &AError) {
        TFrORDER *frame = ARun->Frame;
        if (!frame) {
            // The tab closed meanwhile: what it sent is the server's business now.
            ARun->ReleaseGuard();
            ARun->Complete(false, kTabClosed);
            return;
        }
        frame->ProcessBatchResult(ARun, AReply, AError);
    };
    const TSaveState &state = SaveState();
    try {
        if (state.Send) {
            state.Send(ARun->Batch->Text(), std::move(onResult));
        } else if (ARun->Dma && ARun->Dma->FRestClient()) {
            ARun->Dma->FRestClient()->ExecuteSQLAsync(kBatchSaveSQL, {Rtl::TVariant(ARun->Batch->Text())}, std::move(onResult));
        } else {
            onResult(nullptr, QStringLiteral("Нет соединения с сервером"));
        }
    } catch (const std::exception &E) {
        onResult(nullptr, QString::fromUtf8(E.what()));
    }
}

void TFrORDER::ProcessBatchResult(const std::shared_ptr<TSaveRun> &ARun, const Json::Value *AReply, const QString &AError)
{
    // The guard stays until the polling versions are the server's, at the latest the time-out.
    auto afterVersions = [ARun](bool ATimedOut) {
        if (ATimedOut)
            qWarning("TFrORDER: the polling versions of %s did not advance within the save guard's time-out; "
                     "the guard is released",
                     qPrintable(ARun->Tables.join(QStringLiteral(", "))));
        if (TFrORDER *frame = ARun->Frame)
            frame->ResolveParentCompIDs();
        if (ARun->Dma && ARun->Dma->FPolling() && ARun->Dma->FPolling()->HasUnsavedChanges())
            ARun->Dma->DoSavePolling(0);
        ARun->ReleaseGuard();
    };
    const TWOBatchSaved saved = SaveWOBatchReply(BatchWriter(ARun), ARun->Batch, AReply, AError, afterVersions);
    if (ARun->Batch)
        // The batch may be stored, or waits for a new login: the next save sends it again under its id.
        SaveState().Unsettled = std::move(ARun->Batch);
    if (saved.RowRefused) {
        // Nothing was stored; what the server did not refuse goes now, in the same save.
        ShowUndoneChanges();
        QString error;
        if (WriteBatch(ARun, error)) {
            SendBatch(ARun);
            return;
        }
        ARun->ReleaseGuard();
        FinishSave(ARun, error.isEmpty(), error);
        return;
    }
    if (!saved.Saved) {
        ARun->ReleaseGuard();
        FinishSave(ARun, false, saved.Error);
        return;
    }
    ARun->Error = saved.Error;
    ARun->Tables = saved.Tables;
    ARun->Inserted = saved.Inserted;
    // What the server filled in for the new rows comes back to the tab's lists.
    if (ARun->Dma)
        for (auto it = ARun->Inserted.cbegin(); it != ARun->Inserted.cend(); ++it) {
            const auto table = std::find_if(std::begin(kTables), std::end(kTables),
                                            [&](const char *AName) { return it.key() == QLatin1String(AName); });
            if (table != std::end(kTables))
                ARun->Dma->ReadBackNewRows(FLists[table - std::begin(kTables)], it.key(), QList<qint64>(it->cbegin(), it->cend()));
        }
    if (ARun->Finished || ARun->Frame != this)
        return;
    NewOrderSaved(ARun);
}

void TFrORDER::NewOrderSaved(const std::shared_ptr<TSaveRun> &ARun)
{
    const qint64 newID = ARun->NewOrderID;
    if (newID <= 0) {
        FvtaWO_ORDERS->RefreshTree();
        FinishSave(ARun, ARun->Error.isEmpty(), ARun->Error);
        return;
    }
    FCurOrderID = newID;
    FFNewLocOrderID = 0;
    TkvtDataRecord *order = kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(newID));
    // The grid's focus moves to the saved order twice below, and each move rebuilds the item
    // list and the cards; they are rebuilt once, from the final state.
    TOrderCardsRebuildOnce rebuildOnce(*this);
    if (order) {
        FvtaWO_ORDERS->RefreshFromList();
        FvtaWO_ORDERS->SelectByID(newID);
        const qint64 sourceID = order->GetInt64(QStringLiteral("CLONE_ORIG_ID"), 0);
        if (order->GetField(QStringLiteral("IS_CLONE_FL")).AsBoolean() && sourceID > 0) {
            QStringList items;
            for (const TkvtDataRecord *item : kvtWO_PROD()->GetAll())
                if (item->GetInt64(QStringLiteral("PARENT_ID"), 0) == sourceID)
                    items << QString::number(item->GetInt64(QStringLiteral("ID"), 0));
            order->SetField(QStringLiteral("IS_CLONE_FL"), TFieldValue(false));
            order->SetField(QStringLiteral("CLONE_ORIG_ID"), TFieldValue(qint64(0)));
            if (!items.isEmpty()) {
                rebuildOnce.Finish();
                StartClone(ARun, sourceID, items);
                return;
            }
            UpdateOrderItemsAndCard();
        } else {
            const int after = DMM ? int(DMM->GetCurUserOption(QStringLiteral("OPT_AFTER_CREATE_ORDER_ID")).AsInteger()) : 0;
            auto *orders = dynamic_cast<TFrORDERS *>(gOrders.FrORDERS);
            if (after == 1 || after == 2) {
                FNavLevel = 1;
                if (orders)
                    orders->DoSetCurrentTabInfo(after == 1 ? 0 : 1);
            }
            UpdateOrderItemsAndCard();
        }
    }
    FvtaWO_ORDERS->RefreshFromList();
    FvtaWO_ORDERS->SelectByID(newID);
    rebuildOnce.Finish();
    FinishSave(ARun, ARun->Error.isEmpty(), ARun->Error);
}

void TFrORDER::StartClone(const std::shared_ptr<TSaveRun> &ARun, qint64 ASourceID, const QStringList &AItemIDs)
{
    const qint64 newID = FCurOrderID;
    ARun->CloneSourceID = ASourceID;
    ARun->CloneCount = int(AItemIDs.size());
    FFCloneInProgress = true;
    FFSaveInProgress = false;
    gPasteInProgress = true;
    ARun->CloneToast = ShowProgressToast(QStringLiteral("Клонирование заказа %1 → %2").arg(ASourceID).arg(newID),
                                         QStringLiteral("Клонирование %1 изделий...").arg(AItemIDs.size()));
    if (!DMA) {
        gPasteInProgress = false;
        ARun->CloneToast.CloseToast();
        FinishSave(ARun, false, QStringLiteral("Нет соединения с сервером"));
        return;
    }
    QPointer<TFrORDER> self(this);
    auto onProgress = [ARun](const QString &ACaption, double AFraction) {
        Threading::Queue(ARun->Dma, [ARun, ACaption, AFraction] {
            ARun->CloneToast.SetProgressValue(float(AFraction));
            ARun->CloneToast.SetMessage(ACaption);
        });
    };
    auto onComplete = [self, ARun, newID] {
        ARun->CloneToast.SetProgressValue(1);
        ARun->CloneToast.SetMessage(QStringLiteral("Готово! Клонировано %1 изделий.").arg(ARun->CloneCount));
        ARun->CloneToast.CloseToast();
        if (!self) {
            ARun->Complete(false, kTabClosed);
            return;
        }
        // The reload brought the server's row back: the clone marks go once more.
        if (TkvtDataRecord *order = self->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(newID))) {
            if (order->GetField(QStringLiteral("IS_CLONE_FL")).AsBoolean())
                order->SetField(QStringLiteral("IS_CLONE_FL"), TFieldValue(false));
            if (order->GetInt64(QStringLiteral("CLONE_ORIG_ID"), 0) != 0)
                order->SetField(QStringLiteral("CLONE_ORIG_ID"), TFieldValue(qint64(0)));
        }
        self->FvtaWO_ORDERS->RefreshFromList();
        self->FvtaWO_ORDERS->SelectByID(newID);
        self->UpdateOrderItemsAndCard();
        if (auto *orders = dynamic_cast<TFrORDERS *>(gOrders.FrORDERS))
            orders->DoSetCurrentTabInfo(1);
        ShowToastTitled(QStringLiteral("Заказ склонирован"),
                        QStringLiteral("%1 → %2 (%3 изд.)").arg(ARun->CloneSourceID).arg(newID).arg(ARun->CloneCount),
                        TkvtToastType::ttSuccess);
        self->FinishSave(ARun, true, QString());
    };
    auto onError = [self, ARun](const QString &AError) {
        ARun->CloneToast.CloseToast();
        ShowToastTitled(QStringLiteral("Ошибка клонирования"), ServerErrorText(AError), TkvtToastType::ttError);
        if (self)
            self->FinishSave(ARun, false, AError);
        else
            ARun->Complete(false, AError);
    };
    DMA->CloneOrderItems(this, int(newID), AItemIDs.join(u','), int(AItemIDs.size()), onProgress, onComplete, onError);
}

void TFrORDER::FinishSave(const std::shared_ptr<TSaveRun> &ARun, bool ASuccess, const QString &AError)
{
    if (ARun->Finished)
        return;
    QPointer<TFrORDER> self(this);
    // The waiters and the completion may close this tab.
    SaveEnded(ASuccess, AError);
    ARun->Complete(ASuccess, AError);
    if (!self || !ASuccess)
        return;
    // Edits made while the batch was away, or what the answer left behind, go in a save of their own.
    Threading::ForceQueue(this, [self] {
        if (self && !self->SaveRunning() && self->HasWOChanges())
            self->SaveWO_Start({});
    });
}

void TFrORDER::ResolveParentCompIDs()
{
    TkvtDataList *comps = kvtWO_PROD_COMP();
    const QString parentComp = QStringLiteral("PARENTCOMP_ID");
    bool resolved = false;
    {
        const TWOEventsHold suspended(this);
        const std::vector<TkvtDataRecord *> all = comps->GetAll();
        for (TkvtDataRecord *comp : all) {
            const qint64 reference = comp->GetInt64(parentComp, 0);
            if (reference >= 0)
                continue;
            const qint64 item = comp->GetInt64(QStringLiteral("PARENT_ID"), 0);
            qint64 parent = 0;
            for (const TkvtDataRecord *other : all)
                if (other != comp && other->GetInt64(QStringLiteral("PARENT_ID"), 0) == item &&
                    other->GetInt64(QStringLiteral("INTERNAL_INDEX"), 0) == std::llabs(reference)) {
                    parent = other->GetInt64(QStringLiteral("ID"), 0);
                    break;
                }
            comp->SetField(parentComp, TFieldValue(parent));
            resolved = resolved || parent != 0;
        }
    }
    if (!resolved)
        return;
    QPointer<TFrORDER> self(this);
    Threading::ForceQueue(this, [self] {
        if (self && self->HasWOChanges())
            self->SaveWO_Start({});
    });
}
