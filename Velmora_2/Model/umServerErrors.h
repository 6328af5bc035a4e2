#pragma once

#include <QString>

// What the user is told when the data server cannot be reached; the transport's own words go to
// the error log.

// The main window's notice while the heartbeat hears nothing from the server.
inline const QString kNoServerNotice = QStringLiteral("Нет связи с сервером: несохранённые изменения остаются в программе");

// AError as the user reads it, after AContext (what failed) when one is given: a failure to
// reach the server, and the refusal of a write made on a copy of the database that a restore
// replaced, become Russian sentences (the first with its technical text logged); any other text
// is kept as it is.
QString ServerErrorText(const QString &AError, const QString &AContext = QString());

// Logs the technical text behind a notice the user is shown.
void LogServerFailure(const QString &AShown, const QString &ATechnical);
