/*
 * Keeps count of the memory requests hold, in total and per party, and refuses bookings that go
 * past a party's share or the room left. A TMemoryMeter makes itself the current one of its
 * thread, so that code deep in a request can call the static Grow without being handed a budget;
 * its destructor releases what it booked. The budget only counts bytes and allocates none of them.
 */
#include "Platform/DataServer/DataServer.MemoryBudget.h"

#include <malloc.h>

#include <algorithm>

namespace DataServer {

TMemoryBudget::TMemoryBudget(qsizetype limitBytes) : FLimit(std::max<qsizetype>(limitBytes, 1)) {}

void TMemoryBudget::SetLimit(qsizetype limitBytes)
{
    const QMutexLocker lock(&FMutex);
    FLimit = std::max<qsizetype>(limitBytes, 1);
}

qsizetype TMemoryBudget::Limit() const
{
    const QMutexLocker lock(&FMutex);
    return FLimit;
}

qsizetype TMemoryBudget::Used() const
{
    const QMutexLocker lock(&FMutex);
    return FUsed;
}

bool TMemoryBudget::Admits(const QString &party) const
{
    const QMutexLocker lock(&FMutex);
    return Fits(party, 1);
}

// Expects FMutex to be held by the caller. With a limit of 2 GiB, a party may hold 256 MiB; up to
// 32 MiB it may use the whole budget, above that only while the total stays within 1792 MiB.
bool TMemoryBudget::Fits(const QString &party, qsizetype bytes) const
{
    const qsizetype held = HeldBy(party);
    if (held + bytes > FLimit / kMemoryBudgetPartyShareDivisor)
        return false;
    const bool light = held + bytes <= FLimit / kMemoryBudgetLightPartyDivisor;
    const qsizetype room = light ? FLimit : FLimit - FLimit / kMemoryBudgetReserveDivisor;
    return FUsed + bytes <= room;
}

bool TMemoryBudget::TryBook(const QString &party, qsizetype bytes)
{
    if (bytes <= 0)
        return true;
    const QMutexLocker lock(&FMutex);
    if (!Fits(party, bytes))
        return false;
    FByParty[party] += bytes;
    FUsed += bytes;
    FPeak = std::max(FPeak, FUsed);
    return true;
}

void TMemoryBudget::Book(const QString &party, qsizetype bytes)
{
    if (bytes <= 0)
        return;
    const QMutexLocker lock(&FMutex);
    // No check here, so the total may pass the limit; TryBook then refuses until enough is
    // released.
    FByParty[party] += bytes;
    FUsed += bytes;
    FPeak = std::max(FPeak, FUsed);
}

void TMemoryBudget::Release(const QString &party, qsizetype bytes)
{
    if (bytes <= 0)
        return;
    bool giveBack = false;
    {
        const QMutexLocker lock(&FMutex);
        FUsed = std::max<qsizetype>(FUsed - bytes, 0);
        const auto found = FByParty.find(party);
        if (found != FByParty.end() && (found->second -= bytes) <= 0)
            FByParty.erase(found);
        // At 2 GiB, this needs a peak of at least 512 MiB and a use back at 256 MiB or less.
        // Resetting the peak keeps later small releases from trimming the heap again.
        giveBack = FPeak >= FLimit / kMemoryReturnHighDivisor && FUsed <= FLimit / kMemoryReturnLowDivisor;
        if (giveBack)
            FPeak = FUsed;
    }
    // Runs after the lock is released, so that other threads can book meanwhile.
    if (giveBack)
        ReturnFreeMemory();
}

qsizetype TMemoryBudget::UsedBy(const QString &party) const
{
    const QMutexLocker lock(&FMutex);
    return HeldBy(party);
}

qsizetype TMemoryBudget::HeldBy(const QString &party) const
{
    const auto found = FByParty.find(party);
    return found == FByParty.end() ? 0 : found->second;
}

namespace {
thread_local TMemoryMeter *tCurrentMeter = nullptr;
} // namespace

TMemoryMeter::TMemoryMeter(TMemoryBudget &budget, QString party)
    : FBudget(budget), FParty(std::move(party)), FOuter(tCurrentMeter)
{
    tCurrentMeter = this;
}

TMemoryMeter::~TMemoryMeter()
{
    // Restores the enclosing meter, so nested meters have to end in reverse order, on the thread
    // that made them.
    tCurrentMeter = FOuter;
    FBudget.Release(FParty, FBooked);
}

bool TMemoryMeter::Grow(qsizetype bytes)
{
    TMemoryMeter *meter = tCurrentMeter;
    if (!meter || !meter->FBudget.TryBook(meter->FParty, bytes))
        return meter == nullptr;
    meter->FBooked += bytes;
    return true;
}

void ReturnFreeMemory()
{
    malloc_trim(0);
}

} // namespace DataServer
