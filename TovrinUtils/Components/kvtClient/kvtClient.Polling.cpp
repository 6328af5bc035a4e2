/*
 * Keeps local data lists in step with server tables by comparing version numbers on a timer,
 * reading the change log past the last version read, and fetching and merging the rows concerned.
 * DoTimer opens a cycle, CompareVersions picks the tables that moved, ProcessNextDelta works
 * through them, FinishRowFetch merges their rows, and EndCycleIfDone closes the cycle once no
 * check, log pass or row load is open. Late replies are told by a life token, a cycle number and a
 * subscription generation. SetupProvider must precede RegisterTable, and a lost session halts the
 * cycles until ResumeAfterLogin.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <exception>

using namespace kvtClient::Polling;

namespace kvtClient::Polling {

// A reply counts as good when there is no transport error and its "success" member is the boolean
// true. An object without that member, or with the number 1 in it, is a failure.
bool ReplySucceeded(const Json::Value *AResult, const QString &AError)
{
    if (!AError.isEmpty() || !AResult || !AResult->IsObject())
        return false;
    const Json::Value *success = AResult->Find(u"success");
    return success && success->IsBool() && success->AsBool();
}

// A transport error is not a refusal: it tells nothing of the session, so polling goes on and asks
// again. For a reply of the server the text decides, matched by case, the first wording whole and
// the second by its beginning.
bool SessionRefused(const Json::Value *AResult, const QString &AError)
{
    if (!AError.isEmpty() || !AResult || !AResult->IsObject())
        return false;
    const Json::Value *success = AResult->Find(u"success");
    if (success && success->IsBool() && success->AsBool())
        return false;
    // The server's texts for a token it does not know and for a call without one.
    const QString reason = FailureReason(AResult, QString(), QString());
    return reason == u"invalid token" || reason.startsWith(u"authentication required");
}

// Goes by the shape of the reply alone: both members must be there, whatever their types.
// FailedStatementIndex therefore still checks that "results" is an array with an object in it.
bool BatchRolledBack(const Json::Value *AResult)
{
    return AResult && AResult->IsObject() && AResult->Find(u"totalStatements") && AResult->Find(u"results");
}

// Reads the first entry of "results" and no other: for a first entry with index 3 the answer is 3.
// A reply of another shape, an empty array or an unreadable index gives -1, so -1 stands for an
// unknown statement.
qint64 FailedStatementIndex(const Json::Value *AResult)
{
    const Json::Value *results = BatchRolledBack(AResult) ? AResult->Find(u"results") : nullptr;
    qint64 index = -1;
    if (!results || !results->IsArray() || results->Count() == 0 || !results->At(0).IsObject()
        || !ReadInt64(results->At(0), QStringLiteral("index"), index))
        return -1;
    return index;
}

// The transport's error wins over the server's "error" text, and the fallback serves when both are
// missing or empty. SessionRefused passes an empty fallback, so a reply without a text matches
// neither of its wordings.
QString FailureReason(const Json::Value *AResult, const QString &AError, const QString &AFallback)
{
    if (!AError.isEmpty())
        return AError;
    if (AResult && AResult->IsObject()) {
        const Json::Value *error = AResult->Find(u"error");
        if (error && error->IsString() && !error->AsString().isEmpty())
            return error->AsString();
    }
    return AFallback;
}

// The result points into AResult and lives no longer than the reply. Success is not looked at
// here: a failed reply may carry an array too, so callers test ReplySucceeded as well.
const Json::Value *ReplyRows(const Json::Value *AResult)
{
    if (!AResult || !AResult->IsObject())
        return nullptr;
    const Json::Value *data = AResult->Find(u"data");
    return data && data->IsArray() ? data : nullptr;
}

// Servers differ in the case of column names and in sending numbers as text, so the name is tried
// as given, then in upper and in lower case, and a string is parsed after trimming: " 42 " gives
// 42, "4x" fails. AValue is left untouched whenever the result is false, so a default set by the
// caller survives.
bool ReadInt64(const Json::Value &AObject, const QString &AName, qint64 &AValue)
{
    if (!AObject.IsObject())
        return false;
    const Json::Value *member = AObject.Find(AName);
    if (!member)
        member = AObject.Find(AName.toUpper());
    if (!member)
        member = AObject.Find(AName.toLower());
    if (!member)
        return false;
    std::int64_t value = 0;
    if (member->IsNumber() && member->TryGetInt64(value)) {
        AValue = value;
        return true;
    }
    if (member->IsString()) {
        bool ok = false;
        const qint64 parsed = member->AsString().trimmed().toLongLong(&ok);
        if (ok)
            AValue = parsed;
        return ok;
    }
    return false;
}

bool IsPlainIdentifier(const QString &AName)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]*$"));
    return identifier.match(AName).hasMatch();
}

// Types must agree before values are compared: an integer 1 and a float 1 differ here, and floats
// are compared exactly. NoteStaleEdits adds a comparison as text for cells that differ in type
// alone.
bool SameCell(const TFieldValue &A, const TFieldValue &B)
{
    if (A.FieldType() != B.FieldType())
        return false;
    switch (A.FieldType()) {
    case TThSafeFieldType::tftNull: return true;
    case TThSafeFieldType::tftString: return A.StringValue() == B.StringValue();
    case TThSafeFieldType::tftInteger: return A.IntValue() == B.IntValue();
    case TThSafeFieldType::tftBoolean: return A.BoolValue() == B.BoolValue();
    case TThSafeFieldType::tftFloat: return A.FloatValue() == B.FloatValue();
    case TThSafeFieldType::tftDateTime: return A.DateTimeValue().Value() == B.DateTimeValue().Value();
    }
    return false;
}

// The record of a pending delete is looked up among the deleted ones, the others among the live
// ones. The result can be null, so it has to be tested before use.
const TkvtDataRecord *OperationRecord(const TkvtDataList &AList, const TChangeOperationInfo &AOperation)
{
    return AOperation.Operation == TOperationType::sotDelete ? AList.FindDeletedByRecNo(AOperation.RecNo)
                                                              : AList.FindByRecNo(AOperation.RecNo);
}

void RemoveRecordsUntracked(TkvtDataList &AList, const QList<qint32> &ARecNos)
{
    if (ARecNos.isEmpty())
        return;
    TkvtChangeTracker &tracker = AList.ChangeTracker();
    const bool tracking = tracker.Enabled();
    // Tracking is off while the rows go, otherwise each removal would itself be noted as a pending
    // delete and sent to the server by a later save.
    tracker.SetEnabled(false);
    AList.BeginWrite();
    try {
        for (qint32 recNo : ARecNos) {
            // Pending changes are settled first, also for a record that is already deleted
            // locally; such a record is not found by FindByRecNo, so there is nothing more to
            // remove.
            tracker.AcceptRecord(recNo);
            if (AList.FindByRecNo(recNo))
                AList.Delete(recNo);
        }
    } catch (...) {
        // The write section is closed and tracking put back before the exception goes on.
        // Otherwise the list would stay locked in its write section, and later edits of the user
        // would go unrecorded.
        AList.EndWrite();
        tracker.SetEnabled(tracking);
        throw;
    }
    AList.EndWrite();
    tracker.SetEnabled(tracking);
}

} // namespace kvtClient::Polling

namespace {

// A single-shot timer: it fires once per Start, and polling starts it again when a check has
// ended, so a slow check is not overtaken by the next tick. The lambda may hold this because
// FTimer is a member and its connection ends with it. The handler is tested since the destructor
// of TkvtPolling sets an empty one.
class TQtPollingTimer final : public IkvtPollingTimer {
public:
    TQtPollingTimer()
    {
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (FHandler)
                FHandler();
        });
    }
    void SetOnTimer(std::function<void()> AHandler) override { FHandler = std::move(AHandler); }
    void Start(int AIntervalMs) override
    {
        FInterval = AIntervalMs;
        FTimer.start(AIntervalMs);
    }
    void Stop() override { FTimer.stop(); }
    bool Active() const override { return FTimer.isActive(); }
    int Interval() const override { return FInterval; }

private:
    QTimer FTimer;
    std::function<void()> FHandler;
    int FInterval = 0;
};

QString Upper(const QString &AText) { return AText.toUpper(); }

} // namespace

std::unique_ptr<IkvtPollingTimer> CreateDefaultPollingTimer() { return std::make_unique<TQtPollingTimer>(); }

// ---- Texts ----

TkvtChangeType TkvtPolling::ChangeTypeFromLog(const QString &AText)
{
    // The letters are matched exactly. Whatever is neither "I" nor "D" counts as an update, which
    // makes the row be fetched again instead of being passed over.
    if (AText == u"I")
        return TkvtChangeType::dctInsert;
    if (AText == u"D")
        return TkvtChangeType::dctDelete;
    return TkvtChangeType::dctUpdate;
}

QStringList TkvtPolling::SplitFieldList(const QString &AText)
{
    QStringList fields;
    for (const QString &part : AText.split(u',')) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            fields << name;
    }
    return fields;
}

// Each text is wrapped in single quotes with the quotes inside doubled: A and O'B give 'A','O''B'.
// The text is copied first because replace changes the string it is called on.
QString TkvtPolling::QuotedList(const QStringList &ATexts)
{
    QStringList quoted;
    quoted.reserve(ATexts.size());
    for (const QString &text : ATexts)
        quoted << u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
    return quoted.join(u',');
}

// Cuts the ids into comma-separated lists of at most kMaxIdsPerQuery each, so that no IN clause
// grows past the limit. Twice the limit plus one ids give three lists, the last holding a single
// id; no ids give no list, and so no query in FetchAndMerge.
QStringList TkvtPolling::IdLists(const QList<qint64> &AIds)
{
    QStringList lists;
    QString current;
    int count = 0;
    for (qint64 id : AIds) {
        if (count == kMaxIdsPerQuery) {
            lists << current;
            current.clear();
            count = 0;
        }
        if (count > 0)
            current += u',';
        current += QString::number(id);
        ++count;
    }
    if (count > 0)
        lists << current;
    return lists;
}

// ---- Life ----

TkvtPolling::TkvtPolling(QObject *AOwner, std::unique_ptr<IkvtPollingTimer> ATimer)
    : QObject(AOwner), FTimer(ATimer ? std::move(ATimer) : CreateDefaultPollingTimer()),
      FReaderID(QUuid::createUuid().toString(QUuid::WithoutBraces)), FAlive(std::make_shared<TAliveToken>())
{
    // A timer handed in may already be running; it is stopped before the handler is set, so
    // nothing fires until polling starts it.
    FTimer->Stop();
    FTimer->SetOnTimer([this] { DoTimer(); });
    FDestroyListenerId = TkvtDataList::AddDestroyListener([this](TkvtDataList *ADataList) { TableDestroyed(ADataList); });
    SetFirstReportDelay(int(QRandomGenerator::global()->bounded(kReadMarkFirstReportSpread)));
}

TkvtPolling::~TkvtPolling()
{
    // The token goes first: replies still under way hold a weak reference to it and return when it
    // has expired. RemoveQueuedCalls then takes out the calls queued under this object; those
    // queued under nullptr by StartCycle and ProcessNextDelta are not bound to it and rely on the
    // token alone.
    FAlive.reset();
    FTimer->Stop();
    FTimer->SetOnTimer({});
    TkvtDataList::RemoveDestroyListener(FDestroyListenerId);
    Threading::RemoveQueuedCalls(this);
    UnregisterAll();
}

void TkvtPolling::SetEnabled(bool AValue)
{
    if (AValue == FEnabled)
        return;
    FEnabled = AValue;
    // Switching off stops the timer only. A cycle that is running still takes its replies and
    // merges its rows; ScheduleNextCheck then leaves the timer alone because FEnabled is false.
    if (!AValue) {
        FTimer->Stop();
        return;
    }
    FCurrentInterval = FBaseInterval;
    FNoChangeCount = 0;
    FCheckInProgress = false;
    FDeltaCycleActive = false;
    FPendingLoadCount = 0;
    // Row fetches begun earlier carry the old load epoch. With two of them open, the count is set
    // to 0 here, and when they end FinishRowFetch sees another epoch and does not lower the count
    // of the new cycle.
    ++FLoadEpoch;
    FPendingDeltas.clear();
    // Replies of the cycle that was running are dropped when they come; a fetch that never
    // answers must not hold its table for good.
    ++FCycleId;
    for (auto &[name, subscription] : FSubscriptions)
        subscription->FetchesInFlight = 0;
    // Callers waiting on the dropped cycle are moved to the next one, so their callbacks are still
    // called.
    FCatchUpNext.insert(FCatchUpNext.end(), FCatchUpCurrent.begin(), FCatchUpCurrent.end());
    FCatchUpCurrent.clear();
    FCycleOpen = false;
    if (!FSubscriptions.empty())
        FTimer->Start(FCurrentInterval);
}

void TkvtPolling::SetAttended(bool AValue)
{
    FAttended = AValue;
    if (!AValue || FCurrentInterval <= FBaseInterval)
        return;
    // Back at the screen, the user should not sit out an interval stretched by idle cycles. A
    // running timer is started again with the short interval; a stopped one is left, because the
    // check in progress schedules the next one itself.
    FCurrentInterval = FBaseInterval;
    FNoChangeCount = 0;
    if (FTimer->Active())
        FTimer->Start(FCurrentInterval);
}

// The interval in use is not changed here. The new base is taken up when polling is switched on,
// when a cycle finds changes, or when SetAttended shortens a longer interval.
void TkvtPolling::SetBaseInterval(int AValue) { FBaseInterval = qMax(AValue, kMinBaseInterval); }

void TkvtPolling::SetupProvider(std::shared_ptr<IkvtSQLTransport> ATransport)
{
    if (!ATransport)
        throw Rtl::Exception(QStringLiteral("TkvtPolling.SetupProvider: Transport cannot be nil"));
    // The cast has to come before ATransport is moved into the wrapper, after which the pointer is
    // empty.
    std::shared_ptr<IkvtSQLBatchTransport> batch = std::dynamic_pointer_cast<IkvtSQLBatchTransport>(ATransport);
    const bool hasBatch = batch != nullptr;
    const std::weak_ptr<TAliveToken> alive = FAlive;
    // The wrapper and its closures can outlive this object while replies are under way, so the
    // refusal handler tests the token before it touches this.
    auto watch = std::make_shared<TSessionWatchTransport>(std::move(ATransport), std::move(batch), [this, alive] {
        if (!alive.expired())
            NoteSessionLost();
    });
    FTransport = watch;
    // The wrapper offers the batch interface in any case, so this pointer, and not a cast of the
    // wrapper, tells whether batches can be sent.
    FBatchTransport = hasBatch ? watch : nullptr;
    FProviderActive = true;
    // The versions passed along are not used by this provider: it reads the server's versions by
    // name, and the comparison is made in CompareVersions.
    FOnCheckVersions = [this](QObject *, const QStringList &ANames, const QList<qint64> &, TkvtVersionsCallback ACallback) {
        ProviderCheckVersions(ANames, std::move(ACallback));
    };
    FOnRequestDelta = [this](QObject *, const QString &AName, qint64 ASince, TkvtDeltaCallback ACallback) {
        ProviderRequestDelta(AName, ASince, std::move(ACallback));
    };
}

void TkvtPolling::SetRowCheck(const QString &ALogTableID,
                              std::function<QString(const TkvtDataRecord &ARecord, TOperationType AOperation)> ACheck)
{
    const auto found = FBindings.find(Upper(ALogTableID));
    if (found == FBindings.end())
        throw Rtl::Exception(QStringLiteral("TkvtPolling.SetRowCheck: table %1 is not registered").arg(ALogTableID));
    found->second.RowCheck = std::move(ACheck);
}

void TkvtPolling::RegisterTable(const QString &ALogTableID, const QString &ASQLTableName, const QString &AKeyFieldName,
                                TkvtDataList *ADataList, qint32 ASavePriority)
{
    if (!FProviderActive)
        throw Rtl::Exception(QStringLiteral("TkvtPolling.RegisterTable: call SetupProvider first"));
    if (!ADataList)
        throw Rtl::Exception(QStringLiteral("TkvtPolling.RegisterTable: DataList required"));
    TkvtTableBinding binding;
    binding.DataList = ADataList;
    binding.SQLTableName = ASQLTableName;
    binding.KeyFieldName = AKeyFieldName;
    binding.SavePriority = ASavePriority;
    // Keys are kept in upper case, so names differing in case mean the same table. Registering a
    // table again replaces the whole binding, and a check set by SetRowCheck goes with it and has
    // to be set again.
    FBindings[Upper(ALogTableID)] = binding;
    NoteBindingsChanged();
    Subscribe(ALogTableID, {});
    // Set after Subscribe, which puts a fresh state in place of the old one. The flag makes
    // HandleDelta fetch and merge rows for this table instead of calling a subscriber's handler.
    FSubscriptions[Upper(ALogTableID)]->Bound = true;
}

void TkvtPolling::UnregisterTable(const QString &ALogTableID)
{
    Unsubscribe(ALogTableID);
    FBindings.erase(Upper(ALogTableID));
    NoteBindingsChanged();
}

void TkvtPolling::UnregisterAll()
{
    const std::map<QString, TkvtTableBinding> bindings = FBindings;
    for (const auto &[name, binding] : bindings)
        Unsubscribe(name);
    FBindings.clear();
    NoteBindingsChanged();
}

void TkvtPolling::NoteBindingsChanged()
{
    // FBoundLists is derived from FBindings and must be rebuilt after each change of it. With a
    // stale set TableDestroyed would overlook a list, and the binding would keep a pointer to a
    // destroyed object.
    FBoundLists.clear();
    for (const auto &[name, binding] : FBindings)
        FBoundLists.insert(binding.DataList);
}

void TkvtPolling::TableDestroyed(TkvtDataList *ADataList)
{
    // The listener is told of lists that have nothing to do with polling too, such as the
    // temporary one in MergeRows, and this test lets them pass quickly. The pointer is compared
    // but not followed.
    if (!FBoundLists.contains(ADataList))
        return;
    // One list may be bound under several names. They are collected first because UnregisterTable
    // erases from FBindings, which would break the loop over it.
    QStringList names;
    for (const auto &[name, binding] : FBindings) {
        if (binding.DataList == ADataList)
            names << name;
    }
    for (const QString &name : names)
        UnregisterTable(name);
}

const TkvtTableBinding *TkvtPolling::FindBinding(const QString &ALogTableID) const
{
    const auto it = FBindings.find(Upper(ALogTableID));
    return it == FBindings.end() ? nullptr : &it->second;
}

void TkvtPolling::Subscribe(const QString &ATableName, TkvtTableChangedEvent AOnChanged)
{
    auto subscription = std::make_unique<TSubscriptionState>();
    subscription->TableName = Upper(ATableName);
    subscription->OnChanged = std::move(AOnChanged);
    // Each subscription gets a number of its own. When a table is dropped and subscribed again
    // while a reply is under way, the names agree but the numbers do not, and the reply is
    // ignored.
    subscription->Generation = ++FNextGeneration;
    FSubscriptions[subscription->TableName] = std::move(subscription);
    // During a check the timer is left alone: the end of the check schedules the next one, and the
    // new table is read then.
    if (FEnabled && !FTimer->Active() && !FCheckInProgress)
        FTimer->Start(FCurrentInterval);
}

void TkvtPolling::Unsubscribe(const QString &ATableName)
{
    FSubscriptions.erase(Upper(ATableName));
    if (FSubscriptions.empty())
        FTimer->Stop();
}

TkvtPolling::TSubscriptionState *TkvtPolling::FindSubscription(const QString &AName)
{
    const auto it = FSubscriptions.find(Upper(AName));
    return it == FSubscriptions.end() ? nullptr : it->second.get();
}

const TkvtPolling::TSubscriptionState *TkvtPolling::FindSubscription(const QString &AName) const
{
    const auto it = FSubscriptions.find(Upper(AName));
    return it == FSubscriptions.end() ? nullptr : it->second.get();
}

void TkvtPolling::SetInitialVersion(const QString &ATableName, qint64 AVersion)
{
    // Version 0 means that nothing was read yet: CompareVersions then takes the server's version
    // without fetching rows. A list loaded beforehand should get the version it was loaded at,
    // otherwise changes made between the load and the first check go unnoticed.
    if (TSubscriptionState *subscription = FindSubscription(ATableName))
        subscription->LastVersion = AVersion;
}

qint64 TkvtPolling::GetCurrentVersion(const QString &ATableName) const
{
    const TSubscriptionState *subscription = FindSubscription(ATableName);
    return subscription ? subscription->LastVersion : 0;
}

void TkvtPolling::ResetVersions()
{
    // After this the next check adopts the server's versions as they stand. It does not load the
    // tables again, so changes made in between are not fetched unless a reload is already due.
    for (auto &[name, subscription] : FSubscriptions)
        subscription->LastVersion = 0;
}

// Works with polling switched off as well, since DoTimer does not look at FEnabled. It does
// nothing while a check is running or the session is lost.
void TkvtPolling::CheckNow() { DoTimer(); }

// ---- Cycles ----

void TkvtPolling::ScheduleNextCheck()
{
    // The timer fires once, so each path that ends or postpones a check has to come through here,
    // or polling would stop silently.
    if (FEnabled && !FSubscriptions.empty() && !FSessionLost)
        FTimer->Start(FCurrentInterval);
}

void TkvtPolling::AdjustInterval(bool AChanged)
{
    if (AChanged) {
        FCurrentInterval = FBaseInterval;
        FNoChangeCount = 0;
        return;
    }
    if (FAttended) {
        FNoChangeCount = 0;
        return;
    }
    // Each run of kIdleCyclesBeforeBackoff quiet cycles doubles the interval: 5000 ms becomes
    // 10000, then 20000, as far as FMaxInterval allows. A failed version read counts as a quiet
    // cycle too, so an unreachable server is asked less and less often while nobody is attending.
    if (++FNoChangeCount >= kIdleCyclesBeforeBackoff) {
        FCurrentInterval = qMin(FCurrentInterval * 2, FMaxInterval);
        FNoChangeCount = 0;
    }
}

void TkvtPolling::DoTimer()
{
    FTimer->Stop();
    // Nothing is asked while the server does not know the session; ResumeAfterLogin goes on.
    if (FCheckInProgress || FSessionLost)
        return;
    // A save in progress changes the very rows a cycle would merge, so the check is put off by one
    // interval.
    if (FSaveInProgress) {
        ScheduleNextCheck();
        return;
    }
    if (!FOnCheckVersions || FSubscriptions.empty()) {
        ScheduleNextCheck();
        // Nothing can be read: there is nothing to wait for either.
        std::vector<std::function<void()>> waiters;
        // The list is swapped out before the calls, because a waiter may call AdvanceVersions and
        // so add to FCatchUpNext while the loop runs.
        waiters.swap(FCatchUpNext);
        for (const auto &waiter : waiters) {
            if (waiter)
                waiter();
        }
        return;
    }
    StartCycle();
}

void TkvtPolling::StartCycle()
{
    if (FSessionLost)
        return;
    FCheckInProgress = true;
    // A cycle can still be open here: its check has ended but its row loads have not, and the
    // timer fired again. The two then count as one, and changes found by the first are still
    // announced at the common end.
    if (!FCycleOpen)
        FCycleFoundChanges = false;
    FCycleOpen = true;
    const quint64 cycle = ++FCycleId;
    // From here on these waiters belong to this cycle. Callers that come later land in
    // FCatchUpNext and wait for the following one, since the versions read now may miss their
    // writes.
    FCatchUpCurrent.insert(FCatchUpCurrent.end(), FCatchUpNext.begin(), FCatchUpNext.end());
    FCatchUpNext.clear();

    QStringList names;
    QList<qint64> versions;
    for (const auto &[name, subscription] : FSubscriptions) {
        names << name;
        versions << subscription->LastVersion;
    }
    const std::weak_ptr<TAliveToken> alive = FAlive;
    FOnCheckVersions(this, names, versions, [this, alive, cycle](std::unique_ptr<TkvtVersionMap> AVersions) {
        // The unique pointer is turned into a shared one so that the queued lambda can be copied.
        std::shared_ptr<TkvtVersionMap> versions(AVersions.release());
        Threading::Queue(nullptr, [this, alive, cycle, versions] {
            // Between the reply and this call the object may have been destroyed, or another cycle
            // begun by SetEnabled or StartCycle; the answer then belongs to nobody and is dropped.
            if (alive.expired() || cycle != FCycleId || !FCheckInProgress)
                return;
            if (versions) {
                CompareVersions(*versions);
                return;
            }
            // The versions could not be read: the tables keep theirs, and the check ends as one
            // without changes.
            AdjustInterval(false);
            FCheckInProgress = false;
            ScheduleNextCheck();
            EndCycleIfDone();
        });
    });
}

namespace {

// The versions of a reply by upper-case table name; nullptr for a failed reply or a bad row.
std::unique_ptr<TkvtVersionMap> ReadVersionRows(const Json::Value *AResult, const QString &AError,
                                                const QString &ANameField, const QString &AVersionField)
{
    const Json::Value *rows = ReplyRows(AResult);
    if (!ReplySucceeded(AResult, AError) || !rows)
        return nullptr;
    auto versions = std::make_unique<TkvtVersionMap>();
    for (qsizetype i = 0; i < rows->Count(); ++i) {
        const Json::Value &row = rows->At(i);
        const Json::Value *name = row.Find(ANameField);
        qint64 version = 0;
        // One unreadable row voids the whole reply. With a partial map CompareVersions would pass
        // over the missing tables as if the server did not have them, and nobody would learn that
        // the read went wrong.
        if (!name || !name->IsString() || !ReadInt64(row, AVersionField, version))
            return nullptr;
        // Padding is trimmed and the case raised so that the name equals the keys of
        // FSubscriptions: " orders " becomes "ORDERS".
        versions->insert(name->AsString().trimmed().toUpper(), version);
    }
    return versions;
}

} // namespace

void TkvtPolling::ReadVersions(IkvtSQLTransport &ATransport, const QStringList &ATableNames, TkvtVersionsCallback ADone)
{
    // The whole small table, read plainly: a session before its login reads nothing else.
    const QString sql = QStringLiteral("SELECT %1, %2 FROM %3")
                            .arg(kDefaultVersionFieldTable, kDefaultVersionFieldVersion, kDefaultVersionTable);
    QSet<QString> wanted;
    for (const QString &name : ATableNames)
        wanted.insert(Upper(name));
    ATransport.ExecuteSQLAsync(sql, [ADone, wanted](const Json::Value *AResult, const QString &AError) {
        std::unique_ptr<TkvtVersionMap> versions =
            ReadVersionRows(AResult, AError, kDefaultVersionFieldTable, kDefaultVersionFieldVersion);
        // The query names no tables, so the reply is narrowed here. A wanted table the server does
        // not list is absent from the map, not present with version 0.
        if (versions)
            versions->removeIf([&](const TkvtVersionMap::iterator &AIt) { return !wanted.contains(AIt.key()); });
        if (ADone)
            ADone(std::move(versions));
    });
}

void TkvtPolling::ProviderCheckVersions(const QStringList &ATableNames, TkvtVersionsCallback ACallback)
{
    const QString sql = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 IN (%4)")
                            .arg(VersionFieldTable, VersionFieldVersion, VersionTable, QuotedList(ATableNames));
    // The column names are copied before the request, so the reply is read by the names its query
    // was built with, even if they are set anew meanwhile.
    const QString nameField = VersionFieldTable;
    const QString versionField = VersionFieldVersion;
    const std::weak_ptr<TAliveToken> alive = FAlive;
    FTransport->ExecuteSQLAsync(sql, [this, alive, ACallback, nameField, versionField](const Json::Value *AResult,
                                                                                     const QString &AError) {
        std::unique_ptr<TkvtVersionMap> versions = ReadVersionRows(AResult, AError, nameField, versionField);
        if (!alive.expired() && ReplySucceeded(AResult, AError)) {
            FEpochCheckDue = false;
            // The epoch stays 0 when the reply carries none, and 0 is treated as not told: it
            // neither starts a comparison nor replaces a known epoch.
            qint64 epoch = 0;
            ReadInt64(*AResult, QStringLiteral("epoch"), epoch);
            const Json::Value *mark = AResult->Find(u"mark");
            const QString markName = mark && mark->IsString() ? mark->AsString().trimmed() : QString();
            static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{1,64}$"));
            // The first mark seen passes through here as well, since FServerMark is empty then;
            // CheckServedCopy finds nothing to compare it with and just records it. Later the
            // versions are held back when the mark changes, or when a known or first epoch differs
            // from the one stored.
            if (versions && hex.match(markName).hasMatch() && (markName != FServerMark || (epoch > 0 && epoch != FServerEpoch))) {
                // The versions of another copy mean nothing until it is known whether it continues
                // the one read so far.
                std::shared_ptr<TkvtVersionMap> held(versions.release());
                CheckServedCopy(epoch, markName, [ACallback, held](bool AChecked) {
                    if (ACallback)
                        ACallback(AChecked ? std::make_unique<TkvtVersionMap>(*held) : nullptr);
                });
                return;
            }
            if (epoch > 0)
                NoteServerEpoch(epoch);
        }
        if (ACallback)
            ACallback(std::move(versions));
    });
}

void TkvtPolling::CheckServedCopy(qint64 AEpoch, const QString &AMark, std::function<void(bool AChecked)> ADone)
{
    // How far this copy's tables were read: a copy that continues it holds every log row up to here.
    qint64 read = 0;
    // The highest version of the tables is taken before the request goes out, because versions can
    // move while the answer is under way.
    for (const auto &[name, subscription] : FSubscriptions)
        read = std::max(read, subscription->LastVersion);
    const QString sql = QStringLiteral("SELECT MARK, LOG_POSITION, MARKED_AT FROM %1 ORDER BY ID").arg(MarksTable);
    const std::weak_ptr<TAliveToken> alive = FAlive;
    FTransport->ExecuteSQLAsync(sql, [this, alive, AEpoch, AMark, ADone, read](const Json::Value *AResult, const QString &AError) {
        if (alive.expired())
            return;
        struct TMarkRow {
            QString Mark;
            qint64 Position = 0;
            QString MarkedAt;
        };
        std::vector<TMarkRow> marks;
        const Json::Value *rows = ReplyRows(AResult);
        if (!ReplySucceeded(AResult, AError) || !rows) {
            // Asked again by the next cycle, the versions untaken meanwhile.
            ADone(false);
            return;
        }
        for (qsizetype i = 0; i < rows->Count(); ++i) {
            const Json::Value &row = rows->At(i);
            const Json::Value *mark = row.Find(u"MARK");
            const Json::Value *at = row.Find(u"MARKED_AT");
            TMarkRow entry;
            // The check is given up instead of leaving the row out: a known mark missing from the
            // list would look like another copy and cause every table to be loaded again for
            // nothing.
            if (!mark || !mark->IsString() || !ReadInt64(row, QStringLiteral("LOG_POSITION"), entry.Position)) {
                ADone(false);
                return;
            }
            entry.Mark = mark->AsString().trimmed();
            entry.MarkedAt = at && at->IsString() ? at->AsString() : QString();
            marks.push_back(entry);
        }
        const auto find = [&marks](const QString &AName) {
            return std::find_if(marks.begin(), marks.end(), [&AName](const TMarkRow &ARow) { return ARow.Mark == AName; });
        };
        // Another copy than the one read: the mark known is missing (the copy is older than it:
        // its first mark after the time the known one was written starts the copy), or a mark
        // after it was written where the log stood below what was read (that mark starts it).
        bool restored = false;
        qint64 restoredFrom = 0;
        auto start = marks.end();
        if (!FServerMark.isEmpty()) {
            const auto known = find(FServerMark);
            if (known == marks.end()) {
                restored = true;
                // The times are compared as text, so this relies on a form in which the order of
                // the text is the order in time. When the time of the known mark was not recorded,
                // no start is found here.
                start = std::find_if(marks.begin(), marks.end(), [this](const TMarkRow &ARow) {
                    return !FServerMarkedAt.isEmpty() && ARow.MarkedAt > FServerMarkedAt;
                });
            } else {
                // Say the tables were read up to 500 and the known mark is followed by one at
                // position 420. The log stood at 420 when that mark was written, so this copy
                // lacks what was read from 421 to 500: it is another one, starting at 420. A
                // following mark at 600 would mean that it continues the copy read.
                start = std::find_if(known + 1, marks.end(), [read](const TMarkRow &ARow) { return ARow.Position < read; });
                restored = start != marks.end();
                if (!restored)
                    start = known + 1;
            }
        }
        // The server tells another copy by itself (a new epoch).
        if (FServerEpoch != 0 && AEpoch > 0 && AEpoch != FServerEpoch)
            restored = true;
        if (restored) {
            // When no start was found, the mark now served is taken. If that is missing too, the
            // position is 0, meaning unknown, and FetchAndMerge then does not ask for ids given
            // anew.
            if (start == marks.end())
                start = find(AMark);
            restoredFrom = start == marks.end() ? 0 : start->Position;
        }
        // The new identity is stored only after the comparisons above, which need the old mark,
        // time and epoch.
        if (AEpoch > 0)
            FServerEpoch = AEpoch;
        const auto current = find(AMark);
        FServerMark = AMark;
        FServerMarkedAt = current == marks.end() ? QString() : current->MarkedAt;
        // The tables are flagged before ADone hands the versions on, so that CompareVersions finds
        // the flags and reloads in this same cycle.
        if (restored)
            NoteRestore(restoredFrom);
        ADone(true);
    });
}

void TkvtPolling::NoteServerEpoch(qint64 AEpoch)
{
    if (AEpoch <= 0 || AEpoch == FServerEpoch)
        return;
    // The first epoch is only recorded, as there is nothing to compare it with. A change from a
    // known one tells of another copy but not where it branched off, hence the position 0.
    const bool known = FServerEpoch != 0;
    FServerEpoch = AEpoch;
    if (known)
        NoteRestore(0);
}

void TkvtPolling::NoteRestore(qint64 ARestoredFrom)
{
    bool pending = false;
    for (const auto &[name, subscription] : FSubscriptions)
        pending = pending || subscription->Restored;
    // While tables still wait for their reload, a position of 0 does not overwrite a known one:
    // 420 followed by 0 stays 420, and 420 followed by 380 becomes 380.
    if (ARestoredFrom > 0 || !pending)
        FRestoredFrom = ARestoredFrom;
    if (pending)
        return;
    ++FRestores;
    // Log ids of the other copy mean nothing here: every table comes again whole.
    for (auto &[name, subscription] : FSubscriptions) {
        subscription->NeedsReload = true;
        subscription->Restored = true;
    }
    if (FOnDatabaseRestored)
        Threading::Queue(this, [this] {
            if (FOnDatabaseRestored)
                FOnDatabaseRestored(this);
        });
}

bool TkvtPolling::EpochCheckPending() const
{
    // Without subscriptions no cycle runs that could clear the flags, so waiting for them would
    // have no end.
    if (FSubscriptions.empty())
        return false;
    // The flag is set after a login and cleared by the next good version reply. After that, bound
    // tables of a restored copy keep the check pending until each has been read again.
    if (FEpochCheckDue)
        return true;
    for (const auto &[name, subscription] : FSubscriptions)
        if (subscription->Restored && subscription->Bound)
            return true;
    return false;
}

void TkvtPolling::CheckEpochThen(int ARounds, std::function<void()> AThen)
{
    QStringList names;
    for (const auto &[name, subscription] : FSubscriptions)
        names << name;
    const std::weak_ptr<TAliveToken> alive = FAlive;
    // Each round is one full cycle over the subscribed tables. With ARounds at 3 at most three are
    // run; then AThen is called even if something is still pending, so the caller is not kept
    // waiting without end.
    AdvanceVersions(names, [this, alive, ARounds, AThen = std::move(AThen)] {
        if (alive.expired())
            return;
        // A table held by a save, or a failed cycle, leaves the reading for another round.
        if (EpochCheckPending() && ARounds > 1 && !FSessionLost) {
            CheckEpochThen(ARounds - 1, AThen);
            return;
        }
        FEpochCheckDue = false;
        AThen();
    });
}

void TkvtPolling::NoteStaleEdits(TSubscriptionState &ASubscription, const TkvtTableBinding &ABinding,
                                 const QHash<qint64, const TkvtDataRecord *> &AServerRows)
{
    TkvtDataList &list = *ABinding.DataList;
    const QString keyLower = ABinding.KeyFieldName.toLower();
    list.BeginRead();
    for (const TChangeOperationInfo &op : list.GetChangeOperationsInOrder()) {
        // A new row has no counterpart on the server, so there is nothing it could have been based
        // on. For updates and deletes the row as it was before the edit is compared with the
        // server's, and the key is marked when they differ or the server lacks the row.
        if (op.Operation == TOperationType::sotInsert)
            continue;
        const TkvtDataRecord *record = OperationRecord(list, op);
        if (!record)
            continue;
        const qint64 key = record->GetInt64(ABinding.KeyFieldName, 0);
        // The row before its first pending change: of each column its oldest snapshot.
        QHash<QString, TFieldValue> before;
        for (const TChangeEntry *entry : list.ChangeTracker().GetRecordChanges(op.RecNo)) {
            if (!entry->Snapshot())
                continue;
            const QHash<QString, TFieldValue> &cells = entry->Snapshot()->Fields();
            // The first snapshot met for a column is kept. A price changed from 10 to 12 and then
            // to 15 leaves snapshots of 10 and 12; 10 is what the user started from, and a server
            // value of 10 means that the edit still fits.
            for (auto cell = cells.constBegin(); cell != cells.constEnd(); ++cell)
                if (!before.contains(cell.key()))
                    before.insert(cell.key(), cell.value());
        }
        const TkvtDataRecord *server = AServerRows.value(key, nullptr);
        bool same = server != nullptr;
        const QStringList columns = record->GetFieldNames();
        for (int i = 0; same && i < columns.size(); ++i) {
            const QString column = columns[i].toLower();
            // The key was matched already, and a column the server's rows do not have, such as one
            // added locally, cannot be compared and must not make the edit look stale.
            if (column == keyLower || !server->Owner()->HasFieldDef(columns[i]))
                continue;
            const TFieldValue mine = before.contains(column) ? before.value(column) : record->GetFieldByIndex(i);
            const TFieldValue theirs = server->GetField(columns[i]);
            // The table's own columns may hold a type the plain server row reads otherwise.
            same = SameCell(mine, theirs) || (!mine.IsNull() && !theirs.IsNull() && mine.AsString() == theirs.AsString());
        }
        if (!same)
            ASubscription.StaleEdits.insert(key);
    }
    list.EndRead();
}

QHash<qint64, QHash<QString, TFieldValue>> TkvtPolling::DropRowsOfKeys(const TkvtTableBinding &ABinding, const QSet<qint64> &AKeys)
{
    QHash<qint64, QHash<QString, TFieldValue>> dropped;
    if (AKeys.isEmpty())
        return dropped;
    TkvtDataList &list = *ABinding.DataList;
    QList<qint32> recNos;
    list.BeginRead();
    for (const TChangeOperationInfo &op : list.GetChangeOperationsInOrder()) {
        const TkvtDataRecord *record = OperationRecord(list, op);
        if (!record || op.Operation == TOperationType::sotInsert || !AKeys.contains(record->GetInt64(ABinding.KeyFieldName, 0)))
            continue;
        recNos << op.RecNo;
        // A delete of a row that is gone loses nothing: only edits are told.
        if (op.Operation == TOperationType::sotDelete)
            continue;
        // The cells are copied, under lower-case column names, because the records are removed
        // below and could not be read afterwards.
        QHash<QString, TFieldValue> cells;
        const QStringList columns = record->GetFieldNames();
        for (int i = 0; i < columns.size(); ++i)
            cells.insert(columns[i].toLower(), record->GetFieldByIndex(i));
        dropped.insert(record->GetInt64(ABinding.KeyFieldName, 0), cells);
    }
    list.EndRead();
    // Removal takes a write section of its own, so it waits until the read section is closed and
    // the loop over the operations is over.
    RemoveRecordsUntracked(list, recNos);
    return dropped;
}

void TkvtPolling::DropSettledStaleEdits()
{
    for (auto &[name, subscription] : FSubscriptions) {
        if (subscription->StaleEdits.isEmpty())
            continue;
        const auto binding = FBindings.find(name);
        QSet<qint64> pending;
        if (binding != FBindings.end() && binding->second.DataList) {
            TkvtDataList &list = *binding->second.DataList;
            list.BeginRead();
            for (const TChangeOperationInfo &op : list.GetChangeOperationsInOrder()) {
                const TkvtDataRecord *record = OperationRecord(list, op);
                if (record && op.Operation != TOperationType::sotInsert)
                    pending.insert(record->GetInt64(binding->second.KeyFieldName, 0));
            }
            list.EndRead();
        }
        const qsizetype before = subscription->StaleEdits.size();
        // A key stays only as long as an update or delete of its row is pending. With 7 and 9
        // marked and just 9 still pending, 7 goes and the table is loaded again. A table without a
        // binding has no pending edits, so its marks all go.
        subscription->StaleEdits.intersect(pending);
        // An undone edit leaves the row as this copy had it: the server's comes again.
        if (subscription->StaleEdits.size() != before)
            subscription->NeedsReload = true;
    }
}

bool TkvtPolling::TableHeldBySave(const QString &ALogTableID) const
{
    // A save run can remain after the save has stopped, as ResumeAfterLogin shows. From then on
    // only tables with new rows whose ids are not mapped are held; the others are read again as
    // usual.
    if (!FSaveRun)
        return false;
    const QString name = Upper(ALogTableID);
    for (const TSentTable &table : FSaveRun->Tables) {
        // Until the server's ids are on the new rows, their rows fetched back would come in twice;
        // and while the save runs, columns merged into its rows would be taken for edits made
        // meanwhile and sent back. The rows are fetched again by a later cycle.
        if (table.LogID == name && ((!table.NegIDs.isEmpty() && !table.IdsMapped) || FSaveInProgress))
            return true;
    }
    return false;
}

void TkvtPolling::CompareVersions(const TkvtVersionMap &AServer)
{
    FPendingDeltas.clear();
    // Comes before the comparison because it may ask for a reload, which the loop below then takes
    // up in this cycle.
    DropSettledStaleEdits();
    for (auto &[name, subscription] : FSubscriptions) {
        const auto found = AServer.constFind(name);
        if (found == AServer.constEnd())
            continue;
        // The stored version is left as it is, so the difference is still there for a later cycle
        // to find.
        if (subscription->FetchesInFlight > 0 || TableHeldBySave(name))
            continue;
        const qint64 server = found.value();
        if (subscription->LastVersion == 0) {
            subscription->LastVersion = server;
            continue;
        }
        // With 120 stored, a server version of 135 asks for the log rows after 120. A version of
        // 90 lies behind what was read, so the log cannot bridge the gap and the whole table is
        // fetched, as it is when a reload is due.
        if (server != subscription->LastVersion || subscription->NeedsReload)
            FPendingDeltas.push_back({name, subscription->Generation, server,
                                      server < subscription->LastVersion || subscription->NeedsReload});
    }
    if (FPendingDeltas.empty()) {
        AdjustInterval(false);
        FCheckInProgress = false;
        ScheduleNextCheck();
        EndCycleIfDone();
        return;
    }
    FCycleFoundChanges = true;
    FDeltaCycleActive = true;
    ProcessNextDelta();
}

void TkvtPolling::ProcessNextDelta()
{
    while (!FPendingDeltas.empty()) {
        // The entry is copied and taken off the list before it is worked on, since the calls below
        // can lead back into code that changes the list.
        const TPendingDelta entry = FPendingDeltas.front();
        FPendingDeltas.erase(FPendingDeltas.begin());
        TSubscriptionState *subscription = FindSubscription(entry.Name);
        if (!subscription || subscription->Generation != entry.Generation)
            continue;
        if (entry.Reload) {
            TkvtChangeDelta whole;
            whole.TableName = entry.Name;
            whole.NewVersion = entry.ServerVersion;
            FetchAndMerge(entry.Name, whole, entry.ServerVersion, true);
            // A reload needs no log read, so the loop goes on at once while its rows are under
            // way. A log request instead returns here after one entry, and HandleDelta calls this
            // method again for the rest.
            continue;
        }
        if (!FOnRequestDelta) {
            subscription->LastVersion = entry.ServerVersion;
            continue;
        }
        const std::weak_ptr<TAliveToken> alive = FAlive;
        const quint64 cycle = FCycleId;
        FOnRequestDelta(this, entry.Name, subscription->LastVersion, [this, alive, cycle, entry](const TkvtChangeDelta &ADelta) {
            Threading::Queue(nullptr, [this, alive, cycle, entry, ADelta] {
                if (alive.expired() || cycle != FCycleId || !FDeltaCycleActive)
                    return;
                HandleDelta(entry, ADelta);
            });
        });
        return;
    }
    // The log pass is over, but row loads may still run. EndCycleIfDone then returns without
    // closing the cycle, and the last FinishRowFetch closes it.
    FDeltaCycleActive = false;
    AdjustInterval(true);
    FCheckInProgress = false;
    ScheduleNextCheck();
    EndCycleIfDone();
}

void TkvtPolling::ProviderRequestDelta(const QString &ATableName, qint64 ASinceVersion, TkvtDeltaCallback ACallback)
{
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE %2 = %3 AND ID > %4 ORDER BY ID")
                            .arg(LogTable, LogFieldTableID, QuotedList({ATableName}))
                            .arg(ASinceVersion);
    TkvtChangeDelta start;
    start.TableName = ATableName;
    // This empty delta at the old version is also the answer to a failed read, so the caller sees
    // no changes and leaves its version alone.
    start.NewVersion = ASinceVersion;
    const QString recordField = LogFieldRecordID;
    const QString typeField = LogFieldChangeType;
    const QString fieldsField = LogFieldSQL;
    FTransport->ExecuteSQLAsync(sql, [=](const Json::Value *AResult, const QString &AError) {
        TkvtChangeDelta delta = start;
        const Json::Value *rows = ReplyRows(AResult);
        if (ReplySucceeded(AResult, AError) && rows) {
            try {
                for (qsizetype i = 0; i < rows->Count(); ++i) {
                    const Json::Value &row = rows->At(i);
                    TkvtChangeItem item;
                    const Json::Value *type = row.Find(typeField);
                    if (!ReadInt64(row, recordField, item.RecordID) || !type || !type->IsString())
                        throw Rtl::Exception(QStringLiteral("bad log row"));
                    item.ChangeType = ChangeTypeFromLog(type->AsString());
                    const Json::Value *fields = row.Find(fieldsField);
                    if (fields && fields->IsString())
                        item.ChangedFields = SplitFieldList(fields->AsString());
                    qint64 id = 0;
                    if (!ReadInt64(row, QStringLiteral("ID"), id))
                        throw Rtl::Exception(QStringLiteral("bad log row"));
                    // The rows come ordered by ID, so the last one leaves the highest id here:
                    // reading past 120 with rows 121, 128 and 135 gives 135.
                    delta.NewVersion = id;
                    delta.Items.append(item);
                }
            } catch (const std::exception &) {
                // Rows read before the bad one are thrown away too. Taking a part would be no
                // gain, as the whole stretch is asked for again.
                delta = start;
            }
        }
        if (ACallback)
            ACallback(delta);
    });
}

void TkvtPolling::HandleDelta(const TPendingDelta &AEntry, const TkvtChangeDelta &ADelta)
{
    std::exception_ptr error;
    TSubscriptionState *subscription = FindSubscription(AEntry.Name);
    TkvtChangeDelta delta = ADelta;
    const bool current = subscription && subscription->Generation == AEntry.Generation;
    // DropOwnInserts shortens the local copy of the delta as a side effect of this test; the
    // branch below works with what is left.
    if (current && DropOwnInserts(AEntry.Name, delta) && !delta.HasChanges()) {
        // Only rows the caller holds already: nothing to fetch or announce.
        subscription->LastVersion = delta.NewVersion > 0 ? delta.NewVersion : AEntry.ServerVersion;
    } else if (current && delta.HasChanges()) {
        if (subscription->Bound) {
            FetchAndMerge(AEntry.Name, delta, AEntry.ServerVersion, false);
        } else {
            try {
                if (subscription->OnChanged)
                    subscription->OnChanged(this, AEntry.Name, delta);
            } catch (...) {
                error = std::current_exception();
            }
            // The handler may have unsubscribed the table or subscribed it anew, which destroys
            // the state the pointer led to. It is looked up again, and the version is written only
            // if it is the same subscription.
            if (TSubscriptionState *still = FindSubscription(AEntry.Name); still && still->Generation == AEntry.Generation)
                still->LastVersion = delta.NewVersion > 0 ? delta.NewVersion : AEntry.ServerVersion;
        }
    }
    // An empty delta (a failed or empty log read) leaves the version: the next cycle asks again.
    ProcessNextDelta();
    // A handler's exception is held until the pass has moved on. Thrown earlier, it would leave
    // FCheckInProgress set, and no further check would start.
    if (error)
        std::rethrow_exception(error);
}

bool TkvtPolling::DropOwnInserts(const QString &AName, TkvtChangeDelta &ADelta)
{
    const auto own = FOwnInserts.find(AName);
    if (own == FOwnInserts.end())
        return false;
    const qsizetype before = ADelta.Items.size();
    // Each id is used up by its first insert entry, and other kinds of change pass. With 51 noted
    // as the caller's own, a delta of insert 51, update 51 and insert 52 keeps the last two, so
    // somebody else's later edit of row 51 is still fetched.
    ADelta.Items.removeIf([&own](const TkvtChangeItem &AItem) {
        return AItem.ChangeType == TkvtChangeType::dctInsert && own->remove(AItem.RecordID);
    });
    if (own->isEmpty())
        FOwnInserts.erase(own);
    return ADelta.Items.size() != before;
}

void TkvtPolling::FetchAndMerge(const QString &AName, const TkvtChangeDelta &ADelta, qint64 AServerVersion, bool AReload)
{
    TSubscriptionState *subscription = FindSubscription(AName);
    if (!subscription)
        return;
    // The whole table comes again, the caller's rows with it.
    if (AReload)
        FOwnInserts.remove(AName);
    const auto bindingIt = FBindings.find(AName);
    // Without a bound list there are no rows to merge, so the version moves on at once and only
    // the event is raised.
    if (bindingIt == FBindings.end() || !bindingIt->second.DataList) {
        subscription->LastVersion = AReload ? AServerVersion : (ADelta.NewVersion > 0 ? ADelta.NewVersion : AServerVersion);
        if (AReload)
            subscription->NeedsReload = subscription->Restored = false;
        if (FOnTableChanged && ADelta.HasChanges())
            FOnTableChanged(this, AName, ADelta);
        return;
    }
    // Nothing is counted or noted yet, so the version and the reload flag stay and a later cycle
    // fetches the rows.
    if (TableHeldBySave(AName))
        return;
    const TkvtTableBinding &binding = bindingIt->second;

    auto fetch = std::make_shared<TRowFetch>();
    fetch->Name = AName;
    fetch->Generation = subscription->Generation;
    // Numbers the fetches in the order they were sent, which lets FinishRowFetch drop rows that
    // arrive after newer ones were merged.
    fetch->Seq = ++FNextFetchSeq;
    fetch->LoadEpoch = FLoadEpoch;
    fetch->Delta = ADelta;
    fetch->ServerVersion = AServerVersion;
    fetch->Reload = AReload;

    QStringList queries;
    if (AReload) {
        queries << QStringLiteral("SELECT * FROM %1").arg(binding.SQLTableName);
    } else {
        QList<qint64> ids;
        QSet<qint64> seen;
        // Deleted rows need no fetch, and an id changed several times is asked for once: insert 5,
        // update 5, delete 8 and update 9 give the ids 5 and 9.
        for (const TkvtChangeItem &item : ADelta.Items) {
            if (item.ChangeType != TkvtChangeType::dctDelete && !seen.contains(item.RecordID)) {
                seen.insert(item.RecordID);
                ids << item.RecordID;
            }
        }
        for (const QString &list : IdLists(ids))
            queries << QStringLiteral("SELECT * FROM %1 WHERE %2 IN (%3)").arg(binding.SQLTableName, binding.KeyFieldName, list);
    }
    // A copy put back from an older one: the ids it gave new rows since are asked for with the
    // rows, so that pending edits made on the rows those ids had before stay apart from them.
    const bool givenAnew = AReload && subscription->Restored && FRestoredFrom > 0;
    ++subscription->FetchesInFlight;
    ++FPendingLoadCount;
    // The full count is set before anything is sent, because a transport may answer inside the
    // call, as the adapter does when its client is gone. Counting up query by query would let the
    // first such answer finish the fetch too early.
    fetch->Outstanding = int(queries.size()) + (givenAnew ? 1 : 0);
    // A delta made of deletes alone has nothing to ask for and is merged at once.
    if (fetch->Outstanding == 0) {
        FinishRowFetch(fetch);
        return;
    }
    const std::weak_ptr<TAliveToken> alive = FAlive;
    if (givenAnew) {
        const QString sql = QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %3 = %4 AND %5 = 'I' AND ID > %6")
                                .arg(LogFieldRecordID, LogTable, LogFieldTableID, QuotedList({AName}), LogFieldChangeType)
                                .arg(FRestoredFrom);
        const QString recordField = LogFieldRecordID;
        FTransport->ExecuteSQLAsync(sql, [this, alive, fetch, recordField](const Json::Value *AResult, const QString &AError) {
            if (alive.expired())
                return;
            const Json::Value *rows = ReplyRows(AResult);
            if (ReplySucceeded(AResult, AError) && rows) {
                for (qsizetype i = 0; i < rows->Count(); ++i) {
                    qint64 id = 0;
                    if (ReadInt64(rows->At(i), recordField, id))
                        fetch->GivenAnew.insert(id);
                }
            } else {
                // Without this list, edits could not be told apart from rows that got the same id
                // anew, so the whole fetch counts as failed and is repeated later.
                fetch->Failed = true;
            }
            if (--fetch->Outstanding == 0)
                FinishRowFetch(fetch);
        });
    }
    for (const QString &sql : queries) {
        FTransport->ExecuteSQLAsync(sql, [this, alive, fetch](const Json::Value *AResult, const QString &AError) {
            if (alive.expired())
                return;
            const Json::Value *rows = ReplyRows(AResult);
            if (ReplySucceeded(AResult, AError)) {
                for (qsizetype i = 0; rows && i < rows->Count(); ++i)
                    fetch->Rows.Add(rows->At(i));
            } else {
                fetch->Failed = true;
            }
            if (--fetch->Outstanding == 0)
                FinishRowFetch(fetch);
        });
    }
}

void TkvtPolling::MergeRows(TRowFetch &AFetch)
{
    const TkvtTableBinding &binding = FBindings.at(AFetch.Name);
    // The rows are loaded into a list of their own, which owns the records byKey points to. It has
    // to live until ApplyDeltaToList has returned.
    TkvtDataList server;
    server.LoadFromJSONArray(&AFetch.Rows);
    QHash<qint64, const TkvtDataRecord *> byKey;
    for (TkvtDataRecord *record : server.GetAll())
        byKey.insert(record->GetInt64(binding.KeyFieldName, 0), record);
    if (AFetch.Reload) {
        // The whole table again: every server row as an insert, every local row the server
        // lacks as a delete; rows with local edits stay as they are.
        AFetch.Delta.Items.clear();
        TSubscriptionState *subscription = FindSubscription(AFetch.Name);
        if (subscription && subscription->Restored) {
            // The order matters: edits are marked first, those whose row is gone are then taken
            // out of the marks and dropped from the list, and only after that are the local rows
            // compared with the server's.
            NoteStaleEdits(*subscription, binding, byKey);
            // An edit of a row the copy lacks, or of one whose id the copy gave a new row since,
            // was made on a row that is gone: it leaves the table, so that the id serves the
            // copy's row alone.
            QSet<qint64> gone;
            for (qint64 key : std::as_const(subscription->StaleEdits))
                if (!byKey.contains(key) || AFetch.GivenAnew.contains(key))
                    gone.insert(key);
            subscription->StaleEdits.subtract(gone);
            AFetch.Gone = DropRowsOfKeys(binding, gone);
        }
        // A row whose edit was made on another row than the server's stays whole as the user left it.
        const QSet<qint64> stale = subscription ? subscription->StaleEdits : QSet<qint64>();
        // With server rows 1, 2 and 4, local rows 1, 3 and 4, and 4 marked as stale, the delta
        // becomes insert 1, insert 2 and delete 3, and row 4 is not touched. Local rows with a
        // null key are left out as well.
        for (auto it = byKey.constBegin(); it != byKey.constEnd(); ++it)
            if (!stale.contains(it.key()))
                AFetch.Delta.Items.append(TkvtChangeItem{it.key(), TkvtChangeType::dctInsert, {}});
        for (TkvtDataRecord *local : binding.DataList->GetAll()) {
            const TFieldValue key = local->GetField(binding.KeyFieldName);
            if (!key.IsNull() && !byKey.contains(key.AsInt64()) && !stale.contains(key.AsInt64()))
                AFetch.Delta.Items.append(TkvtChangeItem{key.AsInt64(), TkvtChangeType::dctDelete, {}});
        }
    }
    ApplyDeltaToList(binding.DataList, AFetch.Delta, binding.KeyFieldName,
                     [&byKey](qint64 AId) { return byKey.value(AId, nullptr); });
}

void TkvtPolling::FinishRowFetch(const std::shared_ptr<TRowFetch> &AFetch)
{
    std::exception_ptr error;
    TSubscriptionState *subscription = FindSubscription(AFetch->Name);
    const bool current = subscription && subscription->Generation == AFetch->Generation;
    if (current && subscription->FetchesInFlight > 0)
        --subscription->FetchesInFlight;
    const auto binding = FBindings.find(AFetch->Name);
    // A table destroyed meanwhile was unregistered with it, so it is never touched here. Rows
    // older than rows already merged are dropped, as is a fetch that failed in part.
    if (current && !AFetch->Failed && AFetch->Seq >= subscription->AppliedSeq && binding != FBindings.end()
        && binding->second.DataList && !TableHeldBySave(AFetch->Name)) {
        bool merged = true;
        try {
            MergeRows(*AFetch);
        } catch (const std::exception &) {
            // A merge that throws is treated like a failed fetch: the version and the reload flag
            // stay, so the rows are asked for again.
            merged = false;
        }
        if (merged) {
            subscription->AppliedSeq = AFetch->Seq;
            // Must be read before Restored is cleared below. It stays set only while the handlers
            // run, so that they can tell this reload from an ordinary one.
            FRestoredTableRead = AFetch->Reload && subscription->Restored;
            if (AFetch->Reload)
                subscription->NeedsReload = subscription->Restored = false;
            // After a log read the last log id counts, not the version seen at the check: if the
            // check said 135 and the log had grown to 138 by the time it was read, 138 is stored
            // and those rows do not come twice.
            subscription->LastVersion = AFetch->Reload || AFetch->Delta.NewVersion <= 0 ? AFetch->ServerVersion
                                                                                         : AFetch->Delta.NewVersion;
            try {
                if (FOnTableChanged)
                    FOnTableChanged(this, AFetch->Name, AFetch->Delta);
                if (!AFetch->Gone.isEmpty() && FOnRowsLost) {
                    // The lost cells are held just for the length of the handler call and cleared
                    // below, also when a handler throws.
                    FLostCells.clear();
                    FLostCells[AFetch->Name] = AFetch->Gone;
                    FLostRowsRestored = true;
                    QList<qint64> ids = AFetch->Gone.keys();
                    std::sort(ids.begin(), ids.end());
                    FOnRowsLost(this, AFetch->Name, ids);
                }
            } catch (...) {
                error = std::current_exception();
            }
            FLostCells.clear();
            FLostRowsRestored = false;
            FRestoredTableRead = false;
        }
    }
    if (AFetch->LoadEpoch == FLoadEpoch && FPendingLoadCount > 0)
        --FPendingLoadCount;
    EndCycleIfDone();
    // Thrown on only after the counters are lowered and the cycle has had its chance to end;
    // otherwise a failing handler would keep the cycle open.
    if (error)
        std::rethrow_exception(error);
}

void TkvtPolling::EndCycleIfDone()
{
    // Called wherever a part of the cycle ends; the calls that come too early return here, and the
    // last one goes through.
    if (!FCycleOpen || FCheckInProgress || FDeltaCycleActive || FPendingLoadCount > 0)
        return;
    FCycleOpen = false;
    ++FCyclesEnded;
    // The flag and the waiters are taken out before StartCycle below, which resets the one and
    // fills the other with the callers of the next cycle. Left in place, this cycle's waiters
    // would have to wait for another round.
    const bool foundChanges = FCycleFoundChanges;
    std::vector<std::function<void()>> waiters;
    waiters.swap(FCatchUpCurrent);
    ReportReadMarksNow();
    if (!FCatchUpNext.empty() && !FSaveInProgress)
        StartCycle();
    std::exception_ptr error;
    try {
        if (foundChanges && FOnPollingCycleComplete)
            FOnPollingCycleComplete(this);
    } catch (...) {
        error = std::current_exception();
    }
    for (const auto &waiter : waiters) {
        try {
            if (waiter)
                waiter();
        } catch (...) {
            // The first exception is kept and thrown at the end, so one failing handler does not
            // keep the remaining waiters from being called.
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

void TkvtPolling::AdvanceVersions(const QStringList &ATableNames, std::function<void()> AOnDone,
                                  const QHash<QString, QSet<qint64>> &AOwnInserts)
{
    // No cycle can run or would tell anything, so the callback is queued. It is not called from
    // inside this method, and callers need not expect it before the return.
    if (!FProviderActive || ATableNames.isEmpty() || FSubscriptions.empty() || !FOnCheckVersions) {
        if (AOnDone)
            Threading::Queue(this, std::move(AOnDone));
        return;
    }
    for (auto it = AOwnInserts.cbegin(); it != AOwnInserts.cend(); ++it) {
        const QString name = Upper(it.key());
        // The ids are noted only for subscribed tables, since DropOwnInserts uses them up when
        // that table's log is read; for another table they would lie there for good.
        if (FindSubscription(name))
            FOwnInserts[name].unite(it.value());
    }
    FCatchUpNext.push_back(std::move(AOnDone));
    // A cycle that already read its versions may have missed the caller's writes; the waiters
    // get the next one, started as soon as the running cycle or save ends (or, without a
    // session, once the application has logged in again).
    if (!FCycleOpen && !FSaveInProgress && !FSessionLost) {
        FTimer->Stop();
        StartCycle();
    }
}

// ---- Read marks ----

void TkvtPolling::SetFirstReportDelay(int ACycles)
{
    FFirstReportDelay = std::clamp(ACycles, 0, kReadMarkFirstReportSpread - 1);
    // The counter is set so that a delay of 0 reports at the end of the next cycle and a delay of
    // 3 at the end of the fourth. Clients started together with different delays thus report in
    // different cycles.
    FCyclesSinceReport = kReadMarkReportCycles - 1 - FFirstReportDelay;
}

void TkvtPolling::ReportReadMarksNow()
{
    if (!FReportReadMarks || !FProviderActive || FSessionLost || FReadMarksInFlight)
        return;
    // A refresh sends the marks of all tables read so far, an ordinary report only those that
    // changed since the last one.
    const bool refresh = ++FCyclesSinceFullReport >= kReadMarkRefreshCycles;
    if (!refresh && ++FCyclesSinceReport < kReadMarkReportCycles)
        return;
    QStringList parts;
    QStringList names;
    QList<qint64> versions;
    for (const auto &[name, subscription] : FSubscriptions) {
        // A version of 0 tells that the table was not read yet, so there is no mark to report.
        if (subscription->LastVersion <= 0 || (!refresh && subscription->LastVersion == subscription->ReportedVersion))
            continue;
        parts << QStringLiteral("SELECT %1 AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK(%2, %1, %3)")
                     .arg(QuotedList({name}), QuotedList({FReaderID}))
                     .arg(subscription->LastVersion);
        names << name;
        versions << subscription->LastVersion;
    }
    if (refresh)
        FCyclesSinceFullReport = 0;
    // FCyclesSinceReport is not reset on this way out. It stays at its limit, so the first cycle
    // that has something new reports it without waiting for another full count.
    if (parts.isEmpty())
        return;
    FCyclesSinceReport = 0;
    FReadMarksInFlight = true;
    const std::weak_ptr<TAliveToken> alive = FAlive;
    // One statement calls the server function once for each table, and the name in each row tells
    // which table it answers for. The versions are captured because LastVersion can move on before
    // the reply, and only what was sent may be noted as reported.
    FTransport->ExecuteSQLAsync(parts.join(QStringLiteral(" UNION ALL ")), [this, alive, names, versions](const Json::Value *AResult,
                                                                                                          const QString &AError) {
        if (alive.expired())
            return;
        FReadMarksInFlight = false;
        const Json::Value *rows = ReplyRows(AResult);
        // Unreported marks go with the next cycle.
        if (!ReplySucceeded(AResult, AError) || !rows)
            return;
        for (qsizetype i = 0; i < rows->Count(); ++i) {
            const Json::Value &row = rows->At(i);
            const Json::Value *name = row.IsObject() ? row.Find(u"TABLE_NAME") : nullptr;
            const Json::Value *known = row.IsObject() ? row.Find(u"WAS_KNOWN") : nullptr;
            const qsizetype at = name && name->IsString() ? names.indexOf(name->AsString().trimmed()) : -1;
            TSubscriptionState *subscription = at >= 0 ? FindSubscription(names[at]) : nullptr;
            if (!subscription)
                continue;
            // Forgotten after an earlier report: rows it had not read may have been pruned.
            if (subscription->ReportedVersion > 0 && known && known->IsBool() && !known->AsBool())
                subscription->NeedsReload = true;
            subscription->ReportedVersion = versions[at];
        }
    });
}

// ---- Session ----

void TkvtPolling::NoteSessionLost()
{
    // Several requests can be refused one after another; only the first of them stops the timer
    // and raises the event.
    if (FSessionLost)
        return;
    FSessionLost = true;
    FTimer->Stop();
    // The event comes through the queue, so the application's login code does not run in the
    // middle of the transport's callback.
    Threading::ForceQueue(this, [this] {
        if (FOnSessionLost)
            FOnSessionLost(this);
    });
}

bool TkvtPolling::IsSessionRefusal(const Json::Value *AReply, const QString &AError) { return SessionRefused(AReply, AError); }

void TkvtPolling::SetSessionUser(qint64 AUserID, const QString &AUserName)
{
    FSessionUserID = AUserID;
    FSessionUserName = AUserName;
}

bool TkvtPolling::BatchOfAnotherUser() const
{
    // A committed run no longer depends on who sent it, so it is open to any user. Users are told
    // apart by id; the name serves for the message only.
    return FSaveRun && !FSaveRun->Committed && FSaveRun->OwnerID != FSessionUserID;
}

QString TkvtPolling::ForeignBatchUser() const
{
    if (!BatchOfAnotherUser())
        return {};
    return FSaveRun->OwnerName.isEmpty() ? QString::number(FSaveRun->OwnerID) : FSaveRun->OwnerName;
}

bool TkvtPolling::BatchOutcomeUnknown() const { return FSaveRun && !FSaveRun->Committed && FSaveRun->OutcomeUnknown; }

void TkvtPolling::ResumeAfterLogin(TkvtSaveCompleteProc AOnSettled)
{
    FSessionLost = false;
    // The server may have been put back from a backup while nobody was logged in. The check is due
    // only if an epoch was known before, as there is nothing to compare otherwise.
    FEpochCheckDue = FServerEpoch != 0;
    const std::weak_ptr<TAliveToken> alive = FAlive;
    // A cycle at once, when polling is on or someone waits for one.
    const auto resumePolling = [this, alive] {
        // With polling off, a cycle is still started when callers of AdvanceVersions are waiting,
        // because the lost session kept theirs from running.
        if (!alive.expired() && !FCheckInProgress && !FSaveInProgress && (FEnabled || !FCatchUpNext.empty()))
            DoTimer();
    };
    const auto settled = [resumePolling, AOnSettled](bool AOk, const QString &AError) {
        resumePolling();
        if (AOnSettled)
            AOnSettled(AOk, AError);
    };
    if (FSaveInProgress) {
        // The running save settles what is open; the caller hears of it with its completion.
        TkvtSaveCompleteProc running = std::move(FOnSaveComplete);
        // The completion handler is taken out and wrapped, so the one who started the save hears
        // of it first and the caller of this method after that, once polling has been resumed.
        FOnSaveComplete = [running, settled](bool AOk, const QString &AError) {
            if (running)
                running(AOk, AError);
            settled(AOk, AError);
        };
        return;
    }
    if (!FSaveRun) {
        settled(true, QString());
        return;
    }
    if (BatchOfAnotherUser()) {
        // Another user's batch waits for that user; polling goes on meanwhile.
        settled(false, kForeignBatchText.arg(ForeignBatchUser()));
        return;
    }
    if (FEpochCheckDue && !FSaveRun->Committed) {
        // The batch went to the database the server had then; served another copy now, the
        // server never had it, and its rows are checked again by a new save.
        const qint64 epoch = FServerEpoch;
        // Both the epoch and the restore count are remembered, since a copy recognised by its
        // marks alone changes the count but not the epoch.
        const int restores = FRestores;
        CheckEpochThen(kEpochCheckRounds, [this, epoch, restores, settled] {
            if ((FServerEpoch != epoch || FRestores != restores) && FSaveRun && !FSaveRun->Committed)
                FSaveRun.reset();
            if (!FSaveRun) {
                settled(true, QString());
                return;
            }
            FSettleOnly = true;
            SaveAll(settled);
        });
        return;
    }
    // Reached when the run is committed already or no epoch was known, so there is no copy to
    // check before the run is settled.
    FSettleOnly = true;
    SaveAll(settled);
}
