#pragma once

// Scoped holds on an order tab's lists for writes that must not wake their handlers.

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

// Holds a list's change events for a write, unless someone else holds them already: suspension is
// a flag, and our resume would end theirs.
class TEventsHold {
public:
    explicit TEventsHold(TkvtDataList *AList) : FList(AList), FOwn(AList && !AList->EventsSuspended())
    {
        if (FOwn)
            FList->SuspendEvents();
    }
    ~TEventsHold()
    {
        if (FOwn)
            FList->ResumeEvents();
    }
    TEventsHold(const TEventsHold &) = delete;
    TEventsHold &operator=(const TEventsHold &) = delete;

private:
    TkvtDataList *FList;
    bool FOwn;
};

// A copy is no change of this tab and wakes none of its handlers: tracking off and events held
// for the write, both as they were afterwards.
class TSilentWrite {
public:
    explicit TSilentWrite(TkvtDataList *AList) : FList(AList), FTracking(AList->IsChangeTrackingEnabled()), FEvents(AList)
    {
        FList->DisableChangeTracking();
    }
    ~TSilentWrite()
    {
        if (FTracking)
            FList->EnableChangeTracking();
    }
    TSilentWrite(const TSilentWrite &) = delete;
    TSilentWrite &operator=(const TSilentWrite &) = delete;

private:
    TkvtDataList *FList;
    bool FTracking;
    TEventsHold FEvents;
};
