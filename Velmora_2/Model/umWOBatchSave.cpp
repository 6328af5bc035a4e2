/*
 * Settles a writer's lists with the server around a batch save. Edits that a blocked order would
 * refuse can be undone before sending; afterwards the server's reply is turned into accepted rows,
 * one refused row taken back, a batch kept for another try, or a wait for the login. After a
 * success the new ids are mapped, the rows are announced on the entity bus and the versions of the
 * written tables are advanced. An index into AWriter.Lists is also an index into kWOTables, with
 * the orders at 0, and the helpers rely on that.
 */
#include "Velmora_2/Model/umWOBatchSave.h"
#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/uaWOTables.h"
#include "Velmora_2/Model/umBlockedOrder.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace {

const QString kSaveErrorTitle = QStringLiteral("Ошибка сохранения");

// A row the batch announces, read before the answer accepts the rows: deleted rows go then.
struct TSentRow {
    // Position in AWriter.Lists; equal to the size of Lists when the writer does not hold the
    // table's list, which SaveWOBatchReply skips by its range check.
    int List;
    TRecordStatus Status;
    // The id as it was sent, for a new row the one before mapping; 0 when none was found.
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
                // A deleted row is looked up among the list's deleted rows, while the others carry
                // their id in the cell of the "id" field.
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
    // The login may come after the owner is gone, so the callback checks a guarded pointer and
    // holds its own copy of SaveAgain instead of referring to AWriter.
    QPointer<QObject> owner = AWriter.Owner;
    return DMA->WaitForSession(AWriter.Owner, [owner, again = AWriter.SaveAgain] {
        if (owner && again)
            again();
    });
}

