/*
 * Breaks SQL text into tokens and decides from them how a script splits, whether a client
 * statement is refused and which simple shapes a statement has. One scanner, Tokenize, feeds the
 * callbacks of the lighter checks. The stricter parsers first collect a statement's tokens through
 * ReadStatement and then walk them by index, while OnlyReportsReadMarks and IdRunsStatement match
 * the raw text with one regular expression. Tokens are offsets into the caller's text, which must
 * therefore outlive them. Nothing is kept between calls except constant patterns and word lists.
 */
#include "Platform/DataServer/DataServer.SqlText.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <vector>

namespace DataServer {

using namespace Qt::StringLiterals;

namespace {

// Digits, operators, punctuation and blanks all come as Code, one character to a token. Literal
// covers '...', q'...' and "..." alike; the first character tells them apart.
enum class TTokenKind { Code, Word, Literal, Comment };

// Start counts UTF-16 units from the beginning of the view given to Tokenize, so a token means
// something only together with that same view. Length includes the quotes of a literal and the
// marks of a comment.
struct TToken {
    TTokenKind Kind;
    qsizetype Start;
    qsizetype Length;
};

// The engine's identifiers are ASCII; any other character ends a word, as it does for the engine.
bool IsWordStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'$';
}

// A digit continues a word but cannot begin one: "A1" is one word, while "1A" is the code
// character "1" followed by the word "A".
bool IsWordPart(QChar c)
{
    return IsWordStart(c) || (c >= u'0' && c <= u'9');
}

// Brackets close with their partner; any other character closes itself, so q'!a!' ends at "!" and
// a quote.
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
            // Ended by either line break: when in doubt more of the text counts as code.
            while (i < n && text[i] != u'\n' && text[i] != u'\r')
                ++i;
            // A stop asked for by visit returns the same -1 as a scan that reached the end, so a
            // caller that stops early learns nothing about the text behind that point.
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
            // In q'(it's)' the scan starts at the "i" (offset 3), passes the quote at 5 because no
            // ")" stands before it, and stops at the ")" at 7; the literal is 9 characters long.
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
                    // In 'a''b' the quotes at offsets 2 and 3 are skipped as a pair and the one at
                    // 5 ends the literal, so the text stays one token of 6 characters.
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
            // The test for q'...' has to come before this branch, or the q would be read as a word
            // of its own and the delimiter rule lost.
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
        // A word token holds ASCII characters only, so toUpper cannot turn anything foreign into a
        // keyword here. Digits, literals and punctuation, a ";" included, set hasOtherCode
        // instead.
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
        // A literal always counts as code, even one of blanks, because its quotes survive the
        // trimming. The scan stops at the first hit.
        if (token.Kind != TTokenKind::Comment && !text.mid(token.Start, token.Length).trimmed().isEmpty())
            found = true;
        return !found;
    });
    return found;
}

// Upper case for the ASCII letters only, as the engine folds its names: under Unicode rules other
// characters would turn into ASCII ones ("ı" into "I", "ﬁ" into "FI").
QString AsciiUpper(QStringView text)
{
    QString folded = text.toString();
    for (QChar &c : folded) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    return folded;
}

// True when a character of the name other than ASCII turns into ASCII under Unicode case rules.
bool FoldsIntoAscii(QStringView name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x80)
            continue;
        const QString one(c);
        // All three foldings are needed: "ı" becomes ASCII only in upper case, whereas the Kelvin
        // sign becomes "k" only in lower or folded case.
        for (const QString &folded : {one.toUpper(), one.toLower(), one.toCaseFolded()}) {
            if (std::any_of(folded.begin(), folded.end(), [](QChar f) { return f.unicode() < 0x80; }))
                return true;
        }
    }
    return false;
}

