// Order pages: the ids of a page, their orders, then all their details in one bundle; and the
// row-by-row reload of one order.

#include "Velmora_2/Model/umDMA.Reply.h"
#include "Velmora_2/Model/umDMA.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

namespace {

// ListName is UTF-16 so that the table can be constexpr and still turn into a QString for
// FindList.
struct TBundlePart {
    const char *Key;
    const char16_t *ListName;
};

// The keys of the details bundle and the frame's lists they fill.
constexpr TBundlePart kOrderBundleParts[] = {
    {"production", u"kvtWO_PROD"},
    {"components", u"kvtWO_PROD_COMP"},
    {"formats", u"kvtWO_PROD_FORM"},
    {"mat", u"kvtWO_PROD_COMP_MAT"},
    {"subco", u"kvtWO_PROD_COMP_SUBCO"},
    {"prepr", u"kvtWO_PROD_COMP_PREPR"},
    {"postp", u"kvtWO_PROD_COMP_POSTP"},
    {"messages", u"kvtWO_MESSAGES"},
    {"payments", u"kvtWO_PAYMENTS"},
};

// Falls back to ID when there is no grid or it has no sort yet, so the procedures get a column
// name in either case.
QString SortField(const TkvtVTAdapter *AGrid)
{
    const QString field = AGrid ? AGrid->SortFieldName() : QString();
    return field.isEmpty() ? QStringLiteral("ID") : field;
}

QString SortDirection(const TkvtVTAdapter *AGrid)
{
    const QString direction = AGrid ? AGrid->GetCurrentSort().DirectionStr() : QString();
    return direction.isEmpty() ? QStringLiteral("DESC") : direction;
}

// A missing field and a value that is not an integer both give 0, so a caller cannot tell them
// from a real zero. The id loop in LoadOrdersPage relies on this and skips ids that are not
// positive.
std::int64_t RowInt(const Json::Value &ARow, const char *AName)
{
    const Json::Value *value = ARow.Find(QLatin1String(AName));
    std::int64_t number = 0;
    return value && value->TryGetInt64(number) ? number : 0;
}

// The first data node's row selected by its key, the focus cleared first; false without one.
bool SelectFirstDataNode(TkvtVTAdapter *AGrid)
{
    TreeGrid::TVirtualTreeGrid *tree = AGrid->Tree();
    if (!tree)
        return false;
    for (TreeGrid::TTreeNode *node = tree->GetFirst(); node; node = tree->GetNext(node)) {
        // Root nodes carry no record of their own to select, so the walk goes on to the nodes
        // after them.
        if (AGrid->IsRootNodeNode(node))
            continue;
        if (TkvtDataRecord *record = AGrid->GetRecordFromNode(node)) {
            tree->SetFocusedNode(nullptr);
            AGrid->SelectByID(AGrid->GetRecordKey(record));
            // Success is read back from the grid, not assumed: if SelectByID finds nothing, the
            // caller gets false.
            return AGrid->CurrentRecord() != nullptr;
        }
    }
    return false;
}

// The frame is still open: the tasks section, or one of the order tabs.
bool FrameIsOpen(const IWOListsFrame *AFrame)
{
    if (!AFrame)
        return false;
    // AFrame is only compared with the frames now open and its members are not touched, because
    // after an asynchronous wait it may point to a tab that no longer exists.
    if (gSections.FrTASKS && static_cast<const IWOListsFrame *>(gSections.FrTASKS) == AFrame)
        return true;
    if (!gOrders.FrORDERS)
        return false;
    if (IFrORDER *current = gOrders.FrORDERS->GetCurrentFrame(); current && static_cast<IWOListsFrame *>(current) == AFrame)
        return true;
    for (IFrORDER *tab : gOrders.FrORDERS->frlWO_ORDERS())
        if (static_cast<IWOListsFrame *>(tab) == AFrame)
            return true;
    return false;
}

} // namespace

