// The one Save command: which of the three save paths runs for the section on screen, and what
// each path's end does to the section.

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMA.Reply.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtControlBindings.h"
#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.Timer.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QPointer>

namespace {

// The first five values are compared with gPrimary.P, the section on screen. The last two are
// pages of the service section and are compared with gPrimary.Ch, so kTemplatesPage and kStorage
// may both be 6 without clashing.
constexpr int kOrders = 2;
constexpr int kTasks = 3;
constexpr int kCustomers = 4;
constexpr int kStorage = 6;
constexpr int kService = 11;
constexpr int kAddWorksPage = 5;
constexpr int kTemplatesPage = 6;

// Same order and length as AddWorksLists: Defs pairs the two by index, so a table moved here alone
// would be saved from another table's list. The first name is also the key under which
// HierarchySaver keeps this hierarchy's saver.
const QStringList kAddWorksTables = {QStringLiteral("HB_ADDWORKS_FOLDERS"), QStringLiteral("HB_ADDWORKS"),
                                     QStringLiteral("HB_ADDWORKS_PRICE")};
// Paired by index with TemplateLists in the same way. SaveHierarchy also compares its ATables with
// this list to tell a template save from a save of works.
const QStringList kTemplateTables = {
    QStringLiteral("HB_PRODUCTION_FOLDERS"),    QStringLiteral("HB_PRODUCTION"),
    QStringLiteral("HB_PRODUCTION_FORM"),       QStringLiteral("HB_PRODUCTION_COMP"),
    QStringLiteral("HB_PRODUCTION_COMP_MAT"),   QStringLiteral("HB_PRODUCTION_COMP_PREPR"),
    QStringLiteral("HB_PRODUCTION_COMP_POSTP"), QStringLiteral("HB_PRODUCTION_COMP_SUBCO"),
};

// Reads DMM without a check, as TemplateLists does, so callers test DMM first.
std::vector<TkvtDataList *> AddWorksLists()
{
    return {DMM->kvtHB_ADDWORKS_FOLDERS, DMM->kvtHB_ADDWORKS, DMM->kvtHB_ADDWORKS_PRICE};
}

std::vector<TkvtDataList *> TemplateLists()
{
    return {DMM->kvtHB_PRODUCTION_FO,   DMM->kvtHB_PRODUCTION,      DMM->kvtHB_PROD_FORM,
            DMM->kvtHB_PROD_COMP,       DMM->kvtHB_PROD_COMP_MAT,   DMM->kvtHB_PROD_COMP_PREPR,
            DMM->kvtHB_PROD_COMP_POSTP, DMM->kvtHB_PROD_COMP_SUBCO};
}

// A null list counts as unchanged.
bool AnyChanged(const std::vector<TkvtDataList *> &ALists)
{
    return std::any_of(ALists.begin(), ALists.end(), [](TkvtDataList *list) { return list && list->HasChanges(); });
}

// ATables must have at least as many names as ALists has lists; the definitions keep the order of
// ALists.
std::vector<TBatchTableDef> Defs(const std::vector<TkvtDataList *> &ALists, const QStringList &ATables)
{
    std::vector<TBatchTableDef> defs;
    for (size_t i = 0; i < ALists.size(); ++i)
        defs.push_back(MakeBatchDef(ALists[i], ATables[int(i)]));
    return defs;
}

bool HasID(TkvtDataList *AList, qint64 AID)
{
    return AList && AList->FindByField(QStringLiteral("ID"), TFieldValue(AID)) != nullptr;
}

// Selects the row the section waits for when the batch gave it its server id; clears the wait.
// Returns the server id, 0 when none.
qint64 SelectPending(IFrSERVICE *AService, TkvtVTAdapter *ATree, const TBatchIdMap &AIdMap)
{
    // Rows not yet saved carry negative ids, so zero or more means nothing is waited for. With -3
    // pending and -3 mapped to 58, row 58 is selected and 58 returned.
    const qint64 pending = AService->FPendingFolderID();
    if (pending >= 0)
        return 0;
    const qint64 newId = AIdMap.value(pending, 0);
    if (newId > 0 && ATree) {
        if (AService->FPendingIsFolder())
            ATree->SelectParentByID(newId);
        else
            ATree->SelectByID(newId);
    }
    // The wait ends even when the batch gave no id for the row, so a later save does not try to
    // select it again.
    AService->SetFPendingFolderID(0);
    AService->SetFPendingIsFolder(false);
    return newId;
}

// Links between components of one template that were new at the save name their server ids
// from now on; true when one changed, and so waits for a save of its own.
bool ResolveLinkedComponents(TkvtDataList *AComps, const TBatchIdMap &AIdMap)
{
    if (!AComps)
        return false;
    const QString linked = QStringLiteral("PARENTCOMP_ID");
    bool changed = false;
    for (TkvtDataRecord *comp : AComps->GetAll()) {
        // Only a negative link can point to a component that was new. A link of -7 with -7 mapped
        // to 412 becomes 412; a positive link, an empty one, or a negative one the batch did not
        // save stays as it is.
        const qint64 parent = comp->GetInt64(linked, 0);
        const qint64 saved = parent < 0 ? AIdMap.value(parent, 0) : 0;
        if (saved <= 0)
            continue;
        comp->SetField(linked, TFieldValue(saved));
        changed = true;
    }
    return changed;
}

// A copied template or work that was new at the save is pasted by its server id.
void FollowCopyBuffer(const TBatchIdMap &AIdMap, TCopyBufferKind AKind)
{
    // The buffer holds ids of one kind at a time. The same negative number in a buffer of the
    // other kind would be another row, so it is left alone. For the matching kind, "-12" mapped to
    // 305 becomes "305", while positive ids stay.
    if (gCopyBufferKind != AKind)
        return;
    for (QString &id : gCopyBuffer)
        if (const qint64 saved = AIdMap.value(id.toLongLong(), 0); id.toLongLong() < 0 && saved > 0)
            id = QString::number(saved);
}

} // namespace

