#pragma once

#include "Velmora_2/Model/umServerErrors.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.Batch.h"

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Threading/Threading.Timer.h"

#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class IFrORDER;
namespace Json {
class Value;
}
class IWOListsFrame;
class TSQLRestClient;
class TkvtDataList;
class TkvtPolling;
class TkvtVTAdapter;
class TUpdateManager;
struct TAuthResult;
struct TUpdateInfo;
enum class TUpdateRefusal : int;
enum class TUpdateState : int;

// The data module of the server connections, loads, saves and their run state: the busy counter
// behind the wait cursor, the save guard that pauses polling while a save runs, the one list load
// that may run at a time with its watchdog, the login log and the firm database's version. Main
// thread only, except the two releases of a load, which move themselves to the main thread.
class TDMA : public QObject {
public:
    static constexpr int kWatchdogTickMs = 1000;
    // The page load of the order journal gives the server this long.
    static constexpr int kOrdersPageTimeoutMs = 45000;

    // ATimerFactory makes the watchdog's timer (a main-thread timer when empty).
    explicit TDMA(QObject *AOwner = nullptr, Threading::TTimerFactory ATimerFactory = {});
    ~TDMA() override;
    TDMA(const TDMA &) = delete;
    TDMA &operator=(const TDMA &) = delete;

    // The connections and the polling engine; none until the login makes them.
    TSQLRestClient *FSysRestClient() const { return FSysRestClientPtr.get(); }
    // The transport's words for the last failed system login, empty after a successful one.
    QString SystemLoginError() const { return FSystemLoginError; }
    void SetSysRestClient(std::unique_ptr<TSQLRestClient> AClient);
    TSQLRestClient *FRestClient() const { return FRestClientPtr.get(); }
    void SetRestClient(std::unique_ptr<TSQLRestClient> AClient);
    TkvtPolling *FPolling() const { return FPollingPtr.get(); }
    void SetPolling(std::unique_ptr<TkvtPolling> APolling);
    int DBMinor() const { return FDBMinor; }

    // ---- Connections, passwords, heartbeat, account lookup ----
    static constexpr int kHeartbeatIntervalMs = 10000;
    // The system login, the firm login, the online check and the logouts wait this long at most.
    static constexpr int kBlockingCallTimeoutMs = 5000;
    // The limit RunBlocking applies: kBlockingCallTimeoutMs unless a test shortens it.
    static inline std::atomic<int> BlockingCallTimeoutMs{kBlockingCallTimeoutMs};
    inline static const QString kSystemDbCode = QStringLiteral("COMM");
    // The account lookup's completion: RESULT "OK", or the reason for the user.
    using TLookupComplete = std::function<void(bool ASuccess, const QString &AMessage)>;

    // True from creation until the first idle moment after the final initialisation.
    bool FStartupPhase() const { return FStartupPhaseFlag; }
    void SetStartupPhase(bool AValue) { FStartupPhaseFlag = AValue; }
    // Why the deployment settings could not be read (the constructor reads them); empty when they were.
    QString DeploymentError() const { return FDeploymentError; }
    // The data server for the server keys settings.ini leaves empty: the deployment's, else the build's.
    QString DefaultServerAddress() const;
    // The firm connection FRestClient, not logged in: the version text it sends, the heartbeat
    // interval and the administrator messages bound.
    void CreateSQLRestClient(const QString &ABaseURL, const QString &AUserName, const QString &ADBindex);
    // Logs in to the system database, first ending an earlier connection. Raises Rtl::Exception
    // "Ошибка авторизации в системной БД [COMM]: ..." (or the deployment error) and keeps no
    // connection when that fails.
    void ConnectToSystemDB(const QString &ABaseURL);
    // Logs out (failures ignored) and frees the system connection; safe without one.
    void DisconnectFromSystemDB();
    // Ten characters derived from the database code and the credentials secret.
    QString GeneratePassword(const QString &ADbCode) const;
    // Logs the firm connection in as "db" + ADbCode with its derived password.
    TAuthResult LoginToFirmDB(const QString &ADbCode);
    // Stops the firm connection's heartbeat and frees it (its logout within the time-out).
    void FreeRestClient();
    // Lower-case hex MD5 of the UTF-8 text followed by the login salt, as the server stores
    // authorization codes and passwords.
    QString SaltedHash(const QString &AText) const;
    // Looks the account of an authorization code up on the system database and fills gPrimary's
    // account fields; AOnComplete runs on the main thread.
    void GetFirmInfoFromDB(const QString &AConnAuthCode, TLookupComplete AOnComplete);