void TDMA::HideLoadIndicators()
{
    StopOrdersLoadIndicators(false);
}

// Raising the generation makes replies still on their way stale: a load started as 7 ends with the
// counter at 8, and a late reply carrying 7 is dropped by ReplyIsCurrent. EndBusy here pairs with
// the BeginBusy of LoadOrdersPage, so a load must end through this method only once.
void TDMA::EndLoad()
{
    ++FLoadGeneration;
    FServerLoadingInProgressFlag = false;
    StopOverlayWatchdog();
    EndBusy();
    HideLoadIndicators();
}

// A stale reply is just counted. It must not call EndLoad, since the busy state and the overlay
// may by now belong to a newer load.
bool TDMA::ReplyIsCurrent(quint64 AGeneration, IWOListsFrame *AFrame)
{
    if (AGeneration != FLoadGeneration) {
        ++FStaleReplies;
        return false;
    }
    if (!FrameIsOpen(AFrame)) {
        // The tab was closed meanwhile: the load ends with nothing to fill.
        EndLoad();
        return false;
    }
    return true;
}

// The common gate for the replies of the first two steps. Staleness is tested before errors, so
// the failure of an outdated request shows no message. On false the caller simply returns, because
// the load has been ended, cancelled or replaced already.
bool TDMA::StepCanGoOn(quint64 AGeneration, IWOListsFrame *AFrame, const Json::Value *AReply, const QString &AError)
{
    if (!ReplyIsCurrent(AGeneration, AFrame) || LoadAborted())
        return false;
    if (!AError.isEmpty() || !AReply) {
        FailLoading(AError.isEmpty() ? QStringLiteral("нет ответа") : AError, QStringLiteral("Сервер недоступен"));
        return false;
    }
    return true;
}

// Turns a cancel request into one cleanup, however many steps ask. The generation rises at once,
// so pending replies go stale, while the request flag stays up until the cleanup has run, and
// checks made in between still answer true.
bool TDMA::LoadAborted()
{
    if (!FLoadCancelRequestedFlag)
        return false;
    // Without this guard, two checks before the cleanup would queue it twice and call EndBusy
    // twice for one BeginBusy.
    if (!FCancelCleanupQueued) {
        FCancelCleanupQueued = true;
        ++FLoadGeneration;
        Threading::Queue(this, [this] {
            FCancelCleanupQueued = false;
            EndBusy();
            FServerLoadingInProgressFlag = false;
            FLoadCancelRequestedFlag = false;
            StopOverlayWatchdog();
            HideLoadIndicators();
        });
    }
    return true;
}

