// TkvtPolling's save chain: the changed tables' rows as one batch, server ids for temporary ones,
// server-filled columns read back, blobs, the sent rows accepted and the chain's end.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <utility>

using namespace kvtClient::Polling;

namespace {

QStringList IdTexts(const QList<qint64> &AIds)
{
    QStringList texts;
    for (qint64 id : AIds)
        texts << QString::number(id);
    return texts;
}

// Texts of the transport that mean the reply never came: the batch may have been committed.
bool OutcomeUnknown(const Json::Value *AResult, const QString &AError)
{
    // An error text or a missing result settles it at once. Otherwise the reason is compared
    // literally with the wording the transport uses, so a changed wording there would make a lost
    // reply look like a refusal, and HandleBatchReply could collect the rows anew under a new
    // batch id.
    if (!AError.isEmpty() || !AResult)
        return true;
    const QString reason = FailureReason(AResult, QString(), QString());
    return reason.startsWith(QStringLiteral("HTTP Error: ")) || reason == u"Empty response"
           || reason == u"Invalid JSON response";
}

// The statement a rolled-back batch failed at could not run for reasons of the database server's
// own (its "fault"), which the batch without it would meet as well.
bool ServerFault(const Json::Value *AResult)
{
    const Json::Value *results = AResult && AResult->IsObject() ? AResult->Find(u"results") : nullptr;
    // The first entry of "results" is the one looked at. An absent, empty or differently shaped
    // reply gives false, and HandleBatchReply then goes on to check the row whose statement
    // failed.
    if (!results || !results->IsArray() || results->Count() == 0 || !results->At(0).IsObject())
        return false;
    const Json::Value *fault = results->At(0).Find(u"fault");
    return fault && fault->IsString() && fault->AsString() == u"server";
}

// A batch limit as a reply told it ("maxStatements", "maxBodyBytes"); 0 when it told none.
qint64 BatchLimitOf(const Json::Value *AResult, const QString &AName)
{
    qint64 limit = 0;
    // An unreadable, zero or negative limit comes back as 0, which HandleBatchReply takes as no
    // news, so the limit learned earlier stays in force.
    return AResult && ReadInt64(*AResult, AName, limit) && limit > 0 ? limit : 0;
}

// What a statement adds to the request body of a batch: its JSON text as the transport writes it
// (non-ASCII characters escaped), and a comma.
qsizetype BodyBytesOf(const QString &AStatement)
{
    return Json::Write(Json::Value(AStatement), Json::WriteOption::AsciiOnly).size() + 1;
}

// Room in a batch's request body for what is not its statements: the identity, the batch id.
constexpr qint64 kBatchBodyEnvelopeBytes = 4096;

// A cell that may refer to another row by its key: an integer in a column other than the row's own key.
bool MayReferToARow(const QString &AColumn, const TFieldValue &ACell, const QString &AKeyLower)
{
    // The test goes by type alone, so an ordinary quantity passes too; callers narrow it by
    // looking the value up among temporary keys. The name comparison is case-sensitive, so AColumn
    // and AKeyLower both have to be in lower case.
    return AColumn != AKeyLower && ACell.FieldType() == TThSafeFieldType::tftInteger;
}

// StartSaveRun appends the transaction read as the last statement when the batch has new rows, so
// the last result is the one to read. Without new rows the last result belongs to a plain
// statement and the value is normally 0, which matters to SaveChainStep only for a table with ids
// to map.
qint64 WriterTransactionOf(const Json::Value *AResult)
{
    const Json::Value *results = ReplyRows(AResult);
    if (!results || results->Count() == 0)
        return 0;
    const Json::Value &last = results->At(results->Count() - 1);
    const Json::Value *rows = last.IsObject() ? last.Find(u"data") : nullptr;
    qint64 transaction = 0;
    if (rows && rows->IsArray() && rows->Count() > 0 && ReadInt64(rows->At(0), QStringLiteral("WRITER_TRANSACTION"), transaction))
        return transaction;
    return 0;
}

// The settings live on the writer that belongs to the list, so they are set again before each use
// that builds SQL. ABinding.DataList must not be null; callers check it, or SentTableAlive, first.
TkvtDataListSQL *PrepareWriter(const TkvtTableBinding &ABinding)
{
    TkvtDataListSQL *writer = GetDataListSQL(ABinding.DataList);
    writer->SetTableName(ABinding.SQLTableName);
    writer->SetKeyField(ABinding.KeyFieldName);
    writer->SetSQLDialect(TSQLDialect::sdFirebird);
    writer->SetGenerateTransaction(false);
    return writer;
}

// Queries sent one after the other; the first failure ends the run.
struct TQuerySequence {
    std::shared_ptr<IkvtSQLTransport> Transport;
    // Weak, so a sequence waiting for a reply does not keep its owner's token alive. Once it has
    // expired a reply is dropped without OnReply or OnDone, since those callbacks may hold a raw
    // pointer to the owner.
    std::weak_ptr<void> Alive;
    QStringList Queries;
    // Advanced before the query is sent, so while a reply is handled it already points at the
    // following query.
    int Next = 0;
    // Runs once per successful reply, in the order of Queries, because the next query is not sent
    // before it returns.
    std::function<void(const Json::Value *AResult)> OnReply;
    // Called at most once: after the last reply with true, or at the first failure with its
    // reason.
    std::function<void(bool AOk, const QString &AReason)> OnDone;
};

// Sends one query and calls itself from the reply until Next reaches the end. The lambda's shared
// pointer is what keeps the sequence alive between replies. An empty list of queries reports
// success at once, before the call returns.
void RunSequence(const std::shared_ptr<TQuerySequence> &ASequence)
{
    if (ASequence->Next >= ASequence->Queries.size()) {
        // Moved to a local, so what the callback captured is released with this call even while a
        // reply's lambda still holds the sequence.
        const auto done = std::move(ASequence->OnDone);
        done(true, QString());
        return;
    }
    const QString sql = ASequence->Queries[ASequence->Next++];
    ASequence->Transport->ExecuteSQLAsync(sql, [ASequence](const Json::Value *AResult, const QString &AError) {
        if (ASequence->Alive.expired())
            return;
        if (!ReplySucceeded(AResult, AError)) {
            const auto done = std::move(ASequence->OnDone);
            done(false, FailureReason(AResult, AError, QString()));
            return;
        }
        ASequence->OnReply(AResult);
        RunSequence(ASequence);
    });
}

} // namespace

void TkvtPolling::Log(const QString &AMessage)
{
    if (FOnSaveLog)
        FOnSaveLog(this, AMessage);
}

// A table with SavePriority below 1 takes no part in saving, so its tracked edits do not count
// here. Rows held back in the current save still do, as they stay tracked.
bool TkvtPolling::HasUnsavedChanges() const
{
    for (const auto &[name, binding] : FBindings) {
        if (binding.SavePriority >= 1 && binding.DataList && GetDataListSQL(binding.DataList)->HasChanges())
            return true;
    }
    return false;
}

// Nothing is sent from here: the tracked changes of the tables that take part in saving are
// accepted as they stand, so a later save no longer finds them.
void TkvtPolling::AcceptAll()
{
    for (const auto &[name, binding] : FBindings) {
        if (binding.SavePriority >= 1 && binding.DataList)
            binding.DataList->AcceptAllChanges();
    }
}

// An id without a mapping is returned unchanged: with -5 mapped to 120, both -5 and 120 give 120,
// and an unmapped -6 gives -6. SaveAll empties the map when it starts with no open batch.
qint64 TkvtPolling::GetNewID(qint64 AOldNegID) const { return FLastIDMap.value(AOldNegID, AOldNegID); }

// A value that is not positive means no reply has named a limit yet; HandleBatchReply stores the
// server's own limit as soon as one does.
int TkvtPolling::MaxBatchStatements() const
{
    return FMaxBatchStatements > 0 ? FMaxBatchStatements : kFallbackMaxBatchStatements;
}

qint64 TkvtPolling::MaxBatchBodyBytes() const
{
    return FMaxBatchBodyBytes > 0 ? FMaxBatchBodyBytes : kFallbackMaxBatchBodyBytes;
}

// The list is compared as well as the name, because the name may have been bound to another list
// while a reply was awaited, and the record numbers kept in ATable mean nothing there. A null list
// counts as gone.
bool TkvtPolling::SentTableAlive(const TSentTable &ATable) const
{
    const auto it = FBindings.find(ATable.LogID);
    return it != FBindings.end() && it->second.DataList == ATable.DataList && ATable.DataList;
}

// ---- SaveAll ----

