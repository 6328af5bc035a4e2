#include "Platform/DataServer/DataServer.SqlText.h"

#include <QRegularExpression>

#include <functional>

namespace DataServer {

namespace {

enum class TTokenKind { Code, Word, Literal, Comment };

struct TToken {
    TTokenKind Kind;
    qsizetype Start;
    qsizetype Length;
};

bool IsWordStart(QChar c)
{
    return c.isLetter() || c == u'_' || c == u'$';
}

bool IsWordPart(QChar c)
{
    return IsWordStart(c) || c.isDigit();
}

QChar ClosingDelimiter(QChar open)
{
    switch (open.unicode()) {
    case u'(': return u')';
    case u'[': return u']';
    case u'{': return u'}';
    case u'<': return u'>';
    default: return open;
    }
}

// Splits text into words, literals (strings and quoted names), comments and single code
// characters, until visit returns false. Returns the start of an unterminated literal or comment
// met on the way, or -1.
qsizetype Tokenize(QStringView text, const std::function<bool(const TToken &)> &visit)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        const qsizetype start = i;
        if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
            while (i < n && text[i] != u'\n')
                ++i;
            if (!visit({TTokenKind::Comment, start, i - start}))
                return -1;
        } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            const qsizetype end = text.indexOf(u"*/", i + 2);
            if (end < 0)
                return start;
            i = end + 2;
            if (!visit({TTokenKind::Comment, start, i - start}))
                return -1;
        } else if ((c == u'q' || c == u'Q') && i + 2 < n && text[i + 1] == u'\'') {
            // q'{...}': the literal ends at the closing delimiter followed by a quote.
            const QChar close = ClosingDelimiter(text[i + 2]);
            qsizetype j = i + 3;
            while (j + 1 < n && !(text[j] == close && text[j + 1] == u'\''))
                ++j;
            if (j + 1 >= n)
                return start;
            i = j + 2;
            if (!visit({TTokenKind::Literal, start, i - start}))
                return -1;
        } else if (c == u'\'' || c == u'"') {
            // A doubled quote stands for itself inside the literal.
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n)
                    return start;
                if (text[j] == c) {
                    if (j + 1 < n && text[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            i = j + 1;
            if (!visit({TTokenKind::Literal, start, i - start}))
                return -1;
        } else if (IsWordStart(c)) {
            while (i < n && IsWordPart(text[i]))
                ++i;
            if (!visit({TTokenKind::Word, start, i - start}))
                return -1;
        } else {
            ++i;
            if (!visit({TTokenKind::Code, start, 1}))
                return -1;
        }
    }
    return -1;
}

int LineAt(QStringView text, qsizetype position)
{
    return static_cast<int>(text.left(position).count(u'\n')) + 1;
}

// The words of a statement, upper-cased; comments dropped.
QStringList Words(QStringView text, bool &hasOtherCode)
{
    QStringList words;
    hasOtherCode = false;
    Tokenize(text, [&](const TToken &token) {
        if (token.Kind == TTokenKind::Word)
            words << text.mid(token.Start, token.Length).toString().toUpper();
        else if (token.Kind != TTokenKind::Comment && !text[token.Start].isSpace())
            hasOtherCode = true;
        return true;
    });
    return words;
}

bool HasCode(QStringView text)
{
    bool found = false;
    Tokenize(text, [&](const TToken &token) {
        if (token.Kind != TTokenKind::Comment && !text.mid(token.Start, token.Length).trimmed().isEmpty())
            found = true;
        return !found;
    });
    return found;
}

} // namespace

std::optional<QList<TScriptStatement>> SplitScript(const QString &script, TScriptError &error)
{
    static const QRegularExpression setTerm(
        QStringLiteral(R"(^\s*SET\s+TERM\s+(\S+)\s*$)"), QRegularExpression::CaseInsensitiveOption);
    QList<TScriptStatement> statements;
    QString terminator = QStringLiteral(";");
    qsizetype statementStart = 0;

    // The terminator may change after each statement, so the text is scanned again from there.
    while (statementStart < script.size()) {
        const QStringView rest = QStringView(script).mid(statementStart);
        qsizetype terminatorAt = -1;
        const qsizetype unterminated = Tokenize(rest, [&](const TToken &token) {
            if (token.Kind != TTokenKind::Comment && token.Kind != TTokenKind::Literal
                && rest.mid(token.Start).startsWith(terminator))
                terminatorAt = token.Start;
            return terminatorAt < 0;
        });
        if (unterminated >= 0) {
            error = {QStringLiteral("unterminated literal or comment"),
                     LineAt(script, statementStart + unterminated)};
            return std::nullopt;
        }
        const qsizetype length = terminatorAt >= 0 ? terminatorAt : rest.size();
        const QString statement = rest.left(length).toString();
        const qsizetype textStart = statementStart;
        statementStart += length + (terminatorAt >= 0 ? terminator.size() : 0);

        QString withoutComments;
        Tokenize(statement, [&](const TToken &token) {
            if (token.Kind != TTokenKind::Comment)
                withoutComments += QStringView(statement).mid(token.Start, token.Length);
            return true;
        });
        const QRegularExpressionMatch match = setTerm.match(withoutComments);
        if (match.hasMatch())
            terminator = match.captured(1);
        else if (HasCode(statement)) {
            qsizetype firstVisible = 0;
            while (firstVisible < statement.size() && statement[firstVisible].isSpace())
                ++firstVisible;
            statements.append({statement.trimmed(), LineAt(script, textStart + firstVisible)});
        }
    }
    return statements;
}

bool NamesExternalDataSource(const QString &sql)
{
    bool hasOtherCode = false;
    return Words(sql, hasOtherCode).contains(QStringLiteral("EXTERNAL"));
}

bool IsCommitStatement(const QString &statement)
{
    bool hasOtherCode = false;
    const QStringList words = Words(statement, hasOtherCode);
    return !hasOtherCode && words == QStringList{QStringLiteral("COMMIT")};
}

} // namespace DataServer