// Starts a chain of three requests: the ids of the page, the orders with those ids, then their
// details. One generation number travels through all three and ties their replies to this load.
// The adapter passed in is ignored; the grid comes from the current tab.
void TDMA::LoadOrdersPage(TkvtVTAdapter *, int AServerPage, bool ASelectFirstNode)
{
    // One page load at a time: a second call is dropped, not queued. The flag comes down in
    // EndLoad or in the cleanup queued by LoadAborted.
    if (FServerLoadingInProgressFlag)
        return;
    IFrORDERS *orders = gOrders.FrORDERS;
    IFrORDER *frame = orders ? orders->GetCurrentFrame() : nullptr;
    if (!frame || !FRestClientPtr)
        return;
    FServerLoadingInProgressFlag = true;
    // A cancel request left over from before would otherwise abort this load at its first reply.
    FLoadCancelRequestedFlag = false;
    const quint64 generation = ++FLoadGeneration;
    BeginBusy();
    orders->SetActiveTabSpinnerState(TTabSpinnerState::tssDownload);
    if (gPrimary.P == 2)
        orders->ShowLoadOverlay(QStringLiteral("Загрузка списка заказов..."));
    // The watchdog is stopped in EndLoad and in the cancel cleanup, so every new way out of the
    // chain has to pass through one of them.
    StartOverlayWatchdog(kOrdersPageTimeoutMs);

    TkvtVTAdapter *grid = frame->vtaWO_ORDERS();
    if (grid)
        grid->ClearSelection();
    const QString dateFormat = QStringLiteral("yyyy-mm-dd");
    // Every value is a parameter: no search text can change the statement.
    const TSQLParams params{
        Rtl::TVariant(Rtl::FormatDateTime(dateFormat, frame->StartOrdersPeriod())),
        Rtl::TVariant(Rtl::FormatDateTime(dateFormat, frame->EndOrdersPeriod())),
        Rtl::TVariant(frame->CurOrderStatusFilterID()),
        Rtl::TVariant(frame->CurManagerFilterId()),
        Rtl::TVariant(frame->CurPayTypeFilterId()),
        Rtl::TVariant(frame->CurPaySizeFilterId()),
        Rtl::TVariant(frame->CurWarehouseFilterId()),
        Rtl::TVariant(frame->CurTagsFilterId()),
        Rtl::TVariant(gPrimary.DeliveryTypeID),
        Rtl::TVariant(AServerPage),
        Rtl::TVariant(kOrdersPageSize),
        Rtl::TVariant(frame->CurOrderSearchText()),
        Rtl::TVariant(SortField(grid)),
        Rtl::TVariant(SortDirection(grid)),
    };
    // The parameters are bound by position: fourteen marks for the fourteen values above, in the
    // same order. A filter added to one must be added to the other at the same place.
    FRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("SELECT * FROM PRC_GET_ORDER_IDS_PAGED(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), params,
        [this, frame, generation, AServerPage, ASelectFirstNode](const Json::Value *AReply, const QString &AError) {
            if (!StepCanGoOn(generation, frame, AReply, AError))
                return;
            if (!DMAReply::Succeeded(AReply, AError)) {
                const QString text =
                    DMAReply::ErrorText(AReply, QStringLiteral("сервер недоступен или вернул пустой ответ"));
                // The message is shown by the toast on the next line, so FailLoading is given
                // empty texts.
                FailLoading(QString(), QString());
                ShowToast(ServerErrorText(text, QStringLiteral("Не удалось загрузить список заказов")), TkvtToastType::ttError);
                return;
            }
            const Json::Value *rows = DMAReply::DataArray(AReply);
            // A reply without rows counts as an error. A search that matches nothing is recognised
            // differently, by rows that hold no positive RORDER_ID, and is handled at the end of
            // this callback.
            if (!rows || rows->Count() == 0) {
                EndLoad();
                ShowToast(QStringLiteral("Сервер вернул ошибку при загрузке списка"), TkvtToastType::ttError);
                return;
            }
            // The totals are taken from the first row only, which is why the empty reply has to be
            // ruled out first.
            const int total = int(RowInt(rows->At(0), "RTOTAL_COUNT"));
            const int pages = int(RowInt(rows->At(0), "RPAGE_COUNT"));
            QStringList ids;
            // Ids 12, 0 and 7 leave "12" and "7", which are passed on as "12,7".
            for (qsizetype i = 0; i < rows->Count(); ++i)
                if (const std::int64_t id = RowInt(rows->At(i), "RORDER_ID"); id > 0)
                    ids << QString::number(id);
            TkvtVTAdapter *grid = frame->vtaWO_ORDERS();
            if (!ids.isEmpty()) {
                // The generation is handed on unchanged; raising it here would make the load's own
                // next reply stale.
                RunOrdersByIDs(grid, frame, ids.join(u','), AServerPage, kOrdersPageSize, total, pages,
                               ASelectFirstNode, generation);
                return;
            }
            // Nothing matches: an empty grid of one page.
            frame->kvtWO_ORDERS()->Clear();
            if (grid) {
                grid->SetServerPagination(1, kOrdersPageSize, 0, 0);
                grid->RefreshFromList();
            }
            if (gOrders.FrORDERS)
                gOrders.FrORDERS->SetActiveTabSpinnerState(TTabSpinnerState::tssNone);
            EndLoad();
        });
}