void TkvtPolling::SaveAll(TkvtSaveCompleteProc AOnComplete)
{
    // These refusals return before FOnSaveComplete or FSaveInProgress is touched, so a save
    // already running keeps its own callback and state.
    auto refuse = [&](const QString &AReason) {
        if (AOnComplete)
            AOnComplete(false, AReason);
    };
    if (FSaveInProgress)
        return refuse(QStringLiteral("Save already in progress"));
    if (!FProviderActive)
        return refuse(QStringLiteral("Provider not active"));
    if (!FBatchTransport)
        return refuse(QStringLiteral("Batch transport not available"));
    if (BatchOfAnotherUser()) {
        Log(QStringLiteral("SaveAll refused: the open batch %1 is another user's").arg(FSaveRun->BatchId));
        return refuse(kForeignBatchText.arg(ForeignBatchUser()));
    }

    if (!FSaveRun && !FSettleOnly && EpochCheckPending()) {
        // The server may have come back with another copy of the database: its epoch is read,
        // and the tables read again if it changed, before anything is sent. Saves asked for
        // meanwhile are one save.
        FEpochCheckWaiters.push_back(std::move(AOnComplete));
        // The first waiter starts the check and later ones join it: three saves asked for
        // meanwhile give one check, one SaveAll and three callbacks with the same result. The list
        // is emptied before SaveAll is entered again, because if the check is still pending there,
        // the combined callback must become the first waiter of a new list to start another check.
        if (FEpochCheckWaiters.size() == 1)
            CheckEpochThen(kEpochCheckRounds, [this] {
                SaveAll([waiters = std::exchange(FEpochCheckWaiters, {})](bool AOk, const QString &AError) {
                    for (const TkvtSaveCompleteProc &waiter : waiters)
                        if (waiter)
                            waiter(AOk, AError);
                });
            });
        return;
    }

    FOnSaveComplete = std::move(AOnComplete);
    // Stays set through the asynchronous steps that follow, until CompleteSave clears it.
    FSaveInProgress = true;
    // A save taken up again keeps the ids its earlier batches mapped.
    if (!FSaveRun)
        FLastIDMap.clear();
    // Rows held back in an earlier save get another chance in this one. Within a save the sets
    // must survive from batch to batch, or a refused row would be collected again by the next
    // StartSaveRun.
    FHeldRows.clear();
    FHeldNewKeys.clear();
    FRefusedRows.clear();
    FResendRounds = 0;
    FLastRound = false;
    Log(QStringLiteral("=== SaveAll started ==="));
    if (!FSaveRun) {
        StartSaveRun();
        return;
    }
    // What the last save left open comes first: nothing new is sent before it is settled.
    FSaveRun->Resumed = true;
    // The steps still open are tried again and report anew if they fail, so the messages of the
    // earlier save would only repeat or mislead.
    FSaveRun->Failures.clear();
    std::erase_if(FSaveRun->Tables, [this](const TSentTable &ATable) { return !SentTableAlive(ATable); });
    if (!FSaveRun->Committed) {
        // The statements and the batch id go out unchanged, even when a table was dropped from the
        // run just above. The server recognises the batch by that id, so its content must be the
        // same as in the first attempt.
        Log(QStringLiteral("Sending %1 statements...").arg(FSaveRun->PlainStatementCount));
        SendBatch();
        return;
    }
    // The batch stands, so only the work after it is repeated. SaveChainStep starts from the first
    // table and passes over those with ids mapped and returned columns read; of the blobs, the
    // ones that failed are sent again.
    FSaveRun->Index = 0;
    FSaveRun->Blobs = std::move(FSaveRun->FailedBlobs);
    // A moved-from container has no guaranteed content, hence the explicit clear.
    FSaveRun->FailedBlobs.clear();
    FSaveRun->BlobIndex = 0;
    // A key left here would keep its row from being accepted even when its blob succeeds this
    // time.
    for (TSentTable &table : FSaveRun->Tables)
        table.FailedBlobKeys.clear();
    SaveChainStep();
}

