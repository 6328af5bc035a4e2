#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Many inserts, updates or deletes on one table in one pass under its write lock, with progress
// and error events, a stop-on-error rule and a result with counts and the failed items; and an
// in-memory transaction that backs up what the batch operations change, so that a rollback
// returns the table to its content at the start. The table's change tracker is off while a batch
// operation or a transaction runs: nothing done here becomes a pending change for the server.

enum class TBatchOperationType : quint8 { botInsert, botUpdate, botDelete };

// Field name and value pairs, in the order they are written.
using TBatchFieldValues = QList<std::pair<QString, TFieldValue>>;

struct TBatchOperation {
    TBatchOperationType OperationType = TBatchOperationType::botInsert;
    qint32 RecNo = 0;             // update and delete
    QString FieldName;            // a single-field update
    TFieldValue OldValue;         // not filled
    TFieldValue NewValue;         // a single-field update
    TBatchFieldValues RecordData; // an insert, or an update of several fields
};

struct TBatchResult {
    bool Success = true;
    qint32 TotalOperations = 0;
    qint32 SuccessCount = 0;
    qint32 FailedCount = 0;
    QString ErrorMessage;
    // Positions of failed inserts, RecNos of failed updates and deletes.
    QList<qint32> FailedOperations;

    // "Batch completed: %d/%d operations successful" or
    // "Batch failed: %d/%d operations successful. Error: %s".
    QString ToString() const;
};

class TkvtDataListBatch;

using TBatchProgressEvent =
    std::function<void(TkvtDataListBatch *Sender, qint32 ACurrent, qint32 ATotal, bool &ACancel)>;
using TBatchErrorEvent = std::function<void(TkvtDataListBatch *Sender, const TBatchOperation &AOperation,
                                            const QString &AErrorMessage, bool &ASkip)>;

enum class TTransactionState : quint8 { tsNone, tsActive, tsCommitted, tsRolledBack };

// Every column of a record, nulls included, by name in column order.
class TRecordBackup {
public:
    explicit TRecordBackup(qint32 ARecNo) : FRecNo(ARecNo) {}

    qint32 RecNo() const { return FRecNo; }
    const std::vector<std::pair<QString, TFieldValue>> &Fields() const { return FFields; }

    void CaptureFrom(const TkvtDataRecord *ARecord);
    // ClearFields, then the full SetField of every stored value (validation and events run).
    void RestoreTo(TkvtDataRecord *ARecord) const;

private:
    qint32 FRecNo;
    std::vector<std::pair<QString, TFieldValue>> FFields;
};

class TTransaction {
public:
    explicit TTransaction(TkvtDataList *AOwner) : FOwner(AOwner) {}

    TkvtDataList *Owner() const { return FOwner; }
    TTransactionState State() const { return FState; }
    void SetState(TTransactionState AValue) { FState = AValue; }
    // The first backup of each record changed in the transaction, by RecNo.
    const std::map<qint32, std::unique_ptr<TRecordBackup>> &Backups() const { return FBackups; }
    const QList<qint32> &InsertedRecNos() const { return FInsertedRecNos; }
    // In order of deletion.
    const std::vector<std::unique_ptr<TRecordBackup>> &DeletedBackups() const { return FDeletedBackups; }

    // Keeps the first backup of a record only.
    void SaveBackup(const TkvtDataRecord *ARecord);
    void AddInserted(qint32 ARecNo) { FInsertedRecNos.append(ARecNo); }
    void AddDeleted(const TkvtDataRecord *ARecord);
    void Forget();

private:
    TkvtDataList *FOwner;
    TTransactionState FState = TTransactionState::tsNone;
    std::map<qint32, std::unique_ptr<TRecordBackup>> FBackups;
    QList<qint32> FInsertedRecNos;
    std::vector<std::unique_ptr<TRecordBackup>> FDeletedBackups;
};

class TkvtDataListBatch {
public:
    explicit TkvtDataListBatch(TkvtDataList *ADataList) : FDataList(ADataList) {}
    TkvtDataListBatch(const TkvtDataListBatch &) = delete;
    TkvtDataListBatch &operator=(const TkvtDataListBatch &) = delete;
    // Rolls back an active transaction first.
    ~TkvtDataListBatch();

    TkvtDataList *DataList() const { return FDataList; }
    // The last transaction; none before the first BeginTransaction.
    const TTransaction *Transaction() const { return FTransaction.get(); }
    bool InTransaction() const { return FTransaction && FTransaction->State() == TTransactionState::tsActive; }
    const TBatchProgressEvent &OnProgress() const { return FOnProgress; }
    void SetOnProgress(TBatchProgressEvent AValue) { FOnProgress = std::move(AValue); }
    const TBatchErrorEvent &OnError() const { return FOnError; }
    void SetOnError(TBatchErrorEvent AValue) { FOnError = std::move(AValue); }
    bool StopOnError() const { return FStopOnError; }
    void SetStopOnError(bool AValue) { FStopOnError = AValue; }

    // EkvtDataList "Transaction already active" / "No active transaction". While a transaction is
    // active the table's change tracking is off for every caller.
    void BeginTransaction();
    void Commit();
    void Rollback();

    TBatchResult BatchInsert(const QList<TBatchFieldValues> &ARecords);
    // Every record whose field compares equal to AOldValue. A text old value is passed as a
    // TFieldValue: a QString second argument selects the filter form below.
    TBatchResult BatchUpdate(const QString &AFieldName, const TFieldValue &AOldValue, const TFieldValue &ANewValue);
    TBatchResult BatchUpdate(const QString &AFilterExpression, const QString &AFieldName, const TFieldValue &ANewValue);
    TBatchResult BatchUpdate(const QString &AFilterExpression, const TBatchFieldValues &AFieldValues);
    TBatchResult BatchDelete(const QString &AFilterExpression);
    // From the last RecNo of the list to the first.
    TBatchResult BatchDelete(const QList<qint32> &ARecNos);
    // ACount new records, each handed to AInitializer with its index from 0.
    TBatchResult BulkInsert(qint32 ACount, const std::function<void(TkvtDataRecord *ARecord, qint32 AIndex)> &AInitializer);

private:
    class TTrackingScope;

    bool Execute(const TBatchOperation &AOperation);
    // The loop shared by the batch operations; AItem gives the operation and the item reported
    // when it fails.
    TBatchResult Run(qint32 ACount, const std::function<TBatchOperation(qint32 AOrdinal)> &AOperation,
                     const std::function<qint32(const TBatchOperation &AOperation, qint32 AOrdinal)> &AItem);
    TBatchResult UpdateRecords(const std::vector<TkvtDataRecord *> &ARecords, const QString &AFieldName,
                               const TFieldValue &ANewValue, const TBatchFieldValues &AFieldValues);

    TkvtDataList *FDataList;
    std::unique_ptr<TTransaction> FTransaction;
    TBatchProgressEvent FOnProgress;
    TBatchErrorEvent FOnError;
    bool FStopOnError = true;
    bool FWasTrackingEnabled = false;
};

// Made on first use; a nil table is not rejected.
TkvtDataListBatch *GetDataListBatch(TkvtDataList *ADataList);