// Entry for callers that already know the ids. It takes a new generation, which makes the replies
// of a load still running stale, whereas RunOrdersByIDs continues under the number it is given.
void TDMA::LoadOrdersByIDs(TkvtVTAdapter *AAdapter, IWOListsFrame *AFrame, const QString &AOrderIDs, int APage,
                           int APageSize, int ATotalCount, int APageCount, bool ASelectFirstNode)
{
    RunOrdersByIDs(AAdapter, AFrame, AOrderIDs, APage, APageSize, ATotalCount, APageCount, ASelectFirstNode,
                   ++FLoadGeneration);
}

void TDMA::RunOrdersByIDs(TkvtVTAdapter *AAdapter, IWOListsFrame *AFrame, const QString &AOrderIDs, int APage,
                          int APageSize, int ATotalCount, int APageCount, bool ASelectFirstNode, quint64 AGeneration)
{
    if (!AFrame || !FRestClientPtr) {
        // The page load has already raised the busy state by the time it gets here, so a plain
        // return would leave it on.
        EndLoad();
        return;
    }
    // The ids go as one comma-separated parameter. The sort is sent again because this is a
    // separate query, and the order of the ids in the text does not fix the order of its rows.
    FRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("SELECT * FROM PRC_GET_BY_IDS_ORDERS(?, ?, ?)"),
        {Rtl::TVariant(AOrderIDs), Rtl::TVariant(SortField(AAdapter)), Rtl::TVariant(SortDirection(AAdapter))},
        [=, this](const Json::Value *AReply, const QString &AError) {
            if (!StepCanGoOn(AGeneration, AFrame, AReply, AError))
                return;
            if (!DMAReply::Succeeded(AReply, AError)) {
                FailLoading(QStringLiteral("Сервер вернул ошибку при загрузке заказов"), QStringLiteral("Загрузка заказов"));
                return;
            }
            if (TkvtDataList *list = AFrame->FindList(QStringLiteral("kvtWO_ORDERS")))
                list->LoadFromJSONArray(DMAReply::DataArray(AReply));
            // The counts come from the ids request and are carried along to this point, since this
            // query returns only the orders themselves.
            if (AAdapter)
                AAdapter->SetServerPagination(APage, APageSize, ATotalCount, APageCount);
            FLastPaginationSourceValue = TPaginationSource::psNone;
            RunAllDetailsByIDs(AAdapter, AFrame, AOrderIDs, APage, APageSize, ATotalCount, APageCount,
                               ASelectFirstNode, AGeneration);
        });
}

// Entry for loading details alone, for orders that are already in the frame. Like LoadOrdersByIDs
// it takes a new generation and so outdates earlier requests.
void TDMA::LoadAllDetailsByIDs(TkvtVTAdapter *AAdapter, IWOListsFrame *AFrame, const QString &AOrderIDs, int APage,
                               int APageSize, int ATotalCount, int APageCount, bool ASelectFirstNode)
{
    RunAllDetailsByIDs(AAdapter, AFrame, AOrderIDs, APage, APageSize, ATotalCount, APageCount, ASelectFirstNode,
                       ++FLoadGeneration);
}

