#include "Platform/Threading/Threading.Timer.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QTimer>

namespace Threading {

namespace {

class TMainThreadTimer final : public ITimer {
public:
    TMainThreadTimer() : FTimer(new QTimer)
    {
        QObject::connect(FTimer, &QTimer::timeout, [this] {
            // A copy: the tick may destroy this timer and with it the stored function.
            const std::function<void()> tick = FOnTick;
            if (tick)
                tick();
        });
    }

    ~TMainThreadTimer() override
    {
        FTimer->stop();
        QObject::disconnect(FTimer, nullptr, nullptr, nullptr);
        // Possibly inside the QTimer's own signal: it goes once that has returned.
        FTimer->deleteLater();
    }

    void Start(int AIntervalMs, std::function<void()> AOnTick) override
    {
        FOnTick = std::move(AOnTick);
        FTimer->start(AIntervalMs);
    }

    void Stop() override { FTimer->stop(); }
    bool IsActive() const override { return FTimer->isActive(); }

private:
    QTimer *FTimer;
    std::function<void()> FOnTick;
};

} // namespace

std::unique_ptr<ITimer> CreateMainThreadTimer()
{
    Q_ASSERT_X(IsMainThread(), "Threading::CreateMainThreadTimer", "called off the main thread");
    return std::make_unique<TMainThreadTimer>();
}

} // namespace Threading
