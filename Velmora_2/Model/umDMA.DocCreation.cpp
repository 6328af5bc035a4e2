// Creating an accounting document from its parent: the header row saved by the save chain for
// its server id, the positions made by the server, header and positions read back.

#include "Velmora_2/Model/umDMA.Reply.h"
#include "Velmora_2/Model/umServerErrors.h"
#include "Velmora_2/Model/umDMA.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QPointer>
#include <QScopeGuard>

namespace {

// The section number of the documents on screen (gPrimary.P).

struct TDocKindInfo {
    // Sent to PRC_BATCH_INS_BK_TABLES as the kind of document, and compared with gPrimary.Ch to
    // see whether the section already shows this kind.
    int Code;
    const char16_t *HeaderTable;
    const char16_t *ItemsTable;
    // Pointers to members, not to lists: the table can be constant and the list is looked up in
    // the current DMM at each use. DMM must therefore be checked before "DMM->*".
    TkvtDataList *TDMM::*Header;
    TkvtDataList *TDMM::*Items;
    // Called on the documents frame when the grid is needed; the result may be null and the
    // callers check it.
    TkvtVTAdapter *(IFrDOCS::*Grid)() const;
    const char16_t *Name;
    // Completes messages such as "Ошибка создания счета".
    const char16_t *Genitive;
};

// Info uses the numeric value of the kind as the index, so the rows must stand in the order of
// TBKDocKind. The value 2 reads the third row, whose Code is 3; index and Code differ by one and
// must not be mixed up.
const TDocKindInfo kDocKinds[] = {
    {1, u"BK_DOCS_1_SCH", u"BK_DOCS_1_SCH_ITEMS", &TDMM::kvtBK_DOCS_1_SCH, &TDMM::kvtBK_DOCS_1_SCH_ITEMS,
     &IFrDOCS::vtaBK_DOCS_1_SCH, u"Счет", u"счета"},
    {2, u"BK_DOCS_2_ACT", u"BK_DOCS_2_ACT_ITEMS", &TDMM::kvtBK_DOCS_2_ACT, &TDMM::kvtBK_DOCS_2_ACT_ITEMS,
     &IFrDOCS::vtaBK_DOCS_2_ACT, u"Акт", u"акта"},
    {3, u"BK_DOCS_3_NAK", u"BK_DOCS_3_NAK_ITEMS", &TDMM::kvtBK_DOCS_3_NAK, &TDMM::kvtBK_DOCS_3_NAK_ITEMS,
     &IFrDOCS::vtaBK_DOCS_3_NAK, u"Накладная", u"накладной"},
    {4, u"BK_DOCS_4_FAC", u"BK_DOCS_4_FAC_ITEMS", &TDMM::kvtBK_DOCS_4_FAC, &TDMM::kvtBK_DOCS_4_FAC_ITEMS,
     &IFrDOCS::vtaBK_DOCS_4_FAC, u"УПД", u"УПД"},
};

// No range check here: the kind must be one that KnownKind accepts.
const TDocKindInfo &Info(TBKDocKind AKind) { return kDocKinds[size_t(AKind)]; }

// A negative value becomes a huge one when cast to size_t, so this single comparison rejects both
// ends. With four rows, 3 passes and 4 does not.
bool KnownKind(TBKDocKind AKind) { return size_t(AKind) < std::size(kDocKinds); }

// A document deleted (cancelled) is no document of its bill any more.
const TkvtDataRecord *FirstWithParent(TkvtDataList *AList, qint64 AParentID)
{
    // A missing list counts as having no document.
    if (!AList)
        return nullptr;
    for (const TkvtDataRecord *document : AList->FindAllByField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID)))
        if (!document->GetBool(QStringLiteral("DELETED")))
            return document;
    return nullptr;
}

// Clears only the flag. Kind and the temporary id stay, so whoever ends a creation must clear the
// id slot itself.
void EndCreation()
{
    gPendingDocCreation.Pending = false;
}

} // namespace