// Climbs from the focused input through its parents and looks at the grids that are direct
// children of each. The first grid with a binding for the input gets the value posted and then
// committed, and the search ends there. Without a focused input or a binding nothing happens.
void CommitFocusedEdit()
{
    auto *input = dynamic_cast<QWidget *>(FocusedInput());
    if (!input)
        return;
    // The grid whose card holds the edit is a child of one of the edit's parents.
    for (QWidget *parent = input->parentWidget(); parent; parent = parent->parentWidget())
        for (TkvtVTAdapter *grid : parent->findChildren<TkvtVTAdapter *>(Qt::FindDirectChildrenOnly))
            if (TkvtControlBinding *binding = grid->Bindings().FindByControl(input)) {
                binding->PostControlValue();
                binding->CommitValue();
                return;
            }
}

// Makes the saver of a hierarchy on first use and keeps it under the name of its first table, so
// works and templates each have their own in-flight state. The saver is held by pointer, so its
// address does not change when the map grows; SaveHierarchy relies on that when it names the saver
// as the one waiting for a login.
TBatchSaver &TDMA::HierarchySaver(const QString &AFirstTable)
{
    std::unique_ptr<TBatchSaver> &saver = FHierarchySavers[AFirstTable];
    if (!saver) {
        saver = std::make_unique<TBatchSaver>([this, AFirstTable](const QString &AText, TBatchSaver::TOnResult AOnResult) {
            if (!FRestClientPtr) {
                // A missing client is answered through the same callback as a server reply, so
                // whoever waits for the batch still hears of the failure.
                AOnResult(nullptr, QStringLiteral("Нет соединения с сервером"));
                return;
            }
            QPointer<TDMA> self(this);
            FRestClientPtr->ExecuteSQLAsync(kBatchSaveSQL, {Rtl::TVariant(AText)},
                                            [self, AFirstTable, AOnResult = std::move(AOnResult)](const Json::Value *AReply,
                                                                                                  const QString &AError) {
                                                // The refusal is noted before the result is passed
                                                // on, because the completion in SaveHierarchy looks
                                                // for this mark and removes it to tell a lost
                                                // session from an ordinary failure.
                                                if (self && TkvtPolling::IsSessionRefusal(AReply, AError))
                                                    self->FSessionRefusedBatches.insert(AFirstTable);
                                                AOnResult(AReply, AError);
                                            });
        });
    }
    return *saver;
}

bool TDMA::SaveHierarchyBatch(std::vector<TBatchTableDef> ATables, TBatchCompleteProc AOnComplete)
{
    // The key is taken before ATables is moved into the saver. It has to equal the first table
    // name that HierarchyBatchInFlight is asked about.
    const QString key = ATables.empty() ? QString() : ATables.front().SQLTableName;
    return HierarchySaver(key).Save(std::move(ATables), std::move(AOnComplete));
}

bool TDMA::HierarchyBatchInFlight(const QString &AFirstTable) const
{
    // Looks the saver up without making one: a hierarchy that was never saved is simply not in
    // flight.
    const auto found = FHierarchySavers.find(AFirstTable);
    return found != FHierarchySavers.end() && found->second->InFlight();
}

