/*
 * Runs the client's link to its two servers' databases: it logs in to the system database, builds
 * the firm connection, and turns their heartbeat and update events into notices, toasts and log
 * entries. State shared by the methods decides what may run: a busy count behind the cursor, a
 * save count that pauses polling, and a loading flag with a generation number and a watchdog.
 * Callbacks hold the module's raw pointer, so teardown frees the objects that call back before the
 * module itself goes. The system login comes first, since the account lookup and the login log go
 * through that connection.
 */
#include "Velmora_2/Model/umDMA.h"

#include "Velmora_2/Model/umServerErrors.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.Reply.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDeploymentSettings.h"
#include "Velmora_2/Model/umServerErrors.h"
#include "Velmora_2/Model/umUpdateManager.h"

#include "TovrinUtils/TovrinUtils.Servers.h"
#include "TovrinUtils/TovrinUtils.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QCursor>
#include <QPointer>
#include <QGuiApplication>

namespace {

const QString kWatchdogReason = QStringLiteral("Сервер не отвечает — операция прервана по таймауту");

// The login log's time text: hours, minutes and seconds joined by ":" whatever the locale.
QString LogTimeText(Rtl::TDateTime AValue)
{
    // LogUserLogout finds its row by comparing LOGIN_TIME with this text, so the INSERT and the
    // UPDATE must both build it here from the same FLoginTime. A change of format between the two
    // would leave the row without its logout.
    Rtl::TFormatSettings settings = Rtl::FormatSettings();
    settings.TimeSeparator = u':';
    return Rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), AValue, settings);
}

// ADefault goes to RowNumber as it is. The account lookup passes -1, which its test for an id of 0
// or more turns down, while the version reads keep 0.
int RowInteger(const Json::Value &ARow, const char *AName, int ADefault = 0)
{
    return int(DMAReply::RowNumber(ARow, AName, ADefault));
}

using DMAReply::RowText;

} // namespace

// An empty factory is replaced by the main-thread one, so FTimerFactory can be called without a
// check. The timer itself is made at the first StartOverlayWatchdog.
TDMA::TDMA(QObject *AOwner, Threading::TTimerFactory ATimerFactory)
    : QObject(AOwner), FTimerFactory(ATimerFactory ? std::move(ATimerFactory) : Threading::TTimerFactory(
                                                                                    &Threading::CreateMainThreadTimer))
{
    DataModuleCreate();
}

TDMA::~TDMA()
{
    DataModuleDestroy();
    // Runs last, so that calls queued for this object during the teardown are dropped as well;
    // they hold its raw pointer.
    Threading::RemoveQueuedCalls(this);
}

// ---- Connections, passwords, heartbeat, account lookup ----

void RunBlocking(const std::function<void()> &AWork)
{
    // The limit lives on this stack frame and the scope applies it just while AWork runs. AWork
    // runs before the return, so callers may capture locals by reference. An exception from AWork
    // passes through to the caller, which has to catch it where a failure must not spread.
    TTransferAbort limit;
    limit.SetTimeLimit(TDMA::BlockingCallTimeoutMs.load());
    TTransferAbortScope scope(limit);
    AWork();
}