QString DocKindName(TBKDocKind AKind) { return QString::fromUtf16(Info(AKind).Name); }
QString DocKindGenitive(TBKDocKind AKind) { return QString::fromUtf16(Info(AKind).Genitive); }

// Starts a chain that continues in later answers: this method adds the header under a temporary id
// and starts a save, AfterDocSaved finds the server id, InitDocItemsOnServer has the positions
// made, and FinishDocCreation shows the result. AParentID is an order for a bill and a bill for
// the other kinds. The busy state taken here is released at the end of the chain.
void TDMA::CreateDocFromParent(TBKDocKind AKind, qint64 AParentID, int AParentTableID, int AOur_company_id)
{
    if (AParentID <= 0) {
        ShowToastTitled(QStringLiteral("Уведомление"),
                        QStringLiteral("ID родительского документа не получен.\r\nНеобходимо дождаться соединения с сервером..."),
                        TkvtToastType::ttWarning);
        return;
    }
    // There is one gPendingDocCreation for all kinds, so a second creation would overwrite the
    // first one's Kind. A call during a save or another creation is ignored without a message.
    if ((FPollingPtr && FPollingPtr->SaveInProgress()) || gPendingDocCreation.Pending || !DMM || !KnownKind(AKind))
        return;
    IFrDOCS *docs = gSections.FrDOCS;
    if (!docs) {
        ShowToastTitled(QStringLiteral("Ошибка"), QStringLiteral("Модуль документов не инициализирован"),
                        TkvtToastType::ttError);
        return;
    }
    const TDocKindInfo &info = Info(AKind);
    TkvtVTAdapter *grid = (docs->*info.Grid)();
    TkvtDataList *headers = DMM->*info.Header;
    BeginBusy();
    // For a closing document an existing one only raises a question, while a second bill for the
    // same order is refused in the branch below. All three closing lists are searched, whichever
    // kind is being created, so an act is mentioned when a waybill is made.
    if (AKind != TBKDocKind::dkBill) {
        const std::pair<TkvtDataList *, const char16_t *> closing[] = {
            {DMM->kvtBK_DOCS_2_ACT, u"› Акт № "},
            {DMM->kvtBK_DOCS_3_NAK, u"› Накладная № "},
            {DMM->kvtBK_DOCS_4_FAC, u"› Счет-фактура\\УПД № "},
        };
        QString lines;
        for (const auto &[list, caption] : closing)
            if (const TkvtDataRecord *found = FirstWithParent(list, AParentID))
                lines += QString::fromUtf16(caption) + found->GetField(QStringLiteral("NUM")).AsString() + QStringLiteral("\r\n");
        if (!lines.isEmpty()) {
            // The busy state is dropped while the question is open and taken again only after a
            // yes. Without a dialog service the answer counts as no.
            EndBusy();
            const bool yes = gShell.Dialogs &&
                             gShell.Dialogs->ShowConfirmMessage(
                                 QStringLiteral("Подтверждение"),
                                 QStringLiteral("Для выбранного счета уже есть закрывающие документы:\r\n") + lines +
                                     QStringLiteral("\r\nСоздать новый документ ?")) == 1;
            if (!yes)
                return;
            BeginBusy();
        }
    } else if (DMM->kvtBK_DOCS_1_SCH->FindByField(QStringLiteral("ORDER_ID"), TFieldValue(AParentID))) {
        // Nothing has been added yet, so releasing the busy state is all that has to be undone.
        EndBusy();
        if (gShell.Dialogs)
            gShell.Dialogs->ShowWarningMessage(QStringLiteral("Уведомление"),
                                               QStringLiteral("Счет для этого заказа № %1 уже есть !").arg(AParentID));
        return;
    }
    // Headers take their temporary ids from the one process-wide source, as every new row of
    // the save chain does: the chain maps temporary ids across all its tables.
    const qint64 tempId = nextTempId();
    // Kept per kind so that AfterDocSaved can exchange it for the server id once the save has
    // ended.
    gPendingDocCreation.TempIDs[size_t(AKind)] = tempId;
    if (grid)
        grid->BeginUpdate();
    {
        // Runs when the block ends, after the fields have been set. The grid is unlocked and
        // refreshed before the row is selected by its temporary id. Kind and Pending must be set
        // before DoSaveAll, because AfterDocSaved does nothing unless Pending is true.
        const auto finish = qScopeGuard([&] {
            if (grid) {
                grid->EndUpdate();
                grid->RefreshFromList();
                grid->SelectByID(tempId);
            }
            gPendingDocCreation.Kind = AKind;
            gPendingDocCreation.Pending = true;
            DoSaveAll();
        });
        try {
            // The grid adds the row when there is one; otherwise it goes straight into the list.
            // The rest of the method treats both alike.
            TkvtDataRecord *row = grid ? grid->AddRecord() : headers->Add();
            row->SetField(QStringLiteral("ID"), TFieldValue(tempId));
            row->SetField(QStringLiteral("MANAGER_ID"), TFieldValue(DMM->USER_ID));
            row->SetField(QStringLiteral("OUR_COMPANY_ID"), TFieldValue(AOur_company_id));
            row->SetField(QStringLiteral("STATUS_ID"), TFieldValue(1));
            // The link to the parent depends on the kind: ORDER_ID for a bill, PARENT_ID for the
            // others. Bills and acts also start with note templates from the common options, under
            // the prefixes SCH_ and ACT_. AParentTableID is used only for dkUPD.
            switch (AKind) {
            case TBKDocKind::dkBill:
                row->SetField(QStringLiteral("ORDER_ID"), TFieldValue(AParentID));
                row->SetField(QStringLiteral("NOTES_TOP_TEMPL"), DMM->GetCommonOption(QStringLiteral("SCH_NOTES_TOP_TEMPL")));
                row->SetField(QStringLiteral("NOTES_CENTER_TEMPL"),
                              DMM->GetCommonOption(QStringLiteral("SCH_NOTES_CENTER_TEMPL")));
                break;
            case TBKDocKind::dkAct:
                row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID));
                row->SetField(QStringLiteral("NOTES_TOP_TEMPL"), DMM->GetCommonOption(QStringLiteral("ACT_NOTES_TOP_TEMPL")));
                row->SetField(QStringLiteral("NOTES_CENTER_TEMPL"),
                              DMM->GetCommonOption(QStringLiteral("ACT_NOTES_CENTER_TEMPL")));
                break;
            case TBKDocKind::dkWaybill: row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID)); break;
            case TBKDocKind::dkUPD:
                row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID));
                row->SetField(QStringLiteral("PARENT_TABLE_ID"), TFieldValue(AParentTableID));
                break;
            }
        } catch (const std::exception &e) {
            ShowToast(QString::fromUtf8(e.what()), TkvtToastType::ttError);
        }
    }
}

