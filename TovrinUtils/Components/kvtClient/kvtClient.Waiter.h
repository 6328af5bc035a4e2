#pragma once

#include "Platform/Threading/Threading.Timer.h"

#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class TkvtDataList;
namespace Threading {
class IClock;
}

// Lets the main thread wait, without blocking, until a set of tables has been loaded by
// asynchronous calls, or until a time-out passes.
class TDataListWaiter {
public:
    using TProc = std::function<void()>;

    // How often the tables are looked at.
    static constexpr int kCheckIntervalMs = 50;

    // Main thread only. Calls exactly one of the closures (either may be empty), once: at once when
    // there are no tables or all are loaded, else from a main-thread timer when the last table is
    // loaded or ATimeoutMs has passed. The loaded test comes first at every tick. A table destroyed
    // meanwhile counts as not loaded.
    static void WaitFor(const std::vector<TkvtDataList *> &ALists, TProc AOnAllLoaded, TProc AOnTimeout,
                        quint32 ATimeoutMs);

    // Seams for tests: the clock whose milliseconds count the time-out, and the timer.
    struct THooks {
        Threading::IClock *Clock = nullptr;  // nullptr: the process's default clock
        Threading::TTimerFactory MakeTimer;  // empty: a main-thread timer
    };
    // Returns the hooks in force before.
    static THooks SetHooks(THooks AHooks);

    ~TDataListWaiter();
    TDataListWaiter(const TDataListWaiter &) = delete;
    TDataListWaiter &operator=(const TDataListWaiter &) = delete;

private:
    TDataListWaiter(const std::vector<TkvtDataList *> &ALists, TProc AOnAllLoaded, TProc AOnTimeout,
                    quint32 ATimeoutMs);
    bool AllLoaded() const;
    void Tick();
    // The low 32 bits of the clock's milliseconds, as a tick count that wraps.
    quint32 TickCount() const;

    std::vector<QPointer<TkvtDataList>> FLists;
    TProc FOnAllLoaded;
    TProc FOnTimeout;
    quint32 FTimeoutMs;
    quint32 FStartTick = 0;
    Threading::IClock &FClock;
    std::unique_ptr<Threading::ITimer> FTimer;
};
