// The busy counter, the save guard and the load with its watchdog.

#include "ModelTestSupport.h"

#include "Velmora_2/Model/umDMA.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QCursor>
#include <QGuiApplication>

#include <thread>

using namespace ModelTest;

namespace {

// Counts how often polling is switched each way.
class TCountingPollingTimer final : public IkvtPollingTimer {
public:
    // The callback is dropped, so this timer never starts a poll by itself; only the switching is
    // observed.
    void SetOnTimer(std::function<void()>) override {}
    void Start(int AIntervalMs) override
    {
        // Counted on every call, even when the timer is already active, so a redundant start shows
        // up in the difference a test takes.
        ++Starts;
        FInterval = AIntervalMs;
        FActive = true;
    }
    void Stop() override
    {
        ++Stops;
        FActive = false;
    }
    bool Active() const override { return FActive; }
    int Interval() const override { return FInterval; }
    int Starts = 0;
    int Stops = 0;

private:
    int FInterval = 0;
    bool FActive = false;
};

// Stands in for the orders section and keeps the calls that end a load in the order they arrive.
// Showing or updating the overlay leaves no entry, so a test can compare the whole of Calls with
// the exact list it expects.
class TRecordingOrders final : public IFrORDERS {
public:
    IFrORDER *GetCurrentFrame() const override { return nullptr; }
    void DoCreateNewTab(QObject *, bool &) override {}
    void ShowLoadOverlay(const QString &) override {}
    void UpdateLoadOverlay(const QString &) override {}
    void HideLoadOverlay() override { Calls << QStringLiteral("hide overlay"); }
    TkvtFormOverlay *FLoadOverlay() const override { return nullptr; }
    void WarmUpSpareFrame() override {}
    void SetActiveTabSpinnerState(TTabSpinnerState AState) override
    {
        // Every state except tssNone becomes "spinner on", so the record can't tell the other
        // states apart.
        Calls << (AState == TTabSpinnerState::tssNone ? QStringLiteral("spinner off") : QStringLiteral("spinner on"));
    }
    QList<IFrORDER *> frlWO_ORDERS() const override { return {}; }
    void HandleLoadCancel() override {}
    QStringList Calls;
};

// Runs TDMA on a manual clock and a hand-ticked timer, so 45 seconds of watchdog time pass at
// once. The toast engine, gPrimary, gOrders and Qt's override cursor are shared by the whole
// process, which is why they are reset around each test.
class DMABusy : public ::testing::Test {
protected:
    void SetUp() override
    {
        gPrimary = TgPrimary();
        // With 2 an ended load records both "spinner off" and "hide overlay". Tests that need
        // another section on screen set 3 or 4 themselves.
        gPrimary.P = 2;
        // Installed before TDMA is created, so the module doesn't see real time. The former clock
        // is kept for TearDown to put back.
        FPreviousClock = Threading::SetDefaultClock(&FClock);
        ToastEngine().CloseAll();
        gOrders.FrORDERS = &FOrders;
        FDMA = std::make_unique<TDMA>(nullptr, [this] {
            // TDMA owns the timer; FTimer only borrows it and stays null until TDMA calls this
            // factory.
            auto timer = std::make_unique<TManualTimer>();
            FTimer = timer.get();
            return timer;
        });
    }
    void TearDown() override
    {
        // The module goes first, while the clock and the recording orders it was given are still
        // in place. Only then are the queue and the shared state cleared.
        FDMA.reset();
        // Repeated until the queue is empty, since a call may queue another; anything left would
        // run inside the next test.
        while (Threading::ProcessPendingCalls()) {
        }
        gOrders = TOrdersServices();
        ToastEngine().CloseAll();
        Threading::SetDefaultClock(FPreviousClock);
        // Qt keeps override cursors on a stack, so a test that ended with several levels must have
        // each one popped.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        gPrimary = TgPrimary();
    }

    // Runs the watchdog's ticks for ASeconds of time.
    void RunSeconds(int ASeconds)
    {
        // The clock moves before the tick, so each tick sees the new second: RunSeconds(3) from 0
        // ticks at 1000, 2000 and 3000 ms.
        for (int i = 0; i < ASeconds; ++i) {
            FClock.Advance(1000);
            FTimer->Tick();
        }
    }
    static bool BusyCursorShown()
    {
        // overrideCursor() is null when nothing overrides the cursor, so the pointer is tested
        // before its shape is read.
        return QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
    }

