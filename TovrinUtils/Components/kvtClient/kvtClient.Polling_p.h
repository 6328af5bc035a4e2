#pragma once

// The inner state of TkvtPolling, shared by its polling and save-chain sources.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ChangeTracker.h"

#include "Platform/Json/Json.Value.h"

#include <QHash>
#include <QSet>

#include <map>

class TkvtPolling::TAliveToken {};

struct TkvtPolling::TSubscriptionState : TkvtTableSubscription {
    // Made by RegisterTable: its changes are fetched and merged into the bound table.
    bool Bound = false;
    // A new one per Subscribe, so replies for an earlier subscription of the name are ignored.
    quint64 Generation = 0;
    // Row fetches of this table not answered yet; the cycles leave the table alone meanwhile.
    int FetchesInFlight = 0;
    // The newest fetch whose rows were merged; an older one arriving later is dropped.
    quint64 AppliedSeq = 0;
    // The version last reported to the server as read; 0 before the first report.
    qint64 ReportedVersion = 0;
    // The server forgot this reader: log rows it had not read may be gone, so the table is read
    // again whole by the next cycle.
    bool NeedsReload = false;
    // The server serves another copy of the database (its epoch changed): the reload also looks
    // for pending edits of rows the server holds otherwise.
    bool Restored = false;
    // Keys of rows whose pending edit or delete was made on a row the restored database holds
    // otherwise; a save refuses them (kRestoredRowReason) while they stay pending.
    QSet<qint64> StaleEdits;
};

struct TkvtPolling::TPendingDelta {
    QString Name;
    quint64 Generation = 0;
    qint64 ServerVersion = 0;
    // The server's version is below the known one: the change log was reset.
    bool Reload = false;
};

// One fetch of the rows of a delta (or of the whole table), in runs of at most kMaxIdsPerQuery ids.
struct TkvtPolling::TRowFetch {
    QString Name;
    quint64 Generation = 0;
    quint64 Seq = 0;
    quint64 LoadEpoch = 0;
    TkvtChangeDelta Delta;
    qint64 ServerVersion = 0;
    bool Reload = false;
    int Outstanding = 0;
    bool Failed = false;
    Json::Value Rows = Json::Value::Array();
    // A reload of a copy put back from an older one: the ids the copy gave new rows since it
    // began, and the pending edits the reload dropped, by key, with the cells they had.
    QSet<qint64> GivenAnew;
    QHash<qint64, QHash<QString, TFieldValue>> Gone;
};

// One record as the batch sent it: what the server now holds for it.
struct TkvtPolling::TSentTable {
    struct TSentRecord {
        qint32 RecNo = 0;
        TOperationType Op = TOperationType::sotInsert;
        qint64 TempKey = 0;   // the key when sent
        qint64 Key = 0;       // the server's key once mapped
        QHash<QString, TFieldValue> Cells;   // by lower-cased column name
    };

    QString LogID;
    TkvtDataList *DataList = nullptr;
    QList<qint64> NegIDs;   // not mapped yet
    std::vector<TSentRecord> Records;
    bool IdsMapped = false;
    bool ReturningDone = false;
    // Keys whose blob update failed.
    QSet<qint64> FailedBlobKeys;

    TSentRecord *FindByKey(qint64 AKey)
    {
        for (TSentRecord &record : Records) {
            if (record.Key == AKey && record.Op != TOperationType::sotDelete)
                return &record;
        }
        return nullptr;
    }
};

struct TkvtPolling::TSaveRun {
    struct TBlobStep {
        QString Table;   // log table id
        TBlobUpdateTask Task;
    };

    // What a statement of the batch was for: an UPDATE or DELETE that changed no row met a row
    // another user deleted.
    struct TStatementSource {
        QString LogID;
        qint32 RecNo = 0;
    };

