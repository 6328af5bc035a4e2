// How an order tab reacts to edits of its lists and to the events of its grids: edits a blocked
// order refuses, the modification stamp, one recalculation and one save per edit, the order
// grid's drawing and clicks, and customers or contacts made from the order's drop-downs.

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umBlockedOrder.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDERS.h"
#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Shell/ucHtPANELS.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>

#include <limits>

namespace {

const QString kNotice = QStringLiteral("Уведомление");

// The modification stamp, the ADDED dates of new rows and the overdue check all take their time
// from this one clock.
Rtl::TDateTime NowStamp() { return Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()); }

// Field names compare without regard to case, so "Quantity_Custom" matches "QUANTITY_CUSTOM". The
// second argument is read as Latin-1.
bool IsField(const QString &AName, const char *AField) { return AName.compare(QLatin1String(AField), Qt::CaseInsensitive) == 0; }

// A status badge behind the text of the status column.
struct TStatusLook {
    bool Bold = true;
    // Left invalid, the text keeps the pen it already has.
    QColor Text;
    QColor Badge;   // invalid: none
};

// Maps a STATUS_ID to the look of its cell. Status 6 gives bold white text on an orange badge,
// while status 5 has no badge and turns from grey to white on a selected row, where grey would be
// hard to read. An unlisted status falls to bold grey without a badge.
TStatusLook StatusLook(int AStatus, bool ASelected)
{
    const QColor white(255, 255, 255);
    const QColor grey(128, 128, 128);
    switch (AStatus) {
    case 2:
    case 3:
    case 4:
        return {false, QColor(), QColor()};
    case 5:
        return {true, ASelected ? white : grey, QColor()};
    case 6:
        return {true, white, QColor(251, 165, 0)};
    case 7:
        return {true, white, QColor(100, 149, 237)};
    case 8:
        return {true, white, QColor(133, 186, 56)};
    case 9:
        return {true, white, QColor(66, 185, 242)};
    case 10:
        return {true, white, QColor(192, 192, 192)};
    default:
        return {true, grey, QColor()};
    }
}

} // namespace

// Connects the lists, navigators and grids to the handlers below. An edit passes two gates:
// DoFieldChanging may veto a single field before it is written, and RecordChanged judges the row
// afterwards and may undo it. Recalculation and saving then start from RecordChanged, from a
// navigator's post or from the order grid's post, depending on where the edit was made.
void TFrORDER::SetupFieldRules()
{
    // The handler takes its arguments in another order than the event, with the new value ahead of
    // the old one. Both are variants, so a swap here would still compile.
    const auto changing = [this](TkvtDataList *ASender, TkvtDataRecord *ARec, const QString &AFieldName,
                                 const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue, bool &Allow) {
        DoFieldChanging(ASender, ARec, Allow, ANewValue, AOldValue, AFieldName);
    };
    for (TkvtDataList *list : {kvtWO_ORDERS(), kvtWO_PROD(), kvtWO_PROD_COMP(), kvtWO_PROD_COMP_MAT(),
                               kvtWO_PROD_COMP_PREPR(), kvtWO_PROD_COMP_POSTP(), kvtWO_PROD_COMP_SUBCO()})
        list->SetOnFieldChanging(changing);
    const auto changed = [this](TkvtDataList *ASender, TkvtDataRecord *ARec, TChangeType AType) {
        RecordChanged(ASender, ARec, AType);
    };
    // The set differs from the one above: messages are watched only after the change, so no field
    // of theirs is vetoed, and the orders list is absent because vtaWO_ORDERSFieldPost stamps and
    // saves its edits.
    for (TkvtDataList *list : {kvtWO_PROD(), kvtWO_PROD_COMP(), kvtWO_PROD_COMP_MAT(), kvtWO_PROD_COMP_SUBCO(),
                               kvtWO_PROD_COMP_PREPR(), kvtWO_PROD_COMP_POSTP(), kvtWO_MESSAGES()})
        list->SetOnRecordChanged(changed);
    // The navigator is captured by value for each connection, so the shared handler can tell which
    // one posted.
    for (TkvtDataNavigator *nav : {FdnavWO_PROD, FdnavWO_PROD_COMP, FdnavWO_PROD_COMP_PREPR, FdnavWO_PROD_COMP_POSTP})
        nav->OnFieldPost = [this, nav](QObject *, TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &,
                                       const TFieldValue &ANewValue) { HandleNavFieldPost(nav, ARec, ANewValue, AFieldName); };

    TkvtVTAdapter *grid = FvtaWO_ORDERS;
    grid->OnFocusChanged = [this](TkvtVTAdapter *, TkvtDataRecord *ARec, TreeGrid::TTreeNode *, int, bool &) {
        VTAdapterAfterFocusChanged(ARec);
    };
    grid->OnDblClick = [this](TkvtVTAdapter *, TkvtDataRecord *ARec, TreeGrid::TTreeNode *, int, bool &) {
        VTAdapterDoubleClick(ARec);
    };
    grid->OnBeforeCellPaint = [this](TkvtVTAdapter *, TkvtDataRecord *, QPainter &ACanvas, TreeGrid::TTreeNode *,
                                     int AColumn, const QRect &ACell, QRect &, bool &Handled) {
        vtaWO_ORDERSBeforeCellPaint(ACanvas, AColumn, ACell, Handled);
    };
    grid->OnPaintText = [this](TkvtVTAdapter *, TkvtDataRecord *ARec, QPainter &ACanvas, TreeGrid::TTreeNode *ANode,
                               int AColumn, bool &Handled) {
        // The paint events carry no selection flag, so it is read from the tree and handed on to
        // choose colours that suit a selected row.
        vtaWO_ORDERSPaintText(ARec, ACanvas, AColumn, FvtWO_ORDERS->Selected(ANode), Handled);
    };
    grid->OnDrawText = [this](TkvtVTAdapter *, TkvtDataRecord *ARec, QPainter &ACanvas, TreeGrid::TTreeNode *ANode,
                              int AColumn, const QString &AText, const QRect &ACell, bool &) {
        VTAdapterAfterDrawText(ARec, ACanvas, AColumn, AText, ACell, FvtWO_ORDERS->Selected(ANode));
    };
    grid->OnFieldPost = [this](QObject *, TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &,
                               const TFieldValue &ANewValue) { vtaWO_ORDERSFieldPost(ARec, AFieldName, ANewValue); };
    grid->OnNodeClick = [this](TkvtVTAdapter *, Qt::MouseButton AButton, Qt::KeyboardModifiers, int AX, int AY) {
        // The click arrives in the grid's own coordinates, while the popup menu needs a global
        // position.
        vtaWO_ORDERSNodeClick(AButton, FvtWO_ORDERS->mapToGlobal(QPoint(AX, AY)));
    };
    FvtaFIRM_SELECTION->OnDblClick = [this](TkvtVTAdapter *, TkvtDataRecord *ARec, TreeGrid::TTreeNode *, int, bool &) {
        vtaFIRM_SELECTIONDblClick(ARec);
    };
    FvtFIRM_SELECTION->installEventFilter(this);
    FvtWO_ORDERS->installEventFilter(this);
    FcbbCUSTOMER->OnNoMatchClick = [this](QObject *, const QString &AText) { cbbCUSTOMERNoMatchClick(AText); };
    FcbbCONTACT->OnNoMatchClick = [this](QObject *, const QString &AText) { cbbCONTACTNoMatchClick(AText); };
}