void TDMA::DataModuleCreate()
{
    // The release key updates are checked against, and how often, are the deployment's.
    QByteArray updateKey;
    int updateCheckHeartbeats = DeploymentSettings::kDefaultUpdateCheckHeartbeats;
    // Unreadable settings do not stop the construction: the secrets stay empty, the update
    // interval keeps its default, and ConnectToSystemDB later raises the text left in
    // FDeploymentError.
    if (const auto deployment = DeploymentSettings::Load(FDeploymentError)) {
        FCredentialsSecret = deployment->CredentialsSecret;
        FLoginSalt = deployment->LoginSalt;
        FCAFile = deployment->CAFile;
        FDeploymentServer = deployment->Server;
        updateKey = deployment->UpdateKey;
        updateCheckHeartbeats = deployment->UpdateCheckHeartbeats;
    }
    // Started again by an update's installer after its install failed: told once the main window shows.
    FUpdateFailure = qEnvironmentVariable(TovrinUtils::kUpdateFailureVariable);
    // Removed once read, so that programs started from this one do not inherit an old failure.
    qunsetenv(TovrinUtils::kUpdateFailureVariable);
    FServerLoadingInProgressFlag = false;
    FStartupPhaseFlag = true;
    const TovrinUtils::TFileVersion version = TovrinUtils::GetFileVersion();
    gPrimary.AppVersion = QStringLiteral("%1.%2.%3").arg(version.Major).arg(version.Minor).arg(version.Release);
    gPrimary.AppRelease = version.Release;
    gPrimary.AppBuild = version.Build;
    FDBMinor = 0;
    FUpdateManagerPtr = std::make_unique<TUpdateManager>(updateKey);
    FUpdateManagerPtr->SetTicksPerCheck(updateCheckHeartbeats);
    FUpdateManagerPtr->LocalBuild = version.Build;
    // The update handlers capture this without a guard. That holds because the module owns the
    // manager, and DataModuleDestroy stops and frees it first.
    FUpdateManagerPtr->OnState = [this](QObject *ASender, TUpdateState AState) { OnUpdaterState(ASender, AState); };
    FUpdateManagerPtr->OnProgress = [this](QObject *ASender, qint64 ADone, qint64 ATotal) {
        OnUpdaterProgress(ASender, ADone, ATotal);
    };
    FUpdateManagerPtr->OnReady = [this](QObject *ASender, const TUpdateInfo &AInfo, const QString &AFilePath) {
        OnUpdaterReady(ASender, AInfo, AFilePath);
    };
    FUpdateManagerPtr->OnRefused = [this](QObject *ASender, const TUpdateInfo &AInfo, TUpdateRefusal AWhy) {
        OnUpdaterRefused(ASender, AInfo, AWhy);
    };
    // The firm database's version is read anew at the start of a check, as its answer fills the
    // Local fields of the manager. FDBMinor is 0 until that answer is in.
    FUpdateManagerPtr->OnCheckStart = [this] { ReadDBVersion(); };
}

void TDMA::DataModuleDestroy()
{
    // Set before anything is taken down: the server notice and the updater handlers test this flag
    // and return, so late events no longer reach the main form.
    gPrimary.AppClosing = true;
    StopOverlayWatchdog();
    // A load still running when the module goes leaves no busy cursor behind.
    ForceIdleCursor();
    if (FUpdateManagerPtr) {
        FUpdateManagerPtr->Stop();
        // The manager holds a plain pointer to the system client, so it lets go of it before
        // DisconnectFromSystemDB frees that client.
        FUpdateManagerPtr->SetClient(nullptr);
        FUpdateManagerPtr.reset();
    }
    // Polling is disabled and freed while both connections still exist; they go after it.
    if (FPollingPtr) {
        FPollingPtr->SetEnabled(false);
        FPollingPtr.reset();
    }
    DisconnectFromSystemDB();
    FreeRestClient();
}

// The client is set up completely in a local variable and becomes FRestClientPtr at the end. Its
// handlers capture this, so it must not outlive the module. LoginToFirmDB has to follow, as
// nothing here logs in.
void TDMA::CreateSQLRestClient(const QString &ABaseURL, const QString &AUserName, const QString &ADBindex)
{
    auto client = std::make_unique<TSQLRestClient>(ABaseURL, AUserName, ADBindex);
    client->SetCAFile(FCAFile);
    client->SetAppVersion(QStringLiteral("Версия: ") + gPrimary.AppVersion + QStringLiteral(" Сборка: ")
                          + QString::number(gPrimary.AppBuild));
    client->SetHeartbeatInterval(kHeartbeatIntervalMs);
    // The heartbeat's state shows in the main window; the authorisation and the online list show nothing.
    client->SetOnHeartbeatStatusChanged([this](QObject *, bool AConnected) {
        // A heartbeat stopped on purpose tells nothing of the server.
        if (AConnected)
            SetServerReach(TServerReach::srReachable, QString());
    });
    // ReachOfError sorts the error into a kind of outage. SetServerReach ignores a kind it already
    // holds, so a heartbeat failing every 10 seconds does not repeat the notice or the log entry.
    client->SetOnHeartbeatError([this](QObject *, const QString &AError) { SetServerReach(ReachOfError(AError), AError); });
    client->SetOnHeartbeatTick([this](QObject *ASender) { OnHeartbeatTick(ASender); });
    client->SetOnBroadcastMessage([this](QObject *ASender, const QString &AText) { OnBroadcastMessage(ASender, AText); });
    client->SetOnPersonalMessage([this](QObject *ASender, const QString &AText) { OnPersonalMessage(ASender, AText); });
    FRestClientPtr = std::move(client);
}