// Builds one batch from the tracked changes, in table order, and sends it. Each row's values are
// recorded beside its statement, so that AcceptSentRecords can later tell what was sent from what
// was edited since. What does not fit or may not go stays tracked, and Cut tells SaveFinalize that
// another batch is due. A negative AMaxStatements sets no extra limit.
void TkvtPolling::StartSaveRun(int AMaxStatements)
{
    auto run = std::make_unique<TSaveRun>();
    // One statement of the batch is the read of its writer transaction.
    qsizetype room = std::max(MaxBatchStatements() - 1, 1);
    // A server limit of 100 leaves room for 99 row statements, and a limit of 1 still leaves 1.
    // SendTheRestAgain passes the number of statements that ran before the last refusal, so 0 is a
    // valid limit and collects no statement.
    if (AMaxStatements >= 0)
        room = std::min<qsizetype>(room, AMaxStatements);
    // This may come out at zero or below; the first statement is still taken, as the size test
    // further down asks for a batch that is not empty.
    qint64 roomBytes = MaxBatchBodyBytes() - kBatchBodyEnvelopeBytes - BodyBytesOf(kWriterTransactionSQL);
    std::vector<std::pair<qint32, QString>> chain;
    for (const auto &[name, binding] : FBindings) {
        if (binding.SavePriority >= 1 && binding.DataList)
            chain.emplace_back(binding.SavePriority, name);
    }
    // Lower priorities go first, so a table that others refer to needs a lower number than they
    // have. The stable sort keeps the order of FBindings among equal priorities.
    std::stable_sort(chain.begin(), chain.end(), [](const auto &A, const auto &B) { return A.first < B.first; });

    bool anyInserts = false;
    QStringList heldNow;
    try {
        for (const auto &[priority, name] : chain) {
            TkvtTableBinding &binding = FBindings.at(name);
            TkvtDataListSQL *writer = PrepareWriter(binding);
            TSentTable table;
            table.LogID = name;
            table.DataList = binding.DataList;
            if (room == 0 && writer->HasChanges()) {
                // The batch is full: this table's changes go with the next one.
                run->Cut = true;
                // None of this table's new rows is in the batch, so no temporary ids are awaited
                // for it.
                binding.NegIDs.clear();
                continue;
            }
            if (writer->HasChanges()) {
                TkvtDataList &list = *binding.DataList;
                const QString keyLower = binding.KeyFieldName.toLower();
                // A reference into FHeldRows, so rows added below stay held for the later batches
                // of the same save.
                QSet<qint32> &held = FHeldRows[name];
                list.BeginRead();
                // This pass records the rows and sorts out those that must not go, before any SQL
                // is built. The copied cells are the state the server will have once the batch
                // commits; later edits are found by comparing the live row with them.
                for (const TChangeOperationInfo &op : list.GetChangeOperationsInOrder()) {
                    if (held.contains(op.RecNo))
                        continue;
                    TSentTable::TSentRecord sent;
                    sent.RecNo = op.RecNo;
                    sent.Op = op.Operation;
                    const TkvtDataRecord *record = OperationRecord(list, op);
                    if (!record)
                        continue;
                    // Both start as the row's current key. For a new row TempKey keeps the
                    // temporary id while Key takes the server's one: -3 and -3 become -3 and 120.
                    // For an existing row they stay equal.
                    sent.TempKey = sent.Key = record->GetInt64(binding.KeyFieldName, 0);
                    bool refersToHeld = false;
                    // A delete is recorded without cells: it cannot point at a held row, and there
                    // is nothing to compare when it is accepted.
                    if (op.Operation != TOperationType::sotDelete) {
                        const QStringList columns = record->GetFieldNames();
                        sent.Cells.reserve(columns.size());
                        for (int i = 0; i < columns.size(); ++i) {
                            const TFieldValue cell = record->GetFieldByIndex(i);
                            // With a new row held under -7, a row with -7 in another integer
                            // column is held too. The flag stays set once found, while the loop
                            // goes on to copy the remaining cells. It can only find rows held
                            // earlier in this pass or in an earlier batch, which is why the order
                            // of tables and operations matters.
                            refersToHeld = refersToHeld || (MayReferToARow(columns[i], cell, keyLower) &&
                                                            FHeldNewKeys.contains(cell.IntValue()));
                            sent.Cells.insert(columns[i], cell);
                        }
                    }
                    const TSubscriptionState *subscription = FindSubscription(name);
                    // Two checks give a reason, and the first wins: an update or delete listed in
                    // StaleEdits, then whatever the table's RowCheck says about an insert or
                    // update. An empty text means the row may go.
                    const QString unfit = op.Operation != TOperationType::sotInsert && subscription
                                                  && subscription->StaleEdits.contains(sent.Key)
                                              ? kRestoredRowReason
                                          : op.Operation != TOperationType::sotDelete && binding.RowCheck
                                              ? binding.RowCheck(*record, op.Operation)
                                              : QString();
                    if (!unfit.isEmpty()) {
                        // The row is left out of this save but not accepted, so its change stays
                        // tracked for the next SaveAll. The key of a new row is remembered as
                        // well, because rows that refer to it cannot go without it.
                        held.insert(op.RecNo);
                        if (op.Operation == TOperationType::sotInsert && sent.TempKey < 0)
                            FHeldNewKeys.insert(sent.TempKey);
                        heldNow << kRefusedRowPrefix + QStringLiteral("%1 %2: %3").arg(binding.SQLTableName).arg(sent.Key).arg(unfit);
                        FRefusedRows.push_back({name, sent.Key, unfit, sent.Cells});
                        continue;
                    }
                    if (refersToHeld) {
                        // Sent now, it would point at a row the server does not have.
                        held.insert(op.RecNo);
                        // Holding spreads along references: if -7 is held and new row -8 refers to
                        // it, -8 joins the set and a row that refers to -8 is held in its turn.
                        if (op.Operation == TOperationType::sotInsert && sent.TempKey < 0)
                            FHeldNewKeys.insert(sent.TempKey);
                        heldNow << kHeldRowPrefix + QStringLiteral("%1 %2").arg(binding.SQLTableName).arg(sent.Key);
                        FRefusedRows.push_back({name, sent.Key, heldNow.last(), sent.Cells});
                        continue;
                    }
                    table.Records.push_back(std::move(sent));
                }
                list.EndRead();
                QList<qint64> negIds;
                QList<qint32> recNos;
                // The SQL covers the tracked rows of the list, held ones included, so those are
                // filtered out below. recNos runs parallel to lines: entry i names the row that
                // line i belongs to.
                const QStringList lines = writer->GenerateAllSQL(&negIds, &recNos);
                // Rows past the batch's room stay tracked for the next batch of the save.
                QSet<qint32> later;
                for (qsizetype i = 0; i < lines.size(); ++i) {
                    QString text = lines[i].trimmed();
                    if (text.endsWith(u';'))
                        text.chop(1);
                    if (text.isEmpty() || held.contains(recNos.value(i)))
                        continue;
                    if (room > 0) {
                        // A statement alone longer than the body may hold still goes, and is refused.
                        const qsizetype bytes = BodyBytesOf(text);
                        // With 1000 bytes left, a statement of 700 goes and leaves 300; one of 400
                        // then sets room to 0. From there on the statements wait for the next
                        // batch, even short ones that would still fit, so their order is kept.
                        if (bytes > roomBytes && !run->Statements.isEmpty())
                            room = 0;
                        roomBytes -= bytes;
                    }
                    if (room == 0) {
                        later.insert(recNos.value(i));
                        continue;
                    }
                    // Statements and Sources grow together, so an index in the server's reply
                    // leads back to the row. The transaction read appended at the end has no
                    // source.
                    run->Statements << text;
                    run->Sources.push_back({name, recNos.value(i)});
                    --room;
                }
                if (!later.isEmpty()) {
                    run->Cut = true;
                    QSet<qint64> laterNewKeys;
                    // Rows that wait must leave Records, or AcceptSentRecords would accept changes
                    // the server has not been given.
                    std::erase_if(table.Records, [&](const TSentTable::TSentRecord &ARecord) {
                        if (!later.contains(ARecord.RecNo))
                            return false;
                        if (ARecord.Op == TOperationType::sotInsert)
                            laterNewKeys.insert(ARecord.TempKey);
                        return true;
                    });
                    // Their temporary ids go too; otherwise the id step would ask for rows that
                    // were not inserted and report them as missing.
                    negIds.removeIf([&](qint64 AId) { return laterNewKeys.contains(AId); });
                }
                // The same for new rows held back, whose ids GenerateAllSQL may have listed.
                negIds.removeIf([this](qint64 AId) { return FHeldNewKeys.contains(AId); });
                table.NegIDs = negIds;
                anyInserts = anyInserts || !negIds.isEmpty();
            }
            binding.NegIDs = table.NegIDs;
            Log(QStringLiteral("Таблица %1: %2 NegIDs").arg(binding.SQLTableName).arg(table.NegIDs.size()));
            // The two flags say which steps are left after the commit. A table without new rows
            // has both set from the start, and SaveChainStep passes over it.
            table.IdsMapped = table.NegIDs.isEmpty();
            table.ReturningDone = std::none_of(table.Records.begin(), table.Records.end(), [](const auto &ARecord) {
                return ARecord.Op == TOperationType::sotInsert;
            });
            // A table with nothing to send does not enter the run, as a table whose records are
            // all dealt with is also what lets SaveFinalize close it.
            if (!table.Records.empty())
                run->Tables.push_back(std::move(table));
        }
    } catch (const std::exception &e) {
        // FSaveRun is assigned further down, so a throw while collecting leaves no half-built
        // batch behind for the next save to resend.
        for (auto &[name, binding] : FBindings)
            binding.NegIDs.clear();
        CompleteSave(false, QString::fromUtf8(e.what()));
        return;
    }

    // Counted before the transaction read is appended, so the log names the rows' own statements,
    // and 0 means there is nothing to send but possibly blobs.
    run->PlainStatementCount = int(run->Statements.size());
    run->OwnerID = FSessionUserID;
    run->OwnerName = FSessionUserName;
    // What a rolled-back batch lost is told with the save of the rest.
    run->LostRows = std::move(FCarriedLostRows);
    run->LostCells = std::move(FCarriedLostCells);
    run->Failures = std::move(FCarriedFailures);
    run->Failures << heldNow;
    for (const QString &line : heldNow)
        Log(line);
    // The carried values now belong to the run. Cleared explicitly, since moved-from containers
    // have no guaranteed content and a leftover would be told twice.
    FCarriedLostRows.clear();
    FCarriedLostCells.clear();
    FCarriedFailures.clear();
    FSaveRun = std::move(run);
    if (FSaveRun->PlainStatementCount > 0) {
        // The batch reads back the server transaction that writes it: the ids of its new rows are
        // then told apart from those other clients inserted under the same temporary ids.
        if (anyInserts)
            FSaveRun->Statements << kWriterTransactionSQL;
        // A newly collected batch gets a new id. A resend of the same statements goes straight to
        // SendBatch and keeps the old one.
        FSaveRun->BatchId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Log(QStringLiteral("Sending %1 statements...").arg(FSaveRun->PlainStatementCount));
        SendBatch();
        return;
    }
    // Without statements there is nothing to commit, so the run goes straight to the steps after a
    // commit. Tables may still be in it: a row whose one edit is a blob has a record but no plain
    // statement.
    FSaveRun->Committed = true;
    for (TSentTable &table : FSaveRun->Tables)
        table.ReturningDone = table.IdsMapped = true;
    CollectBlobTasks();
    // Nothing is left to send, but earlier batches of this save lost or failed something, or rows
    // are still waiting. SaveFinalize tells of it, where the branch below would report plain
    // success.
    if (FSaveRun->Blobs.empty() && (!FSaveRun->LostRows.empty() || !FSaveRun->Failures.isEmpty() || FSaveRun->Cut)) {
        SaveFinalize();
        return;
    }
    // The empty run is dropped before the save completes; a run left in FSaveRun would be taken
    // for an open batch by the next SaveAll.
    if (FSaveRun->Blobs.empty()) {
        FSaveRun.reset();
        FSaveInProgress = false;
        Log(QStringLiteral("No changes to save"));
        CompleteSave(true, QString());
        return;
    }
    Log(QStringLiteral("No plain SQL, but %1 BLOB task(s) - sending blobs...").arg(FSaveRun->Blobs.size()));
    SaveBlobsStep();
}

void TkvtPolling::SendBatch()
{
    // The reply may come after this object is gone. The token is tested before the captured
    // pointer is used.
    const std::weak_ptr<TAliveToken> alive = FAlive;
    FBatchTransport->ExecuteSQLAsyncBatch(FSaveRun->Statements, FSaveRun->BatchId,
                                          [this, alive](const Json::Value *AResult, const QString &AError) {
                                              if (!alive.expired())
                                                  HandleBatchReply(AResult, AError);
                                          });
}

