#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ChangeTracker.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"

#include "Platform/Rtl/Rtl.Variant.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;
class TSQLRestClient;
namespace Json {
class Value;
}

// Keeping in-memory tables in step with the data server's change log, and saving their tracked
// changes back in one ordered chain.

// The server's current row of a key, a record of some other table, or nullptr when the server
// has no such row. The merge only reads the rows it gets; it neither keeps nor frees them.
using TkvtDeltaRecordSource = std::function<const TkvtDataRecord *(qint64 ARecordID)>;

// Merges the changes another user made on the server into ADataList, finding rows by their
// AKeyFieldName cell. Local edits win: a row the change tracker reports as inserted, or a deleted
// row whose delete is not saved yet, is neither overwritten, re-added nor deleted; a modified row
// is not deleted, and takes the server's values only of the columns the user did not edit, which
// stay untracked while the edited ones keep their local value and stay tracked (a modified row
// whose edited columns the tracker no longer knows is left whole). An updated row takes the
// server's value of every listed changed column the server row has, null values included; an
// insert, and an update without a list, take every server column. Rows are added and deleted with
// tracking off and merged rows are accepted, so the tracker does not report them as local changes. Runs under the table's write lock, calling
// ARecordSource under it, and notifies the table's observers once at the end. Errors of the table
// (a validation error of SetField) pass to the caller after the lock and tracking are restored;
// the items before the failing one stay merged and the observers are not notified. Does nothing
// without a table or a record source.
void ApplyDeltaToList(TkvtDataList *ADataList, const TkvtChangeDelta &ADelta, const QString &AKeyFieldName,
                      const TkvtDeltaRecordSource &ARecordSource);

// ---- Transport ----

// The end of one server call, on the main thread: the reply object (nullptr when the call failed
// before it had one) and an error text. The object belongs to the transport and is released when
// the closure returns.
using TkvtSQLResultProc = std::function<void(const Json::Value *AResult, const QString &AError)>;

// What polling and the save chain need of a server connection. Every callback runs on the main
// thread, possibly before the call returns.
class IkvtSQLTransport {
public:
    virtual ~IkvtSQLTransport() = default;
    // A query on "/api/poll".
    virtual void ExecuteSQLAsync(const QString &ASQL, TkvtSQLResultProc ACallback) = 0;
    // A query on api/query with its "?" marks bound in order.
    virtual void ExecuteSQLParamsAsync(const QString &ASQL, const std::vector<Rtl::TVariant> &AParams,
                                       TkvtSQLResultProc ACallback) = 0;
};

class IkvtSQLBatchTransport {
public:
    virtual ~IkvtSQLBatchTransport() = default;
    // One api/batch call, all or nothing. ABatchId, when not empty, names the batch: the server
    // answers a repeated call of the same statements under the same id with its first reply
    // instead of running them again.
    virtual void ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId,
                                      TkvtSQLResultProc ACallback) = 0;
};

// Both interfaces over an asynchronous SQL client, which it does not own. Calls made after the
// client is gone end at once with an error text.
class TkvtSQLTransportAdapter final : public IkvtSQLTransport, public IkvtSQLBatchTransport {
public:
    // Raises "TkvtSQLTransportAdapter: expected TSQLRestClient" without a client.
    explicit TkvtSQLTransportAdapter(TSQLRestClient *AClient);
    ~TkvtSQLTransportAdapter() override;

    TSQLRestClient *Client() const;
    void ExecuteSQLAsync(const QString &ASQL, TkvtSQLResultProc ACallback) override;
    void ExecuteSQLParamsAsync(const QString &ASQL, const std::vector<Rtl::TVariant> &AParams,
                               TkvtSQLResultProc ACallback) override;
    void ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId,
                              TkvtSQLResultProc ACallback) override;

private:
    QPointer<TSQLRestClient> FClient;
};

// ---- Timer ----

// The polling timer: one shot per Start, fired on the main thread. Injectable so tests drive the
// cycles by hand.
class IkvtPollingTimer {
public:
    virtual ~IkvtPollingTimer() = default;
    virtual void SetOnTimer(std::function<void()> AHandler) = 0;
    virtual void Start(int AIntervalMs) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    // The interval of the last Start.
    virtual int Interval() const = 0;
};

// A Qt single-shot timer on the thread that made it.
std::unique_ptr<IkvtPollingTimer> CreateDefaultPollingTimer();

// ---- Polling ----