void TDMA::ConnectToSystemDB(const QString &ABaseURL)
{
    // The old connection is ended before the settings are checked, so a deployment error leaves no
    // system connection behind either.
    DisconnectFromSystemDB();
    if (!FDeploymentError.isEmpty())
        throw Rtl::Exception(FDeploymentError);
    const QString password = GeneratePassword(kSystemDbCode);
    // Kept in a local until the login succeeds. When the throw below leaves the method, the client
    // is freed and FSysRestClientPtr stays null.
    auto client = std::make_unique<TSQLRestClient>(ABaseURL, QStringLiteral("db") + kSystemDbCode, kSystemDbCode);
    client->SetCAFile(FCAFile);
    TAuthResult login;
    try {
        RunBlocking([&] { login = client->Login(QStringLiteral("db") + kSystemDbCode, password); });
    } catch (const std::exception &E) {
        // An exception is turned into a failed result, so a broken transport and a refused login
        // take the same path below.
        login.Success = false;
        login.ErrorMessage = QString::fromUtf8(E.what());
    }
    // Keeps the raw text of the failure, while the exception carries the wording ServerErrorText
    // makes of it.
    FSystemLoginError = login.Success ? QString() : login.ErrorMessage;
    if (!login.Success)
        throw Rtl::Exception(Rtl::Format(QStringLiteral("Ошибка авторизации в системной БД [%s]: %s"),
                                         {kSystemDbCode, ServerErrorText(login.ErrorMessage)}));
    FSysRestClientPtr = std::move(client);
    if (FUpdateManagerPtr) {
        // The manager borrows the pointer and the module stays the owner. It must be handed over
        // again after each new login, because DisconnectFromSystemDB cleared it.
        FUpdateManagerPtr->SetClient(FSysRestClientPtr.get());
        FUpdateManagerPtr->Reset();
    }
}

void TDMA::DisconnectFromSystemDB()
{
    // Done before the early return and before the logout, so the manager cannot use a client that
    // is being closed.
    if (FUpdateManagerPtr)
        FUpdateManagerPtr->SetClient(nullptr);
    if (!FSysRestClientPtr)
        return;
    try {
        RunBlocking([this] { FSysRestClientPtr->Logout(); });
    } catch (const std::exception &) {
    }
    // Freeing the client gets a time limit of its own, apart from the logout's. With the default
    // of 5000 ms the two steps may together hold the thread for about 10 seconds.
    RunBlocking([this] { FSysRestClientPtr.reset(); });
}

QString TDMA::GeneratePassword(const QString &ADbCode) const
{
    return DataServer::GeneratePassword(ADbCode, FCredentialsSecret);
}

// Reports a failure in the result instead of raising, unlike ConnectToSystemDB, and keeps the
// client, so the login can be tried again on the same connection. CreateSQLRestClient must have
// run before.
TAuthResult TDMA::LoginToFirmDB(const QString &ADbCode)
{
    TAuthResult login;
    if (!FRestClientPtr) {
        login.ErrorMessage = QStringLiteral("Нет подключения к БД фирмы");
        return login;
    }
    try {
        RunBlocking([&] { login = FRestClientPtr->Login(QStringLiteral("db") + ADbCode, GeneratePassword(ADbCode)); });
    } catch (const std::exception &E) {
        login.Success = false;
        login.ErrorMessage = QString::fromUtf8(E.what());
    }
    return login;
}

void TDMA::FreeRestClient()
{
    if (!FRestClientPtr)
        return;
    // The heartbeat stops first, so that its handlers do not call into the module while the client
    // is being freed.
    FRestClientPtr->StopHeartbeat();
    RunBlocking([this] { FRestClientPtr.reset(); });
}