    Threading::ManualClock FClock{0, QDateTime(QDate(2024, 5, 6), QTime(10, 0))};
    Threading::IClock *FPreviousClock = nullptr;
    // The toasts on screen, oldest first.
    static const std::vector<TkvtToastWindow *> &Shown() { return ToastEngine().Toasts(); }
    TRecordingOrders FOrders;
    // Not owned, and dangling once FDMA is reset.
    TManualTimer *FTimer = nullptr;
    std::unique_ptr<TDMA> FDMA;
};

// The cursor follows the counter: two begins give 2, the first end leaves 1 and the cursor stays,
// the second gives 0 and removes it. A third end must leave the counter at 0, not -1, or the next
// begin would go unnoticed.
TEST_F(DMABusy, BusyCounter_DrivesTheWaitCursor)
{
    EXPECT_FALSE(BusyCursorShown());
    FDMA->BeginBusy();
    FDMA->BeginBusy();
    EXPECT_TRUE(BusyCursorShown());
    FDMA->EndBusy();
    EXPECT_TRUE(BusyCursorShown()) << "one level is still busy";
    FDMA->EndBusy();
    EXPECT_FALSE(BusyCursorShown());
    FDMA->EndBusy();
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "an extra end takes no other cursor away";

    FDMA->BeginBusy();
    FDMA->BeginBusy();
    FDMA->BeginBusy();
    // Drops all three levels in one call, where EndBusy would be needed three times.
    FDMA->ForceIdleCursor();
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_FALSE(BusyCursorShown());
}

TEST_F(DMABusy, SaveGuard_NestedGuardsSwitchPollingOnceEachWay)
{
    auto timer = std::make_unique<TCountingPollingTimer>();
    // The bare pointers counts and engine stay usable because ownership only moves on: the timer
    // into the polling engine, the engine into FDMA.
    TCountingPollingTimer *counts = timer.get();
    auto polling = std::make_unique<TkvtPolling>(nullptr, std::move(timer));
    polling->Subscribe(QStringLiteral("WO_ORDERS"), [](QObject *, const QString &, const TkvtChangeDelta &) {});
    polling->SetEnabled(true);
    TkvtPolling *engine = polling.get();
    FDMA->SetPolling(std::move(polling));
    // Taken after the setup, so starts and stops caused by subscribing, enabling and handing over
    // the engine drop out of the differences below.
    const int startsBefore = counts->Starts;
    const int stopsBefore = counts->Stops;

    // The first guard takes the counter from 0 to 1 and stops polling; the second takes it to 2
    // and touches nothing. On the way back only the step from 1 to 0 starts polling again.
    FDMA->BeginSaveGuard();
    FDMA->BeginSaveGuard();
    EXPECT_FALSE(engine->Enabled());
    EXPECT_EQ(counts->Stops - stopsBefore, 1);
    EXPECT_FALSE(counts->Active());
    EXPECT_TRUE(FDMA->SaveGuardActive());
    FDMA->EndSaveGuard();
    EXPECT_FALSE(engine->Enabled()) << "the outer guard still holds";
    FDMA->EndSaveGuard();
    EXPECT_TRUE(engine->Enabled());
    EXPECT_FALSE(FDMA->SaveGuardActive());
    EXPECT_EQ(counts->Starts - startsBefore, 1);
    EXPECT_TRUE(counts->Active());
    const int stopsAfter = counts->Stops;
    EXPECT_EQ(counts->Interval(), engine->BaseInterval()) << "polling starts again at its base interval";

    try {
        // Caught by hand because the message is checked too, which EXPECT_THROW doesn't do. The
        // refused call must leave both the counter and polling as they were.
        FDMA->EndSaveGuard();
        ADD_FAILURE() << "an unmatched end passed";
    } catch (const Rtl::EAssertionFailed &E) {
        EXPECT_EQ(E.Message(), QStringLiteral("EndSaveGuard без парного BeginSaveGuard"));
    }
    EXPECT_TRUE(engine->Enabled());
    EXPECT_EQ(counts->Stops, stopsAfter);
    // Had the unmatched end taken the counter to -1, this begin would only bring it to 0 and
    // polling would stay on.
    FDMA->BeginSaveGuard();
    EXPECT_FALSE(engine->Enabled()) << "the counter stayed at 0";
}

// With no engine set the guards still count, and an unmatched end is refused just as it is with
// one.
TEST_F(DMABusy, SaveGuard_WithoutPollingOnlyCounts)
{
    FDMA->BeginSaveGuard();
    EXPECT_TRUE(FDMA->SaveGuardActive());
    FDMA->EndSaveGuard();
    EXPECT_THROW(FDMA->EndSaveGuard(), Rtl::EAssertionFailed);
}

TEST_F(DMABusy, Watchdog_EndsALoadThatIsStillRunningAfterItsTimeOut)
{
    // The state of a running load is set by hand, since no request is made. The cancel request and
    // the busy level are there so that their reset can be seen.
    FDMA->SetServerLoadingInProgress(true);
    FDMA->SetLoadCancelRequested(true);
    FDMA->BeginBusy();
    FDMA->StartOverlayWatchdog(TDMA::kOrdersPageTimeoutMs);
    EXPECT_EQ(FTimer->Interval(), 1000);
    // 44 ticks reach 44000 ms, below the 45000 ms deadline; two more reach 46000 ms. The exact
    // moment of the deadline is left out, so the test doesn't depend on whether it counts as
    // passed.
    RunSeconds(44);
    EXPECT_TRUE(FDMA->FServerLoadingInProgress()) << "ended before 45 s";
    RunSeconds(2);
    EXPECT_FALSE(FDMA->FServerLoadingInProgress()) << "still running after 46 s";
    EXPECT_FALSE(FDMA->FLoadCancelRequested());
    EXPECT_FALSE(FDMA->WatchdogArmed());
    EXPECT_EQ(FDMA->BusyCount(), 0);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0]->ToastType(), TkvtToastType::ttWarning);
    EXPECT_EQ(Shown()[0]->Title(), QStringLiteral("Предупреждение"));
    EXPECT_EQ(Shown()[0]->Message(), QStringLiteral("Сервер не отвечает — операция прервана по таймауту"));
    // The lists are compared in order: the spinner stops before the overlay is hidden.
    EXPECT_EQ(FOrders.Calls, (QStringList{"spinner off", "hide overlay"}));
}