using TkvtVersionMap = QHash<QString, qint64>;
// The change log's table of versions and its columns, unless an engine is given others.
inline const QString kDefaultVersionTable = QStringLiteral("LOG_TABLE_VERSION");
inline const QString kDefaultVersionFieldTable = QStringLiteral("TABLE_NAME");
inline const QString kDefaultVersionFieldVersion = QStringLiteral("LAST_VERSION");
// The server's versions by upper-case table name, or nullptr when they could not be read.
using TkvtVersionsCallback = std::function<void(std::unique_ptr<TkvtVersionMap> AVersions)>;
using TkvtDeltaCallback = std::function<void(const TkvtChangeDelta &ADelta)>;
using TkvtCheckVersionsAsyncEvent = std::function<void(QObject *Sender, const QStringList &ATableNames,
                                                       const QList<qint64> &AKnownVersions,
                                                       TkvtVersionsCallback ACallback)>;
using TkvtRequestDeltaAsyncEvent = std::function<void(QObject *Sender, const QString &ATableName,
                                                      qint64 ASinceVersion, TkvtDeltaCallback ACallback)>;
using TkvtTableChangedEvent = std::function<void(QObject *Sender, const QString &ATableName,
                                                 const TkvtChangeDelta &ADelta)>;
using TkvtNotifyEvent = std::function<void(QObject *Sender)>;
using TkvtSaveLogEvent = std::function<void(QObject *Sender, const QString &AMessage)>;
using TkvtSaveCompleteProc = std::function<void(bool ASuccess, const QString &AError)>;
// Rows of one registered table whose edits a save found deleted on the server (their UPDATE
// changed no row), by key; they are already removed locally with their tracked changes. A DELETE
// of a row already gone is a success and is not among them.
using TkvtRowsLostEvent = std::function<void(QObject *Sender, const QString &ALogTableID, const QList<qint64> &AIDs)>;

// Ids per IN list of a row, id-mapping or returning-fields query; the server refuses longer lists.
inline constexpr int kMaxIdsPerQuery = 1000;
// Statements and request bytes per batch until a batch reply has told the server's own limits
// ("maxStatements", "maxBodyBytes").
inline constexpr int kFallbackMaxBatchStatements = 20000;
inline constexpr qint64 kFallbackMaxBatchBodyBytes = 16 * 1024 * 1024;

struct TkvtTableSubscription {
    QString TableName;     // upper case
    qint64 LastVersion = 0;   // 0: not known yet
    TkvtTableChangedEvent OnChanged;
};

// A row the server refused in a save (its statement failed the batch, which was rolled back): the
// other rows were sent again without it and it keeps its tracked changes.
struct TkvtRefusedRow {
    QString LogID;    // upper-case log table id
    qint64 Key = 0;   // its key as sent
    QString Reason;   // the server's text
    QHash<QString, TFieldValue> Cells;   // as sent, by lower-cased column name
};

struct TkvtTableBinding {
    TkvtDataList *DataList = nullptr;   // not owned
    QString SQLTableName;
    QString KeyFieldName;
    qint32 SavePriority = 0;   // 0 or less: never saved
    QList<qint64> NegIDs;      // temporary ids the current save inserts
    // Why an inserted or edited row may not go out yet (empty: it may); see SetRowCheck.
    std::function<QString(const TkvtDataRecord &ARecord, TOperationType AOperation)> RowCheck;
};

