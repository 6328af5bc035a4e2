#pragma once

#include <QtGlobal>

class QAction;

// The Tag of a menu item: a number the application gives it (its colour, its command).
namespace Widgets {

qintptr ActionTag(const QAction *AAction);
void SetActionTag(QAction *AAction, qintptr AValue);

} // namespace Widgets