// Turns typed text into a run size, or nothing if it is not a whole number from 1 to 2147483647. "
// 250 " gives 250, whereas "0", "12.5", an empty text and null give nothing. DoFieldChanging uses
// this as its test for QUANTITY_CUSTOM.
std::optional<int> TFrORDER::RunSizeOf(const TFieldValue &AValue)
{
    if (AValue.IsNull())
        return std::nullopt;
    bool ok = false;
    // Parsing in 64 bits lets a number just above the 32-bit range be read and then refused by the
    // range check, so the narrowing at the end loses nothing.
    const qint64 run = AValue.AsString().trimmed().toLongLong(&ok);
    // Quantities are integer columns on the server.
    if (!ok || run < 1 || run > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return int(run);
}

void TFrORDER::ShowRefusedRunSize(const QString &ATyped)
{
    const QString typed = ATyped.trimmed();
    ShowToastTitled(kNotice,
                    (typed.isEmpty() ? QStringLiteral("Тираж не указан") : QStringLiteral("Тираж «%1» не принят").arg(typed)) +
                        QStringLiteral(": нужно целое число не меньше 1."),
                    TkvtToastType::ttWarning);
}

// Whether a field may be edited even on a blocked order depends on its table and on the user's
// role. Without DMM the role is passed as -1, and without a list the answer is no.
bool TFrORDER::IsAllowedOnBlockedOrder(const TkvtDataList *AList, const QString &AFieldName) const
{
    return AList && BlockedOrder::IsAllowedField(AList->TableName(), AFieldName, DMM ? DMM->USER_ROLE_ID : -1);
}

// Negative ids mark rows that the server has not numbered yet. An order is judged by its own ID, a
// row of another table by its PARENT_ID: a new row with ID -5 under a saved parent 120 does not
// count as unsaved here, but one under parent -3 does. A missing record counts as saved.
bool TFrORDER::IsUnsavedRow(const TkvtDataList *AList, const TkvtDataRecord *ARecord)
{
    if (!ARecord)
        return false;
    if (AList && AList->TableName() == u"WO_ORDERS")
        return ARecord->GetInt64(QStringLiteral("ID")) < 0;
    return ARecord->GetInt64(QStringLiteral("PARENT_ID")) < 0;
}

// True while the polling client saves or checks. With no DMA or no client nothing can be running,
// so the answer is false.
bool TFrORDER::PollingBusy() const
{
    const TkvtPolling *polling = DMA ? DMA->FPolling() : nullptr;
    return polling && (polling->SaveInProgress() || polling->CheckInProgress());
}

// Writes the modification time into the current order, and does nothing if there is none. Callers
// stamp before they save, so that the same save carries the new time.
void TFrORDER::StampCurrentOrder()
{
    TkvtDataRecord *order = GetCurrentOrderRecord();
    if (!order)
        return;
    // Holds the events of the orders list during the write, so that the stamp is not treated as
    // one more edit by the user.
    const TkvtEventsHold hold(kvtWO_ORDERS());
    order->SetField(QStringLiteral("DATI_MODIFIED"), TFieldValue(NowStamp()));
}

// One refused edit can ask for this message more than once, from the veto and again from the
// repair. It is shown only while no other toast is up, so the messages do not pile up.
void TFrORDER::ShowBlockedToast()
{
    if (ToastEngine().Toasts().empty())
        ShowToastTitled(kNotice, kOrderBlockedText, TkvtToastType::ttError);
}

// Decides on one field before it is written; leaving Allow untouched lets the write through. The
// checks run from the narrowest to the widest: an unusable run size is refused on every order,
// allowed fields pass without a look at the blocked state, and only then does the block itself
// count.
void TFrORDER::DoFieldChanging(TkvtDataList *AList, TkvtDataRecord *ARecord, bool &Allow, const Rtl::TVariant &ANewValue,
                               const Rtl::TVariant &, const QString &AFieldName)
{
    // What is typed into the custom run reaches the item only as a run size; the item keeps
    // its last one meanwhile, and the run edit's exit tells the user.
    if (AList == kvtWO_PROD() && IsField(AFieldName, "QUANTITY_CUSTOM") && !RunSizeOf(TFieldValue::FromVariant(ANewValue))) {
        Allow = false;
        return;
    }
    if (IsAllowedOnBlockedOrder(AList, AFieldName)) {
        if (AList == kvtWO_ORDERS() && IsField(AFieldName, "CUSTOMER_ID") && ARecord) {
            // The new customer is taken from the event's value, because the record still holds the
            // previous one at this point.
            const TFieldValue customerID = TFieldValue::FromVariant(ANewValue);
            const TkvtDataRecord *customer =
                DMM ? DMM->kvtHB_CUSTOMERS->FindByField(QStringLiteral("ID"), customerID) : nullptr;
            // The address follows the customer. A customer that is not found, or a cleared one,
            // empties it.
            ARecord->SetField(QStringLiteral("DELIVERY_ADDRESS"),
                              TFieldValue(customer ? customer->GetStr(QStringLiteral("DELIVERY_ADDRESS")) : QString()));
            // The contact is a person of the order's customer: another customer's goes with it.
            const TFieldValue contactID = ARecord->GetField(QStringLiteral("CONTACT_ID"));
            const TkvtDataRecord *contact =
                DMM && !contactID.IsNull() ? DMM->kvtHB_CONTACTS->FindByField(QStringLiteral("ID"), contactID) : nullptr;
            // Example: the customer changes to 30 while contact 7 has PARENT_ID 12, so CONTACT_ID
            // becomes 0. A contact that cannot be found is dropped as well. Zero and negative
            // contact ids are left as they are.
            if (!contactID.IsNull() && contactID.AsInt64() > 0 &&
                (!contact || customerID.IsNull() || contact->GetInt64(QStringLiteral("PARENT_ID")) != customerID.AsInt64()))
                ARecord->SetField(QStringLiteral("CONTACT_ID"), TFieldValue(0));
        }
        return;
    }
    // A row being added is judged as a whole once it is filled (RecordChanged).
    const bool adding = ARecord && AList->GetRecordStatus(ARecord->RecNo()) == TRecordStatus::rsInserted;
    // New rows and rows under an unsaved parent stay editable, as does everything on an order that
    // is not blocked.
    if (adding || IsUnsavedRow(AList, ARecord) || !isOrderBlocked())
        return;
    // Another order of the page is not the blocked one.
    if (AList == kvtWO_ORDERS() && ARecord != GetCurrentOrderRecord())
        return;
    Allow = false;
    // The veto protects the record, but the control still shows what was typed, so it has to be
    // reloaded.
    QueueVetoRepair(AList, AFieldName);
    ShowBlockedToast();
}

// Puts the controls back to the record's values after a veto. This is queued because the control
// whose edit was refused is still in the middle of its own event. Only a flag and the field name
// are captured, so the queued call does not depend on the list pointer.
void TFrORDER::QueueVetoRepair(TkvtDataList *AList, const QString &AFieldName)
{
    const bool orders = AList == kvtWO_ORDERS();
    Threading::ForceQueue(this, [this, orders, AFieldName] {
        if (orders) {
            // An open drop-down is closed before the refresh, so that it does not stay open over a
            // value that was refused.
            if (TkvtControlBinding *binding = FvtaWO_ORDERS->Bindings().FindByFieldName(AFieldName))
                if (auto *box = qobject_cast<TkvtLookupComboBox *>(binding->Control()))
                    box->CloseUp();
            FvtaWO_ORDERS->RefreshBindings();
            return;
        }
        for (TkvtDataNavigator *nav : {FdnavWO_PROD, FdnavWO_PROD_COMP, FdnavWO_PROD_COMP_PREPR, FdnavWO_PROD_COMP_POSTP})
            nav->RefreshBindings();
        RebuildItemParams();
    });
}

// Judges a row after it has changed. On a blocked order a refused modification is undone at once
// and a refused insert or delete after the current message; an accepted change leads to a
// recalculation and a save. The first check drops changes written by the recalculation itself,
// which would otherwise start another one without end, and those of a batch insert.
void TFrORDER::RecordChanged(TkvtDataList *AList, TkvtDataRecord *ARecord, TChangeType AChangeType)
{
    if (FFRecalcInProgress || FFBatchInsertMode || PollingBusy() || !GetCurrentOrderRecord())
        return;
    const bool modify = AChangeType == TChangeType::ctModify;
    const bool freeTable = BlockedOrder::IsFreeTable(AList->TableName());
    const qint32 recNo = ARecord ? ARecord->RecNo() : -1;
    if (isOrderBlocked() && !freeTable && modify && !IsUnsavedRow(AList, ARecord)) {
        // The filling of a row being added belongs to the add, judged after the current message.
        if (AList->GetRecordStatus(recNo) == TRecordStatus::rsInserted)
            return;
        // A single field outside the allowed set is enough to refuse the row. If all are allowed,
        // the order is only stamped here, with no recalculation of a blocked order.
        bool allAllowed = true;
        for (const QString &field : AList->GetModifiedFields(recNo))
            allAllowed = allAllowed && IsAllowedOnBlockedOrder(AList, field);
        if (allAllowed) {
            StampCurrentOrder();
            return;
        }
        // The refused writes of this row, newest first (an update bracket may hold several).
        TkvtChangeTracker &tracker = AList->ChangeTracker();
        // Undoing ends at the first entry that belongs to another row or to an allowed field.
        // Example: if row 4 got an allowed A and then refused B and C, C and B are undone and A
        // stays. A failed undo must also end the loop, since the same entry would come back as the
        // newest for ever.
        while (const TChangeEntry *last = tracker.GetLastChange()) {
            if (last->RecNo() != recNo || IsAllowedOnBlockedOrder(AList, last->FieldName()) || !AList->UndoLastChange())
                break;
        }
        RepairAfterUndo();
        return;
    }
    if (isOrderBlocked() && !freeTable && !modify) {
        // A new row is announced before it is filled: it is judged after the current message.
        const QPointer<TkvtDataList> list(AList);
        // Worked out now, while the deleted record is at hand. The queued call looks the row up by
        // number and may no longer find it.
        const bool unsavedDelete = AChangeType == TChangeType::ctDelete && IsUnsavedRow(AList, ARecord);
        Threading::ForceQueue(this, [this, list, recNo, unsavedDelete] {
            if (!list)
                return;
            const TkvtDataRecord *row = list->FindByRecNo(recNo);
            if (unsavedDelete || (row && IsUnsavedRow(list, row))) {
                QueueRecalcAndSave();
                return;
            }
            // Reached by a row added to, or deleted from, the saved part of a blocked order: its
            // changes are taken back as a whole.
            list->UndoRecordChanges(recNo);
            RepairAfterUndo();
        });
        return;
    }
    if (modify)
        StampCurrentOrder();
    const bool postedByNavigator = AList == kvtWO_PROD() || AList == kvtWO_PROD_COMP() ||
                                   AList == kvtWO_PROD_COMP_PREPR() || AList == kvtWO_PROD_COMP_POSTP();
    // A modification in these four lists is recalculated and saved by HandleNavFieldPost. Going on
    // here would do the same work a second time for one edit. Their inserts and deletes do not
    // return here.
    if (modify && postedByNavigator)
        return;
    QueueRecalcAndSave();
}

// The undo changes the records behind the controls, so the item's parameters, the order's
// parameters and the navigators are all reloaded before the user is told why the edit vanished.
void TFrORDER::RepairAfterUndo()
{
    RebuildItemParams();
    UpdateOrderParams();
    for (TkvtDataNavigator *nav : {FdnavWO_PROD, FdnavWO_PROD_COMP, FdnavWO_PROD_COMP_PREPR, FdnavWO_PROD_COMP_POSTP})
        nav->RefreshBindings();
    ShowBlockedToast();
}

// Waits for the polling client and then does the work that HandleNavFieldPost had to put off. The
// flag keeps it to one timer: three edits made during one save end in one recalculation and one
// save.
void TFrORDER::RecalcAndSaveWhenPollingIdle()
{
    if (FRecalcWhenIdle)
        return;
    FRecalcWhenIdle = true;
    constexpr int kPollMs = 50;
    auto *timer = new QTimer(this);
    timer->setInterval(kPollMs);
    // Both the timer and the connection belong to this tab, so neither outlives it.
    QObject::connect(timer, &QTimer::timeout, this, [this, timer] {
        if (PollingBusy())
            return;
        timer->stop();
        timer->deleteLater();
        // Cleared before the checks that may return early. If it stayed set, no later edit could
        // start a new wait.
        FRecalcWhenIdle = false;
        if (!FFDataLoaded || !GetCurrentOrderRecord())
            return;
        // The blocked state is read again after the wait. A blocked order is saved but neither
        // stamped nor recalculated.
        if (isOrderBlocked()) {
            if (DMA)
                DMA->DoSaveAll();
            return;
        }
        StampCurrentOrder();
        RecalcAndSave();
    });
    timer->start();
}

void TFrORDER::QueueRecalcAndSave()
{
    // The rows of an insert are filled after it is announced, and one edit may write several
    // fields: one recalculation and one save after the current message.
    if (FRecalcQueued)
        return;
    FRecalcQueued = true;
    Threading::ForceQueue(this, [this] {
        // Cleared before the work begins, so that an edit made during it can queue the next run.
        // The order is checked again because the current one may have gone since the call was
        // queued.
        FRecalcQueued = false;
        if (GetCurrentOrderRecord())
            RecalcAndSave();
    });
}

// Handles an edit posted through a navigator, at once and not through the queue. Posts that come
// from a recalculation, a batch insert or the loading of data are ignored, as they are not the
// user's edits.
void TFrORDER::HandleNavFieldPost(TkvtDataNavigator *ANavigator, TkvtDataRecord *, const TFieldValue &,
                                  const QString &AFieldName)
{
    if (FFRecalcInProgress || FFBatchInsertMode || !FFDataLoaded)
        return;
    // The user's edit is in the record already: while the polling client saves or checks, its
    // recalculation and save follow once it is done, so no edit is left unpriced or unsaved.
    if (PollingBusy()) {
        RecalcAndSaveWhenPollingIdle();
        return;
    }
    if (isOrderBlocked()) {
        // The navigator's own list, also before its bindings gave it one.
        const TkvtDataList *list = ANavigator == FdnavWO_PROD             ? kvtWO_PROD()
                                   : ANavigator == FdnavWO_PROD_COMP       ? kvtWO_PROD_COMP()
                                   : ANavigator == FdnavWO_PROD_COMP_PREPR ? kvtWO_PROD_COMP_PREPR()
                                   : ANavigator == FdnavWO_PROD_COMP_POSTP ? kvtWO_PROD_COMP_POSTP()
                                                                           : ANavigator->DataList();
        // DoFieldChanging has already judged the field, so on a blocked order what remains is to
        // save an allowed one. The prices are not recalculated.
        if (IsAllowedOnBlockedOrder(list, AFieldName) && DMA)
            DMA->DoSaveAll();
        return;
    }
    StampCurrentOrder();
    RecalcAndSave();
}

// Recalculates the order, refreshes its items and card, then saves. The flag stays set through all
// three steps, so changes they cause are ignored by RecordChanged and HandleNavFieldPost, and a
// nested call returns at once.
void TFrORDER::RecalcAndSave()
{
    if (FFRecalcInProgress)
        return;
    FFRecalcInProgress = true;
    // Resets the flag on every way out, an exception included. Left set, it would silence every
    // later edit of this tab.
    struct TClear {
        bool &Flag;
        ~TClear() { Flag = false; }
    } clear{FFRecalcInProgress};
    RecalcCurrentOrder(true);
    UpdateOrderItemsAndCard();
    if (DMA)
        DMA->DoSaveAll();
}

// Builds the parameter controls of the current item anew. It works only at navigation level 2 and
// with a template engine, so callers may use it without checking either.
void TFrORDER::RebuildItemParams()
{
    if (FNavLevel != 2 || !FFTemplateEngine)
        return;
    // The item is sought by its remembered id first; the navigator's record stands in when that id
    // is not found.
    TkvtDataRecord *item = kvtWO_PROD()->FindByField(QStringLiteral("ID"), FCurItemID);
    if (!item)
        item = FdnavWO_PROD->CurrentRecord();
    if (!item)
        return;
    // The component open in the engine is kept across the rebuild, and FCurCompID serves only when
    // the engine has none. The id is read back afterwards, so that FCurCompID agrees with what the
    // engine really shows.
    const qint64 engineComp = FFTemplateEngine->CurrentCompID();
    FFTemplateEngine->BuildTemplate(item, engineComp != 0 ? engineComp : FCurCompID);
    FCurCompID = FFTemplateEngine->CurrentCompID();
    UpdateItemCard();
}

// Moving to another order returns to level 0 and makes it the current one. With no row the order
// id becomes 0 and the customer id -1. VTAdapterDoubleClick relies on the customer id set here for
// its contact filter.
void TFrORDER::VTAdapterAfterFocusChanged(TkvtDataRecord *ARecord)
{
    FNavLevel = 0;
    FCurOrderID = ARecord ? ARecord->GetInt64(QStringLiteral("ID")) : 0;
    gOrders.CurrentCustomerID = ARecord ? ARecord->GetInt64(QStringLiteral("CUSTOMER_ID"), -1) : -1;
    UpdateOrderItemsAndCard();
}

// Opens the focused order at level 1: the workspace tab, the menu selection and the content card
// are switched together so that they agree, and the first item gets the focus if there is one.
void TFrORDER::VTAdapterDoubleClick(TkvtDataRecord *ARecord)
{
    if (!ARecord)
        return;
    FNavLevel = 1;
    if (auto *workspace = dynamic_cast<TFrORDERS *>(gOrders.FrORDERS))
        workspace->DoSetCurrentTabInfo(1);
    QVariant ignored;
    HtRunFunction(FpaORD_MENU, QStringLiteral("setselected_elem"), {QStringLiteral("1")}, ignored);
    FItemCards->setCurrentWidget(Fcrd_1_CONTENT);
    if (auto *items = static_cast<Html::THtmlListView *>(FhlvORD_ITEMS); items->Count() > 0)
        items->SetFocusedIndex(0);
    UpdateOrderParams();
    FcbbCONTACT->Lookup().SetFilter(CustomerContactsLookupFilter(gOrders.CurrentCustomerID));
}

// Handles an edit made in the order grid. One post may cause another, so the depth is counted and
// only the outermost call stamps and saves. Example: DELIVERY_TYPE_ID 2 runs at depth 1 and posts
// DELIVERY_COST at depth 2, which recalculates and returns; back at depth 1 comes the single stamp
// and save.
void TFrORDER::vtaWO_ORDERSFieldPost(TkvtDataRecord *ARecord, const QString &AFieldName, const TFieldValue &ANewValue)
{
    if (!ARecord)
        return;
    ++FGridPostDepth;
    // Lowers the depth on every way out, so that an early return cannot leave later edits looking
    // nested and therefore unsaved.
    struct TLeave {
        int &Depth;
        ~TLeave() { --Depth; }
    } leave{FGridPostDepth};
    if (IsField(AFieldName, "DELIVERY_TYPE_ID")) {
        const int type = ANewValue.IsNull() ? -1 : int(ANewValue.AsInt64());
        // Types 0 and 1 set the cost to zero. Type 2 takes the default from the settings row with
        // ID 1, or zero without that row. Any other type, null included, leaves the cost alone.
        if (type == 0 || type == 1 || type == 2) {
            TFieldValue cost(0.0);
            if (type == 2) {
                const TkvtDataRecord *settings =
                    DMM ? DMM->kvtHB_COMMON_SETTINGS->FindByField(QStringLiteral("ID"), 1) : nullptr;
                cost = TFieldValue(settings ? settings->GetFloat(QStringLiteral("DEF_DELIVERY_COST")) : 0.0);
            }
            // Posted through the adapter and not written straight into the record, so that the
            // DELIVERY_COST branch runs and the order is recalculated.
            FvtaWO_ORDERS->FieldPostValue(ARecord, QStringLiteral("DELIVERY_COST"), cost);
        }
    } else if (IsField(AFieldName, "DELIVERY_COST")) {
        RecalcCurrentOrder(true);
        UpdateOrderCard();
    } else if (IsField(AFieldName, "CUSTOMER_ID")) {
        const qint64 customer = ANewValue.IsNull() ? -1 : ANewValue.AsInt64();
        FcbbCONTACT->Lookup().SetFilter(CustomerContactsLookupFilter(customer));
        UpdateOrderCard();
    } else if (IsField(AFieldName, "BLOCK_RECALC_FL") || IsField(AFieldName, "CONTACT_ID") ||
               IsField(AFieldName, "PAYMENT_TYPE_ID")) {
        UpdateOrderCard();
    }
    // One stamp and one save for the edit, also when it posted another field.
    if (FGridPostDepth > 1)
        return;
    // A post of the modification date itself is not overwritten by a new stamp. A row other than
    // the current order is saved without one, since the stamp would land on the wrong order.
    if (!IsField(AFieldName, "DATI_MODIFIED") && ARecord == GetCurrentOrderRecord())
        StampCurrentOrder();
    if (DMA)
        DMA->DoSaveAll();
}

void TFrORDER::vtaFIRM_SELECTIONDblClick(TkvtDataRecord *ARecord)
{
    // Rows without a positive id, and those whose ids start at kFolderIDOffset, are not templates
    // and are ignored.
    const qint64 id = ARecord ? ARecord->GetInt64(QStringLiteral("ID")) : 0;
    if (id <= 0 || id >= kFolderIDOffset)
        return;
    ChooseTemplate(id);
}

// Lets Enter in the template list do what a double click does, and offers the order grid's keys to
// JournalKeyPress. A handled key is swallowed by returning true, so the grid does not act on it as
// well.
bool TFrORDER::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == FvtFIRM_SELECTION && AEvent->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(AEvent);
        // The keypad's Enter carries the keypad modifier, which is masked out so that both Enter
        // keys work. With Ctrl, Shift or Alt held the key goes on to the grid.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            vtaFIRM_SELECTIONDblClick(FvtaFIRM_SELECTION->CurrentRecord());
            return true;
        }
    }
    if (AWatched == FvtWO_ORDERS && AEvent->type() == QEvent::KeyPress && JournalKeyPress(*static_cast<QKeyEvent *>(AEvent)))
        return true;
    return QWidget::eventFilter(AWatched, AEvent);
}