// Last step of the chain. The four unnamed numbers are the page values, already applied by
// RunOrdersByIDs and not used here.
void TDMA::RunAllDetailsByIDs(TkvtVTAdapter *AAdapter, IWOListsFrame *AFrame, const QString &AOrderIDs, int,
                              int, int, int, bool ASelectFirstNode, quint64 AGeneration)
{
    // Catches a cancel made while the orders were being filled in. LoadAborted has queued the
    // cleanup itself, so nothing more is done here.
    if (LoadAborted())
        return;
    if (!AFrame || !FRestClientPtr) {
        EndLoad();
        return;
    }
    if (gPrimary.P == 2 && gOrders.FrORDERS) {
        if (TkvtFormOverlay *overlay = gOrders.FrORDERS->FLoadOverlay())
            overlay->SetProgress(0.5);
        gOrders.FrORDERS->UpdateLoadOverlay(QStringLiteral("Загрузка данных заказов..."));
    }
    FRestClientPtr->ExecuteOrderBundleAsync(
        AOrderIDs, SortDirection(AAdapter),
        [=, this](const Json::Value *AReply, const QString &AError) {
            // The same gate as in StepCanGoOn, but with the error handling kept apart, so that a
            // failure here ends the load with a toast of its own.
            if (!ReplyIsCurrent(AGeneration, AFrame) || LoadAborted())
                return;
            if (!AError.isEmpty() || !AReply) {
                EndLoad();
                ShowToast(ServerErrorText(AError, QStringLiteral("Данные заказа не загружены")), TkvtToastType::ttError);
                return;
            }
            if (!DMAReply::Succeeded(AReply, AError)) {
                EndLoad();
                ShowToast(DMAReply::UserErrorText(AReply, QStringLiteral("Ошибка загрузки данных заказа")),
                          TkvtToastType::ttError);
                return;
            }
            if (const Json::Value *data = AReply->Find("data"); data && data->IsObject()) {
                for (const TBundlePart &part : kOrderBundleParts) {
                    const Json::Value *rows = data->Find(QLatin1String(part.Key));
                    TkvtDataList *list = AFrame->FindList(QString::fromUtf16(part.ListName));
                    // All three must hold: a key missing from the reply, or a list this frame does
                    // not have, skips that part and leaves the others to load.
                    if (rows && rows->IsArray() && list)
                        list->LoadFromJSONArray(rows);
                }
            }
            // The load is over from here on: the progress flag is down, so a page load started by
            // the selection below would not be refused.
            EndLoad();
            // The frame may also be the tasks section; the cast gives null for a frame that is not
            // an order tab, and the bindings are left out.
            if (auto *tab = dynamic_cast<IFrORDER *>(AFrame)) {
                tab->ActivateFrameBindings();
                tab->SetupDropDownBindings();
                tab->SetFDataLoaded(true);
            }
            bool selected = false;
            if (AAdapter) {
                // The key is read before the refresh, which rebuilds the grid and may lose the
                // current record.
                const qint64 remembered = AAdapter->GetRecordKey(AAdapter->CurrentRecord());
                AAdapter->RefreshFromList();
                // The former row is sought again unless the caller asked for the first one. If it
                // is not on the new page, selected stays false and the first data row is taken
                // instead.
                if (!ASelectFirstNode && remembered != 0 && AAdapter->Tree() && AAdapter->Tree()->GetFirst()) {
                    AAdapter->Tree()->SetFocusedNode(nullptr);
                    AAdapter->SelectByID(remembered);
                    selected = AAdapter->CurrentRecord() != nullptr;
                }
                if (!selected)
                    selected = SelectFirstDataNode(AAdapter);
            }
            IFrTASKS *tasks = gSections.FrTASKS;
            // With nothing selected in the tasks section, the current id becomes -1 and the tasks
            // are filtered by "ID =-1", so that those of the row shown before do not stay on
            // screen.
            if (gPrimary.P == 3 && !selected && tasks && static_cast<IWOListsFrame *>(tasks) == AFrame) {
                tasks->SetCurItemID(-1);
                if (ITasksManager *manager = tasks->TasksManager()) {
                    manager->UpdateTasks(QStringLiteral("ID =") + QString::number(-1));
                    manager->UpdateTasksChat();
                }
            }
        });
}