// A grid that is not there counts as valid, so a section without it can still be saved. Otherwise
// the errors are shown in a toast, and false tells DoSaveAll to send nothing.
bool TDMA::GridValid(TkvtVTAdapter *AGrid)
{
    QString errors;
    if (!AGrid || AGrid->ValidateAndHighlight(errors))
        return true;
    ShowToast(errors, TkvtToastType::ttError);
    return false;
}

// Takes the first path that applies and returns: a save already running, a document waiting to be
// created, the order tab's or the tasks section's own save, the hierarchy on the open service
// page, and last the polling chain. Changes that belong to a later path are not sent by the same
// call.
void TDMA::DoSaveAll()
{
    // A value still being typed is saved with the rules its field runs when the edit is left
    // (a retail price following its cost price); an order tab commits its own edits.
    if (gPrimary.P != kOrders)
        CommitFocusedEdit();
    if (FPollingPtr && FPollingPtr->SaveInProgress()) {
        // Asked while a save runs: what was edited meanwhile is saved once it ends.
        SaveAgainWhenIdle();
        return;
    }
    // A document waiting for its save goes before everything the section on screen has. It uses
    // the chain directly, so its end is handled by DocSaveCompleted and not by PollingSaved, also
    // when there is no engine to save with.
    if (gPendingDocCreation.Pending) {
        if (DMM)
            DMM->BeginUpdateAll();
        RefreshSaveButtonState();
        if (!FPollingPtr) {
            DocSaveCompleted(false, QStringLiteral("Нет соединения с сервером"));
            return;
        }
        FPollingPtr->SaveAll([this](bool ASuccess, const QString &AError) { DocSaveCompleted(ASuccess, AError); });
        return;
    }
    // Read after CommitFocusedEdit, so a value committed just now counts as a change.
    const bool pollingChanges = FPollingPtr && FPollingPtr->HasUnsavedChanges();
    IFrSERVICE *service = gOrders.FrSERVICE;
    switch (gPrimary.P) {
    case kOrders: {
        IFrORDER *tab = gOrders.FrORDERS ? gOrders.FrORDERS->GetCurrentFrame() : nullptr;
        if (tab) {
            // Edits still open in the tab are committed before it is asked for changes; otherwise
            // a value just typed could be missed and the tab taken for unchanged.
            tab->CommitPendingEdits();
            if (tab->HasWOChanges()) {
                SaveOrderTab(tab);
                return;
            }
        }
        // Asked again instead of using pollingChanges, which was read before the tab committed its
        // edits.
        if (FPollingPtr && FPollingPtr->HasUnsavedChanges())
            DoSavePolling(0);
        return;
    }
    case kTasks:
        if (gSections.FrTASKS && gSections.FrTASKS->HasWOChanges()) {
            gSections.FrTASKS->SaveWO_Start({});
            return;
        }
        break;
    case kCustomers:
        if (gSections.FrCUSTOMERS &&
            (!GridValid(gSections.FrCUSTOMERS->vtaContragents()) || !gSections.FrCUSTOMERS->RequisitesSavable()))
            return;
        break;
    case kStorage:
        if (gSections.FrSTORAGE && !GridValid(gSections.FrSTORAGE->vtaHB_STORAGE()))
            return;
        break;
    case kService:
        if (service && (!GridValid(service->vtaHB_ADDWORKS()) || !GridValid(service->vtaHB_PRODUCTION())))
            return;
        break;
    default: break;
    }
    // The hierarchies are saved by their batch, whether or not the chain has work.
    if (gPrimary.P == kService && DMM) {
        // Only the hierarchy of the page on screen is sent. If the chain has changes too, they are
        // left for another Save, and RefreshSaveButtonState keeps the button enabled for them
        // after the batch.
        if (gPrimary.Ch == kAddWorksPage && AnyChanged(AddWorksLists())) {
            SaveHierarchy(AddWorksLists(), kAddWorksTables, &TDMA::AddWorksSaved);
            return;
        }
        if (gPrimary.Ch == kTemplatesPage && AnyChanged(TemplateLists())) {
            SaveHierarchy(TemplateLists(), kTemplateTables, &TDMA::TemplatesSaved);
            return;
        }
    }
    if (!pollingChanges)
        return;
    switch (gPrimary.P) {
    case kCustomers:
        if (gSections.FrCUSTOMERS) {
            if (TkvtVTAdapter *grid = gSections.FrCUSTOMERS->vtaContragents())
                grid->FinishEditSort();
            if (TkvtVTAdapter *grid = gSections.FrCUSTOMERS->vtaContacts())
                grid->FinishEditSort();
        }
        DoSavePolling(0);
        return;
    case kStorage: {
        qint64 pending = 0;
        if (gSections.FrSTORAGE) {
            // The temporary id is taken out of the section and travels on as an argument, so
            // PollingSaved can select the folder by its server id and a later save does not select
            // it once more.
            pending = gSections.FrSTORAGE->FPendingFolderID();
            gSections.FrSTORAGE->SetFPendingFolderID(0);
        }
        DoSavePolling(pending);
        return;
    }
    case kService:
        if (service && (!GridValid(service->vtaHB_ADDWORKS()) || !GridValid(service->vtaHB_PRODUCTION())))
            return;
        DoSavePolling(0);
        return;
    default: DoSavePolling(0); return;
    }
}