    // ---- Busy state ----
    // The first level shows the busy cursor; the last EndBusy restores it; extra ones do nothing.
    void BeginBusy();
    void EndBusy();
    void ForceIdleCursor();
    int BusyCount() const { return FBusyCount; }

    // ---- Save guard ----
    // The outermost guard disables polling and its end enables it again.
    void BeginSaveGuard();
    // Rtl::EAssertionFailed "EndSaveGuard без парного BeginSaveGuard" without a guard, leaving
    // the counter and polling as they are.
    void EndSaveGuard();
    bool SaveGuardActive() const { return FActiveSaveCount > 0; }

    // ---- The one list load ----
    bool FServerLoadingInProgress() const { return FServerLoadingInProgressFlag; }
    void SetServerLoadingInProgress(bool AValue) { FServerLoadingInProgressFlag = AValue; }
    bool FLoadCancelRequested() const { return FLoadCancelRequestedFlag; }
    void SetLoadCancelRequested(bool AValue) { FLoadCancelRequestedFlag = AValue; }
    // (Re)arms the watchdog: a load still running ATimeoutMs from now is ended.
    void StartOverlayWatchdog(int ATimeoutMs);
    void StopOverlayWatchdog();
    bool WatchdogArmed() const;
    Rtl::TDateTime FOverlayWatchdogDeadline() const { return FDeadline; }
    // Both may be called from any thread: they then run when the main thread's queue runs.
    // Ends the running load whatever its state; a reason is shown as a warning.
    void ForceReleaseLoading(const QString &AReason);
    // Ends a failed load; an error is shown as APrefix + ": " + AError.
    void FailLoading(const QString &AError, const QString &APrefix);

    // ---- Login log, database version, administrator messages ----
    // One row of the system database's login log per login, closed at the program's end; the row
    // is named by firm code, user, workstation and this login time.
    Rtl::TDateTime FCurrentLoginTime() const { return FLoginTime; }
    void LogUserLogin(const QString &ADbCode, int AUserID, const QString &AUserName, int AUserRoleID);
    // Blocks until the system database answers; never raises; a second call sends nothing.
    void LogUserLogout(const QString &ADbCode, int AUserID, const QString &AReason);
    // Reads the release of the client the firm database expects; 0s when it cannot be read.
    void ReadDBVersion(std::function<void()> AOnDone = {});
    void OnBroadcastMessage(QObject *ASender, const QString &AText);
    void OnPersonalMessage(QObject *ASender, const QString &AText);
    // What is known of the server: a failure to reach it, or its word that its database cannot be
    // reached, shows the main window's notice (the technical text logged once an outage); the
    // heartbeat's next success hides it, and what was kept meanwhile is saved (ResendKeptEdits).
    void SetServerReach(TServerReach AReach, const QString &AError);
    bool ServerGone() const { return FServerReach != TServerReach::srReachable; }
    // A save failed: when for an outage, its edits are kept for the return and the notice is shown.
    // True when the user was already told of the outage, so the failure needs no message of its own.
    bool OutageTold(const QString &AError);
    // The server and its database answer again: every kept edit goes out, as Save sends it, the
    // other sections' after it.
    void ResendKeptEdits();

    // ---- Self-update ----
    // Made with the module, with the client program's build; the system connection drives it.
    TUpdateManager *FUpdateManager() const { return FUpdateManagerPtr.get(); }
    // The firm connection's heartbeat: a tick of the manager unless the module shuts down, a list
    // load runs, the save guard is held or the polling engine saves.
    void OnHeartbeatTick(QObject *ASender);
    // The main form's update button.
    void OnUpdaterState(QObject *ASender, TUpdateState AState);
    void OnUpdaterProgress(QObject *ASender, qint64 ADone, qint64 ATotal);
    // The toasts that offer the update.
    void OnUpdaterReady(QObject *ASender, const TUpdateInfo &AInfo, const QString &AFilePath);
    // A package whose signature the client does not trust: the error log, and a warning for an
    // administrator.
    void OnUpdaterRefused(QObject *ASender, const TUpdateInfo &AInfo, TUpdateRefusal AWhy);

    // ---- Loads ----
    // One step of re-reading an order row by row.
    struct TReloadStep {
        QString SQL;
        QString LogName;
        // The component name of the list on the frame.
        QString ListName;
        QString ProgressText;
        double Progress = 0;
    };
    static constexpr int kOrdersPageSize = 50;

