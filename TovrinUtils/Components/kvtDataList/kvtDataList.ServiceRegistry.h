#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

// One service object per table, shared by every service unit. The object is made on the first
// Get with the table as its only argument and freed when the table is destroyed (its destructor
// runs while the table is still whole), by Free, or at program end. The map takes a lock because
// a table may be destroyed on any thread; services themselves are used on the main thread.
template <class TService>
class TkvtServiceRegistry {
public:
    TkvtServiceRegistry() = default;
    TkvtServiceRegistry(const TkvtServiceRegistry &) = delete;
    TkvtServiceRegistry &operator=(const TkvtServiceRegistry &) = delete;

    ~TkvtServiceRegistry()
    {
        if (FListenerId != 0)
            TkvtDataList::RemoveDestroyListener(FListenerId);
        std::unordered_map<const TkvtDataList *, std::unique_ptr<TService>> services;
        {
            const std::lock_guard lock(FMutex);
            services.swap(FServices);
        }
    }

    TService *Get(TkvtDataList *ADataList)
    {
        {
            const std::lock_guard lock(FMutex);
            if (FListenerId == 0)
                FListenerId = TkvtDataList::AddDestroyListener([this](TkvtDataList *ATable) { Free(ATable); });
            const auto found = FServices.find(ADataList);
            if (found != FServices.end())
                return found->second.get();
        }
        // Made outside the lock: a constructor may ask another registry, or this one, for a
        // service of the same table.
        auto service = std::make_unique<TService>(ADataList);
        const std::lock_guard lock(FMutex);
        std::unique_ptr<TService> &slot = FServices[ADataList];
        if (!slot)
            slot = std::move(service);
        return slot.get();
    }

    // The table's object when one was made, without making one.
    TService *Find(const TkvtDataList *ADataList) const
    {
        const std::lock_guard lock(FMutex);
        const auto found = FServices.find(ADataList);
        return found == FServices.end() ? nullptr : found->second.get();
    }

    // Removes and frees the table's object; the destructor runs outside the lock.
    void Free(const TkvtDataList *ADataList)
    {
        std::unique_ptr<TService> service;
        {
            const std::lock_guard lock(FMutex);
            const auto found = FServices.find(ADataList);
            if (found == FServices.end())
                return;
            service = std::move(found->second);
            FServices.erase(found);
        }
    }

private:
    mutable std::mutex FMutex;
    int FListenerId = 0;
    std::unordered_map<const TkvtDataList *, std::unique_ptr<TService>> FServices;
};

// The registry of one kind of service, shared by the units that ask for it.
template <class TService>
TkvtServiceRegistry<TService> &ServiceRegistry()
{
    static TkvtServiceRegistry<TService> registry;
    return registry;
}