// On success the busy state is kept, because AfterDocSaved still has requests to make. On failure
// the creation ends here and everything it held is released.
void TDMA::DocSaveCompleted(bool ASuccess, const QString &AError)
{
    if (DMM)
        DMM->EndUpdateAll();
    if (ASuccess) {
        RefreshSaveButtonState();
        AfterDocSaved();
        return;
    }
    EndBusy();
    // Read first, as the id slot and the message below both depend on it.
    const TBKDocKind kind = gPendingDocCreation.Kind;
    EndCreation();
    gPendingDocCreation.TempIDs[size_t(kind)] = 0;
    RefreshSaveButtonState();
    ShowToast(ServerErrorText(AError, QStringLiteral("Ошибка создания %1").arg(DocKindGenitive(kind))), TkvtToastType::ttError);
}

void TDMA::AfterDocSaved()
{
    // A save without a pending creation has nothing to continue and leaves the busy state alone.
    if (!gPendingDocCreation.Pending)
        return;
    const TBKDocKind kind = gPendingDocCreation.Kind;
    // A reference into the slot, so setting it to 0 below clears the stored id. GetNewID has to be
    // asked before that.
    qint64 &tempId = gPendingDocCreation.TempIDs[size_t(kind)];
    const qint64 realId = FPollingPtr ? FPollingPtr->GetNewID(tempId) : 0;
    tempId = 0;
    // Pending stays true on this path until FinishDocCreation or a failure clears it, which keeps
    // CreateDocFromParent from starting another document meanwhile.
    if (realId > 0) {
        InitDocItemsOnServer(kind, realId);
        return;
    }
    EndCreation();
    EndBusy();
    ShowToastTitled(QStringLiteral("Ошибка"), QStringLiteral("Не удалось получить ID нового %1").arg(DocKindGenitive(kind)),
                    TkvtToastType::ttError);
}