void TFrORDER::vtaWO_ORDERSNodeClick(Qt::MouseButton AButton, const QPoint &AGlobalPos)
{
    const TkvtDataRecord *order = GetCurrentOrderRecord();
    if (AButton != Qt::RightButton || !order || !DMM)
        return;
    // A deleted order gets the restore menu in place of the usual one.
    QMenu *menu = order->GetBool(QStringLiteral("DELETED")) ? DMM->Menus().pmRestore : DMM->Menus().pmORDER_LIST;
    if (!menu)
        return;
    // The menu is shared through DMM, so it has to be told which grid it serves before it opens.
    TDMM::SetPopupComponent(menu, FvtaWO_ORDERS);
    menu->popup(AGlobalPos);
}

void TFrORDER::vtaWO_ORDERSBeforeCellPaint(QPainter &ACanvas, int AColumn, const QRect &ACellRect, bool &Handled)
{
    if (AColumn < 0 || AColumn >= FvtaWO_ORDERS->Columns().Count())
        return;
    const QString &field = FvtaWO_ORDERS->Columns()[AColumn].FieldName();
    if (!IsField(field, "RETAIL_SUM") && !IsField(field, "PAYMENT_SUM"))
        return;
    // Tints the two sum columns behind their text; the other columns keep the grid's own
    // background.
    ACanvas.fillRect(ACellRect, QColor(231, 244, 255));
    Handled = true;
}