QString TDMA::SaltedHash(const QString &AText) const
{
    return DataServer::SaltedMd5(AText, FLoginSalt);
}

QString TDMA::DefaultServerAddress() const
{
    return FDeploymentServer.isEmpty() ? TovrinUtils::kDefaultServerAddress : FDeploymentServer;
}

// Without a system connection the completion runs at once and gPrimary stays untouched. With an
// empty code it also runs at once, but gPrimary is filled as for an account not found. Otherwise
// it runs when the reply arrives.
void TDMA::GetFirmInfoFromDB(const QString &AConnAuthCode, TLookupComplete AOnComplete)
{
    if (!FSysRestClientPtr) {
        if (AOnComplete)
            AOnComplete(false, QStringLiteral("Нет подключения к системной БД"));
        return;
    }
    const QString key = DataServer::AuthCodeKey(AConnAuthCode);
    // Captures the code by value and not the module, so the reply can still be taken after the
    // module is gone; what it writes is the global gPrimary.
    const auto answered = [AConnAuthCode](int AAccountID, const QString &AFirmName, const QString &AResult) {
        gPrimary.ConnAuthCode = AConnAuthCode;
        gPrimary.AccountID = AAccountID;
        gPrimary.AccountFirmName = AFirmName;
        gPrimary.AccountResult = AResult;
        gPrimary.isConnEstablished = true;
        // All three conditions count: "OK" with id 0 and a code is valid, "OK" with id -1 is not.
        // isConnEstablished, by contrast, is set by any answer, since even "not found" shows that
        // the server replied.
        gPrimary.isValidAuthCode = AResult == u"OK" && !AConnAuthCode.isEmpty() && AAccountID >= 0;
        return AResult == u"ERR_NO_DATA" ? QStringLiteral("Аккаунт не найден. Проверьте авторизационный код.")
                                         : QString();
    };
    // No code yet (a new workstation): nothing is asked, as no firm has an empty code; a lookup
    // would only count against the address's failed lookups.
    if (key.isEmpty()) {
        const QString message = answered(0, QString(), QStringLiteral("ERR_NO_DATA"));
        if (AOnComplete)
            AOnComplete(false, message);
        return;
    }
    FSysRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("SELECT * FROM PRC_GET_FIRM_INFO_2(?)"), {Rtl::TVariant(SaltedHash(key))},
        [answered, AOnComplete](const Json::Value *AReply, const QString &AError) {
            const Json::Value *success = AReply ? AReply->Find("success") : nullptr;
            // A failed request leaves gPrimary as it was, because nothing was learnt about the
            // account. The transport's error is passed on before the server's own; with neither,
            // the message is empty.
            if (!AError.isEmpty() || !success || !success->AsBool()) {
                const Json::Value *error = AReply ? AReply->Find("error") : nullptr;
                if (AOnComplete)
                    AOnComplete(false, !AError.isEmpty() ? AError : error ? error->AsString() : QString());
                return;
            }
            const Json::Value *data = AReply->Find("data");
            int accountID = 0;
            QString firmName;
            // Stands when the request succeeds without rows: the account id is then 0, the name
            // empty and the user reads that the account was not found.
            QString result = QStringLiteral("ERR_NO_DATA");
            if (data && data->IsArray() && data->Count() > 0) {
                const Json::Value &row = data->At(0);
                accountID = RowInteger(row, "ACCOUNT_ID", -1);
                firmName = RowText(row, "ACCOUNT_FIRMNAME");
                result = RowText(row, "RESULT");
            }
            const QString message = answered(accountID, firmName, result);
            if (AOnComplete)
                AOnComplete(result == u"OK", message);
        });
}

// Takes ownership; a client held before is destroyed by the assignment. SetRestClient and
// SetPolling below work the same way.
void TDMA::SetSysRestClient(std::unique_ptr<TSQLRestClient> AClient)
{
    FSysRestClientPtr = std::move(AClient);
}

void TDMA::SetRestClient(std::unique_ptr<TSQLRestClient> AClient)
{
    FRestClientPtr = std::move(AClient);
}

void TDMA::SetPolling(std::unique_ptr<TkvtPolling> APolling)
{
    FPollingPtr = std::move(APolling);
}