void TkvtPolling::HandleBatchReply(const Json::Value *AResult, const QString &AError)
{
    if (!FSaveRun)
        return;
    // Limits are taken before the reply is judged, because a refusal may carry them too and the
    // size test below needs the new value. The clamp keeps a huge number from overflowing the int.
    if (const qint64 limit = BatchLimitOf(AResult, QStringLiteral("maxStatements")))
        FMaxBatchStatements = int(std::min<qint64>(limit, std::numeric_limits<int>::max()));
    if (const qint64 limit = BatchLimitOf(AResult, QStringLiteral("maxBodyBytes")))
        FMaxBatchBodyBytes = limit;
    if (!ReplySucceeded(AResult, AError)) {
        // Refused because the server serves another copy now: the tables are read again first.
        qint64 epoch = 0;
        // A failed reply that carries a readable "epoch" is what marks the refusal as one by
        // another copy.
        const bool anotherCopy = AResult && ReadInt64(*AResult, QStringLiteral("epoch"), epoch);
        if (anotherCopy)
            NoteServerEpoch(epoch);
        const bool sessionLost = SessionRefused(AResult, AError);
        const QString reason = sessionLost   ? kSessionLostText
                               : anotherCopy ? kAnotherCopyText
                                             : FailureReason(AResult, AError, QStringLiteral("Unknown server error"));
        Log(QStringLiteral("Batch FAILED: ") + reason);
        // A batch the server ran and rolled back changed nothing and is collected anew next time,
        // and so is a first attempt refused before it ran. One whose reply was lost is sent again
        // as it was, under the same id, so the server does not run it twice; so is one refused
        // without a session, and any resend of it refused before it ran (another user's session,
        // say): a refusal tells nothing of the earlier attempt under that id.
        const bool rolledBack = !sessionLost && BatchRolledBack(AResult);
        if (OutcomeUnknown(AResult, AError) || sessionLost)
            FSaveRun->OutcomeUnknown = true;
        else if (rolledBack || !FSaveRun->OutcomeUnknown) {
            // -1 stands for a batch that did not run. The index is also checked against Sources,
            // which is shorter than Statements by the transaction read: with five row statements,
            // a failure at index 5 belongs to no row and the batch is given up as a whole.
            const qint64 failed = rolledBack ? FailedStatementIndex(AResult) : -1;
            // The database server could not do the work: no row of it is to blame.
            if (failed >= 0 && failed < qint64(FSaveRun->Sources.size()) && !ServerFault(AResult)) {
                // Also the count of statements that ran before the refusal, as indexes start at 0;
                // SendTheRestAgain uses it so.
                FSaveRun->FailedAt = failed;
                CheckFailedRow(qint32(failed), reason);
                return;
            }
            // For example, 501 statements were collected under the fallback limit and the reply
            // named 200: the rows are collected again, now with room for 199 and the transaction
            // read.
            if (!rolledBack && FSaveRun->Statements.size() > MaxBatchStatements()) {
                // Refused before it ran for its size: the server's limit is known now.
                SendTheRestAgain();
                return;
            }
            AbandonRun(reason);
            return;
        }
        // FSaveRun is deliberately kept here, uncommitted. The next SaveAll finds it and sends the
        // same statements under the same id before anything new.
        for (auto &[name, binding] : FBindings)
            binding.NegIDs.clear();
        CompleteSave(false, reason);
        return;
    }
    // From here on the statements must not be sent again; a later SaveAll takes up just the steps
    // after the commit.
    FSaveRun->Committed = true;
    FSaveRun->WriterTransaction = WriterTransactionOf(AResult);
    // Lost rows leave the run before the chain starts, so the later steps neither fetch for them
    // nor accept them as saved.
    RemoveLostRows(AResult);
    Log(QStringLiteral("Batch OK, starting ApplyNewIDs chain..."));
    FSaveRun->Index = 0;
    SaveChainStep();
}

// Takes the tables one at a time: map the temporary ids, then read back the returned columns, then
// go on to the next. Each step is asynchronous and continues through next. A failure is noted in
// Failures and does not stop the other tables. After the last table come the blobs and
// SaveFinalize.
void TkvtPolling::SaveChainStep()
{
    TSaveRun &run = *FSaveRun;
    while (run.Index < run.Tables.size()) {
        TSentTable &table = run.Tables[run.Index];
        if (!SentTableAlive(table) || (table.IdsMapped && table.ReturningDone)) {
            ++run.Index;
            continue;
        }
        const auto next = [this] {
            if (!FSaveRun)
                return;
            ++FSaveRun->Index;
            SaveChainStep();
        };
        // The case of a save taken up again whose ids were mapped earlier but whose returned
        // columns were not read.
        if (table.IdsMapped) {
            FetchReturningFieldsStep(table, next);
            return;
        }
        const TkvtTableBinding &binding = FBindings.at(table.LogID);
        Log(QStringLiteral("=> ApplyNewIDsAsync %1 (%2 IDs)...").arg(binding.SQLTableName).arg(table.NegIDs.size()));
        // Without the transaction the ids of this batch cannot be told from those of other
        // clients. The table stays unmapped, so its new rows are not accepted and the run stays
        // open for another try.
        if (run.WriterTransaction <= 0) {
            const QString reason = QStringLiteral("The batch reply does not name its server transaction");
            Log(QStringLiteral("=== %1 IDs: False [%2]").arg(table.LogID, reason));
            run.Failures << QStringLiteral("%1: %2").arg(table.LogID, reason);
            next();
            return;
        }
        // The reply finds the table again by its index, since the run may be gone by then and a
        // reference into it would dangle.
        const size_t index = run.Index;
        MapIds(table.LogID, table.NegIDs, run.WriterTransaction,
               [this, index, next](bool AOk, const QString &AText, const QHash<qint64, qint64> &AMap) {
                   if (!FSaveRun || index >= FSaveRun->Tables.size())
                       return;
                   TSentTable &mapped = FSaveRun->Tables[index];
                   if (!AOk || !SentTableAlive(mapped)) {
                       Log(QStringLiteral("=== %1 IDs: False [%2]").arg(mapped.LogID, AText));
                       FSaveRun->Failures << QStringLiteral("%1: %2").arg(mapped.LogID, AText);
                       next();
                       return;
                   }
                   TkvtDataList &list = *mapped.DataList;
                   const QString keyField = FBindings.at(mapped.LogID).KeyFieldName;
                   QList<qint64> newIds;
                   QList<qint64> missing;
                   list.BeginWrite();
                   try {
                       for (qint64 negId : mapped.NegIDs) {
                           const auto found = AMap.constFind(negId);
                           if (found == AMap.constEnd()) {
                               missing << negId;
                               continue;
                           }
                           FLastIDMap.insert(negId, found.value());
                           for (TSentTable::TSentRecord &record : mapped.Records) {
                               if (record.Op != TOperationType::sotInsert || record.TempKey != negId)
                                   continue;
                               // Example with -3 mapped to 120: the sent record gets Key 120 and
                               // its key cell follows, while TempKey stays -3 so that a row
                               // deleted locally in the meantime can still be recognised.
                               record.Key = found.value();
                               record.Cells.insert(keyField.toLower(), TFieldValue(found.value()));
                               TkvtDataRecord *live = list.FindByRecNo(record.RecNo);
                               // The record number alone is not enough: the row is renamed only if
                               // it still carries the temporary id.
                               if (live && live->GetInt64(keyField, 0) == negId) {
                                   live->SetField(keyField, TFieldValue(found.value()));
                                   newIds << found.value();
                               }
                           }
                       }
                   } catch (...) {
                       list.EndWrite();
                       throw;
                   }
                   list.EndWrite();
                   if (!newIds.isEmpty())
                       list.Observers().NotifyAll();
                   // Rows not in this batch may still point at the temporary ids, and the next
                   // batch would send them so.
                   RemapReferences(AMap);
                   // Only the ids without an answer remain, so a save taken up again asks for
                   // those alone. While one is missing, IdsMapped stays false for the table.
                   mapped.NegIDs = missing;
                   mapped.IdsMapped = missing.isEmpty();
                   if (!missing.isEmpty()) {
                       const QString reason = QStringLiteral("No ID mapping returned from server for %1").arg(IdTexts(missing).join(u','));
                       Log(QStringLiteral("=== %1 IDs: False [%2]").arg(mapped.LogID, reason));
                       FSaveRun->Failures << QStringLiteral("%1: %2").arg(mapped.LogID, reason);
                       next();
                       return;
                   }
                   Log(QStringLiteral("=== %1 IDs: True [%2]").arg(mapped.LogID, IdTexts(newIds).join(u',')));
                   FetchReturningFieldsStep(mapped, next);
               });
        return;
    }
    // A run taken up again has collected its blobs already and has just the failed ones queued;
    // collecting anew would send the others twice.
    if (!run.BlobsCollected)
        CollectBlobTasks();
    SaveBlobsStep();
}

// Reads from the server's change log which record id each temporary id became, and gives the pairs
// to AOnDone without changing a list. A positive AWriterTransaction limits the search to one
// batch; otherwise the ids alone are matched. Success means at least one pair was found, so a
// caller that needs them all has to look for missing ones.
void TkvtPolling::MapIds(const QString &ALogTableID, const QList<qint64> &ANegativeIDs, qint64 AWriterTransaction,
                         std::function<void(bool, const QString &, const QHash<qint64, qint64> &)> AOnDone)
{
    auto sequence = std::make_shared<TQuerySequence>();
    sequence->Transport = FTransport;
    sequence->Alive = FAlive;
    const QString start = QStringLiteral("SELECT %1, OLD_FINDEX FROM %2 WHERE %3 = %4 AND ")
                              .arg(LogFieldRecordID, LogTable, LogFieldTableID, QuotedList({ALogTableID.toUpper()}));
    if (AWriterTransaction > 0) {
        // Only the batch's own log rows, found through the index on the writer transaction; a
        // range per run of sorted ids, since a long IN list is checked term by term on every row.
        QList<qint64> sorted = ANegativeIDs;
        std::sort(sorted.begin(), sorted.end());
        // BETWEEN needs its smaller end first, hence the sort. If two ids went into a query, -2,
        // -9 and -5 would give the ranges -9 to -5 and -2 to -2.
        for (qsizetype at = 0; at < sorted.size(); at += kMaxIdsPerQuery) {
            const qint64 last = sorted[std::min<qsizetype>(at + kMaxIdsPerQuery, sorted.size()) - 1];
            sequence->Queries << start + QStringLiteral("TRANSACTION_ID = %1 AND OLD_FINDEX BETWEEN %2 AND %3 ORDER BY ID DESC")
                                             .arg(AWriterTransaction)
                                             .arg(sorted[at])
                                             .arg(last);
        }
    } else {
        for (const QString &list : IdLists(ANegativeIDs))
            sequence->Queries << start + QStringLiteral("OLD_FINDEX IN (%1) ORDER BY ID DESC").arg(list);
    }
    // Shared by the two callbacks: OnReply fills it query by query and OnDone hands it on.
    auto map = std::make_shared<QHash<qint64, qint64>>();
    const QString recordField = LogFieldRecordID;
    // A range also matches ids nobody asked for, such as -7 between -9 and -5; this set keeps them
    // out of the map.
    const QSet<qint64> wanted(ANegativeIDs.begin(), ANegativeIDs.end());
    sequence->OnReply = [map, recordField, wanted](const Json::Value *AResult) {
        const Json::Value *rows = ReplyRows(AResult);
        for (qsizetype i = 0; rows && i < rows->Count(); ++i) {
            qint64 oldId = 0;
            qint64 newId = 0;
            // Newest first: the newest log row of a temporary id decides.
            if (ReadInt64(rows->At(i), QStringLiteral("OLD_FINDEX"), oldId) && ReadInt64(rows->At(i), recordField, newId)
                && wanted.contains(oldId) && !map->contains(oldId))
                map->insert(oldId, newId);
        }
    };
    sequence->OnDone = [map, AOnDone](bool AOk, const QString &AReason) {
        if (!AOk)
            AOnDone(false, AReason, {});
        else if (map->isEmpty())
            AOnDone(false, QStringLiteral("No ID mapping returned from server"), {});
        else
            AOnDone(true, QString(), *map);
    };
    RunSequence(sequence);
}