// Turns the text red for an overdue delivery or an unpaid balance, darker on a selected row. If
// neither applies, pen and Handled stay as they were.
void TFrORDER::vtaWO_ORDERSPaintText(TkvtDataRecord *ARecord, QPainter &ACanvas, int AColumn, bool ASelected,
                                     bool &Handled)
{
    if (!ARecord || AColumn < 0 || AColumn >= FvtaWO_ORDERS->Columns().Count())
        return;
    const QString &field = FvtaWO_ORDERS->Columns()[AColumn].FieldName();
    const int status = ARecord->GetInt(QStringLiteral("STATUS_ID"));
    bool warn = false;
    if (IsField(field, "DELIVERY_DATI")) {
        const TFieldValue due = ARecord->GetField(QStringLiteral("DELIVERY_DATI"));
        // Only whole days are compared: due at 45000.4 and now 45000.9 is still today, and the
        // warning starts at 45001. It covers statuses 5 to 7.
        warn = !due.IsNull() && std::floor(due.AsDateTime().Value()) < std::floor(NowStamp().Value()) && status >= 5 &&
               status <= 7;
    } else if (IsField(field, "BALANCE_SUM")) {
        const TFieldValue balance = ARecord->GetField(QStringLiteral("BALANCE_SUM"));
        // A positive balance warns from status 7 on, unless the order is marked for later payment.
        warn = !balance.IsNull() && balance.AsFloat() > 0 && !ARecord->GetBool(QStringLiteral("POSTPAY_FL")) &&
               status > 6;
    }
    if (!warn)
        return;
    ACanvas.setPen(ASelected ? QColor(139, 0, 0) : QColor(255, 0, 0));
    Handled = true;
}