// ---- Busy state ----

void TDMA::BeginBusy()
{
    // Qt stacks override cursors, so each set needs one restore; FCursorShown keeps it to a single
    // pair. Two nested levels count 0, 1, 2, 1, 0: the cursor is set at the first step and
    // restored at the last. Without a GUI application the levels are still counted but no cursor
    // is touched.
    if (FBusyCount == 0 && !FCursorShown && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
        FCursorShown = true;
    }
    ++FBusyCount;
}

void TDMA::EndBusy()
{
    if (FBusyCount > 0)
        --FBusyCount;
    if (FBusyCount == 0 && FCursorShown) {
        QGuiApplication::restoreOverrideCursor();
        FCursorShown = false;
    }
}

void TDMA::ForceIdleCursor()
{
    // Drops all levels at once and lets EndBusy restore the cursor: with the count at 0 it takes
    // nothing off and goes straight to the restore.
    FBusyCount = 0;
    EndBusy();
}

// ---- Save guard ----

void TDMA::BeginSaveGuard()
{
    // Nested guards count 0, 1, 2, 1, 0, and polling is switched at the two outer steps alone. The
    // count is kept without a polling engine too, as SaveGuardActive also holds back the update
    // ticks.
    if (FActiveSaveCount == 0 && FPollingPtr)
        FPollingPtr->SetEnabled(false);
    ++FActiveSaveCount;
}

void TDMA::EndSaveGuard()
{
    // Checked before the decrement, so an unpaired call cannot push the count below 0 and upset
    // the next guard.
    if (FActiveSaveCount <= 0)
        throw Rtl::EAssertionFailed(QStringLiteral("EndSaveGuard без парного BeginSaveGuard"));
    --FActiveSaveCount;
    if (FActiveSaveCount == 0 && FPollingPtr)
        FPollingPtr->SetEnabled(true);
}

// ---- The one list load ----

void TDMA::StartOverlayWatchdog(int ATimeoutMs)
{
    if (!FOverlayWatchdog)
        FOverlayWatchdog = FTimerFactory();
    // TDateTime counts in days, so milliseconds are divided by 86400000: the 45000 ms of an order
    // page become about 0.00052 of a day. The timer looks once a second, so the release may come
    // up to about a second after the deadline.
    FDeadline = ClockNow() + double(ATimeoutMs) / 86400000.0;
    FOverlayWatchdog->Start(kWatchdogTickMs, [this] { WatchdogTick(); });
}

void TDMA::StopOverlayWatchdog()
{
    if (FOverlayWatchdog)
        FOverlayWatchdog->Stop();
    FDeadline = Rtl::TDateTime();
}

bool TDMA::WatchdogArmed() const
{
    return FOverlayWatchdog && FOverlayWatchdog->IsActive();
}

void TDMA::WatchdogTick()
{
    // A load that ended without stopping the watchdog is noticed here, at the next tick, and the
    // timer switches itself off.
    if (!FServerLoadingInProgressFlag) {
        StopOverlayWatchdog();
        return;
    }
    // A deadline of 0 means none is set and does not hold the release back: a load still flagged
    // as running is then ended at this tick.
    if (FDeadline.Value() != 0 && ClockNow() < FDeadline)
        return;
    ForceReleaseLoading(kWatchdogReason);
}

// Section 2 is the orders section. While it is on screen, both the spinner and the overlay go off.
// With another section on screen just the spinner is cleared, and that only when AAnySection is
// true, as FailLoading asks.
void TDMA::StopOrdersLoadIndicators(bool AAnySection)
{
    IFrORDERS *orders = gOrders.FrORDERS;
    if (!orders)
        return;
    if (gPrimary.P == 2) {
        orders->SetActiveTabSpinnerState(TTabSpinnerState::tssNone);
        orders->HideLoadOverlay();
    } else if (AAnySection) {
        orders->SetActiveTabSpinnerState(TTabSpinnerState::tssNone);
    }
}

