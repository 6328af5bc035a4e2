/*
 * Applies inserts, updates and deletes to one table and can undo them. The list-based calls turn
 * their arguments into a count and a function that builds the n-th operation; Run loops over these
 * under the table's write lock, Execute performs one, and Finished settles the result. BulkInsert
 * has its own loop because its caller fills the new records directly. While a transaction is
 * active, every change made here leaves in it what undoing needs; Rollback then removes inserts,
 * adds deleted records again and writes old values back, in that order.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Batch.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"

#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <QSet>

#include <algorithm>

namespace {

const QString kCancelled = QStringLiteral("Cancelled");
// With 250 records BulkInsert reports at indexes 0, 100, 200 and 249, which the handler sees as 1,
// 101, 201 and 250.
constexpr qint32 kBulkProgressStep = 100;

// Ends a batch as failed with the message.
void Stop(TBatchResult &AResult, const QString &AMessage)
{
    AResult.ErrorMessage = AMessage;
    AResult.Success = false;
}

// Reports the progress; when the handler cancels, ends the batch as cancelled and says so.
bool CancelledAt(const TBatchProgressEvent &AOnProgress, TkvtDataListBatch *ASender, qint32 ACurrent, qint32 ATotal,
                 TBatchResult &AResult)
{
    // Starts as false, so a handler that leaves the flag alone lets the batch go on. Callers test
    // that a handler is set first, since calling an empty std::function throws.
    bool cancel = false;
    AOnProgress(ASender, ACurrent, ATotal, cancel);
    if (cancel)
        Stop(AResult, kCancelled);
    return cancel;
}

// A batch with failed operations has not succeeded.
TBatchResult Finished(TBatchResult AResult)
{
    // Covers batches that ran to the end in spite of failures: they get Success false while
    // ErrorMessage stays empty, because only Stop fills it.
    if (AResult.FailedCount > 0)
        AResult.Success = false;
    return AResult;
}

} // namespace

QString TBatchResult::ToString() const
{
    if (Success)
        return Rtl::Format(QStringLiteral("Batch completed: %d/%d operations successful"),
                           {SuccessCount, TotalOperations});
    // A batch cancelled after 3 of 10 gives "Batch failed: 3/10 operations successful. Error:
    // Cancelled".
    return Rtl::Format(QStringLiteral("Batch failed: %d/%d operations successful. Error: %s"),
                       {SuccessCount, TotalOperations, ErrorMessage});
}

// ---- Backups and transactions ----

void TRecordBackup::CaptureFrom(const TkvtDataRecord *ARecord)
{
    FFields.clear();
    FRecNo = ARecord->RecNo();
    // Names and values are paired by position, so this relies on GetFieldNames and GetFieldByIndex
    // using the same column order.
    const QStringList names = ARecord->GetFieldNames();
    FFields.reserve(size_t(names.size()));
    for (int c = 0; c < names.size(); ++c)
        FFields.emplace_back(names[c], ARecord->GetFieldByIndex(c));
}

void TRecordBackup::RestoreTo(TkvtDataRecord *ARecord) const
{
    // Clearing comes first because the loop writes only the captured columns; a column added after
    // the capture gets no value from it.
    ARecord->ClearFields();
    for (const auto &[name, value] : FFields)
        ARecord->SetField(name, value);
}

void TTransaction::SaveBackup(const TkvtDataRecord *ARecord)
{
    // operator[] creates an empty pointer for a RecNo not seen before, so a filled one means the
    // record was already saved. A field going 1, 2, 3 in one transaction thus keeps 1 as its
    // backup.
    std::unique_ptr<TRecordBackup> &backup = FBackups[ARecord->RecNo()];
    if (backup)
        return;
    backup = std::make_unique<TRecordBackup>(ARecord->RecNo());
    backup->CaptureFrom(ARecord);
}

void TTransaction::AddDeleted(const TkvtDataRecord *ARecord)
{
    auto backup = std::make_unique<TRecordBackup>(ARecord->RecNo());
    backup->CaptureFrom(ARecord);
    FDeletedBackups.push_back(std::move(backup));
}

void TTransaction::Forget()
{
    FBackups.clear();
    FInsertedRecNos.clear();
    FDeletedBackups.clear();
}

// Change tracking off for one batch operation, back on afterwards when it was on and no
// transaction (which keeps it off) is active.
class TkvtDataListBatch::TTrackingScope {
public:
    TTrackingScope(TkvtDataListBatch &ABatch, bool AAlsoInTransaction)
        : FBatch(ABatch), FWasOn(ABatch.FDataList->IsChangeTrackingEnabled())
    {
        // Run passes false and leaves tracking alone inside a transaction, where BeginTransaction
        // has already turned it off; BulkInsert passes true and turns it off in either case.
        if (AAlsoInTransaction || !FBatch.InTransaction())
            FBatch.FDataList->DisableChangeTracking();
    }
    ~TTrackingScope()
    {
        if (FWasOn && !FBatch.InTransaction())
            FBatch.FDataList->EnableChangeTracking();
    }
    TTrackingScope(const TTrackingScope &) = delete;
    TTrackingScope &operator=(const TTrackingScope &) = delete;

private:
    TkvtDataListBatch &FBatch;
    bool FWasOn;
};

TkvtDataListBatch::~TkvtDataListBatch()
{
    // A destructor cannot report a failed restore; the table keeps what the rollback reached.
    if (InTransaction())
        try {
            Rollback();
        } catch (...) {
        }
}

void TkvtDataListBatch::BeginTransaction()
{
    if (InTransaction())
        throw EkvtDataList(QStringLiteral("Transaction already active"));
    // Replaces the finished transaction of an earlier round, together with any backups it still
    // held.
    FTransaction = std::make_unique<TTransaction>(FDataList);
    FTransaction->SetState(TTransactionState::tsActive);
    // Must be read before tracking is turned off, or Commit and Rollback would see false and leave
    // it off for good.
    FWasTrackingEnabled = FDataList->IsChangeTrackingEnabled();
    FDataList->DisableChangeTracking();
}

void TkvtDataListBatch::Commit()
{
    if (!InTransaction())
        throw EkvtDataList(QStringLiteral("No active transaction"));
    FTransaction->SetState(TTransactionState::tsCommitted);
    // Only the undo data goes; the object stays, so Transaction() can still report the committed
    // state.
    FTransaction->Forget();
    if (FWasTrackingEnabled)
        FDataList->EnableChangeTracking();
}

void TkvtDataListBatch::Rollback()
{
    if (!InTransaction())
        throw EkvtDataList(QStringLiteral("No active transaction"));
    {
        // One lock over all three steps keeps other threads that take it from seeing a half-undone
        // table.
        const Threading::TWriteGuard write(FDataList->Lock());
        const QList<qint32> &insertedList = FTransaction->InsertedRecNos();
        for (auto it = insertedList.crbegin(); it != insertedList.crend(); ++it)
            if (FDataList->FindByRecNo(*it))
                FDataList->Delete(*it);
        // Records born in the transaction did not exist before it, so the two loops below neither
        // bring them back nor restore their values.
        const QSet<qint32> inserted(insertedList.cbegin(), insertedList.cend());
        for (const auto &deleted : FTransaction->DeletedBackups()) {
            if (inserted.contains(deleted->RecNo()))
                continue;
            // An update before the deletion holds the values from before the transaction.
            const auto updated = FTransaction->Backups().find(deleted->RecNo());
            // If a field went from 1 to 2 and the record was then deleted, the deletion backup
            // holds 2 and the update backup 1; the record must come back with 1.
            const TRecordBackup &before =
                updated != FTransaction->Backups().end() ? *updated->second : *deleted;
            // RestoreTo writes fields only, so the record carries the RecNo that Add gives it.
            before.RestoreTo(FDataList->Add());
        }
        for (const auto &[recNo, backup] : FTransaction->Backups()) {
            if (inserted.contains(recNo))
                continue;
            if (TkvtDataRecord *record = FDataList->FindByRecNo(recNo))
                backup->RestoreTo(record);
        }
    }
    // Set only once every restore has succeeded; an exception above leaves the transaction active
    // and tracking off.
    FTransaction->SetState(TTransactionState::tsRolledBack);
    if (FWasTrackingEnabled)
        FDataList->EnableChangeTracking();
}

// ---- Operations ----

bool TkvtDataListBatch::Execute(const TBatchOperation &AOperation)
{
    switch (AOperation.OperationType) {
    case TBatchOperationType::botInsert: {
        TkvtDataRecord *record = FDataList->Add();
        // Listed before its fields are written: a record whose write fails stays in the table,
        // and a rollback must remove it as well.
        if (InTransaction())
            FTransaction->AddInserted(record->RecNo());
        for (const auto &[name, value] : AOperation.RecordData)
            record->SetField(name, value);
        return true;
    }
    case TBatchOperationType::botUpdate: {
        TkvtDataRecord *record = FDataList->FindByRecNo(AOperation.RecNo);
        // A missing record is reported by false, not by an exception, and nothing is saved for
        // undo.
        if (!record)
            return false;
        if (InTransaction())
            FTransaction->SaveBackup(record);
        // An empty RecordData selects the single-field form; otherwise FieldName and NewValue are
        // ignored.
        if (AOperation.RecordData.isEmpty())
            record->SetField(AOperation.FieldName, AOperation.NewValue);
        else
            for (const auto &[name, value] : AOperation.RecordData)
                record->SetField(name, value);
        return true;
    }
    case TBatchOperationType::botDelete: {
        const TkvtDataRecord *record = FDataList->FindByRecNo(AOperation.RecNo);
        if (!record)
            return false;
        // The backup must be taken while the record still exists.
        if (InTransaction())
            FTransaction->AddDeleted(record);
        FDataList->Delete(AOperation.RecNo);
        return true;
    }
    }
    return false;
}

// AOperation is called for 0 to ACount - 1 just before each step. Only Rtl::Exception from Execute
// is counted as a failure; anything else leaves the loop, and the guards release the lock and
// restore tracking on the way out.
TBatchResult TkvtDataListBatch::Run(qint32 ACount, const std::function<TBatchOperation(qint32)> &AOperation,
                                    const std::function<qint32(const TBatchOperation &, qint32)> &AItem)
{
    TBatchResult result;
    result.TotalOperations = ACount;
    if (ACount <= 0)
        return result;
    const TTrackingScope tracking(*this, false);
    {
        const Threading::TWriteGuard write(FDataList->Lock());
        for (qint32 n = 0; n < ACount; ++n) {
            // Asked before the operation runs: a cancel at report 4 of 10 leaves three operations
            // attempted, and their changes stay in the table.
            if (FOnProgress && CancelledAt(FOnProgress, this, n + 1, ACount, result))
                break;
            const TBatchOperation operation = AOperation(n);
            try {
                if (Execute(operation)) {
                    ++result.SuccessCount;
                } else {
                    // A record that was not found counts as failed but neither calls OnError nor
                    // stops the batch, even with StopOnError set.
                    ++result.FailedCount;
                    result.FailedOperations.append(AItem(operation, n));
                }
            } catch (const Rtl::Exception &e) {
                ++result.FailedCount;
                result.FailedOperations.append(AItem(operation, n));
                bool skip = false;
                if (FOnError)
                    FOnError(this, operation, e.Message(), skip);
                // A handler that sets skip keeps the batch going, yet the failure still counts:
                // five inserts with the third skipped end as 4 succeeded, 1 failed, Success false.
                if (!skip && FStopOnError) {
                    Stop(result, e.Message());
                    break;
                }
            }
        }
    }
    return Finished(result);
}

TBatchResult TkvtDataListBatch::BatchInsert(const QList<TBatchFieldValues> &ARecords)
{
    return Run(
        qint32(ARecords.size()),
        [&ARecords](qint32 AOrdinal) {
            TBatchOperation operation;
            operation.OperationType = TBatchOperationType::botInsert;
            operation.RecordData = ARecords[AOrdinal];
            return operation;
        },
        [](const TBatchOperation &, qint32 AOrdinal) { return AOrdinal; });
}

TBatchResult TkvtDataListBatch::UpdateRecords(const std::vector<TkvtDataRecord *> &ARecords,
                                              const QString &AFieldName, const TFieldValue &ANewValue,
                                              const TBatchFieldValues &AFieldValues)
{
    // The numbers are collected before the first write, so an update that makes a record stop
    // matching does not change which records are visited. Execute looks each one up again instead
    // of relying on a kept pointer.
    QList<qint32> recNos;
    for (const TkvtDataRecord *record : ARecords)
        recNos.append(record->RecNo());
    return Run(
        qint32(recNos.size()),
        [&](qint32 AOrdinal) {
            TBatchOperation operation;
            operation.OperationType = TBatchOperationType::botUpdate;
            operation.RecNo = recNos[AOrdinal];
            operation.FieldName = AFieldName;
            operation.NewValue = ANewValue;
            operation.RecordData = AFieldValues;
            return operation;
        },
        [](const TBatchOperation &AOperation, qint32) { return AOperation.RecNo; });
}

TBatchResult TkvtDataListBatch::BatchUpdate(const QString &AFieldName, const TFieldValue &AOldValue,
                                            const TFieldValue &ANewValue)
{
    return UpdateRecords(FDataList->FindAllByField(AFieldName, AOldValue), AFieldName, ANewValue, {});
}

TBatchResult TkvtDataListBatch::BatchUpdate(const QString &AFilterExpression, const QString &AFieldName,
                                            const TFieldValue &ANewValue)
{
    return UpdateRecords(FDataList->Filter(AFilterExpression), AFieldName, ANewValue, {});
}

TBatchResult TkvtDataListBatch::BatchUpdate(const QString &AFilterExpression, const TBatchFieldValues &AFieldValues)
{
    return UpdateRecords(FDataList->Filter(AFilterExpression), QString(), TFieldValue(), AFieldValues);
}

TBatchResult TkvtDataListBatch::BatchDelete(const QString &AFilterExpression)
{
    QList<qint32> recNos;
    for (const TkvtDataRecord *record : FDataList->Filter(AFilterExpression))
        recNos.append(record->RecNo());
    return BatchDelete(recNos);
}

TBatchResult TkvtDataListBatch::BatchDelete(const QList<qint32> &ARecNos)
{
    const qint32 count = qint32(ARecNos.size());
    return Run(
        count,
        [&ARecNos, count](qint32 AOrdinal) {
            TBatchOperation operation;
            operation.OperationType = TBatchOperationType::botDelete;
            // Walks the list backwards: for 3, 5, 9 the ordinals 0, 1, 2 give 9, 5, 3.
            operation.RecNo = ARecNos[count - 1 - AOrdinal];
            return operation;
        },
        [](const TBatchOperation &AOperation, qint32) { return AOperation.RecNo; });
}

TBatchResult TkvtDataListBatch::BulkInsert(qint32 ACount,
                                           const std::function<void(TkvtDataRecord *, qint32)> &AInitializer)
{
    TBatchResult result;
    result.TotalOperations = ACount;
    if (ACount <= 0)
        return result;
    const TTrackingScope tracking(*this, true);
    {
        const Threading::TWriteGuard write(FDataList->Lock());
        for (qint32 index = 0; index < ACount; ++index) {
            if (FOnProgress && (index % kBulkProgressStep == 0 || index == ACount - 1) &&
                CancelledAt(FOnProgress, this, index + 1, ACount, result))
                break;
            try {
                TkvtDataRecord *record = FDataList->Add();
                // Listed first: a record whose initializer fails stays, and a rollback removes it.
                if (InTransaction())
                    FTransaction->AddInserted(record->RecNo());
                AInitializer(record, index);
                ++result.SuccessCount;
            } catch (const Rtl::Exception &e) {
                // Unlike Run, failures here do not reach OnError, so no handler can skip one;
                // StopOnError alone decides whether the loop goes on.
                ++result.FailedCount;
                result.FailedOperations.append(index);
                if (FStopOnError) {
                    Stop(result, e.Message());
                    break;
                }
            }
        }
    }
    return Finished(result);
}

// Callers asking for the same table share one object, and with it the transaction, the handlers
// and the StopOnError setting.
TkvtDataListBatch *GetDataListBatch(TkvtDataList *ADataList) { return ServiceRegistry<TkvtDataListBatch>().Get(ADataList); }
