/*
 * Polls a set of tables from a main-thread timer and runs one of two closures, for all loaded or
 * for time-out. WaitFor settles the immediate cases itself; otherwise it starts the timer and lets
 * the waiter own itself until the deciding Tick deletes it.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.Waiter.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"

namespace {

TDataListWaiter::THooks &Hooks()
{
    static TDataListWaiter::THooks hooks;
    return hooks;
}

} // namespace

// After the swap the parameter holds the former hooks, so a caller can put them back later.
TDataListWaiter::THooks TDataListWaiter::SetHooks(THooks AHooks)
{
    std::swap(Hooks(), AHooks);
    return AHooks;
}

TDataListWaiter::TDataListWaiter(const std::vector<TkvtDataList *> &ALists, TProc AOnAllLoaded, TProc AOnTimeout,
                                 quint32 ATimeoutMs)
    : FOnAllLoaded(std::move(AOnAllLoaded)), FOnTimeout(std::move(AOnTimeout)), FTimeoutMs(ATimeoutMs),
      FClock(Hooks().Clock ? *Hooks().Clock : Threading::DefaultClock())
{
    FLists.reserve(ALists.size());
    for (TkvtDataList *list : ALists)
        FLists.emplace_back(list);
}

TDataListWaiter::~TDataListWaiter() = default;

void TDataListWaiter::WaitFor(const std::vector<TkvtDataList *> &ALists, TProc AOnAllLoaded, TProc AOnTimeout,
                              quint32 ATimeoutMs)
{
    Q_ASSERT_X(Threading::IsMainThread(), "TDataListWaiter::WaitFor", "called off the main thread");
    if (ALists.empty()) {
        if (AOnAllLoaded)
            AOnAllLoaded();
        return;
    }
    std::unique_ptr<TDataListWaiter> waiter(
        new TDataListWaiter(ALists, std::move(AOnAllLoaded), std::move(AOnTimeout), ATimeoutMs));
    if (waiter->AllLoaded()) {
        // Moved out first, so the waiter is already gone when the closure runs.
        const TProc done = std::move(waiter->FOnAllLoaded);
        waiter.reset();
        if (done)
            done();
        return;
    }
    waiter->FStartTick = waiter->TickCount();
    const Threading::TTimerFactory &makeTimer = Hooks().MakeTimer;
    waiter->FTimer = makeTimer ? makeTimer() : Threading::CreateMainThreadTimer();
    // From here on the waiter owns itself; its last tick frees it.
    TDataListWaiter *self = waiter.release();
    self->FTimer->Start(kCheckIntervalMs, [self] { self->Tick(); });
}

bool TDataListWaiter::AllLoaded() const
{
    // A destroyed table reads as null here and never becomes loaded, so such a wait ends by
    // time-out.
    for (const QPointer<TkvtDataList> &list : FLists)
        if (!list || !list->IsLoaded())
            return false;
    return true;
}

quint32 TDataListWaiter::TickCount() const { return static_cast<quint32>(FClock.MonotonicMs()); }

void TDataListWaiter::Tick()
{
    TProc done;
    if (AllLoaded())
        done = std::move(FOnAllLoaded);
    else if (static_cast<quint32>(TickCount() - FStartTick) >= FTimeoutMs)
        done = std::move(FOnTimeout);
    else
        return;
    // The chosen closure is now in a local variable, so it outlives the waiter. No member may be
    // touched after the delete.
    FTimer->Stop();
    // Freed before the closure runs, so a closure that raises cannot leave it behind.
    delete this;
    if (done)
        done();
}
