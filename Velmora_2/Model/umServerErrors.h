#pragma once

#include <QString>

// What the user is told when the data server or its database cannot be reached, or a server
// fails in its own words; the technical text goes to the error log.

// The main window's notices: while the heartbeat hears nothing from the server, and while the
// server answers but says that it cannot reach its database.
inline const QString kNoServerNotice = QStringLiteral("Нет связи с сервером: несохранённые изменения остаются в программе");
inline const QString kNoDatabaseNotice =
    QStringLiteral("Нет связи с базой данных на сервере: несохранённые изменения остаются в программе");

// What a failure tells of the server: it was reached, it was not, or it answered that its
// database cannot be reached.
enum class TServerReach { srReachable, srServerGone, srDatabaseGone };
TServerReach ReachOfError(const QString &AError);
// The main window's notice for that, empty while the server and its database answer.
QString ReachNotice(TServerReach AReach);

// AError as the user reads it, after AContext (what failed) when one is given: a failure to
// reach the server or its database, a server too busy for it, an HTTP failure, a server's text
// without a Russian word, and the refusal of a write made on a copy of the database that a
// restore replaced, become Russian sentences (the technical text of all but the last logged); a
// Russian text is kept as it is.
QString ServerErrorText(const QString &AError, const QString &AContext = QString());

// What a save that failed for an outage tells (the edits are kept and go when the server and its
// database answer), or for a server too busy to take it (the edits are kept for the next save),
// its technical text logged; empty for any other failure.
QString KeptEditsText(const QString &AError);

// Logs the technical text behind a notice the user is shown.
void LogServerFailure(const QString &AShown, const QString &ATechnical);