// The name of a quoted-name token as written: without its quotes, its doubled quotes undone and
// its trailing blanks dropped (the engine ignores those).
QString QuotedName(QStringView value)
{
    // Expects a terminated token with both quotes in place. "A""b  " gives A"b: the outer quotes
    // go first, then the pair becomes one quote, then the blanks at the end are cut.
    QString name = value.mid(1, value.size() - 2).toString().replace(QStringLiteral("\"\""), QStringLiteral("\""));
    while (name.endsWith(u' '))
        name.chop(1);
    return name;
}

bool IsQuotedName(QStringView text, const TToken &token)
{
    // The first character decides, which leaves out '...' and q'...' although they are Literal
    // tokens too.
    return token.Kind == TTokenKind::Literal && text[token.Start] == u'"';
}

// The name a word or a quoted name stands for, folded as the comparisons here need it: ASCII upper
// case, a quoted name as QuotedName gives it. None for any other token.
std::optional<QString> IdentifierOf(QStringView text, const TToken &token)
{
    const QStringView value = text.mid(token.Start, token.Length);
    if (token.Kind == TTokenKind::Word)
        return AsciiUpper(value);
    if (!IsQuotedName(text, token))
        return std::nullopt;
    return AsciiUpper(QuotedName(value));
}

// The code tokens of one statement without comments, blanks and a final ";"; literals stay
// whole. None when a literal or comment is unterminated.
std::optional<QList<TToken>> StatementTokens(QStringView text)
{
    QList<TToken> tokens;
    const qsizetype unterminated = Tokenize(text, [&](const TToken &token) {
        // Only Code tokens are tested for blanks; a literal is kept whatever it holds, since
        // dropping it would change the shape the parsers see.
        if (token.Kind != TTokenKind::Comment && !(token.Kind == TTokenKind::Code && text[token.Start].isSpace()))
            tokens.append(token);
        return true;
    });
    if (unterminated >= 0)
        return std::nullopt;
    // Takes off one ";" at most. Any other stays in the list as a Code token, where the parsers
    // that check every position reject it.
    if (!tokens.isEmpty() && tokens.last().Kind == TTokenKind::Code && text[tokens.last().Start] == u';')
        tokens.removeLast();
    return tokens;
}

} // namespace