void TDMA::SaveOrderTab(IFrORDER *ATab)
{
    // The tab's save began a busy level; the tab may close before its answer.
    QPointer<TDMA> self(this);
    ATab->SaveWO_Start([self, ATab](bool ASuccess, const QString &AError) {
        if (!self)
            return;
        // Ends the busy level first, whatever the result, so that none of the returns below can
        // leave it open.
        self->EndBusy();
        if (!ASuccess) {
            // A lost session asks for the login and saves the tab after it; an outage is told by
            // the main window, and the tab's changes go when the server is back.
            if (!self->SessionLost() && !self->OutageTold(AError))
                ShowToast(ServerErrorText(AError, QStringLiteral("Предупреждение")), TkvtToastType::ttWarning);
            return;
        }
        // The tab is only compared by address with the open ones until it is found among them. A
        // tab closed during the save must not be touched, and QPointer guards only the module
        // here.
        if (!gOrders.FrORDERS || !gOrders.FrORDERS->frlWO_ORDERS().contains(ATab))
            return;
        if (ATab->NavLevel() == 1 || ATab->NavLevel() == 2)
            ATab->UpdateOrderItemsAndCard();
        if (ATab->NavLevel() == 2)
            ATab->UpdateItemCard();
    });
}

void TDMA::ResendKeptEdits()
{
    // The mark is read and cleared in one step, so one failed save is repeated at most once by
    // this method.
    const bool kept = std::exchange(FEditsKept, false);
    // Without a session the login settles what is left open; closing saves by itself.
    if (gPrimary.AppClosing || ServerGone() || SessionLost())
        return;
    // Order tabs and the tasks section save their changes by themselves; what a failed save kept
    // goes as Save sends it, the tab or the section on screen included. A value being typed is
    // left to its edit, unless that save is the one to repeat.
    const bool resave = kept && (gPrimary.P == kOrders || gPrimary.P == kTasks);
    // The tab on screen is left out of the loop because DoSaveAll below saves it, with its open
    // edits committed first. When there is nothing to repeat, current stays null and every open
    // tab with changes is saved here.
    IFrORDER *current = resave && gOrders.FrORDERS ? gOrders.FrORDERS->GetCurrentFrame() : nullptr;
    if (gOrders.FrORDERS)
        for (IFrORDER *tab : gOrders.FrORDERS->frlWO_ORDERS())
            if (tab && tab != current && tab->HasWOChanges())
                SaveOrderTab(tab);
    if (!(resave && gPrimary.P == kTasks) && gSections.FrTASKS && gSections.FrTASKS->HasWOChanges())
        gSections.FrTASKS->SaveWO_Start({});
    if (!kept)
        return;
    // DoSavePolling raises the counter each time it is asked for a save. If it is 4 here and 5
    // when the waiter fires, the chain was already asked for and is not started again; if it is
    // still 4, the waiter may start it.
    const int pollingSaves = FPollingSaves;
    DoSaveAll();
    SaveOtherSectionsWhenIdle(pollingSaves);
}

void TDMA::SaveOtherSectionsWhenIdle(int APollingSaves)
{
    // Once the saves just started end: the service section's hierarchies, unless it is on screen
    // (its Save sent them), then the save chain, unless that Save already ran it.
    QPointer<TDMA> self(this);
    auto waiter = std::shared_ptr<Threading::ITimer>(Widgets::CreateTimer());
    auto ticks = std::make_shared<int>(0);
    waiter->Start(100, [self, waiter, ticks, APollingSaves] {
        // Each tick counts, busy or not, so the wait gives up after kOtherSectionsWaitTicks ticks
        // of 100 ms instead of staying for good behind a save that does not end.
        if (!self || gPrimary.AppClosing || self->ServerGone() || ++*ticks > kOtherSectionsWaitTicks) {
            waiter->Stop();
            return;
        }
        if (self->BusyCount() > 0 || self->SaveGuardActive() || (self->FPollingPtr && self->FPollingPtr->SaveInProgress()))
            return;
        waiter->Stop();
        // The state is checked anew here, since the hierarchies' batches may have run in between
        // and another save may have started. A failed batch stops the chain from following.
        const auto chain = [self, APollingSaves](bool ASuccess, const QString &) {
            if (self && ASuccess && self->FPollingSaves == APollingSaves && self->FPollingPtr &&
                !self->FPollingPtr->SaveInProgress() && self->FPollingPtr->HasUnsavedChanges())
                self->DoSavePolling(0);
        };
        if (gPrimary.P != kService && self->HierarchiesChanged())
            self->SaveChangedHierarchies(chain);
        else
            chain(true, QString());
    });
}