void TDMA::ForceReleaseLoading(const QString &AReason)
{
    if (!Threading::IsMainThread()) {
        // The text is copied character by character, so the queued call owns its string and shares
        // no buffer with the calling thread.
        Threading::Queue(this, [this, reason = QString(AReason.data(), AReason.size())] { ForceReleaseLoading(reason); });
        return;
    }
    StopOverlayWatchdog();
    // Raising the generation makes replies to the ended load stale: they carry the old number and
    // are dropped when they arrive, so they cannot fill the lists afterwards.
    ++FLoadGeneration;
    FServerLoadingInProgressFlag = false;
    FLoadCancelRequestedFlag = false;
    // Drops every busy level, since a load that is cut off will not give its own back. FailLoading
    // gives back one level and leaves those of other work standing.
    ForceIdleCursor();
    StopOrdersLoadIndicators(false);
    if (!AReason.isEmpty())
        ShowToast(AReason, TkvtToastType::ttWarning);
}

// Ends a load that failed by itself. From another thread it queues itself with its own copies of
// both texts. An empty AError ends the load without a toast.
void TDMA::FailLoading(const QString &AError, const QString &APrefix)
{
    if (!Threading::IsMainThread()) {
        Threading::Queue(this, [this, error = QString(AError.data(), AError.size()),
                                prefix = QString(APrefix.data(), APrefix.size())] { FailLoading(error, prefix); });
        return;
    }
    ++FLoadGeneration;
    FServerLoadingInProgressFlag = false;
    StopOverlayWatchdog();
    EndBusy();
    StopOrdersLoadIndicators(true);
    if (!AError.isEmpty())
        ShowToast(ServerErrorText(AError, APrefix), TkvtToastType::ttError);
}

// ---- Login log, database version, administrator messages ----

void TDMA::LogUserLogin(const QString &ADbCode, int AUserID, const QString &AUserName, int AUserRoleID)
{
    // Cleared first, so that without a system connection the time stays 0 and LogUserLogout sends
    // nothing for a login that was never logged.
    FLoginTime = Rtl::TDateTime();
    if (!FSysRestClientPtr)
        return;
    FLoginTime = ClockNow();
    // The workstation comes from the firm client, here and at logout. It is part of the key that
    // finds the row again, so the firm client should still exist when LogUserLogout runs.
    const QString workstation = FRestClientPtr ? FRestClientPtr->Workstation() : QString();
    const QString version = FRestClientPtr ? FRestClientPtr->AppVersion() : QString();
    // Values travel as parameters: a name with a quote is stored whole and changes nothing else.
    FSysRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("INSERT INTO USER_LOGIN_LOG (DB_CODE, USER_ID, USER_NAME, USER_ROLE_ID, LOGIN_TIME, "
                       "WORKSTATION, APP_VERSION) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {Rtl::TVariant(ADbCode), Rtl::TVariant(AUserID), Rtl::TVariant(AUserName), Rtl::TVariant(AUserRoleID),
         Rtl::TVariant(LogTimeText(FLoginTime)), Rtl::TVariant(workstation), Rtl::TVariant(version)},
        TOnSQLResult());
}

// Must run before DisconnectFromSystemDB, as it needs that connection. It waits for the answer
// within RunBlocking's limit, because at the program's end nothing would be left to take a later
// one.
void TDMA::LogUserLogout(const QString &ADbCode, int AUserID, const QString &AReason)
{
    if (!FSysRestClientPtr || AUserID < 0 || FLoginTime.Value() == 0)
        return;
    const QString workstation = FRestClientPtr ? FRestClientPtr->Workstation() : QString();
    try {
        RunBlocking([&] {
            FSysRestClientPtr->ExecuteSQL(
                QStringLiteral("UPDATE USER_LOGIN_LOG SET LOGOUT_TIME = CURRENT_TIMESTAMP, LOGOUT_REASON = ? "
                               "WHERE DB_CODE = ? AND USER_ID = ? AND WORKSTATION = ? AND LOGIN_TIME = ?"),
                {Rtl::TVariant(AReason), Rtl::TVariant(ADbCode), Rtl::TVariant(AUserID), Rtl::TVariant(workstation),
                 Rtl::TVariant(LogTimeText(FLoginTime))});
        });
    } catch (const std::exception &) {
    }
    // Cleared after a failure as well, so a second call returns at the test of FLoginTime above.
    FLoginTime = Rtl::TDateTime();
}