    // Order pages. Each load carries a generation: a reply that arrives after its load ended
    // (watchdog, cancel, failure) or was followed by a newer one changes nothing.
    // AAdapter is not used: the page goes to the current order tab's grid.
    void LoadOrdersPage(TkvtVTAdapter *AAdapter, int AServerPage, bool ASelectFirstNode);
    void LoadOrdersByIDs(TkvtVTAdapter *AAdapter, IWOListsFrame *AFrame, const QString &AOrderIDs, int APage,
                         int APageSize, int ATotalCount, int APageCount, bool ASelectFirstNode);
    void LoadAllDetailsByIDs(TkvtVTAdapter *AAdapter, IWOListsFrame *AFrame, const QString &AOrderIDs, int APage,
                             int APageSize, int ATotalCount, int APageCount, bool ASelectFirstNode);
    // True when the user asked to cancel the running load; the clean-up is then queued once.
    bool LoadAborted();
    void ReloadCurrentOrderDetails(IFrORDER *AFrame, std::function<void()> AOnComplete, TProgressProc AOnProgress = {});
    void ReloadDetailChain(IFrORDER *AFrame, qint64 AOrderID, int AStepIndex, std::function<void()> AOnComplete,
                           TProgressProc AOnProgress = {});
    static std::vector<TReloadStep> GetReloadSteps(qint64 AOrderID);
    // The orders section's tab spinner and load overlay off, when it is on screen.
    void HideLoadIndicators();
    TPaginationSource FLastPaginationSource() const { return FLastPaginationSourceValue; }
    void SetLastPaginationSource(TPaginationSource AValue) { FLastPaginationSourceValue = AValue; }
    // Small lists. A list filled by LoadSmallDatalist counts as loaded when its answer is in,
    // also after a failure, which goes to the error log and leaves the list as it was. With
    // AMergeKey the rows' columns are stored into the loaded records of the same key instead
    // (untracked: nothing to save).
    void LoadSmallDatalist(TkvtDataList *ACurDataList, const QString &ASQL, const QString &AMergeKey = QString());
    // The same for lists read one after another, in this order, each loaded as its answer comes.
    void LoadSmallDatalistsInTurn(const std::vector<std::pair<TkvtDataList *, QString>> &ALoads);
    // The tasks section's tasks, then the orders they belong to. AOnComplete is not called.
    void LoadTasks(TkvtDataList *ACurDataList, const QString &ASQL, std::function<void()> AOnComplete = {});
    // The user's labels into kvtWO_LABELS; AOnComplete (may be empty) gets the outcome.
    void ReloadUserLabels(std::function<void(bool ASuccess)> AOnComplete);
    // The server's column defaults of the lists a user adds rows to.
    void LoadOrdersDefaults(IFrORDER *AFrame);
    void LoadDocsDefaults();
    void LoadServiceFullDefaults();

    // Accounting documents: every header row carries IN_SCOPE, whether the documents section's
    // filter lets it through; the marks are computed here, never tracked and never sent.
    struct TScopeParams {
        Rtl::TDateTime StDate;   // 0: no period filter
        Rtl::TDateTime EndDate;  // 0: no period filter
        // -1 every active status (1 to 4), 0 the open ones (1 and 2), else that one.
        int StatusID = -1;
        int ManagerID = -1;      // -1: any
        int OurCompID = -1;      // -1: any
        QString Search;          // normalised; empty: no search
        bool IsNumericSearch = false;
        QStringList SearchFields;
    };
    // All documents and positions in one request; ASelectFirstNode selects the first row of the
    // kind on screen.
    void LoadAllBkDocsBundle(bool ASelectFirstNode);
    void MarkAllDocsScope();
    void MarkScope(TkvtDataList *ADL, const TScopeParams &P);
    // Trimmed, lower case, one leading "*" dropped; numeric when only digits are left.
    static QString NormaliseScopeSearch(const QString &AText, bool &AIsNumeric);