// Prepares font and pen for the cell's text and paints the badge behind it. Only the short order
// number and the status columns are affected.
void TFrORDER::VTAdapterAfterDrawText(TkvtDataRecord *ARecord, QPainter &ACanvas, int AColumn, const QString &AText,
                                      const QRect &ACellRect, bool ASelected)
{
    if (!ARecord || AColumn < 0 || AColumn >= FvtaWO_ORDERS->Columns().Count())
        return;
    const TDataListVTreeColumn &column = FvtaWO_ORDERS->Columns()[AColumn];
    const auto bold = [&ACanvas] {
        QFont font = ACanvas.font();
        font.setBold(true);
        ACanvas.setFont(font);
    };
    if (IsField(column.FieldName(), "ORDER_SHORT")) {
        bold();
        return;
    }
    if (!IsField(column.FieldName(), "STATUS_EX"))
        return;
    const TStatusLook look = StatusLook(ARecord->GetInt(QStringLiteral("STATUS_ID")), ASelected);
    if (look.Bold)
        bold();
    if (look.Text.isValid())
        ACanvas.setPen(look.Text);
    if (!look.Badge.isValid()) {
        ACanvas.setBackgroundMode(Qt::TransparentMode);
        return;
    }
    const Qt::BGMode mode = ACanvas.backgroundMode();
    // Measured after the bold font is set, as bold text is wider and the badge would otherwise be
    // too short.
    const int width = QFontMetrics(ACanvas.font()).horizontalAdvance(AText.trimmed());
    const bool right = column.Alignment() == TkvtTextAlignment::dtaRight;
    // QRect::right() is the last pixel inside the cell, hence the +1. For a cell at x 100, 120
    // wide, with text of 60, a right-aligned badge starts at 220 - 60 - 4 = 156 and a left-aligned
    // one at 96. Either is 68 wide, 4 more than the text on each side.
    const int left = right ? ACellRect.right() + 1 - width - 4 : ACellRect.left() - 4;
    const QRect badge(left, ACellRect.top() + 2, width + 8, ACellRect.height() - 4);
    // The pen saved here already has the status text colour, so restoring it after the badge
    // leaves the text in that colour.
    const QPen pen = ACanvas.pen();
    const QBrush brush = ACanvas.brush();
    ACanvas.setPen(look.Badge);
    ACanvas.setBrush(look.Badge);
    ACanvas.drawRoundedRect(badge, 4, 4);
    ACanvas.setBrush(brush);
    ACanvas.setPen(pen);
    ACanvas.setBackgroundMode(mode);
}

