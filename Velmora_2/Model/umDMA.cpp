#include "Velmora_2/Model/umDMA.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QCursor>
#include <QGuiApplication>

namespace {

const QString kWatchdogReason = QStringLiteral("Сервер не отвечает — операция прервана по таймауту");

Rtl::TDateTime ClockNow()
{
    return Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now());
}

// The login log's time text: hours, minutes and seconds joined by ":" whatever the locale.
QString LogTimeText(Rtl::TDateTime AValue)
{
    Rtl::TFormatSettings settings = Rtl::FormatSettings();
    settings.TimeSeparator = u':';
    return Rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), AValue, settings);
}

int RowInteger(const Json::Value &ARow, const char *AName)
{
    const Json::Value *value = ARow.Find(QLatin1String(AName));
    std::int64_t number = 0;
    return value && value->TryGetInt64(number) ? int(number) : 0;
}

} // namespace

TDMA::TDMA(QObject *AOwner, Threading::TTimerFactory ATimerFactory)
    : QObject(AOwner), FTimerFactory(ATimerFactory ? std::move(ATimerFactory) : Threading::TTimerFactory(
                                                                                    &Threading::CreateMainThreadTimer))
{
}

TDMA::~TDMA()
{
    StopOverlayWatchdog();
    Threading::RemoveQueuedCalls(this);
}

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
    FBusyCount = 0;
    EndBusy();
}

// ---- Save guard ----

void TDMA::BeginSaveGuard()
{
    if (FActiveSaveCount == 0 && FPollingPtr)
        FPollingPtr->SetEnabled(false);
    ++FActiveSaveCount;
}

void TDMA::EndSaveGuard()
{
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
    if (!FServerLoadingInProgressFlag) {
        StopOverlayWatchdog();
        return;
    }
    if (FDeadline.Value() != 0 && ClockNow() < FDeadline)
        return;
    ForceReleaseLoading(kWatchdogReason);
}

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
        Threading::Queue(this, [this, reason = QString(AReason.data(), AReason.size())] { ForceReleaseLoading(reason); });
        return;
    }
    StopOverlayWatchdog();
    ++FLoadGeneration;
    FServerLoadingInProgressFlag = false;
    FLoadCancelRequestedFlag = false;
    ForceIdleCursor();
    StopOrdersLoadIndicators(false);
    if (!AReason.isEmpty())
        ShowToast(AReason, TkvtToastType::ttWarning);
}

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
        ShowToast(APrefix + QStringLiteral(": ") + AError, TkvtToastType::ttError);
}

// ---- Login log, database version, administrator messages ----

void TDMA::LogUserLogin(const QString &ADbCode, int AUserID, const QString &AUserName, int AUserRoleID)
{
    FLoginTime = Rtl::TDateTime();
    if (!FSysRestClientPtr)
        return;
    FLoginTime = ClockNow();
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

void TDMA::LogUserLogout(const QString &ADbCode, int AUserID, const QString &AReason)
{
    if (!FSysRestClientPtr || AUserID < 0 || FLoginTime.Value() == 0)
        return;
    const QString workstation = FRestClientPtr ? FRestClientPtr->Workstation() : QString();
    try {
        FSysRestClientPtr->ExecuteSQL(
            QStringLiteral("UPDATE USER_LOGIN_LOG SET LOGOUT_TIME = CURRENT_TIMESTAMP, LOGOUT_REASON = ? "
                           "WHERE DB_CODE = ? AND USER_ID = ? AND WORKSTATION = ? AND LOGIN_TIME = ?"),
            {Rtl::TVariant(AReason), Rtl::TVariant(ADbCode), Rtl::TVariant(AUserID), Rtl::TVariant(workstation),
             Rtl::TVariant(LogTimeText(FLoginTime))});
    } catch (const std::exception &) {
    }
    FLoginTime = Rtl::TDateTime();
}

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
        [this, AOnDone](const Json::Value *AReply, const QString &AError) {
            int minor = 0;
            const Json::Value *success = AReply ? AReply->Find("success") : nullptr;
            const Json::Value *data = AReply ? AReply->Find("data") : nullptr;
            if (AError.isEmpty() && success && success->AsBool() && data && data->IsArray() && data->Count() > 0)
                minor = RowInteger(data->At(0), "APP_MINOR");
            Threading::ForceQueue(this, [this, minor, AOnDone] {
                FDBMinor = minor;
                if (AOnDone)
                    AOnDone();
            });
        });
}

void TDMA::OnBroadcastMessage(QObject *, const QString &AText)
{
    ShowToastTitled(QStringLiteral("Сообщение от администратора:"), AText, TkvtToastType::ttInfo);
}

void TDMA::OnPersonalMessage(QObject *, const QString &AText)
{
    ShowToastTitled(QStringLiteral("Персональное сообщение"), QStringLiteral("Администратор: ") + AText,
                    TkvtToastType::ttInfo);
}
