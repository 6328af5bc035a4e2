#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observers.h"

#include <QVarLengthArray>

#include <algorithm>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<TkvtDataChangeEvent>);

namespace {
// Handlers a notification copies onto the stack before it allocates.
constexpr int kInlineHandlers = 16;
}

TkvtDataListObservers::TkvtDataListObservers(QObject *AOwner) : FOwner(AOwner) {}

void TkvtDataListObservers::Subscribe(const TkvtDataChangeEvent &AHandler)
{
    if (std::find(FObservers.begin(), FObservers.end(), AHandler) == FObservers.end())
        FObservers.push_back(AHandler);
}

void TkvtDataListObservers::Unsubscribe(const TkvtDataChangeEvent &AHandler)
{
    const auto it = std::find(FObservers.begin(), FObservers.end(), AHandler);
    if (it != FObservers.end())
        FObservers.erase(it);
}

void TkvtDataListObservers::NotifyAll()
{
    if (FObservers.empty())
        return;
    const QVarLengthArray<TkvtDataChangeEvent, kInlineHandlers> snapshot(FObservers.begin(), FObservers.end());
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
        if (*it)
            (*it)(FOwner);
}

void TkvtDataListObservers::Clear() { FObservers.clear(); }