std::optional<QList<TScriptStatement>> SplitScript(const QString &script, TScriptError &error)
{
    // Matched against a statement whose terminator is already cut off: "SET TERM ^ ;" arrives as
    // "SET TERM ^" and makes "^" the terminator, and a later "SET TERM ; ^" brings ";" back.
    static const QRegularExpression setTerm(
        QStringLiteral(R"(^\s*SET\s+TERM\s+(\S+)\s*$)"), QRegularExpression::CaseInsensitiveOption);
    QList<TScriptStatement> statements;
    QString terminator = QStringLiteral(";");
    qsizetype statementStart = 0;

    // The terminator may change after each statement, so the text is scanned again from there.
    while (statementStart < script.size()) {
        const QStringView rest = QStringView(script).mid(statementStart);
        qsizetype terminatorAt = -1;
        // The scan stops at the terminator, so an unterminated literal is reported only when it
        // begins within the current statement. One further on is found when its own turn comes.
        const qsizetype unterminated = Tokenize(rest, [&](const TToken &token) {
            // Compared with the raw text at the start of a token, so a terminator of several
            // characters such as "!!" is found although it comes as two Code tokens. Literals and
            // comments may contain it freely.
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
        // Each round moves forward: the terminator has at least one character, and without one the
        // rest of the script is taken as the last statement.
        statementStart += length + (terminatorAt >= 0 ? terminator.size() : 0);

        QString withoutComments;
        // Comments are removed only for the SET TERM test, so that one beside the command does not
        // hide it. The statement that is returned keeps its comments.
        Tokenize(statement, [&](const TToken &token) {
            if (token.Kind != TTokenKind::Comment)
                withoutComments += QStringView(statement).mid(token.Start, token.Length);
            return true;
        });
        const QRegularExpressionMatch match = setTerm.match(withoutComments);
        if (match.hasMatch())
            terminator = match.captured(1);
        else if (HasCode(statement)) {
            // The stored text is trimmed, so its line is that of the first character left after
            // trimming, which may belong to a leading comment.
            qsizetype firstVisible = 0;
            while (firstVisible < statement.size() && statement[firstVisible].isSpace())
                ++firstVisible;
            statements.append({statement.trimmed(), LineAt(script, textStart + firstVisible)});
        }
    }
    return statements;
}

std::optional<QString> ClientStatementRefusal(const QString &sql)
{
    // A text never has fewer UTF-8 bytes than UTF-16 units, so the cheap first test already
    // settles the very long ones without converting them.
    if (sql.size() > kMaxStatementBytes || sql.toUtf8().size() > kMaxStatementBytes)
        return QStringLiteral("statement refused: it is longer than %1 bytes").arg(kMaxStatementBytes);
    struct TWordRule {
        QStringView Word;
        const char *Reason;
        // Keywords are keywords only unquoted; a name is the same name quoted.
        bool QuotedToo;
    };
    // Compared with names folded to ASCII upper case, so an entry must be written in upper case or
    // it will never match.
    static constexpr TWordRule kRefusedWords[] = {
        {u"STATEMENT", "EXECUTE STATEMENT is not accepted", false},
        {u"AUTONOMOUS", "autonomous transactions are not accepted", false},
        {u"EXTERNAL", "it reaches another database (EXTERNAL)", false},
        {u"RDB$SET_CONTEXT", "RDB$SET_CONTEXT is not accepted", true},
        {u"RDB$GET_CONTEXT", "RDB$GET_CONTEXT is not accepted", true},
    };
    int tokens = 0;
    int depth = 0;
    int deepest = 0;
    std::optional<QString> refusal;
    const QStringView text(sql);
    const qsizetype unterminated = Tokenize(text, [&](const TToken &token) {
        if (token.Kind == TTokenKind::Comment || (token.Kind == TTokenKind::Code && text[token.Start].isSpace()))
            return true;
        // Digits come one by one, so a ten-digit number counts as ten tokens. The scan ends as
        // soon as the limit is passed.
        if (++tokens > kMaxStatementTokens) {
            refusal = QStringLiteral("statement refused: it has more than %1 tokens").arg(kMaxStatementTokens);
            return false;
        }
        if (token.Kind == TTokenKind::Code && text[token.Start] == u'(') {
            // The nesting limit is tested at each opening parenthesis: the 64th level is still
            // accepted and the 65th is refused.
            deepest = std::max(deepest, ++depth);
            if (deepest > kMaxStatementNesting) {
                refusal = QStringLiteral("statement refused: it nests parentheses deeper than %1").arg(kMaxStatementNesting);
                return false;
            }
        } else if (token.Kind == TTokenKind::Code && text[token.Start] == u')') {
            --depth;
        } else if (const std::optional<QString> name = IdentifierOf(text, token)) {
            // Tested before the word rules, because those compare under ASCII folding and would
            // let a name pass that turns into a listed one under Unicode rules.
            if (IsQuotedName(text, token) && FoldsIntoAscii(*name)) {
                refusal = QStringLiteral("statement refused: the quoted name at offset %1 reads as another name under "
                                         "Unicode case rules").arg(token.Start);
                return false;
            }
            for (const TWordRule &rule : kRefusedWords) {
                // A quoted "STATEMENT" is an ordinary name and passes, while a quoted
                // "rdb$set_context" is folded to the listed name and is refused like the unquoted
                // one.
                if (*name == rule.Word && (rule.QuotedToo || token.Kind == TTokenKind::Word)) {
                    refusal = QStringLiteral("statement refused: %1").arg(QLatin1String(rule.Reason));
                    return false;
                }
            }
            // A prefix test, so it holds for any name beginning with MON$, quoted or not.
            if (name->startsWith(u"MON$")) {
                refusal = QStringLiteral("statement refused: the monitoring tables (MON$) are the server's");
                return false;
            }
        }
        return true;
    });
    // A refusal has stopped the scan, and Tokenize then returns -1, so the recorded reason has to
    // be looked at before the unterminated case.
    if (refusal)
        return refusal;
    if (unterminated >= 0)
        return QStringLiteral("statement refused: unterminated literal or comment at offset %1").arg(unterminated);
    return std::nullopt;
}

bool UsesWord(const QString &sql, QStringView word)
{
    bool found = false;
    const QStringView text(sql);
    Tokenize(text, [&](const TToken &token) {
        // Assigned anew for each token rather than accumulated; this works because the scan stops
        // at the first match.
        found = token.Kind == TTokenKind::Word && text.mid(token.Start, token.Length).compare(word, Qt::CaseInsensitive) == 0;
        return !found;
    });
    return found;
}

QStringList Identifiers(const QString &sql)
{
    QStringList names;
    const QStringView text(sql);
    Tokenize(text, [&](const TToken &token) {
        // Quoted names are included here, unlike in UsesWord, and a name used twice is listed
        // twice.
        if (const std::optional<QString> name = IdentifierOf(text, token))
            names << *name;
        return true;
    });
    return names;
}

bool NamesObject(const QString &sql, QStringView name)
{
    bool found = false;
    const QStringView text(sql);
    Tokenize(text, [&](const TToken &token) {
        const std::optional<QString> identifier = IdentifierOf(text, token);
        // The comparison is exact and only the text's side is folded, so a name passed in lower
        // case would never be found.
        found = identifier && *identifier == name;
        return !found;
    });
    return found;
}

namespace {

// A statement's tokens and the reads the parsers below make of them; an index past the end reads
// as no token.
struct TTokenReader {
    // A view, not a copy: the string given to ReadStatement must live as long as the reader.
    QStringView Text;
    QList<TToken> Tokens;

    // Needs a valid index, unlike the other reads; callers check the bounds first.
    QStringView TextOf(qsizetype i) const { return Text.mid(Tokens[i].Start, Tokens[i].Length); }
    bool IsWord(qsizetype i, QStringView word) const
    {
        return i < Tokens.size() && Tokens[i].Kind == TTokenKind::Word && TextOf(i).compare(word, Qt::CaseInsensitive) == 0;
    }
    // The word at i upper-cased; empty for any other token.
    QString Word(qsizetype i) const
    {
        return i < Tokens.size() && Tokens[i].Kind == TTokenKind::Word ? TextOf(i).toString().toUpper() : QString();
    }
    bool IsCode(qsizetype i, QChar c) const
    {
        return i < Tokens.size() && Tokens[i].Kind == TTokenKind::Code && Text[Tokens[i].Start] == c;
    }
};

std::optional<TTokenReader> ReadStatement(QStringView text)
{
    std::optional<QList<TToken>> tokens = StatementTokens(text);
    if (!tokens)
        return std::nullopt;
    return TTokenReader{text, std::move(*tokens)};
}

} // namespace

bool QueryOnlyReads(const QString &sql, const QSet<QString> &routines)
{
    const QStringView text(sql);
    const std::optional<TTokenReader> reader = ReadStatement(text);
    if (!reader || !(reader->IsWord(0, u"SELECT") || reader->IsWord(0, u"WITH")))
        return false;
    for (const TToken &token : reader->Tokens) {
        const std::optional<QString> name = IdentifierOf(text, token);
        // Any identifier counts, wherever it stands: a column that shares a routine's name, or one
        // called NEXT, also gives false. The doubt thus falls on the side of a statement that may
        // write.
        if (name && (routines.contains(*name) || *name == u"GEN_ID" || *name == u"NEXT" || *name == u"UPDATE" || *name == u"LOCK"))
            return false;
    }
    return true;
}

bool OnlyReportsReadMarks(const QString &sql)
{
    // A text literal holds anything but a lone quote; outside the literals only blanks.
    static const QString literal = QStringLiteral(R"('(?:[^']|'')*')");
    // The literal's pattern is put in for every %1, so the alias, both text arguments and the
    // version are tied to fixed places. A comment or any further expression makes the match fail.
    static const QString report = QStringLiteral(R"(SELECT\s+%1\s+AS\s+TABLE_NAME\s*,\s*WAS_KNOWN\s+FROM\s+LOG_READ_MARK\s*)"
                                                 R"(\(\s*%1\s*,\s*%1\s*,\s*-?\d{1,18}\s*\))")
                                      .arg(literal);
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*%1(?:\s+UNION\s+ALL\s+%1)*\s*;?\s*$)").arg(report),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(sql).hasMatch();
}

std::optional<TProcedureCall> ParseProcedureCall(const QString &sql)
{
    const QStringView text(sql);
    const std::optional<TTokenReader> reader = ReadStatement(text);
    if (!reader)
        return std::nullopt;
    const QList<TToken> &tokens = reader->Tokens;
    qsizetype at = 0;
    auto tokenText = [&](qsizetype i) { return reader->TextOf(i); };
    auto isWord = [&](qsizetype i, QStringView word) { return reader->IsWord(i, word); };
    auto isCode = [&](qsizetype i, QChar c) { return reader->IsCode(i, c); };
    // Steps past the word whether or not it matched; a mismatch returns at once, and reads past
    // the end count as no token.
    if (!isWord(at++, u"SELECT"))
        return std::nullopt;
    TProcedureCall call;
    if (isCode(at, u'*')) {
        call.Columns << QStringLiteral("*");
        ++at;
    } else {
        for (;;) {
            // Refusing FROM in a column's place catches an empty list and a trailing comma, as in
            // "SELECT A, FROM P()". Quoted columns, numbers and expressions are refused as well.
            if (at >= tokens.size() || tokens[at].Kind != TTokenKind::Word || isWord(at, u"FROM"))
                return std::nullopt;
            call.Columns << tokenText(at++).toString().toUpper();
            if (!isCode(at, u','))
                break;
            ++at;
        }
    }
    if (!isWord(at++, u"FROM") || at >= tokens.size())
        return std::nullopt;
    const std::optional<QString> procedure = IdentifierOf(text, tokens[at++]);
    if (!procedure)
        return std::nullopt;
    call.Procedure = *procedure;
    // The parenthesis is required even without arguments: "FROM P()" gives an empty argument list,
    // "FROM P" is not a call.
    if (!isCode(at++, u'('))
        return std::nullopt;
    while (!isCode(at, u')')) {
        if (at >= tokens.size())
            return std::nullopt;
        TCallArgument argument;
        const bool negative = isCode(at, u'-');
        if (negative)
            ++at;
        if (at >= tokens.size())
            return std::nullopt;
        const QStringView value = tokenText(at);
        // A minus may stand only before digits. "-?" and "-'a'" fall through to the integer
        // branch, find no digit there and are refused.
        if (!negative && isCode(at, u'?')) {
            argument.Kind = TCallArgument::TKind::Marker;
        } else if (!negative && tokens[at].Kind == TTokenKind::Literal && value.startsWith(u'\'')) {
            argument.Kind = TCallArgument::TKind::Text;
            argument.Text = value.mid(1, value.size() - 2).toString().replace(QStringLiteral("''"), QStringLiteral("'"));
        } else {
            // Digits come as code characters one by one; an integer argument is a run of them.
            QString digits;
            // Digits must touch: "1 2" stops after the 1, and the missing comma then refuses the
            // statement instead of reading it as 12.
            while (at < tokens.size() && tokens[at].Kind == TTokenKind::Code && text[tokens[at].Start].isDigit()
                   && (digits.isEmpty() || tokens[at].Start == tokens[at - 1].Start + 1))
                digits += text[tokens[at++].Start];
            bool ok = false;
            argument.Kind = TCallArgument::TKind::Integer;
            argument.Integer = digits.toLongLong(&ok);
            // Eighteen digits always fit in 64 bits, so neither the conversion nor the change of
            // sign can overflow. An empty run also fails here.
            if (!ok || digits.size() > 18)
                return std::nullopt;
            if (negative)
                argument.Integer = -argument.Integer;
            // The loop has already gone past the last digit; one step back lets the shared
            // increment below serve all three kinds of argument.
            --at;
        }
        ++at;
        call.Arguments << argument;
        // A comma is taken only when no ")" follows it, so "P(1,)" is refused rather than read as
        // one argument.
        if (isCode(at, u',') && !isCode(at + 1, u')'))
            ++at;
        else if (!isCode(at, u')'))
            return std::nullopt;
    }
    ++at;
    if (at != tokens.size())
        return std::nullopt;
    return call;
}

std::optional<QString> PlainTableRead(const QString &sql, bool *allColumns)
{
    const QStringView text(sql);
    const std::optional<TTokenReader> reader = ReadStatement(text);
    if (!reader)
        return std::nullopt;
    const QList<TToken> &tokens = reader->Tokens;
    qsizetype at = 0;
    auto word = [&](qsizetype i) { return reader->Word(i); };
    auto isCode = [&](qsizetype i, QChar c) { return reader->IsCode(i, c); };
    // Takes the run of digit tokens at the current place and moves behind it, or returns false and
    // stays where it was.
    auto skipNumber = [&] {
        if (!(at < tokens.size() && tokens[at].Kind == TTokenKind::Code && text[tokens[at].Start].isDigit()))
            return false;
        while (at < tokens.size() && tokens[at].Kind == TTokenKind::Code && text[tokens[at].Start].isDigit())
            ++at;
        return true;
    };
    if (word(at++) != u"SELECT")
        return std::nullopt;
    // Accepted in this order only. With SKIP first, a following FIRST is read as a column name and
    // its number then refuses the statement.
    for (const QStringView limit : {u"FIRST", u"SKIP"}) {
        if (word(at) == limit) {
            ++at;
            if (!skipNumber())
                return std::nullopt;
        }
    }
    const bool star = isCode(at, u'*');
    if (star) {
        ++at;
    } else {
        // Column names, numbers and text literals, each with an optional "AS name".
        for (;;) {
            const QString column = word(at);
            // Catches an empty select list and a comma directly before FROM; otherwise FROM would
            // be taken for a column name.
            if (column == u"FROM")
                return std::nullopt;
            if (!column.isEmpty() || (at < tokens.size() && tokens[at].Kind == TTokenKind::Literal && text[tokens[at].Start] == u'\''))
                ++at;
            else if (!skipNumber())
                return std::nullopt;
            if (word(at) == u"AS") {
                ++at;
                if (word(at++).isEmpty())
                    return std::nullopt;
            }
            if (!isCode(at, u','))
                break;
            ++at;
        }
    }
    if (word(at++) != u"FROM")
        return std::nullopt;
    // Word is empty for a quoted name or a parenthesis, so a quoted table, a sub-query or a
    // missing name ends here.
    const QString table = word(at++);
    if (table.isEmpty())
        return std::nullopt;
    // What may follow: a condition and an order of column names, literals, numbers and comparisons.
    // Without parentheses there is no call and no sub-query; the words below would join, lock or
    // read a sequence.
    static const QStringList kRefused{u"SELECT"_s, u"FROM"_s, u"JOIN"_s, u"UNION"_s, u"WITH"_s, u"LOCK"_s,
                                      u"FOR"_s, u"UPDATE"_s, u"NEXT"_s, u"VALUE"_s, u"GEN_ID"_s, u"INTO"_s,
                                      u"PLAN"_s, u"ROWS"_s, u"RETURNING"_s, u"EXECUTE"_s, u"GROUP"_s, u"HAVING"_s};
    const QString next = word(at);
    // The table must be the last thing or be followed by WHERE or ORDER, which shuts out an alias,
    // a second table and a procedure's arguments.
    if (at < tokens.size() && next != u"WHERE" && next != u"ORDER")
        return std::nullopt;
    for (; at < tokens.size(); ++at) {
        const TToken &token = tokens[at];
        if (token.Kind == TTokenKind::Word) {
            if (kRefused.contains(word(at)))
                return std::nullopt;
        } else if (token.Kind == TTokenKind::Literal) {
            // Refuses quoted names, and q'...' too because it begins with the letter q.
            if (text[token.Start] != u'\'')
                return std::nullopt;
        } else if (!QStringView(u"=<>!,.-+").contains(text[token.Start]) && !text[token.Start].isDigit()) {
            return std::nullopt;
        }
    }
    // Written only on success; after a refusal the caller's variable keeps its old value.
    if (allColumns)
        *allColumns = star;
    return table;
}

bool IsCommitStatement(const QString &statement)
{
    bool hasOtherCode = false;
    const QStringList words = Words(statement, hasOtherCode);
    // The list must hold that single word, so "COMMIT WORK" is not accepted, nor is "COMMIT;" with
    // its terminator still on.
    return !hasOtherCode && words == QStringList{QStringLiteral("COMMIT")};
}

std::optional<TIdRunsStatement> IdRunsStatement(const QString &sql)
{
    // The names allow neither quotes nor a "%", so they can be put into the new text as they are.
    // Numbers of at most 18 digits convert without failure and leave room for the "+ 1" below.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*SELECT\s+\*\s+FROM\s+([A-Za-z][A-Za-z0-9_$]*)\s+WHERE\s+([A-Za-z][A-Za-z0-9_$]*)\s+IN\s*)"
                       R"(\(\s*(-?\d{1,18}(?:\s*,\s*-?\d{1,18})*)\s*\)\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(sql);
    if (!match.hasMatch())
        return std::nullopt;
    std::vector<qint64> ids;
    for (const QString &id : match.captured(3).split(u','))
        ids.push_back(id.trimmed().toLongLong());
    // Runs are found between neighbours, so the ids must be sorted and free of duplicates:
    // 5,3,4,4,6 becomes 3,4,5,6, one run of four.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    const QString key = match.captured(2);
    QStringList ranges;
    QStringList singles;
    bool gained = false;
    for (size_t first = 0; first < ids.size();) {
        size_t last = first;
        while (last + 1 < ids.size() && ids[last + 1] == ids[last] + 1)
            ++last;
        // For 1,2,3,4,9 the first run has four ids and gives "BETWEEN 1 AND 4", while 9 goes to
        // the singles; the condition becomes "K BETWEEN 1 AND 4 OR K IN (9)".
        if (last - first + 1 >= size_t(kMinIdRun)) {
            ranges << QStringLiteral("%1 BETWEEN %2 AND %3").arg(key).arg(ids[first]).arg(ids[last]);
            gained = true;
        } else {
            for (size_t i = first; i <= last; ++i)
                singles << QString::number(ids[i]);
        }
        first = last + 1;
    }
    // Without a run the result would be the same IN list again, so there is nothing to offer.
    if (!gained)
        return std::nullopt;
    if (!singles.isEmpty())
        ranges << QStringLiteral("%1 IN (%2)").arg(key, singles.join(u','));
    return TIdRunsStatement{QStringLiteral("SELECT * FROM %1 WHERE %2").arg(match.captured(1), ranges.join(QStringLiteral(" OR "))), key};
}

} // namespace DataServer