// Without a firm connection AOnDone runs before this method returns; otherwise it runs from the
// main thread's queue, after the fields are set. If the module goes first, it is not called.
void TDMA::ReadDBVersion(std::function<void()> AOnDone)
{
    FDBMinor = 0;
    if (!FRestClientPtr) {
        if (AOnDone)
            AOnDone();
        return;
    }
    FRestClientPtr->ExecuteSQLAsync(
        QStringLiteral("SELECT FIRST 1 APP_MAJOR, APP_MINOR, APP_RELEASE FROM DB_VERSION"),
        [self = QPointer<TDMA>(this), AOnDone](const Json::Value *AReply, const QString &AError) {
            // The module may be gone before the answer is.
            if (!self)
                return;
            // The zeros stay when the request fails or brings no row, and they are handed on like
            // a real version, so the values of an earlier read do not linger.
            int major = 0;
            int minor = 0;
            int release = 0;
            const Json::Value *success = AReply ? AReply->Find("success") : nullptr;
            const Json::Value *data = AReply ? AReply->Find("data") : nullptr;
            if (AError.isEmpty() && success && success->AsBool() && data && data->IsArray() && data->Count() > 0) {
                major = RowInteger(data->At(0), "APP_MAJOR");
                minor = RowInteger(data->At(0), "APP_MINOR");
                release = RowInteger(data->At(0), "APP_RELEASE");
            }
            // The raw pointer is enough here because the call is queued for this object, and the
            // destructor removes its queued calls.
            Threading::ForceQueue(self.data(), [target = self.data(), major, minor, release, AOnDone] {
                target->FDBMinor = minor;
                if (TUpdateManager *manager = target->FUpdateManagerPtr.get()) {
                    manager->LocalMajor = major;
                    manager->LocalMinor = minor;
                    manager->LocalRelease = release;
                    // The build is the running program's own; the query reads just the major,
                    // minor and release numbers.
                    manager->LocalBuild = gPrimary.AppBuild;
                }
                if (AOnDone)
                    AOnDone();
            });
        });
}

void TDMA::SetServerReach(TServerReach AReach, const QString &AError)
{
    // Acts on a change alone, so the many successful heartbeats cost nothing, and nothing is shown
    // or resent while the program closes.
    if (gPrimary.AppClosing || AReach == FServerReach)
        return;
    const bool back = AReach == TServerReach::srReachable;
    FServerReach = AReach;
    // Logged once an outage, when it begins.
    if (!back)
        LogServerFailure(ReachNotice(AReach), AError);
    if (gShell.MainForm)
        gShell.MainForm->SetServerNotice(ReachNotice(AReach));
    // Queued, so the resend starts after the handler that reported the return has finished.
    if (back)
        Threading::ForceQueue(this, [this] { ResendKeptEdits(); });
}

bool TDMA::OutageTold(const QString &AError)
{
    const TServerReach reach = ReachOfError(AError);
    if (reach == TServerReach::srReachable)
        return false;
    FEditsKept = true;
    // Read before SetServerReach changes the state. The first failed save of an outage gets false,
    // and the next one, with the state already set, gets true.
    const bool told = FServerReach != TServerReach::srReachable;
    SetServerReach(reach, AError);
    return told;
}

// Each message comes once: it waits for the user to close it.
void TDMA::OnBroadcastMessage(QObject *, const QString &AText)
{
    ShowWaitingToast(QStringLiteral("Сообщение от администратора:"), AText, TkvtToastType::ttInfo);
}

void TDMA::OnPersonalMessage(QObject *, const QString &AText)
{
    ShowWaitingToast(QStringLiteral("Персональное сообщение"), QStringLiteral("Администратор: ") + AText,
                     TkvtToastType::ttInfo);
}

// ---- Self-update ----