// The header already exists on the server at this point. A failure ends the creation with a
// message but does not remove that header.
void TDMA::InitDocItemsOnServer(TBKDocKind AKind, qint64 ARealID)
{
    QPointer<TDMA> self(this);
    // Releases the busy state and the pending flag at once and queues only the message. The caller
    // must return right after it, or they would be released twice.
    auto fail = [self](const QString &AText) {
        if (!self)
            return;
        self->EndBusy();
        EndCreation();
        Threading::Queue(self, [AText] { ShowToast(AText, TkvtToastType::ttError); });
    };
    if (!FRestClientPtr) {
        fail(QStringLiteral("Ошибка создания позиций %1: %2").arg(DocKindGenitive(AKind), QStringLiteral("Нет соединения с сервером")));
        return;
    }
    // For an act with id 315 this is "SELECT * FROM PRC_BATCH_INS_BK_TABLES(2, 315)". Only the
    // success of the answer is used; the positions are read by the reload that follows.
    FRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("SELECT * FROM PRC_BATCH_INS_BK_TABLES(%1, %2)").arg(Info(AKind).Code).arg(ARealID),
        [self, AKind, ARealID, fail](const Json::Value *AReply, const QString &AError) {
            if (!self)
                return;
            if (!AError.isEmpty()) {
                fail(QStringLiteral("Ошибка создания позиций %1: %2").arg(DocKindGenitive(AKind), AError));
                return;
            }
            if (!DMAReply::Succeeded(AReply, AError)) {
                fail(QStringLiteral("Сервер вернул ошибку создания позиций %1").arg(DocKindGenitive(AKind)));
                return;
            }
            self->ReloadDocHeaderAndItems(AKind, ARealID, [self, AKind, ARealID] {
                if (self)
                    self->FinishDocCreation(AKind, ARealID);
            });
        });
}

// Reads the header, then its positions, one request after the other. AOnDone is called even when a
// read fails or cannot be started, so it means that the attempt is over, not that the lists are up
// to date.
void TDMA::ReloadDocHeaderAndItems(TBKDocKind AKind, qint64 ARealID, std::function<void()> AOnDone)
{
    if (!KnownKind(AKind) || !DMM || !FRestClientPtr) {
        if (AOnDone)
            AOnDone();
        return;
    }
    // Refers to an entry of the constant kDocKinds, which outlives both requests; that is why the
    // lambdas can hold it by reference.
    const TDocKindInfo &info = Info(AKind);
    const QString header = QString::fromUtf16(info.HeaderTable);
    const QString items = QString::fromUtf16(info.ItemsTable);
    QPointer<TDMA> self(this);
    FRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("SELECT * FROM %1 WHERE ID = %2").arg(header).arg(ARealID),
        [self, &info, header, items, ARealID, AOnDone](const Json::Value *AReply, const QString &AError) {
            if (!self)
                return;
            // A failed header read leaves the list as it was and the positions are still
            // requested. DMM is checked again because it may have gone while the request was under
            // way.
            if (DMAReply::Succeeded(AReply, AError) && DMM)
                DMAReply::MergeUntracked(DMM->*info.Header, DMAReply::DataArray(AReply));
            // Checked again for the same reason; AOnDone must still run, or the busy state would
            // never end.
            if (!self->FRestClientPtr) {
                if (AOnDone)
                    AOnDone();
                return;
            }
            self->FRestClientPtr->ExecuteSQLAsync(
                QStringLiteral("SELECT * FROM %1 WHERE PARENT_ID = %2 ORDER BY ID").arg(items).arg(ARealID),
                [self, &info, header, items, AOnDone](const Json::Value *AItemsReply, const QString &AItemsError) {
                    if (!self)
                        return;
                    if (DMAReply::Succeeded(AItemsReply, AItemsError) && DMM)
                        DMAReply::MergeUntracked(DMM->*info.Items, DMAReply::DataArray(AItemsReply));
                    // Queued, so AOnDone runs outside the handler of the answer. The versions of
                    // both tables are advanced before it, and only while polling is enabled.
                    Threading::Queue(self, [self, header, items, AOnDone] {
                        if (self && self->FPollingPtr && self->FPollingPtr->Enabled())
                            self->FPollingPtr->AdvanceVersions({header, items});
                        if (AOnDone)
                            AOnDone();
                    });
                });
        });
}