// Polls the change log of the subscribed tables and merges other users' changes into the
// registered tables; saves the registered tables' changes (SaveAll). Main thread only.
//
// A table's known version moves only once the rows of its changes are merged: a failed log read
// or row fetch is asked again by the next cycle, and a table whose rows are still being fetched is
// left out of the cycles meanwhile. A server version below the known one (the change log was
// reset) is taken over and the table is read again whole. One's own saves are fetched back like
// anybody's changes; versions never jump over log rows that were not read.
//
// The engine reports how far it has read each table (ReportReadMarks), under a reader id of its
// own, so the server prunes only log rows every reader has read (at most every
// kReadMarkReportCycles cycles); a reader the server forgot reads its tables again whole.
//
// Every version reply may carry the server's epoch, which changes when the server serves another
// copy of the database (one put back from an older copy), and the mark of the copy it serves.
// When the mark changes, the copy's marks (MarksTable) tell whether it continues the copy read so
// far: it does not when it lacks the mark known, or a later mark was written where the log stood
// below what was read (a whole data folder put back). Either way every table is then read again
// whole (OnDatabaseRestored tells the application); a pending edit of a row the copy lacks, or of
// one whose id the copy gave a new row since, leaves the table and is told through OnRowsLost
// (LostRowsRestored), so the id serves the copy's row alone; a pending edit or delete of a row the
// copy holds otherwise is refused by the saves (kRestoredRowReason) and stays on the client until
// it is undone; the rest is saved. A reply without an epoch or a mark leaves them as they were.
// The first save after a new login waits for a version reply first.
//
// When the server refuses a call because it no longer knows the session (a restarted server, an
// ended login), the engine raises OnSessionLost once and stops polling; every tracked change and
// a batch still waiting for its answer are kept. After the application has logged in again on
// the same connection it calls ResumeAfterLogin.
class TkvtPolling : public QObject {
public:
    static constexpr int kDefaultInterval = 5000;
    static constexpr int kMinBaseInterval = 1000;
    static constexpr int kIdleCyclesBeforeBackoff = 3;
    // Unchanged read marks are reported again after this many cycles, so the server keeps the
    // reader (at the longest interval about once an hour).
    static constexpr int kReadMarkRefreshCycles = 60;
    // Marks that moved go out with the first report, then at most once in this many cycles: each
    // report writes to the server's database, and a mark a minute behind holds back no pruning.
    static constexpr int kReadMarkReportCycles = 10;
    // The first report waits up to this many cycles less one beyond the first cycle, drawn per
    // engine: workstations started together (a shift's start, a server back up) do not all write
    // their marks at the same moment.
    static constexpr int kReadMarkFirstReportSpread = 5;
    // The completion text of a save the server refused for want of a session.
    static inline const QString kSessionLostText = QStringLiteral("Session lost: log in again");
    // How a failure line of the save's completion text starts for a row the server refused and
    // for one held back with it; the table and the key follow (and, for a refused row, the reason).
    static inline const QString kRefusedRowPrefix = QStringLiteral("Refused by the server, not saved: ");
    static inline const QString kHeldRowPrefix = QStringLiteral("Held back with the new row it refers to: ");
    // How the failure line for rows another user deleted under the save starts; the table and keys follow.
    static inline const QString kRowsLostPrefix = QStringLiteral("Rows deleted on the server meanwhile, not saved: ");
    // How the failure line starts for rows a failed save did not send and keeps tracked; the
    // table and keys follow.
    static inline const QString kUnsentRowsPrefix = QStringLiteral("Not sent, kept for the next save: ");
    // Batches one save sends again without a row the server refused. Past them it sends only what
    // ran before the last refusal, and ends.
    static constexpr int kMaxResendRounds = 10;
    // Why a save refuses the edit of a row the database, put back from an older copy, holds otherwise.
    static inline const QString kRestoredRowReason =
        QStringLiteral("The database was restored from an older copy and holds this row otherwise");
    // The completion text of a save the server refused because it serves another copy of the
    // database than the engine read: nothing was sent, and the tables are read again first.
    static inline const QString kAnotherCopyText =
        QStringLiteral("The server serves another copy of the database now: nothing was saved, the tables are read again");
    // The completion text of a save that found a batch of another user waiting (%1: the user).
    static inline const QString kForeignBatchText =
        QStringLiteral("The unsaved changes of %1 wait for that user's login: nothing was sent");

    explicit TkvtPolling(QObject *AOwner = nullptr, std::unique_ptr<IkvtPollingTimer> ATimer = nullptr);
    ~TkvtPolling() override;
    TkvtPolling(const TkvtPolling &) = delete;
    TkvtPolling &operator=(const TkvtPolling &) = delete;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    int BaseInterval() const { return FBaseInterval; }
    // Raised to kMinBaseInterval; a running timer keeps its interval.
    void SetBaseInterval(int AValue);
    int MaxInterval() const { return FMaxInterval; }
    void SetMaxInterval(int AValue) { FMaxInterval = AValue; }
    // The interval the next cycle is scheduled with.
    int CurrentInterval() const { return FCurrentInterval; }
    // While someone works at the client, quiet cycles keep the base interval: what another user
    // saves shows within one cycle. Unattended, quiet cycles stretch it up to the maximum; turning
    // attended brings a stretched timer back to the base interval.
    bool Attended() const { return FAttended; }
    void SetAttended(bool AValue);
    bool CheckInProgress() const { return FCheckInProgress; }
    // Cycles ended so far, whether or not they found changes or their version query failed; one
    // cut short by a new enabling is not counted.
    quint64 CyclesEnded() const { return FCyclesEnded; }
    bool ProviderActive() const { return FProviderActive; }
    // Also while a save waits for the server's epoch after a new login.
    bool SaveInProgress() const { return FSaveInProgress || !FEpochCheckWaiters.empty(); }

