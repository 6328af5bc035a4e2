/*
 * Replaces real timers with ones whose ticks the test triggers. Factory hands them to the code
 * under test, which owns them; each timer enters itself in FAlive when built and leaves it when
 * destroyed, so FireAll and the counts reach it without owning it. The TManualTimers object must
 * outlive its timers and factories, since both refer back to it.
 */
#pragma once

#include "Platform/Threading/Threading.Timer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// Timers that tick only when the test fires them, for everything that takes a TTimerFactory.
namespace TestSupport {

class TManualTimers {
public:
    class TTimer final : public Threading::ITimer {
    public:
        explicit TTimer(TManualTimers &AOwner) : FOwner(AOwner) { FOwner.FAlive.push_back(this); }
        ~TTimer() override { FOwner.FAlive.erase(std::find(FOwner.FAlive.begin(), FOwner.FAlive.end(), this)); }
        void Start(int AIntervalMs, std::function<void()> AOnTick) override
        {
            FOwner.FLastIntervalMs = AIntervalMs;
            FIntervalMs = AIntervalMs;
            FOnTick = std::move(AOnTick);
            FActive = true;
        }
        void Stop() override { FActive = false; }
        bool IsActive() const override { return FActive; }
        int IntervalMs() const { return FIntervalMs; }

        void Fire()
        {
            // A copy: the tick may free this timer.
            const std::function<void()> tick = FOnTick;
            // A stopped timer does nothing. A tick does not stop the timer, so it repeats until
            // Stop.
            if (FActive && tick)
                tick();
        }

    private:
        TManualTimers &FOwner;
        std::function<void()> FOnTick;
        int FIntervalMs = 0;
        bool FActive = false;
    };

    // Not copyable, because timers and factories keep the address of this object.
    TManualTimers() = default;
    TManualTimers(const TManualTimers &) = delete;
    TManualTimers &operator=(const TManualTimers &) = delete;

    Threading::TTimerFactory Factory()
    {
        return [this] {
            ++FCreated;
            return std::make_unique<TTimer>(*this);
        };
    }

    // Every running timer ticks once, in creation order of the moment.
    void FireAll()
    {
        // A snapshot, since a tick may create or free timers. Those freed meanwhile are skipped by
        // the search below, and new ones wait for the next call.
        const std::vector<TTimer *> timers = FAlive;
        for (TTimer *timer : timers)
            if (std::find(FAlive.begin(), FAlive.end(), timer) != FAlive.end())
                timer->Fire();
    }

    int Created() const { return FCreated; }
    int Alive() const { return int(FAlive.size()); }
    int Active() const
    {
        int active = 0;
        for (const TTimer *timer : FAlive)
            active += timer->IsActive() ? 1 : 0;
        return active;
    }
    // The interval of the latest Start on any of the timers.
    int LastIntervalMs() const { return FLastIntervalMs; }

private:
    std::vector<TTimer *> FAlive;
    int FCreated = 0;
    int FLastIntervalMs = 0;
};

} // namespace TestSupport
