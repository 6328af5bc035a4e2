/*
 * Passes each notice to one shared, replaceable sink; while none is set, notices are dropped.
 */
#include "Velmora_2/Model/umToasts.h"

namespace Toasts {

namespace {

TToastSink &Sink()
{
    static TToastSink sink;
    return sink;
}

void Show(TToastKind AKind, const QString &ATitle, const QString &AMessage)
{
    if (Sink())
        Sink()(AKind, ATitle, AMessage);
}

} // namespace

void ShowInfo(const QString &ATitle, const QString &AMessage)
{
    Show(TToastKind::tkInfo, ATitle, AMessage);
}

void ShowWarning(const QString &AMessage)
{
    Show(TToastKind::tkWarning, QString(), AMessage);
}

void ShowError(const QString &AMessage)
{
    Show(TToastKind::tkError, QString(), AMessage);
}

TToastSink SetSink(TToastSink ASink)
{
    // After the swap the parameter holds the previous sink, so a caller can put it back later.
    std::swap(Sink(), ASink);
    return ASink;
}

} // namespace Toasts