    const TkvtCheckVersionsAsyncEvent &OnCheckVersions() const { return FOnCheckVersions; }
    void SetOnCheckVersions(TkvtCheckVersionsAsyncEvent AValue) { FOnCheckVersions = std::move(AValue); }
    const TkvtRequestDeltaAsyncEvent &OnRequestDelta() const { return FOnRequestDelta; }
    void SetOnRequestDelta(TkvtRequestDeltaAsyncEvent AValue) { FOnRequestDelta = std::move(AValue); }
    // After the delta of a registered table was merged into it.
    const TkvtTableChangedEvent &OnTableChanged() const { return FOnTableChanged; }
    // Inside OnTableChanged: the delta holds the whole table read again from a copy put back from
    // an older one, whose rows are to replace what was shown, not to be added to it.
    bool RestoredTableRead() const { return FRestoredTableRead; }
    void SetOnTableChanged(TkvtTableChangedEvent AValue) { FOnTableChanged = std::move(AValue); }
    // Once per cycle that found changed versions, when its deltas and row fetches are done.
    const TkvtNotifyEvent &OnPollingCycleComplete() const { return FOnPollingCycleComplete; }
    void SetOnPollingCycleComplete(TkvtNotifyEvent AValue) { FOnPollingCycleComplete = std::move(AValue); }
    const TkvtSaveLogEvent &OnSaveLog() const { return FOnSaveLog; }
    void SetOnSaveLog(TkvtSaveLogEvent AValue) { FOnSaveLog = std::move(AValue); }
    // Once when the server no longer knows the session, raised from the event loop (never inside
    // a reply), so the handler may show a login form.
    const TkvtNotifyEvent &OnSessionLost() const { return FOnSessionLost; }
    void SetOnSessionLost(TkvtNotifyEvent AValue) { FOnSessionLost = std::move(AValue); }
    // Before a save completes with the rows it found deleted on the server, and when a reload of a
    // restored copy dropped pending edits of rows that are gone (LostRowsRestored).
    const TkvtRowsLostEvent &OnRowsLost() const { return FOnRowsLost; }
    // Inside OnRowsLost: the rows went with the restore of an older copy, not by another user.
    bool LostRowsRestored() const { return FLostRowsRestored; }
    // Once each time the server is found to serve another copy of the database, from the event
    // loop: the engine reads its tables again; what the application read by itself it reads again.
    const TkvtNotifyEvent &OnDatabaseRestored() const { return FOnDatabaseRestored; }
    void SetOnDatabaseRestored(TkvtNotifyEvent AValue) { FOnDatabaseRestored = std::move(AValue); }
    // Inside OnRowsLost: the cells (by lower-case column) a lost row had when its edit was sent,
    // so the handler can name it; nullptr for a row sent as a delete, or outside the event.
    const QHash<QString, TFieldValue> *LostRowCells(const QString &ALogTableID, qint64 AID) const;
    void SetOnRowsLost(TkvtRowsLostEvent AValue) { FOnRowsLost = std::move(AValue); }
    bool SessionLost() const { return FSessionLost; }
    // The epoch of the database copy the server last said it serves; 0 before it said any.
    qint64 ServerEpoch() const { return FServerEpoch; }
    // A reply told the server's epoch: another one than known starts the reading of every table
    // again whole.
    void NoteServerEpoch(qint64 AEpoch);
    // The application's own call on the same connection was refused for want of a session: the
    // engine takes the session as lost, as when one of its own calls was.
    void NoteSessionLost();
    // The reply refuses the call because the server does not know the session.
    static bool IsSessionRefusal(const Json::Value *AReply, const QString &AError);
    // The user the session acts for (0 and empty: none). A batch waiting for its outcome is sent
    // again only while the user who sent it is the session's: for another user, or none, SaveAll
    // and ResumeAfterLogin keep it and fail with kForeignBatchText.
    void SetSessionUser(qint64 AUserID, const QString &AUserName);
    qint64 SessionUserID() const { return FSessionUserID; }
    // The user whose batch waits for its outcome while the session acts for another; empty when
    // none waits or it is the session user's own.
    QString ForeignBatchUser() const;
    // A batch was sent and no reply told its outcome: the next save sends it again under its id.
    bool BatchOutcomeUnknown() const;
    // The rows the last save held back because the server refused them, and those that refer to
    // a held-back new row by its temporary id; emptied when a save starts.
    const std::vector<TkvtRefusedRow> &RefusedRows() const { return FRefusedRows; }
    // After a new login: polling goes on at once, and a batch the lost session left without an
    // answer is settled under its id (sent again, its ids mapped), nothing new with it.
    // AOnSettled (may be empty) runs when that is done, with the save's outcome; at once with
    // true when nothing was pending.
    void ResumeAfterLogin(TkvtSaveCompleteProc AOnSettled = {});