// Maps ids outside the save chain: FSaveRun is not touched and references in other rows are not
// renamed. Rows are found by their temporary key. On success the text lists the new ids given to
// local rows, joined by commas; ids without a mapping or a local row are simply not in it.
void TkvtPolling::ApplyNewIDsAsync(const QString &ALogTableID, const QList<qint64> &ANegativeIDs,
                                   TkvtSaveCompleteProc AOnComplete, qint64 AWriterTransaction)
{
    auto complete = [&AOnComplete](bool AOk, const QString &AText) {
        if (AOnComplete)
            AOnComplete(AOk, AText);
    };
    if (ANegativeIDs.isEmpty())
        return complete(true, QString());
    if (!FProviderActive)
        return complete(false, QStringLiteral("Provider not active"));
    if (!FindBinding(ALogTableID))
        return complete(false, QStringLiteral("Table not registered: ") + ALogTableID);
    const QString name = ALogTableID.toUpper();
    MapIds(name, ANegativeIDs, AWriterTransaction, [this, name, AOnComplete](bool AOk, const QString &AText, const QHash<qint64, qint64> &AMap) {
        auto done = [&AOnComplete](bool AResultOk, const QString &AResultText) {
            if (AOnComplete)
                AOnComplete(AResultOk, AResultText);
        };
        // Looked up again, because the table may have been unregistered or its list destroyed
        // while the reply was awaited.
        const TkvtTableBinding *binding = FindBinding(name);
        if (!AOk)
            return done(false, AText);
        if (!binding || !binding->DataList)
            return done(false, QStringLiteral("DataList destroyed"));
        TkvtDataList &list = *binding->DataList;
        QList<qint64> newIds;
        list.BeginWrite();
        try {
            for (auto it = AMap.constBegin(); it != AMap.constEnd(); ++it) {
                FLastIDMap.insert(it.key(), it.value());
                if (TkvtDataRecord *record = list.FindByFieldFast(binding->KeyFieldName, TFieldValue(it.key()))) {
                    record->SetField(binding->KeyFieldName, TFieldValue(it.value()));
                    newIds << it.value();
                }
            }
        } catch (...) {
            list.EndWrite();
            throw;
        }
        list.EndWrite();
        if (!newIds.isEmpty())
            list.Observers().NotifyAll();
        done(true, IdTexts(newIds).join(u','));
    });
}

// Replies call this instead of keeping a reference, since the run, the table or its list may have
// changed while they waited. The result is null in those cases, and a pointer stays good only
// until Tables changes or the run ends. ALogTableID has to match LogID exactly, case included.
TkvtPolling::TSentTable *TkvtPolling::FindSentTable(const QString &ALogTableID)
{
    if (!FSaveRun)
        return nullptr;
    for (TSentTable &table : FSaveRun->Tables) {
        if (table.LogID == ALogTableID && SentTableAlive(table))
            return &table;
    }
    return nullptr;
}

void TkvtPolling::FetchReturningFieldsStep(TSentTable &ATable, std::function<void()> ANext)
{
    // Set first, so that the early returns below count as done: there is nothing to read for the
    // table. It goes back to false just before the queries are sent and is set again when they
    // succeed, so a failed read is repeated when the save is taken up again.
    ATable.ReturningDone = true;
    if (!SentTableAlive(ATable))
        return ANext();
    const TkvtTableBinding &binding = FBindings.at(ATable.LogID);
    TkvtDataListSQL *writer = PrepareWriter(binding);
    QList<qint64> ids;
    for (const TSentTable::TSentRecord &record : ATable.Records) {
        // New rows whose id is still temporary are left out, as the server has no row under that
        // key.
        if (record.Op == TOperationType::sotInsert && record.Key > 0)
            ids << record.Key;
    }
    if (!writer->HasReturningFields() || ids.isEmpty())
        return ANext();
    auto sequence = std::make_shared<TQuerySequence>();
    sequence->Transport = FTransport;
    sequence->Alive = FAlive;
    for (qsizetype start = 0; start < ids.size(); start += kMaxIdsPerQuery) {
        const QString sql = writer->BuildReturningSelectSQL(ids.mid(start, kMaxIdsPerQuery));
        if (!sql.isEmpty())
            sequence->Queries << sql;
    }
    if (sequence->Queries.isEmpty())
        return ANext();
    ATable.ReturningDone = false;
    Log(QStringLiteral("FetchReturningFields %1: %2 records").arg(binding.SQLTableName).arg(ids.size()));

    const QString logId = ATable.LogID;
    auto updated = std::make_shared<int>(0);
    sequence->OnReply = [this, logId, updated](const Json::Value *AResult) {
        TSentTable *target = FindSentTable(logId);
        const Json::Value *rows = ReplyRows(AResult);
        if (!target || !rows)
            return;
        const TkvtTableBinding &bound = FBindings.at(logId);
        TkvtDataListSQL *tableWriter = GetDataListSQL(bound.DataList);
        TkvtDataList &list = *bound.DataList;
        list.BeginWrite();
        try {
            for (qsizetype i = 0; i < rows->Count(); ++i) {
                const Json::Value &row = rows->At(i);
                qint64 key = 0;
                if (!ReadInt64(row, bound.KeyFieldName, key))
                    continue;
                TkvtDataRecord *record = list.FindByFieldFast(bound.KeyFieldName, TFieldValue(key));
                if (!record)
                    continue;
                // The values before the reply is applied. Comparing with them afterwards shows
                // which columns the row really took.
                QHash<QString, TFieldValue> before;
                for (qsizetype m = 0; m < row.Count(); ++m) {
                    const QString column = row.NameAt(m).toLower();
                    if (const int index = list.GetFieldIndex(column); index >= 0)
                        before.insert(column, record->GetFieldByIndex(index));
                }
                tableWriter->ApplyReturnedValues(record, &row);
                ++*updated;
                // What the row took from the server is the server's, not a local edit. A column
                // it kept holds an edit made since the batch was collected: it stays as sent, so
                // the edit is saved next.
                if (TSentTable::TSentRecord *sent = target->FindByKey(key)) {
                    // If a cell held 0 and took 7 from the server, the sent value becomes 7 and
                    // AcceptSentRecords sees no edit. If it kept a value typed meanwhile, the sent
                    // value stays and the difference is tracked.
                    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
                        const TFieldValue now = record->GetFieldByIndex(list.GetFieldIndex(it.key()));
                        if (!SameCell(now, it.value()))
                            sent->Cells.insert(it.key(), now);
                    }
                }
            }
        } catch (...) {
            list.EndWrite();
            throw;
        }
        list.EndWrite();
    };
    // A failure is noted and the chain still moves on; ReturningDone stays false, so the table's
    // new rows are not accepted in this round. If the run has gone, ANext is not called and the
    // chain ends here.
    sequence->OnDone = [this, logId, updated, ANext](bool AOk, const QString &AReason) {
        TSentTable *target = FindSentTable(logId);
        if (AOk && target) {
            target->ReturningDone = true;
            if (*updated > 0)
                target->DataList->Observers().NotifyAll();
            Log(QStringLiteral("FetchReturningFields done: %1 records").arg(*updated));
        } else {
            const QString reason = target ? AReason : QStringLiteral("DataList destroyed");
            Log(QStringLiteral("FetchReturningFields FAILED: ") + reason);
            if (FSaveRun && target)
                FSaveRun->Failures << QStringLiteral("%1: FetchReturningFields: %2").arg(logId, reason);
        }
        if (FSaveRun)
            ANext();
    };
    RunSequence(sequence);
}