TEST_F(DMABusy, Watchdog_DisarmsItselfAfterALoadThatEnded)
{
    FDMA->SetServerLoadingInProgress(true);
    FDMA->StartOverlayWatchdog(TDMA::kOrdersPageTimeoutMs);
    RunSeconds(3);
    // Clearing the flag doesn't touch the timer. The next tick finds no load, sets the deadline to
    // 0 and shows no toast.
    FDMA->SetServerLoadingInProgress(false);
    EXPECT_TRUE(FDMA->WatchdogArmed()) << "it disarms at its next tick";
    RunSeconds(1);
    EXPECT_FALSE(FDMA->WatchdogArmed());
    EXPECT_EQ(FDMA->FOverlayWatchdogDeadline().Value(), 0);
    EXPECT_TRUE(Shown().empty());

    // A second start re-arms the same timer with the new deadline.
    FDMA->SetServerLoadingInProgress(true);
    // The clock stands at 4000 ms here, so the new deadline is 9000 ms: four ticks reach 8000 ms
    // with the load still running, two more reach 10000 ms and end it.
    FDMA->StartOverlayWatchdog(5000);
    RunSeconds(4);
    EXPECT_TRUE(FDMA->FServerLoadingInProgress());
    RunSeconds(2);
    EXPECT_FALSE(FDMA->FServerLoadingInProgress());
    // Both starts are counted on one timer. A second timer from the factory would have replaced
    // FTimer and shown a count of 1.
    EXPECT_EQ(FTimer->Starts, 2);
}

TEST_F(DMABusy, ForceReleaseLoading_WithoutAReasonIsSilent)
{
    FDMA->SetServerLoadingInProgress(true);
    FDMA->BeginBusy();
    FDMA->BeginBusy();
    FDMA->ForceReleaseLoading(QString());
    EXPECT_FALSE(FDMA->FServerLoadingInProgress());
    EXPECT_EQ(FDMA->BusyCount(), 0) << "the counter goes to 0, not down by one";
    EXPECT_TRUE(Shown().empty());

    // No load is running now, yet a reason given is still shown. The orders frame is left alone
    // because another section is open.
    gPrimary.P = 4;
    FOrders.Calls.clear();
    FDMA->ForceReleaseLoading(QStringLiteral("Отменено"));
    EXPECT_TRUE(FOrders.Calls.isEmpty()) << "the orders section is not on screen";
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0]->Message(), QStringLiteral("Отменено"));
}