    // The name the engine reports its read marks under; random, one per engine.
    QString ReaderID() const { return FReaderID; }
    // Reports after each cycle the versions that moved, and all of them every
    // kReadMarkRefreshCycles cycles (LOG_READ_MARK). On by default; off for a server without it.
    bool ReportReadMarks() const { return FReportReadMarks; }
    void SetReportReadMarks(bool AValue) { FReportReadMarks = AValue; }
    // Cycles the first report waits beyond the first cycle, 0 to kReadMarkFirstReportSpread - 1;
    // set before the first cycle.
    int FirstReportDelay() const { return FFirstReportDelay; }
    void SetFirstReportDelay(int ACycles);

    // Names of the change-log tables and columns.
    QString VersionTable = kDefaultVersionTable;
    QString VersionFieldTable = kDefaultVersionFieldTable;
    QString VersionFieldVersion = kDefaultVersionFieldVersion;
    QString LogTable = QStringLiteral("LOG_SQL");
    QString LogFieldTableID = QStringLiteral("TABLEID");
    QString LogFieldRecordID = QStringLiteral("FINDEX");
    QString LogFieldChangeType = QStringLiteral("FTYPE");
    QString LogFieldSQL = QStringLiteral("SQLS");
    // The marks of the copies the server served (MARK, LOG_POSITION, MARKED_AT in ID order).
    QString MarksTable = QStringLiteral("SERVED_MARKS");

    // The batch transport is the same object when it implements IkvtSQLBatchTransport.
    void SetupProvider(std::shared_ptr<IkvtSQLTransport> ATransport);
    void RegisterTable(const QString &ALogTableID, const QString &ASQLTableName, const QString &AKeyFieldName,
                       TkvtDataList *ADataList, qint32 ASavePriority);
    void UnregisterTable(const QString &ALogTableID);
    // A check a registered table's inserted and edited rows pass before a save sends them: a row it
    // gives a reason for stays changed on the client, is named among RefusedRows with that reason,
    // and the save sends the rest and fails with a kRefusedRowPrefix line for it.
    void SetRowCheck(const QString &ALogTableID,
                     std::function<QString(const TkvtDataRecord &ARecord, TOperationType AOperation)> ACheck);
    // Subscriptions made with Subscribe alone stay.
    void UnregisterAll();
    void Subscribe(const QString &ATableName, TkvtTableChangedEvent AOnChanged);
    void Unsubscribe(const QString &ATableName);
    void SetInitialVersion(const QString &ATableName, qint64 AVersion);
    // The server's versions of the named tables read once through ATransport, under the default
    // change-log names, for lists loaded before an engine exists: handed to SetInitialVersion,
    // they let its first cycle fetch what others saved after the load. ADone gets nullptr when
    // they could not be read.
    static void ReadVersions(IkvtSQLTransport &ATransport, const QStringList &ATableNames, TkvtVersionsCallback ADone);
    qint64 GetCurrentVersion(const QString &ATableName) const;
    int SubscriptionCount() const { return int(FSubscriptions.size()); }
    // The next cycle takes the server's versions as known, fetching nothing.
    void ResetVersions();
    void CheckNow();
    // Brings the named tables up to the server's state: a cycle runs as soon as none is running
    // and no save is, fetching and merging every change logged so far, and AOnDone runs when its
    // deltas and rows are merged. Nothing is skipped unread but the inserts of AOwnInserts (by
    // table name, the server ids of rows the caller inserted and already holds): the server gave
    // those ids to the caller's rows alone, so their insert log rows are its own; later changes
    // of the same rows are fetched like any other.
    void AdvanceVersions(const QStringList &ATableNames, std::function<void()> AOnDone = {},
                         const QHash<QString, QSet<qint64>> &AOwnInserts = {});
    const TkvtTableBinding *FindBinding(const QString &ALogTableID) const;