// Uses the writer's own AdvanceVersions or, without one, that of the polling client. AOnVersions
// gets false when the advance is done or there is nothing to advance, and true when the timeout
// comes first; with a timeout of 0 or less no timer runs.
void AdvanceVersions(const TWOBatchWriter &AWriter, const TWOBatchSaved &ASaved, std::function<void(bool)> AOnVersions)
{
    auto advance = AWriter.AdvanceVersions;
    if (!advance && DMA && DMA->FPolling()) {
        QPointer<TDMA> dma = DMA;
        QHash<QString, QSet<qint64>> own;
        if (AWriter.OwnInserts)
            own = ASaved.Inserted;
        advance = [dma, own](const QStringList &ATables, std::function<void()> AOnDone) {
            // Without polling the completion is still reported, so a caller that waits for it goes
            // on.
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
    // Shared by the timer and the completion, either of which may come first.
    auto once = std::make_shared<std::function<void(bool)>>(std::move(AOnVersions));
    auto done = [once](bool ATimedOut) {
        // Emptied before the call, so the later of the two, or a call made from within the
        // callback, finds nothing to run.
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
        // Started before the advance, so that a completion that comes at once finds a timer to
        // stop.
        timer->start(AWriter.VersionsTimeoutMs);
        // The timer deletes itself when it fires, and the completion may come after that.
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

// ---- What a blocked order refuses ----

const QString kID = QStringLiteral("ID");
const QString kParentID = QStringLiteral("PARENT_ID");

int ListIndex(const TWOBatchWriter &AWriter, const TkvtDataList *AList)
{
    const auto found = std::find(AWriter.Lists.begin(), AWriter.Lists.end(), AList);
    // A null list gives -1 even though Lists may hold null entries that it would match.
    return found == AWriter.Lists.end() || !AList ? -1 : int(found - AWriter.Lists.begin());
}

int UserRole() { return DMM ? DMM->USER_ROLE_ID : -1; }

bool IsLockedTable(int AIndex)
{
    const QLatin1String table(kWOTables[AIndex].TableName);
    return std::any_of(std::begin(BlockedOrder::kLockedTables), std::end(BlockedOrder::kLockedTables),
                       [&](const char *ALocked) { return table == QLatin1String(ALocked); });
}

// A row of the list by its id, a deleted one too.
TkvtDataRecord *RowOfId(const TkvtDataList *AList, qint64 AId)
{
    // Deleted rows are searched too, because a changed row may sit under a parent that was deleted
    // in the same frame, and its order must still be found.
    if (TkvtDataRecord *row = AList->FindByField(kID, TFieldValue(AId)))
        return row;
    for (const qint32 recNo : AList->GetDeletedRecNos())
        if (TkvtDataRecord *row = AList->FindDeletedByRecNo(recNo); row && row->GetInt64(kID) == AId)
            return row;
    return nullptr;
}

// The order a row of list AIndex belongs to, through its parents; nullptr when the frame holds
// none of them.
TkvtDataRecord *OrderOfRow(const TWOBatchWriter &AWriter, int AIndex, TkvtDataRecord *ARow)
{
    // Climbs one level per turn: PARENT_ID is looked up in the list of the parent table until
    // index 0 is reached. A missing list or parent row makes ARow null and ends the climb; a row
    // of list 0 is its own order.
    while (ARow && AIndex > 0) {
        const int parent = kWOTables[AIndex].Parent;
        const TkvtDataList *parents = parent >= 0 && parent < int(AWriter.Lists.size()) ? AWriter.Lists[size_t(parent)] : nullptr;
        ARow = parents ? RowOfId(parents, ARow->GetInt64(kParentID)) : nullptr;
        AIndex = parent;
    }
    return AIndex == 0 ? ARow : nullptr;
}

// What the server holds of a field of a row the list tracks as modified.
TFieldValue HeldValue(const TkvtDataList *AList, const TkvtDataRecord *ARow, const QString &AField)
{
    // The first change entry that names the field and has a snapshot gives the value before the
    // edit. Snapshot fields are keyed in lower case, hence toLower. A field without such an entry
    // was not edited, so its present value is the held one.
    for (const TChangeEntry *entry : AList->ChangeTracker().GetRecordChanges(ARow->RecNo()))
        if (entry->FieldName().compare(AField, Qt::CaseInsensitive) == 0 && entry->Snapshot())
            return entry->Snapshot()->Fields().value(AField.toLower());
    return ARow->GetField(AField);
}

bool IsBlocked(const TkvtDataRecord *AOrder)
{
    // A null order, or one without a positive id, counts as not blocked whatever its lock field
    // says.
    return AOrder && AOrder->GetInt64(kID) > 0 && AOrder->GetBool(QLatin1String(BlockedOrder::kLockField));
}

// The fields of a modified row that the server keeps on a blocked order.
QStringList RefusedFields(const TkvtDataList *AList, const TkvtDataRecord *ARow)
{
    // The decision depends on the table, the field and the user's role; an empty result means that
    // the lock refuses none of the row's edits.
    QStringList refused;
    for (const QString &field : AList->GetModifiedFields(ARow->RecNo()))
        if (!BlockedOrder::IsAllowedOnServer(AList->TableName(), field, UserRole()))
            refused << field;
    return refused;
}

// The row back to what the server holds, but for the edits of the fields not in AFields.
void UndoFields(TkvtDataList *AList, TkvtDataRecord *ARow, const QStringList &AFields)
{
    // The undo takes back the whole row, so the values to keep are read before it and set again
    // after it. With A and B edited and A refused, B is remembered, both are undone and B is
    // written back as an edit.
    std::vector<std::pair<QString, TFieldValue>> kept;
    for (const QString &field : AList->GetModifiedFields(ARow->RecNo()))
        if (!AFields.contains(field, Qt::CaseInsensitive))
            kept.emplace_back(field, ARow->GetField(field));
    AList->UndoRecordChanges(ARow->RecNo());
    for (const auto &[field, value] : kept)
        ARow->SetField(field, value);
}

// A row's whole change undone; a new row takes the new rows under it along.
void UndoRow(const TWOBatchWriter &AWriter, int AIndex, qint32 ARecNo)
{
    TkvtDataList *list = AWriter.Lists[size_t(AIndex)];
    if (list->GetRecordStatus(ARecNo) == TRecordStatus::rsInserted)
        if (const TkvtDataRecord *row = list->FindByRecNo(ARecNo)) {
            const qint64 id = row->GetInt64(kID);
            // Goes down the tables recursively, so the lowest new rows are undone first and none
            // is left with a PARENT_ID of a row that is gone. Modified and deleted rows below are
            // not touched.
            for (int child = 0; child < int(AWriter.Lists.size()); ++child)
                if (kWOTables[child].Parent == AIndex && AWriter.Lists[size_t(child)])
                    for (const TkvtDataRecord *under : AWriter.Lists[size_t(child)]->GetInsertedRecords())
                        if (under->GetInt64(kParentID) == id)
                            UndoRow(AWriter, child, under->RecNo());
        }
    list->UndoRecordChanges(ARecNo);
}

QString RowText(const TkvtDataList *AList, qint32 ARecNo)
{
    const TkvtDataRecord *row = AList->FindByRecNo(ARecNo);
    if (!row)
        row = AList->FindDeletedByRecNo(ARecNo);
    // Gives the table name and id for the log, with 0 as the id when the row is found neither
    // among the present nor the deleted rows.
    return QStringLiteral("%1 %2").arg(AList->TableName()).arg(row ? row->GetInt64(kID) : 0);
}

// Of a refusal that names a line of the batch: that line's row is taken out of the changes, the
// user is told, and true is returned; false for a refusal of anything else.
bool TakeBackRefusedRow(const TWOBatchWriter &AWriter, const TBatchText &ASent, const QString &AError)
{
    static const QRegularExpression named(QStringLiteral("^line (\\d+): (.*)$"), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = named.match(AError.trimmed());
    const TBatchText::TLine *line = match.hasMatch() ? ASent.LineAt(match.captured(1).toInt()) : nullptr;
    const int index = line ? ListIndex(AWriter, line->DataList) : -1;
    // Without a line that belongs to one of the writer's lists no row can be blamed, and the
    // caller reports an ordinary failure.
    if (index < 0)
        return false;
    const QString reason = match.captured(2).trimmed();
    TkvtDataList *list = line->DataList;
    const qint64 blocked = BlockedOrder::OrderOfRefusal(reason);
    // Read before the undo, after which a new row may no longer be found.
    const QString row = RowText(list, line->RecNo);
    if (AWriter.SuspendEvents)
        AWriter.SuspendEvents();
    const TRecordStatus status = list->GetRecordStatus(line->RecNo);
    // Just a modified row can be undone field by field; for a new or deleted one record stays null
    // and the whole change goes.
    TkvtDataRecord *record = status == TRecordStatus::rsModified ? list->FindByRecNo(line->RecNo) : nullptr;
    // Of a blocked order's row only what the lock refuses; the rest goes again.
    const QStringList refused = record && blocked > 0 ? RefusedFields(list, record) : QStringList();
    if (!refused.isEmpty())
        UndoFields(list, record, refused);
    else if (status != TRecordStatus::rsUnchanged)
        UndoRow(AWriter, index, line->RecNo);
    // The frame's copy of the order learns of the lock, and its rules refuse the next edits.
    if (TkvtDataList *orders = blocked > 0 && !AWriter.Lists.empty() ? AWriter.Lists[0] : nullptr)
        if (TkvtDataRecord *order = orders->FindByField(kID, TFieldValue(blocked))) {
            const TkvtSilentWrite silent(orders);
            order->SetFieldSilent(QLatin1String(BlockedOrder::kLockField), TFieldValue(true));
        }
    // Checked after a whole undo alone: after a partial one the row rightly stays tracked with its
    // remaining edits.
    const bool stillTracked = refused.isEmpty() && list->GetRecordStatus(line->RecNo) != TRecordStatus::rsUnchanged;
    if (AWriter.ResumeEvents)
        AWriter.ResumeEvents();
    qWarning().noquote() << "the server refused" << row << "of a batch:" << AError
                         << (refused.isEmpty() ? QStringLiteral("; its change is undone")
                                               : QStringLiteral("; undone: ") + refused.join(QStringLiteral(", ")));
    // A row that the undo left among the changes does not count as taken back, so the caller tells
    // the failure in the general way.
    if (stillTracked)
        return false;
    ShowToastTitled(kSaveErrorTitle, reason + QStringLiteral(": изменение не сохранено"), TkvtToastType::ttError);
    return true;
}

} // namespace

// Works in two passes: the first judges all changed rows while the lists are untouched, the second
// undoes them, so no undo can alter the judgement of another row.
int UndoChangesOfBlockedOrders(const TWOBatchWriter &AWriter)
{
    struct TUndo {
        int Index;
        qint32 RecNo;
        QStringList Fields;   // empty: the whole row
    };
    std::vector<TUndo> undo;
    // Rows under others first, so that a new row is judged while its parent is there.
    for (int index = int(AWriter.Lists.size()) - 1; index >= 0; --index) {
        TkvtDataList *list = AWriter.Lists[size_t(index)];
        // The orders' own list is looked at in any case, the lists below it just when their table
        // is one of the locked ones.
        if (!list || !list->HasChanges() || (index > 0 && !IsLockedTable(index)))
            continue;
        for (const qint32 recNo : list->ChangeTracker().GetChangedRecNos()) {
            const TRecordStatus status = list->GetRecordStatus(recNo);
            TkvtDataRecord *row = status == TRecordStatus::rsDeleted ? list->FindDeletedByRecNo(recNo) : list->FindByRecNo(recNo);
            if (!row)
                continue;
            if (index == 0) {
                // The server judges an order's row by the lock it holds; a lock cleared goes.
                const QString lock = QLatin1String(BlockedOrder::kLockField);
                // New and deleted orders pass. A modified one is held back when the lock is set
                // both in the frame and in the value the server holds: an edit that sets the lock
                // finds false in HeldValue and is sent.
                if (status != TRecordStatus::rsModified || !IsBlocked(row) || !HeldValue(list, row, lock).AsBoolean())
                    continue;
            } else if (!IsBlocked(OrderOfRow(AWriter, index, row))) {
                continue;
            }
            // Adding or deleting a row under a blocked order has no allowed part, so the entry
            // gets no fields and stands for the whole row.
            if (status != TRecordStatus::rsModified) {
                undo.push_back({index, recNo, {}});
                continue;
            }
            // A modified row with no refused field is left out here and stays to be sent.
            if (const QStringList fields = RefusedFields(list, row); !fields.isEmpty())
                undo.push_back({index, recNo, fields});
        }
    }
    if (undo.empty())
        return 0;
    if (AWriter.SuspendEvents)
        AWriter.SuspendEvents();
    for (const TUndo &row : undo) {
        TkvtDataList *list = AWriter.Lists[size_t(row.Index)];
        qWarning().noquote() << RowText(list, row.RecNo) << "belongs to a blocked order: its change"
                             << (row.Fields.isEmpty() ? QString() : row.Fields.join(QStringLiteral(", ")))
                             << "is not sent and is undone";
        if (row.Fields.isEmpty())
            UndoRow(AWriter, row.Index, row.RecNo);
        else if (TkvtDataRecord *record = list->FindByRecNo(row.RecNo))
            UndoFields(list, record, row.Fields);
    }
    if (AWriter.ResumeEvents)
        AWriter.ResumeEvents();
    // Counts the rows collected in the first pass; new rows that UndoRow takes along are not
    // added.
    return int(undo.size());
}

// Sends nothing: the changes still tracked are accepted in the lists as they stand, so they no
// longer count as edits to save.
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
    // The order of the tests matters: WaitForLogin registers the repeated save, so it must be
    // reached only when the session is really lost. AError is set just when true is returned.
    if (!DMA || !DMA->SessionLost() || !WaitForLogin(AWriter))
        return false;
    AError = SessionLostText();
    return true;
}

// ABatch must not be null. It is reset once the reply settles it, and stays with the caller after
// a lost session or an unsettled reply, so that the same batch can be sent again. AOnVersions is
// run only on the path of a stored batch; the early returns leave it uncalled, and the caller has
// to go by the returned flags.
TWOBatchSaved SaveWOBatchReply(const TWOBatchWriter &AWriter, std::unique_ptr<TBatchText> &ABatch,
                               const Json::Value *AReply, const QString &ATransportError,
                               std::function<void(bool ATimedOut)> AOnVersions)
{
    TWOBatchSaved saved;
    const TBatchText &sent = *ABatch;
    // When no login can be waited for, the refusal falls through and is handled like any other
    // failure.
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
        // When the data module reports the outage as already told, no second toast is shown.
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
    if (!BatchReplyIsOk(AReply)) {
        // Must come before the reset: the refused line is looked up in the batch that sent refers
        // to.
        saved.RowRefused = TakeBackRefusedRow(AWriter, sent, outcome.Error);
        ABatch.reset();
        if (!saved.RowRefused)
            tellFailure(BatchFailureTitle(outcome));
        return saved;
    }
    ABatch.reset();
    saved.Saved = true;
    saved.IdMap = outcome.IdMap;
    // The writer follows the new ids before the bus tells other frames, so its own references are
    // up to date when they react.
    if (AWriter.FollowIds)
        AWriter.FollowIds(saved.IdMap);
    // Other frames learn of the rows the batch held.
    TkvtEntityBus *bus = DMM ? DMM->EntityBus() : nullptr;
    const int count = int(AWriter.Lists.size());
    std::vector<bool> written(size_t(count), false);
    for (const TSentRow &row : rows) {
        // A new row sent as -3 and mapped to 512 is announced as 512; an existing row 40 has no
        // entry and stays 40. A new row that got no server id keeps its own and, when that is not
        // positive, is skipped below.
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
    // Each table is named once however many rows it had, in the order of kWOTables.
    for (int i = 0; i < count; ++i)
        if (written[size_t(i)])
            saved.Tables << TableName(i);
    // Saved is true in both branches; Error stays filled when the outcome was only partly
    // successful.
    if (!outcome.Success)
        // A new row without its server id stays tracked; the rest is saved.
        ShowToastTitled(kSaveErrorTitle, outcome.Error, TkvtToastType::ttError);
    else
        saved.Error.clear();
    // Comes last, because it reads the Tables and Inserted filled above.
    AdvanceVersions(AWriter, saved, std::move(AOnVersions));
    return saved;
}