    // Polling: the 59 registered tables with their lists, save priorities and SQL options, the
    // engine disabled until the final initialisation enables it. Replaces an earlier engine.
    void InitPolling();
    // The names of the tables InitPolling registers, in its order.
    static QStringList PolledTables();
    // Reads now the server's versions of the polled tables of ALists, which are about to load
    // before the user logs in: the next InitPolling starts them from there, so that what others
    // save while the login waits reaches the lists in the first cycle.
    void ReadVersionsBeforeLoad(const std::vector<TkvtDataList *> &ALists);
    void HandleTableChanged(QObject *Sender, const QString &ATableName, const TkvtChangeDelta &ADelta);
    void HandlePollingCycleComplete(QObject *Sender);
    // While the changed rows of one table go out on the entity bus, one message each: a
    // subscriber may hold its list's notifications back until the last of them is delivered.
    bool PublishingChanges() const { return FPublishingChanges; }
    // Runs AThen once the changes going out now are delivered, whatever the handlers did; at once
    // when none go out.
    void AfterPublishedChanges(std::function<void()> AThen);
    // The save tool button enabled while there is something to save; from any thread.
    void RefreshSaveButtonState();
    void SetSaveButtonEnabled(bool AValue);
    // The server no longer knows the session: the re-login window, then the system connection
    // again, polling resumed and a save left without its answer settled. Does nothing while the
    // window is open or the session stands.
    void HandleSessionLost();
    // A save found rows another user deleted under the user's edits, or the reading of a restored
    // copy dropped edits of rows that are gone from it: a warning names them.
    void HandleRowsLost(const QString &ALogTableID, const QList<qint64> &AIDs);
    // The server serves a copy of the database put back from an older one: the order tabs read
    // their journals again (their unsaved changes dropped and named), and the user is told.
    void HandleDatabaseRestored();
    // The Russian text of a save chain's failure; empty when there is nothing to add to what the
    // user was already told (rows lost, which HandleRowsLost names).
    QString SaveFailureText(const QString &AError) const;
    // The server no longer knows the session (the polling engine noted it).
    bool SessionLost() const;
    // A save of one of the program's own batch writers (an order tab, the tasks section, a
    // template hierarchy) found the session lost, by a refused reply or before sending: the
    // user is asked to log in again, once for all of them, and AResume runs once after the
    // login; a later call with the same key replaces the earlier one. False without a polling
    // engine, which keeps the session.
    bool WaitForSession(const void *AKey, std::function<void()> AResume);

    // Replies of ended or superseded loads that were dropped.
    int StaleRepliesDropped() const { return FStaleReplies; }

    // ---- Save routing ----
    // The Save command: by the section on screen an order tab's or the tasks frame's own batch,
    // a template hierarchy's batch, or the polling save chain. Returns at once; asked while the
    // polling save runs, it runs again when that ends.
    void DoSaveAll();
    void SaveAgainWhenIdle();
    // An order tab's own batch save, with the completion Save gives it.
    void SaveOrderTab(IFrORDER *ATab);
    // The save chain; APendingFolderID is a folder of the storage or service section to select
    // afterwards (0 for none).
    void DoSavePolling(qint64 APendingFolderID);
    // Run after every successful save chain.
    std::function<void()> FAfterPollingSaved;
    // The rows of ATable with these server ids read back whole: each fills the empty cells of
    // its record in AList (the server's column defaults, what its triggers set), silently, so
    // nothing is left to save. AOnDone (may be empty) runs when the answer was taken.
    void ReadBackNewRows(TkvtDataList *AList, const QString &ATable, const QList<qint64> &AIDs,
                         std::function<void()> AOnDone = {});
    // Runs once, when the next save chain that DoSavePolling started ends, with its outcome.
    void WhenPollingSaved(std::function<void(bool ASuccess)> AProc) { FWhenPollingSaved.push_back(std::move(AProc)); }
    static TBatchTableDef MakeBatchDef(TkvtDataList *ADL, const QString &ASQL, const QStringList &AExcl = {})
    {
        return ::MakeBatchDef(ADL, ASQL, AExcl);
    }
    // The batch of one hierarchy, named by its first table. Takes no save guard or busy level.
    // Returns false and sends nothing while that hierarchy's batch is away.
    bool SaveHierarchyBatch(std::vector<TBatchTableDef> ATables, TBatchCompleteProc AOnComplete);
    bool HierarchyBatchInFlight(const QString &AFirstTable) const;
    // The service section's additional works and production templates, whatever page shows:
    // whether either has unsaved changes, and each that has saved by its batch, one after the
    // other. AOnDone gets the outcome, the first failure ending it.
    bool HierarchiesChanged() const;
    void SaveChangedHierarchies(std::function<void(bool ASuccess, const QString &AError)> AOnDone);