void TDMA::SaveAgainWhenIdle()
{
    // Further requests while one waiter is running add nothing: the one DoSaveAll at the end takes
    // all that was edited by then.
    if (std::exchange(FSaveAgainPending, true))
        return;
    QPointer<TDMA> self(this);
    auto waiter = std::shared_ptr<Threading::ITimer>(Widgets::CreateTimer());
    waiter->Start(100, [self, waiter] {
        if (!self) {
            waiter->Stop();
            return;
        }
        if (self->FPollingPtr && self->FPollingPtr->SaveInProgress())
            return;
        waiter->Stop();
        // Cleared before DoSaveAll, because that call may find another save running and needs to
        // be able to set up a new waiter.
        self->FSaveAgainPending = false;
        self->DoSaveAll();
    });
}

// Sends one hierarchy as a batch. ASaved updates the section and must end the busy level begun
// here, as AddWorksSaved and TemplatesSaved do first of all. AThen, when given, hears the outcome,
// including a refusal because the previous batch is still running.
void TDMA::SaveHierarchy(const std::vector<TkvtDataList *> &ALists, const QStringList &ATables,
                         void (TDMA::*ASaved)(bool, const QString &, const TBatchIdMap &),
                         std::function<void(bool, const QString &)> AThen)
{
    if (HierarchyBatchInFlight(ATables.first())) {
        if (AThen)
            AThen(false, QStringLiteral("Предыдущее сохранение еще не завершено"));
        return;
    }
    // Without a session the hierarchy waits for the login and is saved after it.
    const void *writer = &HierarchySaver(ATables.first());
    const auto waitForLogin = [this, writer, ALists, ATables, ASaved, AThen] {
        QPointer<TDMA> self(this);
        // The repeat after the login checks for changes again and is started without AThen: the
        // caller is told of the failure just below and must not be answered twice.
        if (!WaitForSession(writer, [self, ALists, ATables, ASaved] {
                if (self && DMM && AnyChanged(ALists))
                    self->SaveHierarchy(ALists, ATables, ASaved);
            }))
            return false;
        if (AThen)
            AThen(false, SaveFailureText(TkvtPolling::kSessionLostText));
        return true;
    };
    if (SessionLost() && waitForLogin())
        return;
    // The hierarchy's lists wake again when the reply comes, before its handler runs.
    auto hold = std::make_shared<TkvtListsHold>();
    hold->Hold(ALists);
    BeginBusy();
    QPointer<TDMA> self(this);
    SaveHierarchyBatch(Defs(ALists, ATables), [self, ALists, ASaved, AThen, hold, ATables, waitForLogin](bool ASuccess, const QString &AError, TBatchIdMap AIdMap) {
        if (!self)
            return;
        if (DMM)
            hold->Release();
        // A batch refused for its session does not reach ASaved, so the busy level is ended here.
        // The hierarchy then waits for the login instead of showing an error.
        if (!ASuccess && self->FSessionRefusedBatches.remove(ATables.first()) && self->FPolling()) {
            self->EndBusy();
            waitForLogin();
            return;
        }
        const bool templates = ATables == kTemplateTables;
        if (ASuccess)
            FollowCopyBuffer(AIdMap, templates ? TCopyBufferKind::cbkTemplate : TCopyBufferKind::cbkAddWork);
        // Runs before ASaved, so the section is refreshed from links that already hold server ids.
        // The lists have been released by now.
        const bool linksResolved = ASuccess && DMM && templates && ResolveLinkedComponents(DMM->kvtHB_PROD_COMP, AIdMap);
        (self.data()->*ASaved)(ASuccess, AError, AIdMap);
        // What the batch took leaves the Save button; what failed keeps it.
        self->RefreshSaveButtonState();
        // The second batch is queued, so it starts after this handler has returned. It does not
        // repeat endlessly: links already resolved are positive, and ResolveLinkedComponents
        // passes over them.
        if (linksResolved) {
            // The links go in a batch of their own, which the caller waits for as well.
            Threading::ForceQueue(self.data(), [self, ALists, ATables, ASaved, AThen] {
                if (self)
                    self->SaveHierarchy(ALists, ATables, ASaved, AThen);
            });
            return;
        }
        if (AThen)
            AThen(ASuccess, AError);
    });
}