// Runs after the id step, so the tasks of mapped rows carry the server's key, which is also what
// FindByKey looks for in the sent records.
void TkvtPolling::CollectBlobTasks()
{
    TSaveRun &run = *FSaveRun;
    run.BlobsCollected = true;
    run.Blobs.clear();
    run.BlobIndex = 0;
    for (TSentTable &table : run.Tables) {
        if (!SentTableAlive(table))
            continue;
        const TkvtTableBinding &binding = FBindings.at(table.LogID);
        if (binding.SavePriority < 1)
            continue;
        for (TBlobUpdateTask &task : PrepareWriter(binding)->CollectBlobUpdateTasks()) {
            // Only rows this save sent; later edits wait for the next save.
            if (table.FindByKey(task.KeyValue))
                run.Blobs.push_back({table.LogID, std::move(task)});
        }
    }
}

// Sends one blob at a time and calls itself from the reply. A failed blob does not stop those
// after it. When none is left the save goes on to SaveFinalize.
void TkvtPolling::SaveBlobsStep()
{
    TSaveRun &run = *FSaveRun;
    if (run.BlobIndex >= run.Blobs.size()) {
        run.Blobs.clear();
        run.BlobIndex = 0;
        SaveFinalize();
        return;
    }
    // A copy, as the reply needs the step after this function has returned. The index moves on
    // before the send, so the next call takes the following blob.
    const TSaveRun::TBlobStep step = run.Blobs[run.BlobIndex++];
    Log(QStringLiteral("=> BLOB UPDATE %1 (key=%2, %3 chars b64)...")
            .arg(step.Task.FieldName)
            .arg(step.Task.KeyValue)
            .arg(step.Task.Base64Value.size()));
    const std::weak_ptr<TAliveToken> alive = FAlive;
    // The value goes first and the key second, the order the task's SQL has to expect.
    FTransport->ExecuteSQLParamsAsync(
        step.Task.SQL, {Rtl::TVariant(step.Task.Base64Value), Rtl::TVariant(step.Task.KeyValue)},
        [this, alive, step](const Json::Value *AResult, const QString &AError) {
            if (alive.expired() || !FSaveRun)
                return;
            TSentTable *table = FindSentTable(step.Table);
            if (!table) {
                // Its table went away meanwhile: nothing is left to accept there.
                SaveBlobsStep();
                return;
            }
            if (ReplySucceeded(AResult, AError)) {
                Log(QStringLiteral("BLOB UPDATE OK (key=%1)").arg(step.Task.KeyValue));
                // Blobs are collected after the batch, so the cell may have changed since the row
                // was recorded. Noting what was really sent leaves only a still later change to be
                // tracked.
                if (TSentTable::TSentRecord *sent = table->FindByKey(step.Task.KeyValue))
                    sent->Cells.insert(step.Task.FieldName, TFieldValue(step.Task.Base64Value));
            } else {
                const QString reason = FailureReason(AResult, AError, QString());
                Log(QStringLiteral("BLOB UPDATE FAILED (key=%1): %2").arg(step.Task.KeyValue).arg(reason));
                FSaveRun->Failures << QStringLiteral("BLOB UPDATE FAILED (key=%1): %2").arg(step.Task.KeyValue).arg(reason);
                // The key keeps the whole row from being accepted, and the stored step is what the
                // next SaveAll sends again.
                table->FailedBlobKeys.insert(step.Task.KeyValue);
                FSaveRun->FailedBlobs.push_back(step);
            }
            SaveBlobsStep();
        });
}

// Settles each sent row locally. Rows with a step still open go back into Records, which keeps the
// run open; deletes are accepted; other rows are accepted as sent, with later edits tracked
// afresh; a row deleted meanwhile is left with a delete to send.
void TkvtPolling::AcceptSentRecords(TSentTable &ATable)
{
    TkvtDataList &list = *ATable.DataList;
    const QString keyField = FBindings.at(ATable.LogID).KeyFieldName;
    const QString keyLower = keyField.toLower();
    TkvtChangeTracker &tracker = list.ChangeTracker();
    const bool tracking = tracker.Enabled();
    std::vector<TSentTable::TSentRecord> held;
    list.BeginWrite();
    try {
        for (TSentTable::TSentRecord &sent : ATable.Records) {
            // The two flags belong to the table, so one missing id, or a failed read of returned
            // columns, holds back the table's new rows together. Updates and deletes are not
            // affected by them.
            const bool insertOpen = sent.Op == TOperationType::sotInsert && (sent.Key < 0 || !ATable.IdsMapped || !ATable.ReturningDone);
            if (insertOpen || ATable.FailedBlobKeys.contains(sent.Key)) {
                held.push_back(std::move(sent));
                continue;
            }
            if (sent.Op == TOperationType::sotDelete) {
                if (tracker.GetStatus(sent.RecNo) == TRecordStatus::rsDeleted)
                    tracker.AcceptRecord(sent.RecNo);
                continue;
            }
            TkvtDataRecord *live = list.FindByRecNo(sent.RecNo);
            if (live && live->GetInt64(keyField, 0) == sent.Key) {
                // What changed since the batch was collected stays tracked as an edit of the row
                // the server now has; the tracker is fed directly because the accepted state is
                // the sent one, not the current one.
                QStringList changed;
                const QStringList columns = live->GetFieldNames();
                for (int i = 0; i < columns.size(); ++i) {
                    // Example: 5 was sent and the user typed 7 while the save ran. Accepting the
                    // record forgets the whole change, then the column is tracked again with 5 as
                    // its old value, so the next save sends 7. The key column is left out because
                    // the id step changes it.
                    if (columns[i] != keyLower && !SameCell(live->GetFieldByIndex(i), sent.Cells.value(columns[i])))
                        changed << columns[i];
                }
                tracker.AcceptRecord(sent.RecNo);
                if (tracking) {
                    for (const QString &column : changed)
                        tracker.TrackModify(live, column, sent.Cells.value(column));
                }
                continue;
            }
            TkvtDataRecord *gone = list.FindDeletedByRecNo(sent.RecNo);
            // Either key may be there: a row deleted before its id was mapped still has the
            // temporary one, a row deleted afterwards has the server's.
            if (gone && (gone->GetInt64(keyField, 0) == sent.TempKey || gone->GetInt64(keyField, 0) == sent.Key)) {
                // Deleted while the save ran: the server has the row, so its delete is still to send.
                gone->SetFieldRaw(keyField, TFieldValue(sent.Key));
                // If the tracker does not list the row as deleted, the delete is recorded here, so
                // that the next save sends it under the server's key.
                if (tracking && tracker.GetStatus(sent.RecNo) != TRecordStatus::rsDeleted)
                    tracker.TrackDelete(gone);
            }
        }
    } catch (...) {
        list.EndWrite();
        throw;
    }
    list.EndWrite();
    // Empty when the table is finished; SaveFinalize then removes the table from the run.
    ATable.Records = std::move(held);
    list.NotifyDataChanged();
}

// An UPDATE of the batch that changed no row met a row another user deleted: the row is gone
// locally too, with its tracked changes, and the save tells which rows were lost. A DELETE that
// changed no row found the row gone as wanted. The other statements' work stands.
void TkvtPolling::RemoveLostRows(const Json::Value *AResult)
{
    TSaveRun &run = *FSaveRun;
    const Json::Value *results = ReplyRows(AResult);
    if (!results)
        return;
    std::map<QString, QList<qint32>> lostRecNos;
    for (size_t i = 0; i < run.Sources.size() && qsizetype(i) < results->Count(); ++i) {
        qint64 affected = -1;
        // Only an explicit 0 marks a lost row. A reply without the count leaves -1 and the row is
        // taken as saved.
        if (!ReadInt64(results->At(qsizetype(i)), QStringLiteral("rowsAffected"), affected) || affected != 0)
            continue;
        TSentTable *table = FindSentTable(run.Sources[i].LogID);
        if (!table)
            continue;
        for (const TSentTable::TSentRecord &record : table->Records) {
            if (record.RecNo == run.Sources[i].RecNo && record.Op == TOperationType::sotUpdate)
                lostRecNos[table->LogID] << record.RecNo;
        }
    }
    // Done after the loop, because it erases from the very Records the loop searches.
    DropLostRecords(lostRecNos);
}

// Takes the named rows out of the list and the run and notes them for the user. Each table named
// in ALost must still be found by FindSentTable, as its callers make sure. The sent cells are
// kept, so a handler can still show what was typed into a row that is gone.
void TkvtPolling::DropLostRecords(const std::map<QString, QList<qint32>> &ALost)
{
    TSaveRun &run = *FSaveRun;
    for (const auto &[logId, recNos] : ALost) {
        TSentTable &table = *FindSentTable(logId);
        TkvtDataList &list = *table.DataList;
        QList<qint64> keys;
        // Removed without leaving a tracked delete, which the next save would otherwise send for a
        // row the server no longer has.
        RemoveRecordsUntracked(list, recNos);
        std::erase_if(table.Records, [&](const TSentTable::TSentRecord &ARecord) {
            if (!recNos.contains(ARecord.RecNo))
                return false;
            // A delete of a row already gone did what it was sent for: nothing of it is lost.
            if (ARecord.Op == TOperationType::sotDelete)
                return true;
            keys << ARecord.Key;
            if (!ARecord.Cells.isEmpty())
                run.LostCells[logId].insert(ARecord.Key, ARecord.Cells);
            return true;
        });
        // Happens when the rows were deletes that found their row gone: there is nothing to tell.
        if (keys.isEmpty())
            continue;
        run.LostRows[logId] << keys;
        const TkvtTableBinding &binding = FBindings.at(logId);
        run.Failures << kRowsLostPrefix + QStringLiteral("%1 %2")
                            .arg(binding.SQLTableName, IdTexts(keys).join(u','));
        Log(run.Failures.last());
        list.Observers().NotifyAll();
    }
}

