#pragma once

// Scoped holds on a list for writes that must not wake its handlers.

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

// Holds a list's change events for a write, unless someone else holds them already: suspension is
// a flag, and our resume would end theirs.
class TkvtEventsHold {
public:
    explicit TkvtEventsHold(TkvtDataList *AList) : FList(AList), FOwn(AList && !AList->EventsSuspended())
    {
        if (FOwn)
            FList->SuspendEvents();
    }
    ~TkvtEventsHold()
    {
        if (FOwn)
            FList->ResumeEvents();
    }
    TkvtEventsHold(const TkvtEventsHold &) = delete;
    TkvtEventsHold &operator=(const TkvtEventsHold &) = delete;

private:
    TkvtDataList *FList;
    bool FOwn;
};

// A write that is no change of the list's owner and wakes none of its handlers: change tracking
// off and events held for the write, both as they were afterwards.
class TkvtSilentWrite {
public:
    explicit TkvtSilentWrite(TkvtDataList *AList)
        : FList(AList), FTracking(AList->IsChangeTrackingEnabled()), FEvents(AList)
    {
        FList->DisableChangeTracking();
    }
    ~TkvtSilentWrite()
    {
        if (FTracking)
            FList->EnableChangeTracking();
    }
    TkvtSilentWrite(const TkvtSilentWrite &) = delete;
    TkvtSilentWrite &operator=(const TkvtSilentWrite &) = delete;

private:
    TkvtDataList *FList;
    bool FTracking;
    TkvtEventsHold FEvents;
};
