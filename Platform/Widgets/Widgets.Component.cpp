/*
 * Keeps both ends of the owner relation in step: the constructor enters a component in its owner's
 * list and copies the loading flag, and the destructor undoes the links in both directions.
 */
#include "Platform/Widgets/Widgets.Component.h"

#include <algorithm>

namespace Widgets {

TComponent::TComponent(TComponent *AOwner) : FOwner(AOwner)
{
    if (FOwner) {
        FOwner->FComponents.push_back(this);
        FLoading = FOwner->FLoading;
    }
}

TComponent::~TComponent()
{
    for (TComponent *component : FComponents)
        component->FOwner = nullptr;
    if (FOwner) {
        auto &siblings = FOwner->FComponents;
        siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    }
}

void TComponent::BeginLoading() { FLoading = true; }

void TComponent::Loaded()
{
    // A copy: a step may create or destroy components.
    const std::vector<TComponent *> components = FComponents;
    // Looked up in the live list first, because an earlier step may have destroyed it.
    for (TComponent *component : components)
        if (std::find(FComponents.begin(), FComponents.end(), component) != FComponents.end())
            component->Loaded();
    // Cleared before DoLoaded, so that step already sees IsLoading() as false.
    FLoading = false;
    DoLoaded();
}

} // namespace Widgets
