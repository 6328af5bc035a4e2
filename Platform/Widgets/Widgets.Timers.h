#pragma once

#include "Platform/Threading/Threading.Timer.h"

#include <memory>

// The timers that animate the controls (toasts, overlay, buttons, labels). They come from one
// process-wide factory so that tests tick them by hand.
namespace Widgets {

// A main-thread timer, or one of the factory that a test installed.
std::unique_ptr<Threading::ITimer> CreateTimer();
// Returns the previous factory; an empty one restores main-thread timers.
Threading::TTimerFactory SetTimerFactory(Threading::TTimerFactory AFactory);

} // namespace Widgets