bool TDMA::HierarchiesChanged() const { return DMM && (AnyChanged(AddWorksLists()) || AnyChanged(TemplateLists())); }

// Saves works first and templates after them, one batch at a time. The templates step is the
// continuation of the works' save and runs directly when no work changed. If the works fail, the
// templates are not sent and AOnDone gets that error; with nothing to save at all it is told of
// success at once.
void TDMA::SaveChangedHierarchies(std::function<void(bool ASuccess, const QString &AError)> AOnDone)
{
    QPointer<TDMA> self(this);
    const auto templates = [self, AOnDone](bool ASuccess, const QString &AError) {
        // Changes to templates are looked for only now, so those made while the works were being
        // saved are included.
        if (!self || !ASuccess || !DMM || !AnyChanged(TemplateLists()))
            return AOnDone(ASuccess && self, self ? AError : kNoServerReply);
        self->SaveHierarchy(TemplateLists(), kTemplateTables, &TDMA::TemplatesSaved, AOnDone);
    };
    if (!DMM || !AnyChanged(AddWorksLists()))
        return templates(true, QString());
    SaveHierarchy(AddWorksLists(), kAddWorksTables, &TDMA::AddWorksSaved, templates);
}

void TDMA::AddWorksSaved(bool ASuccess, const QString &AError, const TBatchIdMap &AIdMap)
{
    EndBusy();
    if (!ASuccess) {
        if (!OutageTold(AError))
            ShowToast(ServerErrorText(AError, QStringLiteral("Ошибка сохранения работ")), TkvtToastType::ttError);
        return;
    }
    // The tables' versions are moved on after the client's own save, so polling continues from
    // there.
    if (FPollingPtr)
        FPollingPtr->AdvanceVersions(kAddWorksTables);
    IFrSERVICE *service = gOrders.FrSERVICE;
    if (!service)
        return;
    TkvtVTAdapter *tree = service->vtaHB_ADDWORKS();
    TkvtVTAdapter *prices = service->vtaHB_ADDWORKS_PRICE();
    if (tree)
        tree->RefreshTree();
    if (service->FPendingFolderID() < 0) {
        // Read before SelectPending, which resets the flag. For a new work saved as 140 the price
        // grid is then filtered by "PARENT_ID = 140"; a folder leaves the filter as it was.
        const bool isFolder = service->FPendingIsFolder();
        const qint64 newId = SelectPending(service, tree, AIdMap);
        if (newId > 0 && !isFolder && prices)
            prices->SetBaseFilter(QStringLiteral("PARENT_ID = %1").arg(newId));
    } else if (tree && prices) {
        // Nothing new was waiting, so the price grid is filtered again by the row the refreshed
        // tree stands on.
        if (const TkvtDataRecord *row = tree->CurrentRecord())
            prices->SetBaseFilter(QStringLiteral("PARENT_ID = %1").arg(row->GetField(QStringLiteral("ID")).AsString()));
    }
    if (prices)
        prices->RefreshFromList();
}

void TDMA::TemplatesSaved(bool ASuccess, const QString &AError, const TBatchIdMap &AIdMap)
{
    EndBusy();
    if (!ASuccess) {
        if (!OutageTold(AError))
            ShowToast(ServerErrorText(AError, QStringLiteral("Ошибка сохранения шаблона")), TkvtToastType::ttError);
        return;
    }
    if (FPollingPtr)
        FPollingPtr->AdvanceVersions(kTemplateTables);
    IFrSERVICE *service = gOrders.FrSERVICE;
    if (!service)
        return;
    TkvtVTAdapter *tree = service->vtaHB_PRODUCTION();
    if (tree)
        tree->RefreshTree();
    // Done before the current row is read below, so that a template just created is the one built.
    SelectPending(service, tree, AIdMap);
    ITemplateEngine *engine = service->FTemplateEngine();
    if (!engine)
        return;
    // The component on screen is followed through the save. If it was new, -4 mapped to 77 becomes
    // 77, and without a mapping it becomes 0. A positive id no longer in the list, such as one
    // just deleted, also becomes 0, which stands for no component.
    qint64 compId = engine->CurrentCompID();
    if (compId < 0)
        compId = AIdMap.value(compId, 0);
    else if (compId > 0 && DMM && !HasID(DMM->kvtHB_PROD_COMP, compId))
        compId = 0;
    service->SetCurCompID(compId);
    if (tree)
        if (TkvtDataRecord *row = tree->CurrentRecord())
            engine->BuildTemplate(row, compId);
}

