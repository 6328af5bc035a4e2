/*
 * Keeps the number as a dynamic property of the action; a null action, or one never tagged, reads
 * as 0.
 */
#include "Platform/Widgets/Widgets.ActionTag.h"

#include <QAction>
#include <QVariant>

namespace Widgets {

namespace {
constexpr char kTagProperty[] = "Tag";
}

qintptr ActionTag(const QAction *AAction)
{
    return AAction ? AAction->property(kTagProperty).value<qintptr>() : 0;
}

void SetActionTag(QAction *AAction, qintptr AValue) { AAction->setProperty(kTagProperty, QVariant::fromValue(AValue)); }

} // namespace Widgets
