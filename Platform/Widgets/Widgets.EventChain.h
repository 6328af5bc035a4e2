#pragma once

#include <functional>
#include <type_traits>
#include <utility>

// Events are single std::function slots. A helper that hooks a widget's event keeps the handler
// it found there and calls it first; when it lets go, it puts that handler back, but only while
// the slot still holds its own hook (a handler installed later stays).
namespace Widgets {

template <class... TArgs>
struct TChainedHandler {
    const void *Owner = nullptr;
    std::function<void(TArgs...)> Previous;
    std::function<void(TArgs...)> Own;

    void operator()(TArgs... AArgs) const
    {
        if (Previous)
            Previous(AArgs...);
        Own(AArgs...);
    }
};

// Installs AOwn in AEvent after the handler found there.
template <class... TArgs>
void ChainHandler(std::function<void(TArgs...)> &AEvent, const void *AOwner,
                  std::type_identity_t<std::function<void(TArgs...)>> AOwn)
{
    AEvent = TChainedHandler<TArgs...>{AOwner, std::move(AEvent), std::move(AOwn)};
}

// Installs AOwn in AEvent in place of the handler found there, which is dropped. UnchainHandler
// then empties the slot, again only while it holds AOwner's handler.
template <class... TArgs>
void ReplaceHandler(std::function<void(TArgs...)> &AEvent, const void *AOwner,
                    std::type_identity_t<std::function<void(TArgs...)>> AOwn)
{
    AEvent = TChainedHandler<TArgs...>{AOwner, {}, std::move(AOwn)};
}

// Whether AEvent holds AOwner's hook.
template <class... TArgs>
bool IsChainedBy(const std::function<void(TArgs...)> &AEvent, const void *AOwner)
{
    const auto *hook = AEvent.template target<TChainedHandler<TArgs...>>();
    return hook && hook->Owner == AOwner;
}

// Puts back the handler AOwner's hook found; nothing when the slot holds another handler.
template <class... TArgs>
void UnchainHandler(std::function<void(TArgs...)> &AEvent, const void *AOwner)
{
    if (!IsChainedBy(AEvent, AOwner))
        return;
    std::function<void(TArgs...)> previous = AEvent.template target<TChainedHandler<TArgs...>>()->Previous;
    AEvent = std::move(previous);
}

} // namespace Widgets
