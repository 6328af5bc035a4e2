#pragma once

#include <QMutex>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <map>

// The memory the server's requests hold at once, over every connection: request bodies as they
// arrive, the working state of a request being served (reckoned from its body: a batch's parsed
// statements and results) and replies until their peer has read them. One party (an address, or
// a logged-in user however many sessions and addresses they use) books at most a share of it, and
// the last part of the budget is kept for parties that hold little, so that a few heavy parties
// never keep another user's small query out.
namespace DataServer {

// Sized for a machine of 24 GB that runs other work too.
inline constexpr qsizetype kDefaultMemoryBudgetBytes = qsizetype(2) * 1024 * 1024 * 1024;
// A party books at most this part of the budget.
inline constexpr int kMemoryBudgetPartyShareDivisor = 8;
// The last part of the budget (budget / this) is only for parties holding less than that much.
inline constexpr int kMemoryBudgetReserveDivisor = 8;
inline constexpr int kMemoryBudgetLightPartyDivisor = 64;
// A request being served books this many times its body for its working state.
inline constexpr int kRequestWorkingStateFactor = 128;
// Once the budget has been used past a quarter, the heap's free memory is returned to the system
// when the use falls below an eighth again (at other times freed memory is kept for the next
// requests).
inline constexpr int kMemoryReturnHighDivisor = 4;
inline constexpr int kMemoryReturnLowDivisor = 8;

// The error of a request refused for want of memory (answered 503 with Retry-After).
inline constexpr QStringView kShortOfMemoryError = u"the server is short of memory for this request; send again later";

// Safe to use from any thread.
class TMemoryBudget {
public:
    explicit TMemoryBudget(qsizetype limitBytes = kDefaultMemoryBudgetBytes);
    // The limit, for a budget that nothing is booked in yet.
    void SetLimit(qsizetype limitBytes);

    // Books the bytes for the party when they fit its share and the budget; false and nothing
    // booked otherwise.
    bool TryBook(const QString &party, qsizetype bytes);
    // Books memory that is already taken (a reply that has been made), fitting or not, so that
    // further requests see it.
    void Book(const QString &party, qsizetype bytes);
    void Release(const QString &party, qsizetype bytes);

    qsizetype Limit() const;
    qsizetype Used() const;
    qsizetype UsedBy(const QString &party) const;
    // Whether a request of the party may start now: the party is within its share and the budget
    // has room for it (the reserve included for a light party).
    bool Admits(const QString &party) const;

private:
    bool Fits(const QString &party, qsizetype bytes) const;
    qsizetype HeldBy(const QString &party) const;

    mutable QMutex FMutex;

    qsizetype FLimit;
    qsizetype FUsed = 0;
    // The highest use since the free memory was last returned.
    qsizetype FPeak = 0;
    std::map<QString, qsizetype> FByParty;
};

// Books the memory a request's reply takes as it grows, on the thread that serves the request, so
// that replies made at once cannot go past the budget together: a reply whose next piece finds no
// room fails with kShortOfMemoryError. Gives its bookings back when it ends.
class TMemoryMeter {
public:
    TMemoryMeter(TMemoryBudget &budget, QString party);
    ~TMemoryMeter();
    TMemoryMeter(const TMemoryMeter &) = delete;
    TMemoryMeter &operator=(const TMemoryMeter &) = delete;

    // Books bytes more on the current thread's meter; true when they fit or no meter runs.
    static bool Grow(qsizetype bytes);

private:
    TMemoryBudget &FBudget;
    const QString FParty;
    qsizetype FBooked = 0;
    TMemoryMeter *FOuter;
};
// A reply's rows are booked in pieces of this size.
inline constexpr qsizetype kMemoryMeterStepBytes = 1024 * 1024;

// Hands the heap's free memory back to the system.
void ReturnFreeMemory();

} // namespace DataServer
