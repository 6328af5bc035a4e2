#pragma once

#include <QString>

#include <functional>

// The data model's notices to the user, in the kinds the toasts know.
namespace Toasts {

enum class TToastKind { tkInfo, tkWarning, tkError };

using TToastSink = std::function<void(TToastKind AKind, const QString &ATitle, const QString &AMessage)>;

// An empty title means the kind's own title.
void ShowInfo(const QString &ATitle, const QString &AMessage);
void ShowWarning(const QString &AMessage);
void ShowError(const QString &AMessage);

// Where the notices go; returns the previous sink.
TToastSink SetSink(TToastSink ASink);

} // namespace Toasts
