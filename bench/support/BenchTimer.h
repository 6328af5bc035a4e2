#pragma once

#include "Platform/Threading/Threading.Timer.h"

#include <functional>

namespace bench {

// A timer whose tick the bench fires itself (install it through Widgets::SetTimerFactory), so a
// measured step starts exactly at the tick.
class TBenchTimer final : public Threading::ITimer {
public:
    explicit TBenchTimer(std::function<void()> *ASlot) : FSlot(ASlot) {}
    void Start(int, std::function<void()> AOnTick) override
    {
        *FSlot = std::move(AOnTick);
        FActive = true;
    }
    void Stop() override { FActive = false; }
    bool IsActive() const override { return FActive; }

private:
    std::function<void()> *FSlot;
    bool FActive = false;
};

} // namespace bench