// Decides what becomes of the row whose statement made the server roll the batch back. A new row
// is held back; for an update or delete the server is asked whether the row still exists.
// AStatement must be a valid index into Sources.
void TkvtPolling::CheckFailedRow(qint32 AStatement, const QString &AReason)
{
    const TSaveRun::TStatementSource source = FSaveRun->Sources[size_t(AStatement)];
    const TSentTable *table = FindSentTable(source.LogID);
    const TSentTable::TSentRecord *record = nullptr;
    if (table) {
        for (const TSentTable::TSentRecord &sent : table->Records)
            if (sent.RecNo == source.RecNo)
                record = &sent;
    }
    const auto fail = [this, AReason] { AbandonRun(AReason); };
    if (!record)
        return fail();
    // The batch was rolled back, so nothing of it stands: without the refused row the rest goes
    // again under a new id.
    if (record->Op == TOperationType::sotInsert)
        return HoldBackRow(source.LogID, source.RecNo, AReason);
    // An UPDATE or DELETE fails, rather than changing no row, when another user's delete of the
    // row came between (the engine's "cannot update erased record"): the server's row decides.
    const TkvtTableBinding &binding = FBindings.at(source.LogID);
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %1 = %3").arg(binding.KeyFieldName, binding.SQLTableName).arg(record->Key);
    const std::weak_ptr<TAliveToken> alive = FAlive;
    const QString batchId = FSaveRun->BatchId;
    FTransport->ExecuteSQLAsync(sql, [this, alive, source, batchId, fail, AReason](const Json::Value *AResult, const QString &AError) {
        // The batch id is compared too, so a late answer cannot act on a run started since.
        if (alive.expired() || !FSaveRun || FSaveRun->BatchId != batchId)
            return;
        const Json::Value *rows = ReplySucceeded(AResult, AError) ? ReplyRows(AResult) : nullptr;
        // Without an answer there is no telling whether the row or its absence is to blame, so the
        // batch is given up with the original reason.
        if (!rows || !FindSentTable(source.LogID))
            return fail();
        // The row exists, so the server refused the change itself and the row is held back like a
        // refused insert.
        if (rows->Count() > 0)
            return HoldBackRow(source.LogID, source.RecNo, AReason);
        // Gone: an edit of it is lost, a delete of it done.
        DropLostRecords({{source.LogID, {source.RecNo}}});
        SendTheRestAgain();
    });
}

// Leaves one refused row out for the rest of this save and sends the others again. The row stays
// tracked, and the next SaveAll tries it once more. CheckFailedRow has already found the table and
// the record, so both lookups succeed.
void TkvtPolling::HoldBackRow(const QString &ALogTableID, qint32 ARecNo, const QString &AReason)
{
    TSentTable *table = FindSentTable(ALogTableID);
    TSentTable::TSentRecord *record = nullptr;
    for (TSentTable::TSentRecord &sent : table->Records)
        if (sent.RecNo == ARecNo)
            record = &sent;
    // The record lives in the run that SendTheRestAgain resets, so everything needed from it is
    // taken before that call.
    FHeldRows[ALogTableID].insert(ARecNo);
    if (record->Op == TOperationType::sotInsert && record->TempKey < 0)
        FHeldNewKeys.insert(record->TempKey);
    FRefusedRows.push_back({ALogTableID, record->Key, AReason, record->Cells});
    FSaveRun->Failures << kRefusedRowPrefix + QStringLiteral("%1 %2: %3")
                                                  .arg(FBindings.at(ALogTableID).SQLTableName)
                                                  .arg(record->Key)
                                                  .arg(AReason);
    Log(FSaveRun->Failures.last());
    SendTheRestAgain();
}

void TkvtPolling::SendTheRestAgain()
{
    // The statements before the refused one ran; without it they are the same ones again.
    const qint64 ranBefore = std::max<qint64>(FSaveRun->FailedAt, 0);
    // Moved out before the run is reset, so that StartSaveRun can hand these to the next run and
    // they are told at the end of the save.
    FCarriedLostRows = std::move(FSaveRun->LostRows);
    FCarriedLostCells = std::move(FSaveRun->LostCells);
    FCarriedFailures = std::move(FSaveRun->Failures);
    FSaveRun.reset();
    for (auto &[name, binding] : FBindings)
        binding.NegIDs.clear();
    if (FLastRound) {
        // The last round met a refusal as well: the save ends, and what is left waits.
        AbandonRun(QString(), true);
        return;
    }
    // If kMaxResendRounds were 3, the first three refusals would collect the rows anew and the
    // fourth would send just the part that ran. With a refusal at index 12 that is 12 statements,
    // because indexes 0 to 11 came before it.
    if (++FResendRounds > kMaxResendRounds) {
        // Refusals keep coming: what ran before the last one is saved, the rest waits.
        FLastRound = true;
        Log(QStringLiteral("Sending the %1 statements that ran before the last refusal, then stopping...")
                .arg(ranBefore));
        StartSaveRun(int(std::min<qint64>(ranBefore, std::numeric_limits<int>::max())));
        return;
    }
    Log(QStringLiteral("Sending the rest again as a new batch..."));
    StartSaveRun();
}

// Gives the batch up: with FSaveRun reset, the next SaveAll collects the tracked rows anew instead
// of resending. AReason, when there is one, leads the final text, ahead of what was gathered on
// the way.
void TkvtPolling::AbandonRun(const QString &AReason, bool ANameUnsent)
{
    std::map<QString, QList<qint64>> lost = std::move(FSaveRun->LostRows);
    std::map<QString, QHash<qint64, QHash<QString, TFieldValue>>> cells = std::move(FSaveRun->LostCells);
    QStringList failures = std::move(FSaveRun->Failures);
    FSaveRun.reset();
    for (auto &[name, binding] : FBindings)
        binding.NegIDs.clear();
    if (!AReason.isEmpty())
        failures.prepend(AReason);
    if (const QString unsent = ANameUnsent ? UnsentRowsLine() : QString(); !unsent.isEmpty())
        failures << unsent;
    TellLostRows(lost, std::move(cells), failures);
    CompleteSave(false, failures.join(QStringLiteral("; ")));
}

void TkvtPolling::TellLostRows(const std::map<QString, QList<qint64>> &ALost,
                               std::map<QString, QHash<qint64, QHash<QString, TFieldValue>>> ALostCells,
                               const QStringList &AFailures)
{
    // The cells are held here just while the handlers run, which is when LostRowCells can find
    // them.
    FLostCells = std::move(ALostCells);
    try {
        for (const auto &[logId, ids] : ALost) {
            if (FOnRowsLost)
                FOnRowsLost(this, logId, ids);
        }
    } catch (...) {
        // A throwing handler must not leave the save open: it is completed first, or
        // FSaveInProgress would stay set and later saves would be refused.
        FLostCells.clear();
        CompleteSave(false, AFailures.join(QStringLiteral("; ")));
        throw;
    }
    FLostCells.clear();
}

// Example: -3 became 120 while the user entered another row that points at -3; that cell is set to
// 120 before its own batch is collected. A match needs the value to be one of the mapped temporary
// ids, so ordinary numbers in integer columns stay as they are.
void TkvtPolling::RemapReferences(const QHash<qint64, qint64> &AIds)
{
    for (const auto &[name, binding] : FBindings) {
        if (binding.SavePriority < 1 || !binding.DataList)
            continue;
        // The rows of the batch went with the temporary ids; only the rows still to send change.
        QSet<qint32> sent;
        if (const TSentTable *table = FindSentTable(name))
            for (const TSentTable::TSentRecord &record : table->Records)
                sent.insert(record.RecNo);
        TkvtDataList &list = *binding.DataList;
        const QString keyLower = binding.KeyFieldName.toLower();
        bool changed = false;
        list.BeginWrite();
        try {
            for (const TChangeOperationInfo &op : list.GetChangeOperationsInOrder()) {
                // A row to be deleted needs no valid references.
                if (op.Operation == TOperationType::sotDelete || sent.contains(op.RecNo))
                    continue;
                TkvtDataRecord *record = list.FindByRecNo(op.RecNo);
                if (!record)
                    continue;
                const QStringList columns = record->GetFieldNames();
                for (int i = 0; i < columns.size(); ++i) {
                    const TFieldValue cell = record->GetFieldByIndex(i);
                    if (!MayReferToARow(columns[i], cell, keyLower))
                        continue;
                    const auto id = AIds.constFind(cell.IntValue());
                    if (id == AIds.constEnd())
                        continue;
                    record->SetField(columns[i], TFieldValue(id.value()));
                    changed = true;
                }
            }
        } catch (...) {
            list.EndWrite();
            throw;
        }
        list.EndWrite();
        if (changed)
            list.Observers().NotifyAll();
    }
}

