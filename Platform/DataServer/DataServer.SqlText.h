#pragma once

#include <QString>
#include <QStringList>

#include <QList>

#include <optional>

// Reading SQL text the way Firebird does as far as the server needs it: where string literals,
// quoted names and comments begin and end, so that words and terminators are found only in code.
namespace DataServer {

struct TScriptError {
    QString Reason;
    // 1-based line of the statement or literal the error is about.
    int Line = 1;
};

struct TScriptStatement {
    QString Text;
    // 1-based line of the script on which the statement's text begins.
    int Line = 1;
};

// The statements of a script in order, without their terminators, as the database tool reads
// them: ";" ends a statement until "SET TERM x" makes x the terminator. SET TERM itself is not
// returned; statements that hold only comments are dropped. Unterminated literals, quoted names
// and comments are errors.
std::optional<QList<TScriptStatement>> SplitScript(const QString &script, TScriptError &error);

// True when the text uses the word EXTERNAL outside literals, quoted names and comments: the only
// way a statement can reach a database other than the one it runs in (EXECUTE STATEMENT ... ON
// EXTERNAL DATA SOURCE), and a word no DML statement of ours needs.
bool NamesExternalDataSource(const QString &sql);

// True when the code of the text (without comments) is exactly the word COMMIT, which scripts use
// to make their tables usable by the statements after it.
bool IsCommitStatement(const QString &statement);

} // namespace DataServer
