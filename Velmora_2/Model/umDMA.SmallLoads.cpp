// Lists filled by one query each: handbooks, the tasks section's tasks, the user's labels; and
// the server's column defaults of the lists users add rows to.

#include "Velmora_2/Model/umDMA.Reply.h"
#include "Velmora_2/Model/umDMA.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QPointer>

namespace {

// A handbook that could not be read is worth a line in the error log: the client goes on
// without it, and support would otherwise never hear of it.
void LogFailedLoad(const TkvtDataList *AList, const QString &ASQL, const QString &AReason)
{
    // Without a log instance the failure is dropped silently; the callers carry on and still mark
    // the list as loaded.
    TExceptionHandler *log = TExceptionHandler::Instance();
    if (!log)
        return;
    // A list without an object name is identified by its table name instead.
    const QString name = AList->objectName().isEmpty() ? AList->TableName() : AList->objectName();
    // The exception is built but not thrown, so logging does not interrupt the caller. Passing all
    // three texts to one arg call substitutes them in a single pass, so a "%1" inside the reason
    // or the query stays as it is. Only the first 300 characters of the query are kept.
    log->LogException(std::make_exception_ptr(
        Rtl::Exception(QStringLiteral("List %1 was not loaded: %2 (query: %3)").arg(name, AReason, ASQL.left(300)))));
}

QString FailureReason(const Json::Value *AReply, const QString &AError)
{
    // The error passed beside the reply wins; the reply is examined for a reason only when that
    // text is empty.
    if (!AError.isEmpty())
        return AError;
    return DMAReply::ErrorText(AReply, QStringLiteral("the server did not report success"));
}

// Stores a small list's answer.
TOnSQLResult SmallListLoad(TkvtDataList *AList, const QString &ASQL, const QString &AMergeKey)
{
    // The answer arrives later, when the list may already be destroyed: the QPointer then reads as
    // null and the answer is ignored. The query is captured by value because a failure has to name
    // it in the log.
    return [list = QPointer<TkvtDataList>(AList), ASQL, AMergeKey](const Json::Value *AReply, const QString &AError) {
        if (!list)
            return;
        if (DMAReply::Succeeded(AReply, AError)) {
            if (DMM)
                DMM->FConnected = true;
            // A successful reply without a data array changes no rows and logs nothing, yet the
            // list still ends up marked as loaded.
            if (const Json::Value *rows = DMAReply::DataArray(AReply)) {
                // Without a merge key the answer is loaded straight into the list. With one it
                // goes into a temporary list first, and the target receives it only through the
                // merge on that key.
                if (AMergeKey.isEmpty()) {
                    list->LoadFromJSONArray(rows);
                } else {
                    TkvtDataList columns;
                    columns.LoadFromJSONArray(rows);
                    list->MergeColumnsFrom(&columns, AMergeKey);
                }
            }
        } else {
            LogFailedLoad(list, ASQL, FailureReason(AReply, AError));
        }
        // Also after a failure, so that a wait for the list ends.
        list->SetIsLoaded(true);
    };
}

} // namespace

// The loaded flag drops to false before the request and returns to true in the reply handler,
// whether the query succeeded or not. Code that waits on the flag relies on this.
void TDMA::LoadSmallDatalist(TkvtDataList *ACurDataList, const QString &ASQL, const QString &AMergeKey)
{
    if (!ACurDataList)
        return;
    ACurDataList->SetIsLoaded(false);
    // No reply will ever come without a client, so the failure is logged and the flag restored
    // here.
    if (!FRestClientPtr) {
        LogFailedLoad(ACurDataList, ASQL, QStringLiteral("no firm connection"));
        ACurDataList->SetIsLoaded(true);
        return;
    }
    FRestClientPtr->ExecuteSQLAsync(ASQL, SmallListLoad(ACurDataList, ASQL, AMergeKey));
}

void TDMA::LoadSmallDatalistsInTurn(const std::vector<std::pair<TkvtDataList *, QString>> &ALoads)
{
    // Each list takes the single-load path, which logs the missing connection and marks the list
    // as loaded; null lists are skipped there.
    if (!FRestClientPtr) {
        for (const auto &[list, sql] : ALoads)
            LoadSmallDatalist(list, sql);
        return;
    }
    // Statements and handlers are matched by position, so a null list must be skipped before
    // either is appended. Three pairs with a null second list give two statements and two
    // handlers.
    QStringList statements;
    std::vector<TOnSQLResult> loads;
    for (const auto &[list, sql] : ALoads) {
        if (!list)
            continue;
        list->SetIsLoaded(false);
        statements << sql;
        loads.push_back(SmallListLoad(list, sql, QString()));
    }
    FRestClientPtr->ExecuteSQLSequenceAsync(statements, std::move(loads));
}