// Fetches the values the server filled in for the rows in AIDs and writes them into the list.
// AOnDone is called on every outcome while the reply arrives, including a failed read or nothing
// to read, so the caller can continue but cannot take the call as proof of success.
void TDMA::ReadBackNewRows(TkvtDataList *AList, const QString &ATable, const QList<qint64> &AIDs,
                           std::function<void()> AOnDone)
{
    const auto done = [AOnDone] {
        if (AOnDone)
            AOnDone();
    };
    if (!AList || AIDs.isEmpty() || !FRestClientPtr)
        return done();
    TkvtDataListSQL *sql = GetDataListSQL(AList);
    sql->SetTableName(ATable);
    sql->SetKeyField(QStringLiteral("ID"));
    sql->SetReadBackNewRows(true);
    QPointer<TkvtDataList> list(AList);
    FRestClientPtr->ExecuteSQLAsync(sql->BuildReturningSelectSQL(AIDs), [list, done](const Json::Value *AReply, const QString &AError) {
        const Json::Value *rows = DMAReply::Succeeded(AReply, AError) ? DMAReply::DataArray(AReply) : nullptr;
        if (list && rows) {
            const TkvtDataListSQL *sql = GetDataListSQL(list.data());
            const bool tracking = list->ChangeTracker().Enabled();
            // The values come from the server, so they must not be tracked as edits and sent back.
            // Tracking returns to its earlier state afterwards, not simply to on.
            list->ChangeTracker().SetEnabled(false);
            // Rows are matched by "ID"; one that has left the list meanwhile is skipped. The
            // observers are told once after the loop, not for each row.
            for (qsizetype i = 0; i < rows->Count(); ++i)
                if (TkvtDataRecord *record = list->FindByField(QStringLiteral("ID"),
                                                               TFieldValue(DMAReply::RowNumber(rows->At(i), "ID", 0))))
                    sql->ApplyReturnedValues(record, &rows->At(i));
            list->ChangeTracker().SetEnabled(tracking);
            list->Observers().NotifyAll();
        }
        done();
    });
}

void TDMA::DoSavePolling(qint64 APendingFolderID)
{
    if (!FPollingPtr)
        return;
    // Asked while the chain runs (an order tab's save ends meanwhile): it goes once that ends.
    if (FPollingPtr->SaveInProgress()) {
        SaveAgainWhenIdle();
        return;
    }
    // Counted before the session check, so a save handed over to the login also counts as asked
    // for in SaveOtherSectionsWhenIdle.
    ++FPollingSaves;
    // Nothing goes out without a session: the user logs in again first, and the resumed engine
    // settles what was left open.
    if (FPollingPtr->SessionLost()) {
        HandleSessionLost();
        return;
    }
    // PollingSaved ends this update. The returns for a running save and a lost session come
    // earlier, so they leave no update open.
    if (DMM)
        DMM->BeginUpdateAll();
    SetSaveButtonEnabled(false);
    QPointer<TDMA> self(this);
    FPollingPtr->SaveAll([self, APendingFolderID](bool ASuccess, const QString &AError) {
        if (self)
            self->PollingSaved(ASuccess, AError, APendingFolderID);
    });
}

