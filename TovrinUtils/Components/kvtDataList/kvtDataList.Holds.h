#pragma once

// Scoped holds on a list for writes that must not wake its handlers.

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <vector>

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

// Holds the change events of several lists for as long as a frame or a save needs, across nested
// holds: the first Hold suspends the lists nobody holds yet, the last Release resumes just those.
// Not scoped: whoever holds releases, while the lists still exist.
class TkvtListsHold {
public:
    template <class TLists> void Hold(const TLists &ALists)
    {
        if (FDepth++ > 0)
            return;
        for (TkvtDataList *list : ALists)
            if (list && !list->EventsSuspended()) {
                list->SuspendEvents();
                FHeld.push_back(list);
            }
    }
    void Release()
    {
        if (FDepth == 0 || --FDepth > 0)
            return;
        for (TkvtDataList *list : FHeld)
            list->ResumeEvents();
        FHeld.clear();
    }
    bool Holding() const { return FDepth > 0; }

private:
    int FDepth = 0;
    std::vector<TkvtDataList *> FHeld;
};