    // ---- Save chain ----
    // Sends the tracked changes of every registered table of priority 1 or more, lowest priority
    // first, in batches within MaxBatchStatements and MaxBatchBodyBytes, one after the other,
    // each under an id of its own; maps each batch's temporary ids of new rows to the server's
    // (and the references to them held by the rows still to send), reads returned fields, stores
    // blob columns, and accepts exactly what was sent. A batch whose outcome is unknown (its reply was
    // lost) and the steps that failed after a committed batch are taken up again by the next
    // SaveAll before anything new is sent; the rest of the save follows in the same SaveAll.
    // A batch the server rolled back for a statement's own fault goes again without that row
    // (at most kMaxResendRounds times); one it could not run for reasons of its own (its files,
    // its space, the connection to its database: the reply's "fault") ends the save with that
    // reason, every edit of it kept.
    void SaveAll(TkvtSaveCompleteProc AOnComplete);
    // The most statements one batch holds, and the most bytes of its request body: the server's
    // limits as its last batch reply told them, the fallbacks before any did.
    int MaxBatchStatements() const;
    qint64 MaxBatchBodyBytes() const;
    bool HasUnsavedChanges() const;
    void AcceptAll();
    // The server id the last save (every batch of it, also of a save taken up again) gave a
    // temporary id; the id itself when it gave none.
    qint64 GetNewID(qint64 AOldNegID) const;
    // Maps the temporary ids of one table from the change log; with AWriterTransaction only the
    // log rows of that server transaction count (TRANSACTION_ID, read in id ranges), else the
    // newest log row of each id.
    void ApplyNewIDsAsync(const QString &ALogTableID, const QList<qint64> &ANegativeIDs,
                          TkvtSaveCompleteProc AOnComplete, qint64 AWriterTransaction = 0);
    // Clears one picture column on the server, then locally without tracking; only that cell is
    // taken as saved.
    void DeleteImageLocal(TkvtDataList *ADataList, const QString &ASQLTableName, const QString &AFieldName,
                          qint64 AImageId, TkvtSaveCompleteProc AOnComplete);

    // Parts of the server texts, for tests and tools.
    static TkvtChangeType ChangeTypeFromLog(const QString &AText);
    static QStringList SplitFieldList(const QString &AText);
    // "'A','B'": each text quoted, inner quotes doubled.
    static QString QuotedList(const QStringList &ATexts);
    // The ids in runs of at most kMaxIdsPerQuery, joined by ",".
    static QStringList IdLists(const QList<qint64> &AIds);

private:
    struct TSubscriptionState;
    struct TPendingDelta;
    struct TRowFetch;
    struct TSaveRun;
    struct TSentTable;
    class TAliveToken;

    // Polling.
    void DoTimer();
    void StartCycle();
    void ScheduleNextCheck();
    void AdjustInterval(bool AChanged);
    void CompareVersions(const TkvtVersionMap &AServer);
    void ProcessNextDelta();
    void HandleDelta(const TPendingDelta &AEntry, const TkvtChangeDelta &ADelta);
    // Takes the caller's own inserts out of a delta; true when it held one.
    bool DropOwnInserts(const QString &AName, TkvtChangeDelta &ADelta);
    void FetchAndMerge(const QString &AName, const TkvtChangeDelta &ADelta, qint64 AServerVersion, bool AReload);
    void FinishRowFetch(const std::shared_ptr<TRowFetch> &AFetch);
    void MergeRows(TRowFetch &AFetch);
    // Notes the pending edits and deletes of a table whose rows the server holds otherwise.
    void NoteStaleEdits(TSubscriptionState &ASubscription, const TkvtTableBinding &ABinding,
                        const QHash<qint64, const TkvtDataRecord *> &AServerRows);
    // Takes the rows of the keys with a pending edit or delete out of the table, their changes
    // with them; the cells of the edited ones by key.
    QHash<qint64, QHash<QString, TFieldValue>> DropRowsOfKeys(const TkvtTableBinding &ABinding, const QSet<qint64> &AKeys);
    // A version reply told another mark or epoch: the copy's marks tell whether it continues the
    // copy read so far; ADone(false) when they could not be read.
    void CheckServedCopy(qint64 AEpoch, const QString &AMark, std::function<void(bool AChecked)> ADone);
    // The server serves another copy of the database, whose log rows past ARestoredFrom (0: not
    // known) were written since it was put back: every table is read again whole.
    void NoteRestore(qint64 ARestoredFrom);
    // Forgets stale edits that are no longer pending; their rows are read again.
    void DropSettledStaleEdits();
    // The epoch is not known since the login, or the tables of another copy are still to be read.
    bool EpochCheckPending() const;
    // Runs cycles (at most ARounds) until the epoch is known and every table of another copy
    // has been read again, then AThen.
    void CheckEpochThen(int ARounds, std::function<void()> AThen);
    void EndCycleIfDone();
    void ProviderCheckVersions(const QStringList &ATableNames, TkvtVersionsCallback ACallback);
    void ProviderRequestDelta(const QString &ATableName, qint64 ASinceVersion, TkvtDeltaCallback ACallback);
    void TableDestroyed(TkvtDataList *ADataList);
    void NoteBindingsChanged();
    bool TableHeldBySave(const QString &ALogTableID) const;
    TSubscriptionState *FindSubscription(const QString &AName);
    const TSubscriptionState *FindSubscription(const QString &AName) const;
    void ReportReadMarksNow();