// Creates a customer from the text typed into the drop-down, under a temporary id. The list behind
// the customers section's grid is preferred, so that an open section shows the new row; otherwise
// the row goes into DMM's list.
void TFrORDER::cbbCUSTOMERNoMatchClick(const QString &ASearchText)
{
    TkvtVTAdapter *grid = gSections.FrCUSTOMERS ? gSections.FrCUSTOMERS->vtaContragents() : nullptr;
    TkvtDataList *customers = grid && grid->DataList() ? grid->DataList() : DMM ? DMM->kvtHB_CUSTOMERS : nullptr;
    if (!customers)
        return;
    const qint64 id = nextTempId();
    if (grid)
        grid->BeginUpdate();
    // Names and values are paired by position, so a field added to one list needs its value at the
    // same place in the other.
    customers->Add({QStringLiteral("ID"), QStringLiteral("CUSTOMER_TYPE_ID"), QStringLiteral("OWNERSHIP_TYPE_ID"),
                    QStringLiteral("ORG_TYPE_ID"), QStringLiteral("ORG_SHORT_NAME"), QStringLiteral("ORG_NAME"),
                    QStringLiteral("UID"), QStringLiteral("DISC_RATING_ID"), QStringLiteral("DIRECTOR_FUNC_ID"),
                    QStringLiteral("CLASSIFIC_ID"), QStringLiteral("ADDED"), QStringLiteral("MOST_ACTIVE_CONT_ID"),
                    QStringLiteral("DELETED")},
                   {id, 1, 0, 0, ASearchText, ASearchText, QStringLiteral("0000000000000"), 0, 1, 0, NowStamp(), 0,
                    false});
    if (grid) {
        grid->EndUpdate();
        grid->RefreshFromList();
        grid->SelectByID(id);
        grid->RefreshBindings();
    }
    // The temporary id is remembered before the save starts. The contact box is emptied as well,
    // since the contact chosen before belongs to another customer.
    FFPendingCustomerNegID = id;
    FcbbCONTACT->Lookup().SetFilter(QStringLiteral("PARENT_ID = -1"));
    FcbbCONTACT->Clear();
    if (DMA)
        DMA->DoSaveAll();
}