// Lists the queries that reload one order, in the order they are run, with progress rising from
// 0.2 to 0.95. The id is joined into the text, not bound; being a qint64 it can add only digits
// and a sign.
std::vector<TDMA::TReloadStep> TDMA::GetReloadSteps(qint64 AOrderID)
{
    const QString id = QString::number(AOrderID);
    // Forms and components hang on an item, one join away from the order. For alias f and order 42
    // the tail reads: JOIN WO_PRODUCTION p ON p.ID = f.PARENT_ID WHERE p.PARENT_ID = 42. The alias
    // p is taken.
    const QString viaItems = QStringLiteral(" JOIN WO_PRODUCTION p ON p.ID = %1.PARENT_ID WHERE p.PARENT_ID = ");
    // Materials and the other rows below a component need two joins to reach the order. Both c and
    // p are taken here, so a table read this way needs another alias, as m, s, pr and pp are.
    const QString viaComps = QStringLiteral(" JOIN WO_PRODUCTION_COMP c ON c.ID = %1.PARENT_ID JOIN WO_PRODUCTION p ON "
                                            "p.ID = c.PARENT_ID WHERE p.PARENT_ID = ");
    auto belowItems = [&](const QString &ATable, const QString &AAlias) {
        // The two-argument arg fills %1 with the alias in both places and %2 with the table.
        return QStringLiteral("SELECT %1.* FROM %2 %1").arg(AAlias, ATable) + viaItems.arg(AAlias) + id
               + QStringLiteral(" ORDER BY %1.ID DESC").arg(AAlias);
    };
    auto belowComps = [&](const QString &ATable, const QString &AAlias) {
        return QStringLiteral("SELECT %1.* FROM %2 %1").arg(AAlias, ATable) + viaComps.arg(AAlias) + id
               + QStringLiteral(" ORDER BY %1.ID DESC").arg(AAlias);
    };
    return {
        {QStringLiteral("SELECT * FROM WO_PRODUCTION WHERE PARENT_ID = ") + id + QStringLiteral(" ORDER BY ID DESC"),
         QStringLiteral("WO_PRODUCTION"), QStringLiteral("kvtWO_PROD"), QStringLiteral("Загрузка изделий..."), 0.2},
        {belowItems(QStringLiteral("WO_PRODUCTION_FORM"), QStringLiteral("f")), QStringLiteral("WO_PRODUCTION_FORM"),
         QStringLiteral("kvtWO_PROD_FORM"), QStringLiteral("Загрузка форм..."), 0.3},
        {belowItems(QStringLiteral("WO_PRODUCTION_COMP"), QStringLiteral("c")), QStringLiteral("WO_PRODUCTION_COMP"),
         QStringLiteral("kvtWO_PROD_COMP"), QStringLiteral("Загрузка компонентов..."), 0.45},
        {belowComps(QStringLiteral("WO_PRODUCTION_COMP_MAT"), QStringLiteral("m")),
         QStringLiteral("WO_PRODUCTION_COMP_MAT"), QStringLiteral("kvtWO_PROD_COMP_MAT"),
         QStringLiteral("Загрузка материалов..."), 0.55},
        {belowComps(QStringLiteral("WO_PRODUCTION_COMP_SUBCO"), QStringLiteral("s")),
         QStringLiteral("WO_PRODUCTION_COMP_SUBCO"), QStringLiteral("kvtWO_PROD_COMP_SUBCO"),
         QStringLiteral("Загрузка субподряда..."), 0.65},
        {belowComps(QStringLiteral("WO_PRODUCTION_COMP_PREPR"), QStringLiteral("pr")),
         QStringLiteral("WO_PRODUCTION_COMP_PREPR"), QStringLiteral("kvtWO_PROD_COMP_PREPR"),
         QStringLiteral("Загрузка препресса..."), 0.75},
        {belowComps(QStringLiteral("WO_PRODUCTION_COMP_POSTP"), QStringLiteral("pp")),
         QStringLiteral("WO_PRODUCTION_COMP_POSTP"), QStringLiteral("kvtWO_PROD_COMP_POSTP"),
         QStringLiteral("Загрузка постпресса..."), 0.85},
        {QStringLiteral("SELECT * FROM WO_MESSAGES WHERE PARENT_ID = ") + id + QStringLiteral(" ORDER BY ID DESC"),
         QStringLiteral("WO_MESSAGES"), QStringLiteral("kvtWO_MESSAGES"), QStringLiteral("Загрузка сообщений..."), 0.9},
        {QStringLiteral("SELECT * FROM WO_PAYMENTS WHERE PARENT_ID = ") + id + QStringLiteral(" ORDER BY ID"),
         QStringLiteral("WO_PAYMENTS"), QStringLiteral("kvtWO_PAYMENTS"), QStringLiteral("Загрузка оплат..."), 0.95},
    };
}

