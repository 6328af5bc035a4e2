#pragma once

#include <QSet>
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

// Limits of a client statement, checked before the engine sees it: the engine's parser recurses
// on nested parentheses and on long operator chains, and runs out of stack or time well below
// the request body limit.
inline constexpr qsizetype kMaxStatementBytes = 8 * 1024 * 1024;
// Words, literals and code characters, comments not counted.
inline constexpr int kMaxStatementTokens = 20000;
inline constexpr int kMaxStatementNesting = 64;

// Why a client statement is refused before it reaches the engine, or nothing. Beyond the limits
// above it refuses, outside literals, quoted names and comments: the word STATEMENT (EXECUTE
// STATEMENT builds text at run time, can switch identity with AS USER, ROLE and PASSWORD and can
// reach other attachments, so no text check could be sound about the text it runs), AUTONOMOUS
// (writes that survive the request's rollback), EXTERNAL (another database), RDB$SET_CONTEXT
// (the server keeps the logged-in user in the transaction's context), RDB$GET_CONTEXT (its SYSTEM
// namespace tells the database's path and the server's program) and any name of the monitoring
// tables (MON$..., which show other sessions' statements and context), these three also as quoted
// names, a quoted name with a character that turns into an ASCII one under Unicode case rules ("ı"
// into "I", "ﬁ" into "FI": it would read as another name here than to the engine), and
// unterminated literals or comments, where the engine and this reading could disagree.
std::optional<QString> ClientStatementRefusal(const QString &sql);

// True when the code of the text (outside literals, quoted names and comments) holds this word,
// compared without case; word is given in upper case.
bool UsesWord(const QString &sql, QStringView word);

// The names the code of the text uses, in order, folded as the engine would read them and without
// case: words and quoted names ("name", doubled quotes undone, trailing blanks dropped), their
// ASCII letters in upper case, so that a name is found however it is written.
QStringList Identifiers(const QString &sql);
// True when one of the text's identifiers (as above) is this name, given in upper case.
bool NamesObject(const QString &sql, QStringView name);

// One argument of a procedure call as written: a "?" marker, an integer or a text literal.
struct TCallArgument {
    enum class TKind { Marker, Integer, Text };
    TKind Kind = TKind::Marker;
    qint64 Integer = 0;
    QString Text;
};

struct TProcedureCall {
    // Upper case; a quoted name is folded as Identifiers does.
    QString Procedure;
    // The select list in upper case: "*" or column names.
    QStringList Columns;
    QList<TCallArgument> Arguments;
};

// A statement that is exactly "SELECT <* or columns> FROM <procedure>(<arguments>)", with only
// comments and one final ";" besides; none for any other statement.
std::optional<TProcedureCall> ParseProcedureCall(const QString &sql);

// The table (upper case) of a statement that plainly reads one table and nothing else:
// "SELECT [FIRST n] [SKIP n] <* or column names> FROM <table>", then only a WHERE condition and
// an ORDER BY made of names, text literals, numbers and comparisons: no parenthesis (so no call and
// no sub-query), no quoted name, join, lock or sequence. None for any other statement. allColumns,
// when given, tells whether the select list is "*".
std::optional<QString> PlainTableRead(const QString &sql, bool *allColumns = nullptr);

// True when a single statement can only read: it starts with SELECT or WITH and names none of
// routines (the database's procedures, functions and packages, upper case), which may write, nor
// a sequence (GEN_ID, NEXT VALUE FOR) or a lock (FOR UPDATE, WITH LOCK). Such a statement runs
// in a read-only transaction, which costs the database no write of its own.
bool QueryOnlyReads(const QString &sql, const QSet<QString> &routines);

// True for the polling client's report of how far it has read its tables: "SELECT '<table>' AS
// TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('<reader>', '<table>', <version>)", once or joined by
// UNION ALL, with literals only. It writes the readers' marks and nothing of the change log.
bool OnlyReportsReadMarks(const QString &sql);

// A row fetch by ids, "SELECT * FROM <table> WHERE <key> IN (<integers>)", written with each run
// of at least kMinIdRun consecutive ids as "<key> BETWEEN first AND last" and the other ids in one
// IN list: the engine prepares a long IN list as that many comparisons, a run as one range. The
// same rows only when the key holds whole numbers, which the caller checks. None for any other
// statement, or when no run is that long.
struct TIdRunsStatement {
    QString Text;
    QString Key;
};
inline constexpr int kMinIdRun = 4;
std::optional<TIdRunsStatement> IdRunsStatement(const QString &sql);

// True when the code of the text (without comments) is exactly the word COMMIT, which scripts use
// to make their tables usable by the statements after it.
bool IsCommitStatement(const QString &statement);

} // namespace DataServer