void TDMA::PollingSaved(bool ASuccess, const QString &AError, qint64 APendingFolderID)
{
    if (DMM)
        DMM->EndUpdateAll();
    // The list is emptied before its procedures run, so one that registers itself again waits for
    // the next save. They are called after a failure too, with false.
    for (const std::function<void(bool)> &proc : std::exchange(FWhenPollingSaved, {}))
        proc(ASuccess);
    if (!ASuccess) {
        const QString text = SaveFailureText(AError);
        if (text.isEmpty()) {
            // Only rows another user deleted were lost; the warning named them.
            RefreshSaveButtonState();
            return;
        }
        SetSaveButtonEnabled(true);
        if (!OutageTold(AError))
            ShowToast(text, TkvtToastType::ttError);
        return;
    }
    IFrCUSTOMERS *customers = gSections.FrCUSTOMERS;
    auto refreshCustomers = [customers] {
        if (!customers)
            return;
        for (TkvtVTAdapter *grid : {customers->vtaContragents(), customers->vtaContacts()})
            if (grid)
                grid->RefreshTree();
    };
    bool goOn = true;
    // The order took the server ids of the customer or contact made from its boxes.
    bool orderTookIds = false;
    switch (gPrimary.P) {
    case kOrders: {
        refreshCustomers();
        IFrORDER *tab = nullptr;
        if (gOrders.FrORDERS) {
            // A customer or contact made from an order's boxes may belong to a tab that is no
            // longer in front, so the tab with a negative pending id is looked for first. The
            // current tab is used only when none has one.
            for (IFrORDER *open : gOrders.FrORDERS->frlWO_ORDERS()) {
                if (open && (open->FPendingCustomerNegID() < 0 || open->FPendingContactNegID() < 0)) {
                    tab = open;
                    break;
                }
            }
            if (!tab)
                tab = gOrders.FrORDERS->GetCurrentFrame();
        }
        if (!tab) {
            goOn = false;
            break;
        }
        TkvtDataRecord *order = nullptr;
        if (TkvtVTAdapter *grid = tab->vtaWO_ORDERS())
            order = grid->CurrentRecord();
        const bool contactPending = tab->FPendingContactNegID() < 0;
        if (tab->FPendingCustomerNegID() < 0) {
            // With -15 pending and 902 given by the server, the order's CUSTOMER_ID and the
            // customer box both become 902, and the contact box offers the contacts of 902. The
            // wait is cleared even if no id came back.
            const qint64 newId = FPollingPtr->GetNewID(tab->FPendingCustomerNegID());
            tab->SetFPendingCustomerNegID(0);
            if (newId > 0) {
                orderTookIds = order != nullptr;
                if (order)
                    order->SetField(QStringLiteral("CUSTOMER_ID"), TFieldValue(newId));
                if (TkvtLookupComboBox *lookup = tab->cbbCUSTOMER())
                    lookup->SetKeyValue(TFieldValue(newId));
                if (TkvtLookupComboBox *lookup = tab->cbbCONTACT()) {
                    lookup->Lookup().SetFilter(CustomerContactsLookupFilter(newId));
                    // A contact of the former customer does not belong to the new one, so the box
                    // is emptied. If a new contact is pending too, the box is left for the step
                    // below to fill.
                    if (!contactPending)
                        lookup->Clear();
                }
            }
        }
        // Comes after the customer, so the contact box is already filtered by the new customer
        // when it gets the contact's key.
        if (tab->FPendingContactNegID() < 0) {
            const qint64 newId = FPollingPtr->GetNewID(tab->FPendingContactNegID());
            tab->SetFPendingContactNegID(0);
            if (newId > 0) {
                orderTookIds = orderTookIds || order != nullptr;
                if (order)
                    order->SetField(QStringLiteral("CONTACT_ID"), TFieldValue(newId));
                if (TkvtLookupComboBox *lookup = tab->cbbCONTACT())
                    lookup->SetKeyValue(TFieldValue(newId));
            }
        }
        tab->UpdateOrderCard();
        break;
    }
    case kCustomers:
        refreshCustomers();
        if (customers) {
            customers->RefilterContacts();
        }
        break;
    case kStorage:
        if (IFrSTORAGE *storage = gSections.FrSTORAGE) {
            TkvtVTAdapter *folders = storage->vtaHB_STORAGE_FO();
            if (folders)
                folders->RefreshTree();
            if (storage->vtaHB_STORAGE())
                storage->vtaHB_STORAGE()->RefreshTree();
            // Only a negative id stands for a folder created before this save; its server id is
            // known only now that the chain has finished.
            if (APendingFolderID < 0 && folders)
                folders->SelectByID(FPollingPtr->GetNewID(APendingFolderID));
        }
        break;
    case kService:
        if (IFrSERVICE *service = gOrders.FrSERVICE) {
            const qint64 newId = APendingFolderID < 0 ? FPollingPtr->GetNewID(APendingFolderID) : 0;
            TkvtVTAdapter *tree = gPrimary.Ch == kAddWorksPage    ? service->vtaHB_ADDWORKS()
                                  : gPrimary.Ch == kTemplatesPage ? service->vtaHB_PRODUCTION()
                                                                  : nullptr;
            if (tree) {
                tree->RefreshTree();
                if (newId > 0)
                    tree->SelectByID(newId);
            }
        }
        break;
    default: break;
    }
    if (!goOn)
        return;
    // Reached only after a successful save, once the section has been refreshed.
    if (FAfterPollingSaved)
        FAfterPollingSaved();
    // What was edited while the save ran is still to save.
    RefreshSaveButtonState();
    // The order's fields were set after the chain had finished, so they need a save of their own.
    // This does not go round in circles: each pending id was set to 0 when it was used, so it
    // cannot set orderTookIds again.
    if (orderTookIds)
        DoSaveAll();
}
