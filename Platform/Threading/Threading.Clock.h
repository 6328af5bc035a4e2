#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <atomic>
#include <mutex>

// The time source of everything that waits, throttles or retries, so tests can drive it by hand.
namespace Threading {

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds on a monotonic scale with an arbitrary origin.
    virtual qint64 MonotonicMs() const = 0;
    // Local wall-clock time.
    virtual QDateTime Now() const = 0;
};

class SystemClock final : public IClock {
public:
    qint64 MonotonicMs() const override;
    QDateTime Now() const override;
};

// Moves only when told to; safe to read from any thread while a test advances it.
class ManualClock final : public IClock {
public:
    explicit ManualClock(qint64 monotonicMs = 0,
                         const QDateTime &now = QDateTime(QDate(2000, 1, 1), QTime(0, 0)));

    qint64 MonotonicMs() const override;
    QDateTime Now() const override;

    // Moves both the monotonic and the wall-clock time forward.
    void Advance(qint64 ms);
    // Sets the wall-clock time alone, as when the user changes the system time.
    void SetNow(const QDateTime &now);

private:
    std::atomic<qint64> FMonotonicMs;
    mutable std::mutex FNowMutex;
    QDateTime FNow;
};

IClock &DefaultClock();
// Replaces the process-wide clock and returns the previous one; nullptr restores the system clock.
IClock *SetDefaultClock(IClock *clock);

} // namespace Threading