// Ends the creation first, so the busy state and the flag are released even if DMM or the
// documents frame is missing. The rest only brings the screen up to date.
void TDMA::FinishDocCreation(TBKDocKind AKind, qint64 ARealID)
{
    EndBusy();
    EndCreation();
    ShowToastTitled(QStringLiteral("Готово"), QStringLiteral("%1 успешно создан").arg(DocKindName(AKind)),
                    TkvtToastType::ttSuccess);
    if (!DMM)
        return;
    // The new document is in scope and focused in its grid, whichever kind it is; the card
    // follows it when the section shows that kind.
    const TDocKindInfo &info = Info(AKind);
    TkvtDataList *headers = DMM->*info.Header;
    // Searched by the server id. It is null when no such row is in the list, for instance after a
    // failed read, and the code below allows for that.
    TkvtDataRecord *document = headers->FindByField(QStringLiteral("ID"), TFieldValue(ARealID));
    if (IFrDOCS *docs = gSections.FrDOCS) {
        if (document) {
            // Tracking is switched off while IN_SCOPE is set, so that the mark is not recorded as
            // an edit to be saved. It is switched on again only if it was on before.
            const bool tracking = headers->IsChangeTrackingEnabled();
            headers->DisableChangeTracking();
            document->SetFieldSilent(QStringLiteral("IN_SCOPE"), TFieldValue(true));
            if (tracking)
                headers->EnableChangeTracking();
        } else {
            // With no row to mark, the scope is worked out for all documents instead.
            MarkAllDocsScope();
        }
        // A closing document made from the bills' tab is shown on its own tab, focused: the card
        // names it.
        if (gPrimary.P == kSectionDocs && AKind != TBKDocKind::dkBill && gPrimary.Ch != info.Code)
            docs->ShowKind(info.Code);
        // The filter shows only rows in scope, so IN_SCOPE has to be set before this point. The
        // refresh comes before the selection, as SelectByID needs the row to be in the grid.
        if (TkvtVTAdapter *grid = (docs->*info.Grid)()) {
            grid->SetBaseFilter(QString());
            grid->SetBaseFilter(QStringLiteral("IN_SCOPE = TRUE"));
            grid->RefreshFromList();
            if (document)
                grid->SelectByID(ARealID);
        }
        if (gPrimary.P == kSectionDocs)
            docs->UpdateHtComps();
    }
    // Only a bill is tied directly to an order, so the order tabs need no update for the other
    // kinds.
    if (AKind != TBKDocKind::dkBill)
        return;
    TkvtDataRecord *bill = document;
    if (gPrimary.P != 2 || !gOrders.FrORDERS)
        return;
    // -1 stands for a bill that was not found or has no order; neither has a tab to update.
    const qint64 orderId = bill ? bill->GetInt64(QStringLiteral("ORDER_ID"), -1) : -1;
    if (orderId <= 0)
        return;
    // Every open tab refreshes its grid, but only tabs showing this order update the card. With
    // orders 10 and 12 open and a bill for 12, both grids are refreshed and one card.
    for (IFrORDER *tab : gOrders.FrORDERS->frlWO_ORDERS()) {
        if (!tab)
            continue;
        tab->RefreshOrdersGrid();
        if (tab->CurOrderID() == orderId)
            tab->UpdateOrderCard();
    }
}