// Unlike ForceReleaseLoading, which sets the busy counter to 0, FailLoading takes away one level,
// here 2 to 1. It also leaves the cancel request standing, which the watchdog's release clears.
TEST_F(DMABusy, FailLoading_EndsTheLoadAndShowsTheErrorWithItsPrefix)
{
    FDMA->SetServerLoadingInProgress(true);
    FDMA->SetLoadCancelRequested(true);
    FDMA->BeginBusy();
    FDMA->BeginBusy();
    FDMA->StartOverlayWatchdog(45000);
    // An empty error shows no toast, even though a prefix is given.
    FDMA->FailLoading(QString(), QStringLiteral("Заказы"));
    EXPECT_FALSE(FDMA->FServerLoadingInProgress());
    EXPECT_TRUE(FDMA->FLoadCancelRequested()) << "the cancel request keeps its value";
    EXPECT_EQ(FDMA->BusyCount(), 1) << "one busy level ends";
    EXPECT_FALSE(FDMA->WatchdogArmed());
    EXPECT_TRUE(Shown().empty());

    gPrimary.P = 3;
    FOrders.Calls.clear();
    // The busy level left by the first failure ends here, 1 to 0, although the loading flag is
    // already down.
    FDMA->FailLoading(QStringLiteral("время ожидания истекло"), QStringLiteral("Ошибка загрузки заказов"));
    EXPECT_EQ(FOrders.Calls, QStringList{"spinner off"}) << "in another section only the tab's spinner stops";
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0]->ToastType(), TkvtToastType::ttError);
    EXPECT_EQ(Shown()[0]->Message(), QStringLiteral("Ошибка загрузки заказов: время ожидания истекло"));
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

// Both calls return on the worker without touching the module's state or the screen; the work is
// done when the main thread empties its queue, in the order it was queued. That order fixes which
// toast comes first.
TEST_F(DMABusy, Releases_FromAWorkerThreadWaitForTheMainThreadsQueue)
{
    FDMA->SetServerLoadingInProgress(true);
    std::thread worker([this] {
        FDMA->ForceReleaseLoading(QStringLiteral("с потока"));
        FDMA->FailLoading(QStringLiteral("ошибка"), QStringLiteral("загрузка"));
    });
    // Joined before the checks, so the unchanged state means the calls were deferred, not that the
    // worker hadn't made them yet.
    worker.join();
    EXPECT_TRUE(FDMA->FServerLoadingInProgress());
    EXPECT_TRUE(Shown().empty());
    while (Threading::ProcessPendingCalls()) {
    }
    EXPECT_FALSE(FDMA->FServerLoadingInProgress());
    ASSERT_EQ(Shown().size(), 2u);
    EXPECT_EQ(Shown()[0]->Message(), QStringLiteral("с потока"));
    EXPECT_EQ(Shown()[1]->Message(), QStringLiteral("загрузка: ошибка"));
}

// A broadcast keeps its text as it came and names the administrator in the title; a personal
// message puts the administrator in front of the text instead. A null sender is accepted by both.
TEST_F(DMABusy, AdministratorMessages_AreInformationToasts)
{
    FDMA->OnBroadcastMessage(nullptr, QStringLiteral("Сервер перезагрузится в 18:00"));
    FDMA->OnPersonalMessage(nullptr, QStringLiteral("Зайдите ко мне"));
    ASSERT_EQ(Shown().size(), 2u);
    EXPECT_EQ(Shown()[0]->ToastType(), TkvtToastType::ttInfo);
    EXPECT_EQ(Shown()[0]->Title(), QStringLiteral("Сообщение от администратора:"));
    EXPECT_EQ(Shown()[0]->Message(), QStringLiteral("Сервер перезагрузится в 18:00"));
    EXPECT_EQ(Shown()[1]->Title(), QStringLiteral("Персональное сообщение"));
    EXPECT_EQ(Shown()[1]->Message(), QStringLiteral("Администратор: Зайдите ко мне"));
}

} // namespace