void TDMA::LoadTasks(TkvtDataList *ACurDataList, const QString &ASQL, std::function<void()>)
{
    if (!ACurDataList || !FRestClientPtr)
        return;
    // Taken only after the checks above, so the early return leaves no busy level behind. Every
    // way out of the reply handler has to release this level exactly once.
    BeginBusy();
    QPointer<TkvtDataList> list(ACurDataList);
    FRestClientPtr->ExecuteSQLAsync(ASQL, [this, list](const Json::Value *AReply, const QString &AError) {
        // The tasks frame is looked up when the answer arrives, since it may have gone while the
        // query ran.
        IFrTASKS *tasks = gSections.FrTASKS;
        if (!DMAReply::Succeeded(AReply, AError) || !list || !tasks) {
            Threading::Queue(this, [this] { EndBusy(); });
            return;
        }
        const Json::Value *rows = DMAReply::DataArray(AReply);
        if (!rows) {
            EndBusy();
            return;
        }
        list->LoadFromJSONArray(rows);
        // The grid is refreshed before the orders are requested, so the tasks show without waiting
        // for them.
        if (TkvtVTAdapter *grid = tasks->vtaTASKS())
            grid->ReloadFromList();
        // Distinct records keep an order shared by several tasks from being requested repeatedly.
        // Distinct values 12, null, 0 and 31 become "12,31".
        QStringList ids;
        const QString orderField = QStringLiteral("ORDER_ID");
        for (const TkvtDataRecord *row : list->DistinctRecords(orderField)) {
            const TFieldValue value = row->GetField(orderField);
            // Tasks without an order have nothing to load.
            if (!value.IsNull() && value.AsInt64() > 0)
                ids << QString::number(value.AsInt64());
        }
        // With no order to load, nothing later would release the busy level, so it ends here.
        if (ids.isEmpty()) {
            EndBusy();
            return;
        }
        // The load's end ends the busy level taken above.
        LoadOrdersByIDs(tasks->vtaTASKS(), tasks, ids.join(u','), 1, 100, 100, 1, false);
    });
}

// Replaces the label list with the current user's rows. Without a client or data module the
// callback gets false before this method returns; otherwise it is queued once the reply has been
// handled.
void TDMA::ReloadUserLabels(std::function<void(bool ASuccess)> AOnComplete)
{
    if (!FRestClientPtr || !DMM) {
        if (AOnComplete)
            AOnComplete(false);
        return;
    }
    // The user's ID is bound to the placeholder rather than written into the SQL text.
    FRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("SELECT * FROM WO_LABELS WHERE PARENT_USER_ID = ? ORDER BY ID"), {Rtl::TVariant(DMM->USER_ID)},
        [this, AOnComplete](const Json::Value *AReply, const QString &AError) {
            const bool ok = DMAReply::Succeeded(AReply, AError);
            if (ok && DMM) {
                TkvtDataList *labels = DMM->kvtWO_LABELS;
                // The hold covers both the clearing and the refill, and ends with this block,
                // before the completion is queued. After a failed reply the old labels stay
                // untouched.
                const TkvtEventsHold hold(labels);
                labels->Clear();
                labels->LoadFromJSONArray(DMAReply::DataArray(AReply));
            }
            if (AOnComplete)
                Threading::Queue(this, [AOnComplete, ok] { AOnComplete(ok); });
        });
}

void TDMA::LoadOrdersDefaults(IFrORDER *AFrame)
{
    if (!AFrame || !FRestClientPtr)
        return;
    // These lists belong to the given order frame, not to the shared data module, so the call is
    // needed for each frame separately.
    FRestClientPtr->LoadFieldDefaults({AFrame->kvtWO_ORDERS(), AFrame->kvtWO_PROD(), AFrame->kvtWO_PROD_FORM(),
                                       AFrame->kvtWO_PROD_COMP(), AFrame->kvtWO_PROD_COMP_MAT(),
                                       AFrame->kvtWO_PROD_COMP_PREPR(), AFrame->kvtWO_PROD_COMP_POSTP(),
                                       AFrame->kvtWO_PROD_COMP_SUBCO(), AFrame->kvtWO_PAYMENTS()});
}

void TDMA::LoadDocsDefaults()
{
    if (!FRestClientPtr || !DMM)
        return;
    // Each of the four document kinds passes two lists, the documents and their items.
    FRestClientPtr->LoadFieldDefaults({DMM->kvtBK_DOCS_1_SCH, DMM->kvtBK_DOCS_1_SCH_ITEMS, DMM->kvtBK_DOCS_2_ACT,
                                       DMM->kvtBK_DOCS_2_ACT_ITEMS, DMM->kvtBK_DOCS_3_NAK, DMM->kvtBK_DOCS_3_NAK_ITEMS,
                                       DMM->kvtBK_DOCS_4_FAC, DMM->kvtBK_DOCS_4_FAC_ITEMS});
}

void TDMA::LoadServiceFullDefaults()
{
    if (!FRestClientPtr || !DMM)
        return;
    // The reference may be formed only after the null check above.
    TDMM &m = *DMM;
    FRestClientPtr->LoadFieldDefaults(
        {m.kvtHB_USERS, m.kvtHB_DEVICES, m.kvtHB_FORMATS, m.kvtHB_PRINTAREA, m.kvtHB_LAYOUTS, m.kvtHB_DISCOUNTS,
         m.kvtHB_DELIVERY, m.kvtHB_MAIL_HTML_TEMPL, m.kvtHB_PRICE_1_DIGITAL, m.kvtHB_PRICE_2_WIDE,
         m.kvtHB_PRICE_3_SILK, m.kvtHB_PRICE_4_TAMPO, m.kvtHB_PRICE_6_RISO, m.kvtHB_PRICE_8_SUBLIM,
         m.kvtHB_PRICE_7_UV, m.kvtHB_PRICE_9_GRAVER, m.kvtHB_PRICE_10_EMBOSS, m.kvtHB_PRICE_11_CUTTER,
         m.kvtHB_PRICE_12_CRUCIBLE, m.kvtHB_PRICE_13_LAMIN, m.kvtHB_PRICE_14_TPRESS, m.kvtHB_OUR_COMPANIES,
         m.kvtHB_ADDWORKS, m.kvtHB_ADDWORKS_PRICE, m.kvtHB_PRODUCTION, m.kvtHB_PROD_FORM, m.kvtHB_PROD_COMP,
         m.kvtHB_PROD_COMP_MAT, m.kvtHB_PROD_COMP_PREPR, m.kvtHB_PROD_COMP_POSTP, m.kvtHB_PROD_COMP_SUBCO});
}