    // ---- Creating accounting documents ----
    // A bill from an order (AParentID the order), an act, waybill or transfer document from a
    // bill; AParentTableID is stored for a transfer document only. One creation at a time.
    void CreateDocFromParent(TBKDocKind AKind, qint64 AParentID, int AParentTableID, int AOur_company_id);
    // The save chain of a pending creation has ended well: the positions follow.
    void AfterDocSaved();
    void InitDocItemsOnServer(TBKDocKind AKind, qint64 ARealID);
    void ReloadDocHeaderAndItems(TBKDocKind AKind, qint64 ARealID, std::function<void()> AOnDone);

    // ---- Server-side clones and production marks ----
    using TCloneTemplateProc = std::function<void(bool ASuccess, const QString &AError, qint64 ANewID)>;
    using TResultProc = std::function<void(bool ASuccess, const QString &AError)>;
    // One read-back step of a clone: its rows are merged into DL untracked.
    struct TMergeStep {
        QString SQL;
        TkvtDataList *DL = nullptr;
    };
    static std::vector<TMergeStep> TemplateReadBackSteps(qint64 ANewID);
    static std::vector<TMergeStep> AddWorkReadBackSteps(qint64 ANewID);
    // Copies items into the tab's order under a save guard; clears gPasteInProgress at each end.
    void CloneOrderItems(IFrORDER *AFrame, int ATargetOrderID, const QString &AItemIDs, int AItemCount,
                         TProgressProc AOnProgress, std::function<void()> AOnComplete,
                         std::function<void(const QString &AError)> AOnError);
    // A copy in the target folder, read back into the lists; AOnComplete gets its id (0 on failure).
    void CloneTemplate(qint64 ASourceID, qint64 ATargetFolderID, TCloneTemplateProc AOnComplete);
    void CloneAddWork(qint64 ASourceID, qint64 ATargetFolderID, TCloneTemplateProc AOnComplete);
    // The current user's priority of a production item (0 or less removes it), and its read
    // mark; AOnComplete runs queued on the main thread.
    void SavePerfPriority(qint64 AProductionID, int APriorityID, TResultProc AOnComplete);
    void MarkProductionRead(qint64 AProductionID, TResultProc AOnComplete);

    // ---- Grid layouts on the server ----
    // Stores the grid's layout for the current user (the shared layout while no user is known),
    // every value a parameter of the statement; a failed save is silent.
    void SaveSettingsFor(TkvtVTAdapter *AAdapter);
    // Loads the current user's layout of a section's main grid (APart below 0: the section on
    // screen) and applies it, in the orders section to the journal of every open tab. AOnDone
    // runs queued on the main thread afterwards in every case.
    void LoadSettings(int APart, std::function<void()> AOnDone = {});

private:
    QString FSystemLoginError;
    bool FReloginOpen = false;
    TServerReach FServerReach = TServerReach::srReachable;
    // A save failed while the server or its database could not be reached.
    bool FEditsKept = false;
    void WatchdogTick();
    // The orders section's tab spinner and load overlay off.
    void StopOrdersLoadIndicators(bool AAnySection);

    void DataModuleCreate();
    void DataModuleDestroy();

    // Connections, deployment settings.
    bool FStartupPhaseFlag = true;
    QString FCredentialsSecret;
    QString FLoginSalt;
    QString FCAFile;
    QString FDeploymentError;
    QString FDeploymentServer;
    // Why the update before this start was not installed; told once.
    QString FUpdateFailure;

    Threading::TTimerFactory FTimerFactory;
    std::unique_ptr<Threading::ITimer> FOverlayWatchdog;
    Rtl::TDateTime FDeadline;
    int FBusyCount = 0;
    int FActiveSaveCount = 0;
    bool FCursorShown = false;
    bool FServerLoadingInProgressFlag = false;
    bool FLoadCancelRequestedFlag = false;
    Rtl::TDateTime FLoginTime;
    int FDBMinor = 0;
    std::unique_ptr<TSQLRestClient> FSysRestClientPtr;
    std::unique_ptr<TSQLRestClient> FRestClientPtr;
    std::unique_ptr<TkvtPolling> FPollingPtr;
    // The versions ReadVersionsBeforeLoad read, by upper-case table name, until InitPolling.
    QHash<QString, qint64> FVersionsBeforeLoad;
    quint64 FVersionsReadId = 0;
    bool FPublishingChanges = false;
    std::vector<std::function<void()>> FAfterPublished;
    // Publishing ended: what waited for it runs.
    void EndPublishingChanges();
    std::unique_ptr<TUpdateManager> FUpdateManagerPtr;