// Creates a contact for the chosen customer. The customer needs a positive key, so one that still
// has a temporary negative id is refused just like an empty box, and no contact is left pointing
// at a parent the server does not know.
void TFrORDER::cbbCONTACTNoMatchClick(const QString &ASearchText)
{
    const TFieldValue key = FcbbCUSTOMER->KeyValue();
    const qint64 customer = key.IsNull() ? 0 : key.AsInt64();
    if (customer <= 0) {
        ShowToast(QStringLiteral("Сначала выберите заказчика"), TkvtToastType::ttWarning);
        return;
    }
    TkvtVTAdapter *grid = gSections.FrCUSTOMERS ? gSections.FrCUSTOMERS->vtaContacts() : nullptr;
    TkvtDataList *contacts = grid && grid->DataList() ? grid->DataList() : DMM ? DMM->kvtHB_CONTACTS : nullptr;
    if (!contacts)
        return;
    const qint64 id = nextTempId();
    contacts->Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("FULLNAME"), QStringLiteral("ADDED"),
                   QStringLiteral("DELETED")},
                  {id, customer, ASearchText, NowStamp(), false});
    if (grid) {
        grid->RefreshFromList();
        grid->SelectByID(id);
    }
    // Remembered before the save, as for a new customer, so that the row can still be told by its
    // temporary id.
    FFPendingContactNegID = id;
    if (DMA)
        DMA->DoSaveAll();
}