    // Save chain.
    void Log(const QString &AMessage);
    // AMaxStatements >= 0: at most that many statements of the rows go, the rest is left tracked.
    void StartSaveRun(int AMaxStatements = -1);
    void SendBatch();
    void HandleBatchReply(const Json::Value *AResult, const QString &AError);
    void SaveChainStep();
    void FetchReturningFieldsStep(TSentTable &ATable, std::function<void()> ANext);
    void CollectBlobTasks();
    void SaveBlobsStep();
    void SaveFinalize();
    void AcceptSentRecords(TSentTable &ATable);
    void RemoveLostRows(const Json::Value *AResult);
    // Removes the rows of the running save that the server no longer has (by log table id, their
    // record numbers), noting them in the run's lost rows and failures.
    void DropLostRecords(const std::map<QString, QList<qint32>> &ALost);
    // A rolled-back batch failed at one row's statement: an UPDATE or DELETE of a row the server
    // no longer has leaves the copy; any other row is held back, tracked, and named. Either way
    // the rest is sent again as a new batch.
    void CheckFailedRow(qint32 AStatement, const QString &AReason);
    void HoldBackRow(const QString &ALogTableID, qint32 ARecNo, const QString &AReason);
    // Sends what the rolled-back batch held but the rows left out, as a new batch.
    void SendTheRestAgain();
    // Nothing of the running batch stands: the save ends with AReason (when not empty), what the
    // earlier rounds of the save found and, with ANameUnsent, the rows it leaves unsent; every
    // edit stays tracked.
    void AbandonRun(const QString &AReason, bool ANameUnsent = false);
    // Tells the rows a batch found deleted on the server (OnRowsLost, with their cells); should
    // the handler raise, the save completes with AFailures first.
    void TellLostRows(const std::map<QString, QList<qint64>> &ALost,
                      std::map<QString, QHash<qint64, QHash<QString, TFieldValue>>> ALostCells,
                      const QStringList &AFailures);
    // Gives the rows not sent yet the server ids of new rows a batch saved, where they refer to
    // them by their temporary ids.
    void RemapReferences(const QHash<qint64, qint64> &AIds);
    // The kUnsentRowsPrefix line for the tracked rows neither held back nor in the open batch;
    // empty when there are none.
    QString UnsentRowsLine() const;
    bool BatchOfAnotherUser() const;
    void CompleteSave(bool ASuccess, const QString &AError);
    bool SentTableAlive(const TSentTable &ATable) const;
    TSentTable *FindSentTable(const QString &ALogTableID);
    void MapIds(const QString &ALogTableID, const QList<qint64> &ANegativeIDs, qint64 AWriterTransaction,
                std::function<void(bool, const QString &, const QHash<qint64, qint64> &)> AOnDone);