// Names the rows still to be sent, leaving out those reported otherwise: held rows and rows of a
// batch still open. Up to ten keys are written out for a table; with 13 rows the line shows ten
// and ends in "and 3 more".
QString TkvtPolling::UnsentRowsLine() const
{
    constexpr int kNamedKeys = 10;
    QStringList tables;
    for (const auto &[name, binding] : FBindings) {
        if (binding.SavePriority < 1 || !binding.DataList)
            continue;
        const auto held = FHeldRows.find(name);
        QSet<qint32> open;
        if (FSaveRun)
            for (const TSentTable &table : FSaveRun->Tables)
                if (table.LogID == name)
                    for (const TSentTable::TSentRecord &record : table.Records)
                        open.insert(record.RecNo);
        const TkvtDataList &list = *binding.DataList;
        QStringList keys;
        qsizetype more = 0;
        list.BeginRead();
        for (const TChangeOperationInfo &op : list.GetChangeOperationsInOrder()) {
            if ((held != FHeldRows.end() && held->second.contains(op.RecNo)) || open.contains(op.RecNo))
                continue;
            const TkvtDataRecord *record = OperationRecord(list, op);
            if (!record)
                continue;
            if (keys.size() < kNamedKeys)
                keys << QString::number(record->GetInt64(binding.KeyFieldName, 0));
            else
                ++more;
        }
        list.EndRead();
        if (keys.isEmpty())
            continue;
        QString line = binding.SQLTableName + u' ' + keys.join(u',');
        if (more > 0)
            line += QStringLiteral(" and %1 more").arg(more);
        tables << line;
    }
    return tables.isEmpty() ? QString() : kUnsentRowsPrefix + tables.join(QStringLiteral(", "));
}

// Ends a batch once its steps have been tried: accepts the finished rows, closes the run if
// nothing in it is open, tells of lost rows, and then either starts the next batch or completes
// the save.
void TkvtPolling::SaveFinalize()
{
    Log(QStringLiteral("SaveFinalize..."));
    TSaveRun &run = *FSaveRun;
    for (TSentTable &table : run.Tables) {
        if (SentTableAlive(table))
            AcceptSentRecords(table);
    }
    // A table with records left keeps the run alive after the save has ended, and the next SaveAll
    // continues from there.
    std::erase_if(run.Tables, [this](const TSentTable &ATable) { return ATable.Records.empty() || !SentTableAlive(ATable); });
    for (auto &[name, binding] : FBindings)
        binding.NegIDs.clear();
    // Copied or moved out now, because run refers into FSaveRun and must not be used after the
    // reset below.
    QStringList failures = run.Failures;
    const bool resumed = run.Resumed;
    const bool cut = run.Cut;
    std::map<QString, QList<qint64>> lost = std::move(run.LostRows);
    std::map<QString, QHash<qint64, QHash<QString, TFieldValue>>> cells = std::move(run.LostCells);
    if (run.Tables.empty())
        FSaveRun.reset();
    TellLostRows(lost, std::move(cells), failures);
    // A run still open blocks the next batch, as does a save meant only to settle it. Held rows
    // also count as unsaved, but this does not loop: a batch that collects nothing has neither Cut
    // nor Resumed set and ends the save.
    if (!FSaveRun && !FSettleOnly && !FLastRound && (cut || resumed) && HasUnsavedChanges()) {
        // The open batch is settled, or the save's rows did not fit in one: what is left goes
        // now, and what this batch could not save is told at the end of the save.
        FCarriedFailures = failures;
        StartSaveRun();
        return;
    }
    // A save that fitted in one batch has nothing to add here; the others name the rows that had
    // to stay behind.
    if (!FSettleOnly && (cut || resumed || FLastRound)) {
        const QString unsent = UnsentRowsLine();
        if (!unsent.isEmpty())
            failures << unsent;
    }
    if (!failures.isEmpty()) {
        CompleteSave(false, failures.join(QStringLiteral("; ")));
        return;
    }
    Log(QStringLiteral("=== SaveAll complete ==="));
    CompleteSave(true, QString());
}

// The pointer leads into FLostCells, so it is good only inside the rows-lost handler; outside of
// it the result is null.
const QHash<QString, TFieldValue> *TkvtPolling::LostRowCells(const QString &ALogTableID, qint64 AID) const
{
    const auto table = FLostCells.find(ALogTableID.toUpper());
    if (table == FLostCells.end())
        return nullptr;
    const auto row = table->second.constFind(AID);
    return row == table->second.constEnd() ? nullptr : &row.value();
}

void TkvtPolling::CompleteSave(bool ASuccess, const QString &AError)
{
    FSaveInProgress = false;
    FSettleOnly = false;
    // Moved out and the state cleared before the call, so the callback may start another SaveAll,
    // which sets its own callback.
    TkvtSaveCompleteProc complete = std::move(FOnSaveComplete);
    FOnSaveComplete = {};
    if (!FCatchUpNext.empty() && !FCycleOpen)
        StartCycle();
    if (complete)
        complete(ASuccess, AError);
}

// ---- Pictures ----

void TkvtPolling::DeleteImageLocal(TkvtDataList *ADataList, const QString &ASQLTableName, const QString &AFieldName,
                                   qint64 AImageId, TkvtSaveCompleteProc AOnComplete)
{
    // Clears the picture on the server with a statement of its own, outside the save batch, and
    // only after that succeeded in the local row. A row not loaded locally is no failure.
    auto complete = [&AOnComplete](bool AOk, const QString &AText) {
        if (AOnComplete)
            AOnComplete(AOk, AText);
    };
    if (!FProviderActive)
        return complete(false, QStringLiteral("Provider not active"));
    if (ASQLTableName.isEmpty() || AFieldName.isEmpty())
        return complete(false, QStringLiteral("Table and field names required"));
    if (!ADataList)
        return complete(false, QStringLiteral("DataList required"));
    const QString keyField = ADataList->KeyFieldName();
    if (keyField.isEmpty())
        return complete(false, QStringLiteral("DataList.KeyFieldName is empty"));
    // Names cannot be passed as parameters and go into the SQL text, so each must be a plain
    // identifier. The id is an integer and needs no such check.
    for (const QString &name : {ASQLTableName, AFieldName, keyField}) {
        if (!IsPlainIdentifier(name))
            return complete(false, QStringLiteral("Invalid identifier: ") + name);
    }
    const QString sql = QStringLiteral("UPDATE %1 SET %2 = NULL WHERE %3 = %4").arg(ASQLTableName, AFieldName, keyField).arg(AImageId);
    Log(QStringLiteral("=> DeleteImageLocal %1.%2 (%3=%4)...").arg(ASQLTableName, AFieldName, keyField).arg(AImageId));
    QPointer<TkvtDataList> table(ADataList);
    const std::weak_ptr<TAliveToken> alive = FAlive;
    FTransport->ExecuteSQLAsync(sql, [this, alive, table, AFieldName, keyField, AImageId, AOnComplete](const Json::Value *AResult,
                                                                                                     const QString &AError) {
        if (alive.expired())
            return;
        auto done = [&AOnComplete](bool AOk, const QString &AText) {
            if (AOnComplete)
                AOnComplete(AOk, AText);
        };
        if (!ReplySucceeded(AResult, AError)) {
            const QString reason = FailureReason(AResult, AError, QString());
            Log(QStringLiteral("DeleteImageLocal FAILED (%1=%2): %3").arg(keyField).arg(AImageId).arg(reason));
            return done(false, reason);
        }
        Log(QStringLiteral("DeleteImageLocal OK (%1=%2)").arg(keyField).arg(AImageId));
        // The server has already cleared the cell at this point; false says only that the local
        // list could not follow.
        if (!table)
            return done(false, QStringLiteral("DataList destroyed"));
        TkvtDataRecord *record = table->FindByFieldFast(keyField, TFieldValue(AImageId));
        if (record && record->HasField(AFieldName)) {
            TkvtChangeTracker &tracker = table->ChangeTracker();
            const bool tracking = tracker.Enabled();
            // With tracking off the cleared cell does not count as a local edit, which would be
            // sent again by the next save.
            tracker.SetEnabled(false);
            table->BeginWrite();
            try {
                record->SetField(AFieldName, TFieldValue());
            } catch (...) {
                table->EndWrite();
                tracker.SetEnabled(tracking);
                throw;
            }
            // Only the cleared cell is saved: a row whose one pending edit was that cell is
            // accepted, every other pending edit stays.
            const qint32 recNo = record->RecNo();
            // A new row has another status and is skipped: it has not been saved yet, so accepting
            // it would lose its insert.
            if (tracking && tracker.GetStatus(recNo) == TRecordStatus::rsModified) {
                const QStringList modified = tracker.GetModifiedFields(recNo);
                if (modified.size() == 1 && modified.first().compare(AFieldName, Qt::CaseInsensitive) == 0)
                    tracker.AcceptRecord(recNo);
            }
            table->EndWrite();
            tracker.SetEnabled(tracking);
            table->Observers().NotifyAll();
        }
        done(true, QString());
    });
}