    // Loads.
    void RunOrdersByIDs(TkvtVTAdapter *AAdapter, IWOListsFrame *AFrame, const QString &AOrderIDs, int APage,
                        int APageSize, int ATotalCount, int APageCount, bool ASelectFirstNode, quint64 AGeneration);
    void RunAllDetailsByIDs(TkvtVTAdapter *AAdapter, IWOListsFrame *AFrame, const QString &AOrderIDs, int APage,
                            int APageSize, int ATotalCount, int APageCount, bool ASelectFirstNode, quint64 AGeneration);
    // The reply belongs to the running load and its frame is still open; counts a stale one.
    bool ReplyIsCurrent(quint64 AGeneration, IWOListsFrame *AFrame);
    // The same, and neither a cancel nor a transport failure, which end the load.
    bool StepCanGoOn(quint64 AGeneration, IWOListsFrame *AFrame, const Json::Value *AReply, const QString &AError);
    // Ends the running load without a message.
    void EndLoad();
    quint64 FLoadGeneration = 0;
    int FStaleReplies = 0;

    // Save routing.
    TBatchSaver &HierarchySaver(const QString &AFirstTable);
    // Suspends the lists' events and holds a busy level until ASaved has the answer.
    void SaveHierarchy(const std::vector<TkvtDataList *> &ALists, const QStringList &ATables,
                       void (TDMA::*ASaved)(bool, const QString &, const TBatchIdMap &),
                       std::function<void(bool, const QString &)> AThen = {});
    void AddWorksSaved(bool ASuccess, const QString &AError, const TBatchIdMap &AIdMap);
    void TemplatesSaved(bool ASuccess, const QString &AError, const TBatchIdMap &AIdMap);
    void PollingSaved(bool ASuccess, const QString &AError, qint64 APendingFolderID);
    void DocSaveCompleted(bool ASuccess, const QString &AError);
    void FinishDocCreation(TBKDocKind AKind, qint64 ARealID);

    // Clones.
    void RunClone(const char16_t *AProcedure, const char16_t *ABadSource, const char16_t *ANoNewId,
                  const char16_t *AServerError, qint64 ASourceID, qint64 ATargetFolderID,
                  std::vector<TMergeStep> (*ASteps)(qint64), const QStringList &ATables, TCloneTemplateProc AOnComplete);
    void RunMergeSteps(std::shared_ptr<std::vector<TMergeStep>> ASteps, size_t AIndex, std::function<void()> AOnDone);
    void RunProductionWrite(qint64 AProductionID, const QString &ASQL, const QString &AServerError,
                            TResultProc AOnComplete);
    // The grid check of the section; false after showing its errors.
    bool GridValid(TkvtVTAdapter *AGrid);
    std::map<QString, std::unique_ptr<TBatchSaver>> FHierarchySavers;
    // The hierarchies whose last batch the server refused for want of a session.
    QSet<QString> FSessionRefusedBatches;
    std::vector<std::function<void(bool)>> FWhenPollingSaved;
    // The saves waiting for a new login, by their writer.
    std::vector<std::pair<const void *, std::function<void()>>> FWaitingForSession;
    void ResumeWaitingForSession();
    // A Save asked for while the polling save ran waits for its end.
    bool FSaveAgainPending = false;
    // Save chain runs begun, so that a later step knows whether one ran meanwhile.
    int FPollingSaves = 0;
    // The kept edits of the sections not on screen, sent once the saves begun before have ended
    // (APollingSaves: the count of save chain runs before them); waits 60 s at most.
    static constexpr int kOtherSectionsWaitTicks = 600;
    void SaveOtherSectionsWhenIdle(int APollingSaves);
    bool FCancelCleanupQueued = false;
    TPaginationSource FLastPaginationSourceValue = TPaginationSource::psNone;
};

// The one instance; set by the main program.
inline TDMA *DMA = nullptr;

// "Счет", "Акт", "Накладная", "УПД" and their genitives "счета", "акта", "накладной", "УПД".
QString DocKindName(TBKDocKind AKind);
QString DocKindGenitive(TBKDocKind AKind);

// The edit that has the input focus hands its value to its grid's row and runs the rules of its
// field as when it is left; nothing for an edit bound to no grid.
void CommitFocusedEdit();

// Runs AWork on the calling thread and cuts its exchanges with the server short after
// TDMA::BlockingCallTimeoutMs; they then fail as transport errors.
void RunBlocking(const std::function<void()> &AWork);