    std::unique_ptr<IkvtPollingTimer> FTimer;
    std::map<QString, std::unique_ptr<TSubscriptionState>> FSubscriptions;   // by upper-case name
    int FBaseInterval = kDefaultInterval;
    int FMaxInterval = kDefaultInterval;
    int FCurrentInterval = kDefaultInterval;
    bool FEnabled = false;
    bool FAttended = false;
    int FNoChangeCount = 0;
    bool FCheckInProgress = false;
    TkvtCheckVersionsAsyncEvent FOnCheckVersions;
    TkvtRequestDeltaAsyncEvent FOnRequestDelta;
    std::vector<TPendingDelta> FPendingDeltas;
    TkvtTableChangedEvent FOnTableChanged;
    TkvtNotifyEvent FOnPollingCycleComplete;
    int FPendingLoadCount = 0;
    bool FDeltaCycleActive = false;
    // A cycle is open from its version query until its deltas and every row fetch in flight are
    // done; a cycle started meanwhile joins it.
    bool FCycleOpen = false;
    bool FCycleFoundChanges = false;
    quint64 FCyclesEnded = 0;
    // Replies of an earlier cycle, or from before the last enabling, are dropped.
    quint64 FCycleId = 0;
    quint64 FLoadEpoch = 0;
    std::shared_ptr<IkvtSQLTransport> FTransport;
    std::shared_ptr<IkvtSQLBatchTransport> FBatchTransport;
    std::map<QString, TkvtTableBinding> FBindings;   // by upper-case log table id
    // The lists of FBindings: every table destroyed anywhere in the process is looked up here.
    QSet<const TkvtDataList *> FBoundLists;
    bool FProviderActive = false;
    // Waiters of AdvanceVersions: those of the running cycle, and those that need the next one.
    std::vector<std::function<void()>> FCatchUpCurrent;
    std::vector<std::function<void()>> FCatchUpNext;
    // Server ids of rows inserted by AdvanceVersions' callers, by upper-case table name, until
    // their insert log rows are read (or the table is read again whole).
    QHash<QString, QSet<qint64>> FOwnInserts;
    quint64 FNextFetchSeq = 0;
    quint64 FNextGeneration = 0;

    std::unique_ptr<TSaveRun> FSaveRun;
    bool FSaveInProgress = false;
    // The running save only settles what a lost session left open.
    bool FSettleOnly = false;
    TkvtSaveCompleteProc FOnSaveComplete;
    TkvtSaveLogEvent FOnSaveLog;
    TkvtRowsLostEvent FOnRowsLost;
    TkvtNotifyEvent FOnSessionLost;
    bool FSessionLost = false;
    qint64 FServerEpoch = 0;
    // The mark of the copy served and when it was written, as the last version reply told.
    QString FServerMark;
    QString FServerMarkedAt;
    // Restores noticed so far, and where the log of the latest restored copy began (0: not known).
    int FRestores = 0;
    qint64 FRestoredFrom = 0;
    bool FLostRowsRestored = false;
    bool FRestoredTableRead = false;
    TkvtNotifyEvent FOnDatabaseRestored;
    // After a new login no version reply has told the epoch yet: a save reads it first.
    bool FEpochCheckDue = false;
    std::vector<TkvtSaveCompleteProc> FEpochCheckWaiters;
    // Cycles a save waits at most for the tables of another database copy to be read again.
    static constexpr int kEpochCheckRounds = 3;
    qint64 FSessionUserID = 0;
    QString FSessionUserName;
    // Lost rows and failures of a rolled-back batch, told by the save that sends the rest.
    std::map<QString, QList<qint64>> FCarriedLostRows;
    std::map<QString, QHash<qint64, QHash<QString, TFieldValue>>> FCarriedLostCells;
    // The cells of the lost rows while OnRowsLost runs.
    std::map<QString, QHash<qint64, QHash<QString, TFieldValue>>> FLostCells;
    QStringList FCarriedFailures;
    // Rows the running SaveAll leaves out (by log table id, their record numbers), the temporary
    // keys of the new ones among them, and what the caller is told of them.
    std::map<QString, QSet<qint32>> FHeldRows;
    QSet<qint64> FHeldNewKeys;
    std::vector<TkvtRefusedRow> FRefusedRows;
    // The server's batch limits as its last batch reply told them; 0 before.
    int FMaxBatchStatements = 0;
    qint64 FMaxBatchBodyBytes = 0;
    // Batches the running SaveAll sent again without a refused row; the last round sends only what
    // ran before the refusal.
    int FResendRounds = 0;
    bool FLastRound = false;
    QString FReaderID;
    bool FReportReadMarks = true;
    bool FReadMarksInFlight = false;
    int FCyclesSinceFullReport = 0;
    int FFirstReportDelay = 0;
    // Cycles since the last report; none sent yet counts as due after the first report's delay.
    int FCyclesSinceReport = kReadMarkReportCycles - 1;
    QHash<qint64, qint64> FLastIDMap;
    int FDestroyListenerId = 0;
    std::shared_ptr<TAliveToken> FAlive;
};