    QString BatchId;
    QStringList Statements;
    // One per plain statement, in batch order.
    std::vector<TStatementSource> Sources;
    // Keys of the rows found deleted on the server, by log table id.
    std::map<QString, QList<qint64>> LostRows;
    // The cells those rows had when the batch was collected, by log table id and key.
    std::map<QString, QHash<qint64, QHash<QString, TFieldValue>>> LostCells;
    int PlainStatementCount = 0;
    std::vector<TSentTable> Tables;
    // The server transaction that wrote the batch, read back in the batch's own reply.
    qint64 WriterTransaction = 0;
    bool Committed = false;
    // Sent without an answer that tells its outcome (the reply was lost, or the server refused it
    // without running it after such a loss): it may have committed, so it is only ever sent again
    // under its id, until a reply settles it.
    bool OutcomeUnknown = false;
    // The user the batch was sent for; only that user sends it again.
    qint64 OwnerID = 0;
    QString OwnerName;
    // Taken up again by a later SaveAll, which then saves what is left as well.
    bool Resumed = false;
    // The save's changes did not fit in this batch: the rest goes in the next one.
    bool Cut = false;
    // The statement a rolled-back batch failed at, once the reply told it; -1 before.
    qint64 FailedAt = -1;
    size_t Index = 0;
    bool BlobsCollected = false;
    std::vector<TBlobStep> Blobs;
    size_t BlobIndex = 0;
    std::vector<TBlobStep> FailedBlobs;
    QStringList Failures;
};

namespace kvtClient::Polling {

// The query that reads back, inside the batch, the server transaction that runs it.
inline const QString kWriterTransactionSQL =
    QStringLiteral("SELECT CURRENT_TRANSACTION AS WRITER_TRANSACTION FROM RDB$DATABASE");

// The server ran the batch and rolled it back: the reply tells which statement failed. A batch
// refused before it ran has no such members.
bool BatchRolledBack(const Json::Value *AResult);
// The index of the statement a rolled-back batch failed at, -1 when the reply does not say.
qint64 FailedStatementIndex(const Json::Value *AResult);
// "success" true, no error text from the transport.
bool ReplySucceeded(const Json::Value *AResult, const QString &AError);
// The server refused the call for want of a session: it ran nothing.
bool SessionRefused(const Json::Value *AResult, const QString &AError);
// The transport's text, else the reply's "error", else AFallback.
QString FailureReason(const Json::Value *AResult, const QString &AError, const QString &AFallback);
// The reply's "data" array, or nullptr.
const Json::Value *ReplyRows(const Json::Value *AResult);
// A member read as a 64-bit integer: a number, or a text of one.
bool ReadInt64(const Json::Value &AObject, const QString &AName, qint64 &AValue);
bool IsPlainIdentifier(const QString &AName);
// Same kind and same value; texts compared exactly.
bool SameCell(const TFieldValue &A, const TFieldValue &B);
// The record a pending change is about: a deleted one for a delete.
const TkvtDataRecord *OperationRecord(const TkvtDataList &AList, const TChangeOperationInfo &AOperation);
// Removes the records from the list, and their tracked changes with them, without tracking.
void RemoveRecordsUntracked(TkvtDataList &AList, const QList<qint32> &ARecNos);

// Passes every call on to the application's transport and tells, before the caller's callback
// runs, of a reply that the server refused for want of a session.
class TSessionWatchTransport final : public IkvtSQLTransport, public IkvtSQLBatchTransport {
public:
    TSessionWatchTransport(std::shared_ptr<IkvtSQLTransport> ATransport, std::shared_ptr<IkvtSQLBatchTransport> ABatch,
                           std::function<void()> AOnSessionRefused);

    void ExecuteSQLAsync(const QString &ASQL, TkvtSQLResultProc ACallback) override;
    void ExecuteSQLParamsAsync(const QString &ASQL, const std::vector<Rtl::TVariant> &AParams,
                               TkvtSQLResultProc ACallback) override;
    void ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId,
                              TkvtSQLResultProc ACallback) override;

private:
    TkvtSQLResultProc Watched(TkvtSQLResultProc ACallback) const;

    std::shared_ptr<IkvtSQLTransport> FTransport;
    std::shared_ptr<IkvtSQLBatchTransport> FBatch;
    std::function<void()> FOnSessionRefused;
};

} // namespace kvtClient::Polling