// Reloads the open order row by row, apart from the page load: it uses neither the generation nor
// the busy state and reports only through the callbacks. Given a frame, it calls AOnComplete when
// the chain ends, and also when there is no order to load or the tab has closed.
void TDMA::ReloadCurrentOrderDetails(IFrORDER *AFrame, std::function<void()> AOnComplete, TProgressProc AOnProgress)
{
    if (!AFrame)
        return;
    const qint64 orderID = AFrame->CurOrderID();
    if (orderID <= 0 || !FRestClientPtr) {
        if (AOnComplete)
            AOnComplete();
        return;
    }
    if (AOnProgress)
        AOnProgress(QStringLiteral("Загрузка заказа..."), 0.1);
    FRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("SELECT * FROM WO_ORDERS WHERE ID = ?"), {Rtl::TVariant(orderID)},
        [this, AFrame, orderID, AOnComplete, AOnProgress](const Json::Value *AReply, const QString &AError) {
            if (!FrameIsOpen(AFrame)) {
                if (AOnComplete)
                    AOnComplete();
                return;
            }
            // If the order's own row cannot be read, it is left as it was and the details are
            // still reloaded.
            if (DMAReply::Succeeded(AReply, AError))
                DMAReply::MergeUntracked(AFrame->kvtWO_ORDERS(), DMAReply::DataArray(AReply));
            ReloadDetailChain(AFrame, orderID, 0, AOnComplete, AOnProgress);
        });
}

// Runs one step per call and starts the next from its reply, so the requests never overlap and
// parents arrive before their children. The last step has index 8; the call with 9 finds no step
// and reports completion.
void TDMA::ReloadDetailChain(IFrORDER *AFrame, qint64 AOrderID, int AStepIndex, std::function<void()> AOnComplete,
                             TProgressProc AOnProgress)
{
    const std::vector<TReloadStep> steps = GetReloadSteps(AOrderID);
    if (!AFrame || AStepIndex < 0 || AStepIndex >= int(steps.size()) || !FRestClientPtr) {
        if (AOnComplete)
            AOnComplete();
        return;
    }
    const TReloadStep &step = steps[size_t(AStepIndex)];
    if (AOnProgress)
        AOnProgress(step.ProgressText, step.Progress);
    // The list name is copied into the callback because steps is a local vector, gone by the time
    // the reply comes.
    FRestClientPtr->ExecuteSQLAsync(
        step.SQL, [this, AFrame, AOrderID, AStepIndex, AOnComplete, AOnProgress,
                   listName = step.ListName](const Json::Value *AReply, const QString &AError) {
            // Once the tab is closed the remaining steps are not requested, but AOnComplete still
            // runs so the caller can finish its own work.
            if (!FrameIsOpen(AFrame)) {
                if (AOnComplete)
                    AOnComplete();
                return;
            }
            // A failed step leaves its list as it was.
            if (DMAReply::Succeeded(AReply, AError))
                DMAReply::MergeUntracked(AFrame->FindList(listName), DMAReply::DataArray(AReply));
            ReloadDetailChain(AFrame, AOrderID, AStepIndex + 1, AOnComplete, AOnProgress);
        });
}