void TDMA::OnHeartbeatTick(QObject *)
{
    // An answer of the server: its database answered too.
    SetServerReach(TServerReach::srReachable, QString());
    // Waits for a tick at which the main window exists. The exchange below empties FUpdateFailure
    // while building the text, so later ticks skip this block.
    if (!FUpdateFailure.isEmpty() && gShell.MainForm && !gPrimary.AppClosing) {
        const QString text = QStringLiteral("Установка обновления не удалась: %1. Работает прежняя версия программы.")
                                 .arg(std::exchange(FUpdateFailure, QString()));
        if (TExceptionHandler *log = TExceptionHandler::Instance())
            log->LogHandledFailure(
                text, QStringLiteral("the update's installer failed and started the installed client again"));
        ShowToastTitled(QStringLiteral("Обновление не установлено"), text, TkvtToastType::ttWarning);
    }
    // The tick is left out, not postponed, while a load or a save runs; the manager sees the next
    // one that comes at a quiet moment.
    if (gPrimary.AppClosing || !FUpdateManagerPtr || FServerLoadingInProgressFlag || SaveGuardActive()
        || (FPollingPtr && FPollingPtr->SaveInProgress()))
        return;
    FUpdateManagerPtr->Tick();
}

void TDMA::OnUpdaterState(QObject *, TUpdateState AState)
{
    if (gPrimary.AppClosing || !gShell.MainForm || !FUpdateManagerPtr)
        return;
    gShell.MainForm->SetUpdateState(AState, FUpdateManagerPtr->Info().Version, FUpdateManagerPtr->Info().Build);
}

void TDMA::OnUpdaterProgress(QObject *, qint64 ADone, qint64 ATotal)
{
    // An unknown or zero total would make the division meaningless, so the display stays as it is;
    // 25 of 100 bytes give 0.25.
    if (gPrimary.AppClosing || !gShell.MainForm || ATotal <= 0)
        return;
    gShell.MainForm->SetUpdateProgress(double(ADone) / double(ATotal));
}

void TDMA::OnUpdaterReady(QObject *, const TUpdateInfo &AInfo, const QString &)
{
    if (gPrimary.AppClosing)
        return;
    ShowToastTitled(QStringLiteral("Доступно обновление"),
                    Rtl::Format(QStringLiteral("Версия %s (сборка %d). Нажмите «Обновить» в шапке программы"),
                                {AInfo.Version, AInfo.Build}),
                    TkvtToastType::ttInfo);
    // A mandatory update brings a second toast and nothing more: the installation is not started
    // here.
    if (AInfo.Mandatory)
        ShowToastTitled(QStringLiteral("Обновление обязательное"), QStringLiteral("Рекомендуем установить его сегодня"),
                        TkvtToastType::ttWarning);
}

void TDMA::OnUpdaterRefused(QObject *, const TUpdateInfo &AInfo, TUpdateRefusal AWhy)
{
    if (gPrimary.AppClosing)
        return;
    // Any reason other than the signature is described as a damaged package, in the message and in
    // the log, so a new TUpdateRefusal value needs a text of its own here.
    const bool signature = AWhy == TUpdateRefusal::urSignature;
    const QString text = Rtl::Format(
        signature
            ? QStringLiteral(
                  "Обновление %s (сборка %d) не установлено: его подпись не совпадает с ключом выпуска этой "
                  "программы. Опубликуйте пакет, подписанный ключом выпуска, командой dataserver publish-update")
            : QStringLiteral("Обновление %s (сборка %d) не установлено: пакет повреждён, в нём нет программы, которую "
                             "он установил бы. Программа продолжает работу. Опубликуйте пакет заново командой "
                             "dataserver publish-update"),
        {AInfo.Version, AInfo.Build});
    if (TExceptionHandler *log = TExceptionHandler::Instance())
        log->LogHandledFailure(
            text, Rtl::Format(signature ? QStringLiteral("APPLICATION %d, package %s, SHA-256 %s: the "
                                                         "signature does not verify under the deployment's release key")
                                        : QStringLiteral("APPLICATION %d, package %s, SHA-256 %s: it carries "
                                                         "no client program that unpacks"),
                              {AInfo.AppID, AInfo.FileName, AInfo.FileHash}));
    // The log entry above is written for every user; the toast goes to administrators, since its
    // text asks for the package to be published again. Without DMM the role is unknown and no
    // toast is shown.
    if (DMM && IsAdministratorRole(DMM->USER_ROLE_ID))
        ShowToastTitled(QStringLiteral("Обновление отклонено"), text, TkvtToastType::ttWarning);
}
