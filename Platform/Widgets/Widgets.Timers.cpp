/*
 * Hands out timers from one replaceable factory held in a function-local static, and falls back to
 * main-thread timers while that factory is empty.
 */
#include "Platform/Widgets/Widgets.Timers.h"

namespace Widgets {

namespace {
Threading::TTimerFactory &Factory()
{
    static Threading::TTimerFactory factory;
    return factory;
}
} // namespace

std::unique_ptr<Threading::ITimer> CreateTimer()
{
    return Factory() ? Factory()() : Threading::CreateMainThreadTimer();
}

Threading::TTimerFactory SetTimerFactory(Threading::TTimerFactory AFactory)
{
    Threading::TTimerFactory previous = std::move(Factory());
    Factory() = std::move(AFactory);
    return previous;
}

} // namespace Widgets
