/*
 * Keeps a list of distinct change handlers and calls them with the owner object. NotifyAll works
 * on a copy, so handlers may subscribe or unsubscribe while it runs, and FRemovals tells it when
 * that copy may hold handlers already removed.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observers.h"

#include <QVarLengthArray>

#include <algorithm>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<TkvtDataChangeEvent>);

namespace {
// Handlers a notification copies onto the stack before it allocates.
constexpr int kInlineHandlers = 16;
}

TkvtDataListObservers::TkvtDataListObservers(QObject *AOwner)
    : FOwner(AOwner), FLifetime(std::make_shared<const char>('\0'))
{
}

TkvtDataListObservers::~TkvtDataListObservers() { Clear(); }

void TkvtDataListObservers::Subscribe(const TkvtDataChangeEvent &AHandler)
{
    if (std::find(FObservers.begin(), FObservers.end(), AHandler) == FObservers.end())
        FObservers.push_back(AHandler);
}

void TkvtDataListObservers::Unsubscribe(const TkvtDataChangeEvent &AHandler)
{
    const auto it = std::find(FObservers.begin(), FObservers.end(), AHandler);
    if (it != FObservers.end()) {
        FObservers.erase(it);
        ++FRemovals;
    }
}

void TkvtDataListObservers::NotifyAll()
{
    if (FObservers.empty())
        return;
    const QVarLengthArray<TkvtDataChangeEvent, kInlineHandlers> snapshot(FObservers.begin(), FObservers.end());
    // While this count is unchanged, the loop can skip the search of FObservers for each handler.
    const quint64 removals = FRemovals;
    // Runs from the newest subscription to the oldest; one added meanwhile waits for the next
    // notification.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if (!*it)
            continue;
        // A handler that was unsubscribed may belong to an object that is gone by now.
        if (FRemovals != removals && std::find(FObservers.begin(), FObservers.end(), *it) == FObservers.end())
            continue;
        (*it)(FOwner);
    }
}

void TkvtDataListObservers::Clear()
{
    if (FObservers.empty())
        return;
    FObservers.clear();
    // One step covers the whole list, because NotifyAll only tests for a difference.
    ++FRemovals;
}
