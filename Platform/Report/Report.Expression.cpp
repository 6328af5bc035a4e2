/*
 * Parses and evaluates report expressions, and text templates that hold them in square brackets.
 * TExpression::Parse runs a lexer and a recursive-descent parser, which build a tree of nodes and
 * list the Sum and Count calls on the way. Evaluation walks that tree without changing it and asks
 * a TExpressionScope for fields, names, aggregates and further functions. A template keeps
 * literals and parsed expressions in order and joins their display texts. Error positions count
 * from zero within the expression, and the template shifts them to its own text.
 */
#include "Platform/Report/Report.Expression.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <cmath>
#include <limits>

namespace Report {

using Rtl::TVariant;
using Rtl::TVarType;

// The message counts from one for the reader, while FPosition keeps the zero-based index. FDetail
// holds the bare text, so a template can throw the error anew with a shifted position and the
// message still names just one.
EExpressionError::EExpressionError(const QString &ADetail, int APosition)
    : Rtl::Exception(QStringLiteral("%1 at position %2").arg(ADetail).arg(APosition + 1)),
      FDetail(ADetail), FPosition(APosition)
{
}

// Names are stored in lower case and Find lowers its argument too, so calls match in any case.
// Registering a name again replaces the earlier function.
void TFunctionRegistry::Register(const QString &AName, TReportFunction AFunction)
{
    FFunctions.insert(AName.toLower(), std::move(AFunction));
}

// The pointer leads into the registry's own container, so do not keep it across a later Register.
// Null means an unknown name.
const TReportFunction *TFunctionRegistry::Find(const QString &AName) const
{
    const auto it = FFunctions.constFind(AName.toLower());
    return it == FFunctions.constEnd() ? nullptr : &*it;
}

enum class TOp { opAdd, opSub, opMul, opDiv, opIntDiv, opMod, opEq, opNe, opLt, opGt, opLe, opGe };

// A node owns its operands through Args: one for nkNeg and nkNot, two for nkBinary, nkAnd and
// nkOr, one per argument for nkCall and nkAggregate. The evaluator indexes Args without checking,
// so the parser must keep to these counts.
struct TExprNode {
    enum class TKind { nkConst, nkField, nkName, nkNeg, nkNot, nkBinary, nkAnd, nkOr, nkCall, nkAggregate };
    TKind Kind = TKind::nkConst;
    // Zero-based index in the expression's text, kept for errors raised during evaluation. An
    // operator points at its sign, a field at its data set.
    int Pos = 0;
    TVariant Value;
    QString DataSet; // nkField
    QString Name;    // nkField: the field; nkName, nkCall: the name
    // Read for nkBinary alone; nkAnd and nkOr carry opAdd as a filler.
    TOp Op = TOp::opAdd;
    std::vector<std::unique_ptr<TExprNode>> Args;
    // Index into the expression's list of aggregates, -1 on other nodes.
    int AggregateId = -1;
};

namespace {

// Text holds the token as compared and quoted in messages, without its quotes. Value is set for
// numbers and for both kinds of quoted token.
struct TToken {
    enum class TKind { tkEnd, tkNumber, tkString, tkQuoted, tkIdent, tkSymbol };
    TKind Kind = TKind::tkEnd;
    QString Text;
    TVariant Value;
    int Pos = 0;
};

bool IsIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
bool IsIdentPart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

class TLexer {
public:
    explicit TLexer(const QString &AText) : FText(AText) {}

    // At the end of the text it returns tkEnd with Pos equal to the length, however often it is
    // called.
    TToken Next()
    {
        while (FPos < FText.size() && FText[FPos].isSpace())
            ++FPos;
        TToken t;
        t.Pos = FPos;
        if (FPos >= FText.size())
            return t;
        const QChar c = FText[FPos];
        if (c.isDigit())
            return Number(t);
        if (c == u'\'' || c == u'"')
            return Quoted(t, c);
        if (IsIdentStart(c)) {
            const int start = FPos;
            while (FPos < FText.size() && IsIdentPart(FText[FPos]))
                ++FPos;
            t.Kind = TToken::TKind::tkIdent;
            t.Text = FText.mid(start, FPos - start);
            return t;
        }
        static const QStringList twoChar = {QStringLiteral("<>"), QStringLiteral("<="), QStringLiteral(">=")};
        // Two-character signs are tried first. Otherwise "<=" would come out as "<" and "=", and
        // the parser would stop at the "=".
        const QString pair = FText.mid(FPos, 2);
        t.Kind = TToken::TKind::tkSymbol;
        if (twoChar.contains(pair)) {
            t.Text = pair;
            FPos += 2;
            return t;
        }
        if (QStringLiteral("+-*/=<>(),.").contains(c)) {
            t.Text = c;
            ++FPos;
            return t;
        }
        throw EExpressionError(QStringLiteral("Unexpected character '%1'").arg(c), FPos);
    }

private:
    TToken Number(TToken &t)
    {
        const int start = FPos;
        while (FPos < FText.size() && FText[FPos].isDigit())
            ++FPos;
        bool isFloat = false;
        // A point belongs to the number only with a digit after it: "1.5" is one token, while "1."
        // gives the number 1 and a separate ".".
        if (FPos + 1 < FText.size() && FText[FPos] == u'.' && FText[FPos + 1].isDigit()) {
            isFloat = true;
            ++FPos;
            while (FPos < FText.size() && FText[FPos].isDigit())
                ++FPos;
        }
        // "12ab" is refused here instead of being read as 12 followed by a name.
        if (FPos < FText.size() && IsIdentStart(FText[FPos]))
            throw EExpressionError(QStringLiteral("Malformed number"), start);
        const QString digits = FText.mid(start, FPos - start);
        t.Kind = TToken::TKind::tkNumber;
        t.Text = digits;
        bool ok = false;
        if (!isFloat) {
            const qint64 v = digits.toLongLong(&ok);
            if (ok)
                t.Value = TVariant(v);
        }
        if (!ok)
            t.Value = TVariant(digits.toDouble());
        return t;
    }

    TToken Quoted(TToken &t, QChar quote)
    {
        QString text;
        ++FPos;
        for (;;) {
            if (FPos >= FText.size())
                throw EExpressionError(quote == u'\'' ? QStringLiteral("Unterminated text")
                                                      : QStringLiteral("Unterminated quoted name"),
                                       t.Pos);
            if (FText[FPos] == quote) {
                // A doubled quote stands for one, so 'it''s' gives it's. This look ahead must come
                // before the quote is taken as the closing one.
                if (FPos + 1 < FText.size() && FText[FPos + 1] == quote) {
                    text += quote;
                    FPos += 2;
                    continue;
                }
                ++FPos;
                break;
            }
            text += FText[FPos++];
        }
        // Single quotes make a text value; double quotes make a name, which the parser accepts
        // only as a data set or a field.
        t.Kind = quote == u'\'' ? TToken::TKind::tkString : TToken::TKind::tkQuoted;
        t.Text = text;
        t.Value = TVariant(text);
        return t;
    }

    // A reference, not a copy, so the text must outlive the lexer.
    const QString &FText;
    int FPos = 0;
};

using TNodePtr = std::unique_ptr<TExprNode>;

// One method per precedence level, loosest first: Or, And, Not, Comparison, Additive,
// Multiplicative, Unary, Primary. Each takes its operands from the next, so in 1 + 2 * 3 Additive
// gets 2 * 3 as one node. FTok is the single token of look-ahead: a method starts on its first
// token and leaves FTok on the first one it did not use.
class TParser {
public:
    TParser(const QString &AText, std::vector<TAggregateCall> &AAggregates)
        : FLexer(AText), FAggregates(AAggregates)
    {
        // The parsing methods look at FTok at once, so the first token must be loaded here. A bad
        // first character therefore raises from the constructor.
        Advance();
    }

    TNodePtr ParseAll()
    {
        if (FTok.Kind == TToken::TKind::tkEnd)
            throw EExpressionError(QStringLiteral("Empty expression"), 0);
        TNodePtr root = Or();
        // A complete expression must use up the text: "1 2" stops here at the 2.
        if (FTok.Kind != TToken::TKind::tkEnd)
            throw EExpressionError(QStringLiteral("Unexpected '%1'").arg(FTok.Text), FTok.Pos);
        return root;
    }

private:
    void Advance() { FTok = FLexer.Next(); }
    bool IsSymbol(const char *s) const { return FTok.Kind == TToken::TKind::tkSymbol && FTok.Text == QLatin1String(s); }
    bool IsKeyword(const char *s) const
    {
        return FTok.Kind == TToken::TKind::tkIdent && FTok.Text.compare(QLatin1String(s), Qt::CaseInsensitive) == 0;
    }
    void Expect(const char *s)
    {
        if (!IsSymbol(s))
            throw EExpressionError(FTok.Kind == TToken::TKind::tkEnd
                                       ? QStringLiteral("Missing '%1'").arg(QLatin1String(s))
                                       : QStringLiteral("Expected '%1' instead of '%2'").arg(QLatin1String(s), FTok.Text),
                                   FTok.Pos);
        Advance();
    }

    static TNodePtr Make(TExprNode::TKind AKind, int APos)
    {
        auto n = std::make_unique<TExprNode>();
        n->Kind = AKind;
        n->Pos = APos;
        return n;
    }

    TNodePtr Binary(TExprNode::TKind AKind, TOp AOp, int APos, TNodePtr ALeft, TNodePtr ARight)
    {
        auto n = Make(AKind, APos);
        n->Op = AOp;
        n->Args.push_back(std::move(ALeft));
        n->Args.push_back(std::move(ARight));
        return n;
    }

    TNodePtr Or()
    {
        TNodePtr left = And();
        while (IsKeyword("or")) {
            const int pos = FTok.Pos;
            Advance();
            // The node so far becomes the left operand, so "a or b or c" groups as (a or b) or c.
            left = Binary(TExprNode::TKind::nkOr, TOp::opAdd, pos, std::move(left), And());
        }
        return left;
    }

    TNodePtr And()
    {
        TNodePtr left = Not();
        while (IsKeyword("and")) {
            const int pos = FTok.Pos;
            Advance();
            left = Binary(TExprNode::TKind::nkAnd, TOp::opAdd, pos, std::move(left), Not());
        }
        return left;
    }

    // Stands above Comparison, so "not a = b" negates the whole comparison. The call to itself
    // allows "not not a".
    TNodePtr Not()
    {
        if (IsKeyword("not")) {
            auto n = Make(TExprNode::TKind::nkNot, FTok.Pos);
            Advance();
            n->Args.push_back(Not());
            return n;
        }
        return Comparison();
    }

    // Takes at most one comparison. In "a < b < c" the second "<" is left over and the caller
    // refuses it.
    TNodePtr Comparison()
    {
        TNodePtr left = Additive();
        static const std::pair<const char *, TOp> ops[] = {{"=", TOp::opEq},  {"<>", TOp::opNe}, {"<", TOp::opLt},
                                                           {">", TOp::opGt},  {"<=", TOp::opLe}, {">=", TOp::opGe}};
        for (const auto &[s, op] : ops) {
            if (IsSymbol(s)) {
                const int pos = FTok.Pos;
                Advance();
                return Binary(TExprNode::TKind::nkBinary, op, pos, std::move(left), Additive());
            }
        }
        return left;
    }

    // The loop groups from the left: 10 - 4 - 3 is (10 - 4) - 3 = 3. Recursion on the right
    // operand would give 9.
    TNodePtr Additive()
    {
        TNodePtr left = Multiplicative();
        while (IsSymbol("+") || IsSymbol("-")) {
            const TOp op = IsSymbol("+") ? TOp::opAdd : TOp::opSub;
            const int pos = FTok.Pos;
            Advance();
            left = Binary(TExprNode::TKind::nkBinary, op, pos, std::move(left), Multiplicative());
        }
        return left;
    }

    TNodePtr Multiplicative()
    {
        TNodePtr left = Unary();
        for (;;) {
            TOp op;
            if (IsSymbol("*"))
                op = TOp::opMul;
            else if (IsSymbol("/"))
                op = TOp::opDiv;
            else if (IsKeyword("div"))
                op = TOp::opIntDiv;
            else if (IsKeyword("mod"))
                op = TOp::opMod;
            else
                return left;
            const int pos = FTok.Pos;
            Advance();
            left = Binary(TExprNode::TKind::nkBinary, op, pos, std::move(left), Unary());
        }
    }

    // A sign binds tighter than "*" and may follow it, as in 2 * -3. A plus leaves no node behind.
    TNodePtr Unary()
    {
        if (IsSymbol("-")) {
            auto n = Make(TExprNode::TKind::nkNeg, FTok.Pos);
            Advance();
            n->Args.push_back(Unary());
            return n;
        }
        if (IsSymbol("+")) {
            Advance();
            return Unary();
        }
        return Primary();
    }

    TNodePtr Primary()
    {
        // A copy, because Advance overwrites FTok while the name and position are still needed
        // below.
        const TToken t = FTok;
        switch (t.Kind) {
        case TToken::TKind::tkEnd:
            throw EExpressionError(QStringLiteral("Unexpected end of expression"), t.Pos);
        case TToken::TKind::tkNumber:
        case TToken::TKind::tkString: {
            auto n = Make(TExprNode::TKind::nkConst, t.Pos);
            n->Value = t.Value;
            Advance();
            return n;
        }
        case TToken::TKind::tkQuoted:
            Advance();
            if (!IsSymbol("."))
                throw EExpressionError(QStringLiteral("A quoted name must be a data set before '.'"), t.Pos);
            return Field(t);
        case TToken::TKind::tkSymbol:
            if (IsSymbol("(")) {
                Advance();
                TNodePtr inner = Or();
                Expect(")");
                return inner;
            }
            throw EExpressionError(QStringLiteral("Unexpected '%1'").arg(t.Text), t.Pos);
        case TToken::TKind::tkIdent:
            break;
        }
        // The token after the name decides: "." makes a field, "(" a call. Anything else leaves a
        // literal word or a name, which is looked up at evaluation, so an unknown name does not
        // fail here.
        Advance();
        if (IsSymbol("."))
            return Field(t);
        if (IsSymbol("("))
            return Call(t);
        const QString lower = t.Text.toLower();
        if (lower == QLatin1String("true") || lower == QLatin1String("false") || lower == QLatin1String("null")) {
            auto n = Make(TExprNode::TKind::nkConst, t.Pos);
            n->Value = lower == QLatin1String("null") ? TVariant::Null() : TVariant(lower == QLatin1String("true"));
            return n;
        }
        auto n = Make(TExprNode::TKind::nkName, t.Pos);
        n->Name = t.Text;
        return n;
    }

    TNodePtr Field(const TToken &ADataSet)
    {
        Advance(); // "."
        if (FTok.Kind != TToken::TKind::tkQuoted && FTok.Kind != TToken::TKind::tkIdent)
            throw EExpressionError(QStringLiteral("Field name expected after '.'"), FTok.Pos);
        // The node takes the data set's position, so an error points at the start of the
        // reference.
        auto n = Make(TExprNode::TKind::nkField, ADataSet.Pos);
        n->DataSet = ADataSet.Text;
        n->Name = FTok.Text;
        Advance();
        return n;
    }

    TNodePtr Call(const TToken &AName)
    {
        Advance(); // "("
        auto n = Make(TExprNode::TKind::nkCall, AName.Pos);
        n->Name = AName.Text;
        // "F()" is a call without arguments. After a comma another one is required, so "F(1,)"
        // fails at the bracket.
        if (!IsSymbol(")")) {
            for (;;) {
                n->Args.push_back(Or());
                if (!IsSymbol(","))
                    break;
                Advance();
            }
        }
        Expect(")");
        // Sum, Count and IIF have their arguments checked while parsing. Other functions are
        // checked, and looked up, when the call is evaluated.
        const QString lower = n->Name.toLower();
        if (lower == QLatin1String("sum") || lower == QLatin1String("count"))
            return Aggregate(std::move(n), lower == QLatin1String("sum"));
        if (lower == QLatin1String("iif") && n->Args.size() != 3)
            throw EExpressionError(QStringLiteral("IIF takes 3 arguments"), n->Pos);
        return n;
    }

    TNodePtr Aggregate(TNodePtr ACall, bool AIsSum)
    {
        TAggregateCall call;
        call.Kind = AIsSum ? TAggregateKind::akSum : TAggregateKind::akCount;
        // The band comes last and may be left out: Sum takes an expression and perhaps a band,
        // Count perhaps a band. Without one BandName stays empty.
        const size_t bandArg = AIsSum ? 1 : 0;
        if (AIsSum && ACall->Args.empty())
            throw EExpressionError(QStringLiteral("Sum needs an expression"), ACall->Pos);
        if (ACall->Args.size() > bandArg + 1)
            throw EExpressionError(QStringLiteral("Too many arguments for %1").arg(ACall->Name), ACall->Pos);
        if (ACall->Args.size() == bandArg + 1) {
            // The band argument is read as a name and not evaluated, so both a bare word and a
            // text in single quotes will do.
            const TExprNode &band = *ACall->Args[bandArg];
            if (band.Kind == TExprNode::TKind::nkName)
                call.BandName = band.Name;
            else if (band.Kind == TExprNode::TKind::nkConst && band.Value.VarType() == TVarType::varUString)
                call.BandName = band.Value.ToString();
            else
                throw EExpressionError(QStringLiteral("A band name expected"), band.Pos);
        }
        // The call node is changed in place and keeps its arguments, so DataSetNames still finds
        // the fields inside a Sum. Id must equal the index in FAggregates, because the evaluator
        // looks the call up by it.
        ACall->Kind = TExprNode::TKind::nkAggregate;
        ACall->AggregateId = int(FAggregates.size());
        call.Id = ACall->AggregateId;
        // A bare pointer to a node the tree owns. Nodes live on the heap, so it stays good when
        // the TExpression is moved, but not after the tree is destroyed.
        call.Argument = AIsSum ? ACall->Args[0].get() : nullptr;
        FAggregates.push_back(call);
        return ACall;
    }

    TLexer FLexer;
    TToken FTok;
    std::vector<TAggregateCall> &FAggregates;
};

// Dates and booleans take part in arithmetic, truth and comparisons as the numbers they hold.
bool ActsAsNumber(const TVariant &v)
{
    return v.IsNumeric() || v.VarType() == TVarType::varDate || v.VarType() == TVarType::varBoolean;
}

bool IsNothing(const TVariant &v) { return v.IsNull() || v.IsEmpty(); }

// Nothing is false and a number is true unless zero. Text must read true or false in any case, or
// be blank, which is false; other text raises at APos.
bool Truth(const TVariant &v, int APos)
{
    if (IsNothing(v))
        return false;
    if (v.VarType() == TVarType::varBoolean)
        return v.ToBool();
    if (ActsAsNumber(v))
        return v.ToDouble() != 0.0;
    const QString s = v.ToString().trimmed();
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || s.isEmpty())
        return false;
    throw EExpressionError(QStringLiteral("'%1' is not a truth value").arg(s), APos);
}

// Nothing counts as zero. A value that does not act as a number raises instead of being converted.
double Number(const TVariant &v, int APos)
{
    if (IsNothing(v))
        return 0.0;
    if (ActsAsNumber(v))
        return v.ToDouble();
    throw EExpressionError(QStringLiteral("'%1' is not a number").arg(v.ToString()), APos);
}

// Whole-number arithmetic stays whole while it fits.
TVariant Arithmetic(TOp AOp, const TVariant &a, const TVariant &b, int APos)
{
    // Comes before any check for zero, so Null / Null is Null. A single nothing counts as 0: Null
    // + 5 is 5, while 5 / Null raises a division by zero.
    if (IsNothing(a) && IsNothing(b))
        return TVariant::Null();
    const bool ints = (a.IsInteger() || IsNothing(a)) && (b.IsInteger() || IsNothing(b));
    // "/" is kept out of the whole-number path, so 7 / 2 gives 3.5 and not 3.
    if (ints && AOp != TOp::opDiv) {
        const qint64 x = IsNothing(a) ? 0 : a.ToInt64();
        const qint64 y = IsNothing(b) ? 0 : b.ToInt64();
        qint64 r = 0;
        switch (AOp) {
        case TOp::opAdd:
            // On overflow the case breaks out to the floating-point code below:
            // 9223372036854775807 + 1 goes on as doubles.
            if (!__builtin_add_overflow(x, y, &r))
                return TVariant(r);
            break;
        case TOp::opSub:
            if (!__builtin_sub_overflow(x, y, &r))
                return TVariant(r);
            break;
        case TOp::opMul:
            if (!__builtin_mul_overflow(x, y, &r))
                return TVariant(r);
            break;
        case TOp::opIntDiv:
        case TOp::opMod:
            if (y == 0)
                throw EExpressionError(QStringLiteral("Division by zero"), APos);
            // This quotient does not fit in 64 bits and C++ leaves the division undefined, so the
            // case goes on to the refusal below.
            if (x == std::numeric_limits<qint64>::min() && y == -1)
                break;
            // Both round towards zero: -7 div 2 is -3 and -7 mod 2 is -1.
            return TVariant(AOp == TOp::opIntDiv ? x / y : x % y);
        default:
            break;
        }
    }
    const double x = Number(a, APos);
    const double y = Number(b, APos);
    switch (AOp) {
    case TOp::opAdd:
        return TVariant(x + y);
    case TOp::opSub:
        return TVariant(x - y);
    case TOp::opMul:
        return TVariant(x * y);
    case TOp::opDiv:
        if (y == 0.0)
            throw EExpressionError(QStringLiteral("Division by zero"), APos);
        return TVariant(x / y);
    case TOp::opIntDiv:
    case TOp::opMod:
        throw EExpressionError(QStringLiteral("div and mod need whole numbers"), APos);
    default:
        return TVariant::Null();
    }
}

// Numbers compare by value, everything else by its text, exactly; nothing raises.
TVariant Compare(TOp AOp, const TVariant &a, const TVariant &b)
{
    // Nothing equals nothing and differs from any value. Orderings with it are false, even Null <=
    // Null.
    if (IsNothing(a) || IsNothing(b)) {
        const bool same = IsNothing(a) && IsNothing(b);
        if (AOp == TOp::opEq)
            return TVariant(same);
        if (AOp == TOp::opNe)
            return TVariant(!same);
        return TVariant(false);
    }
    int c;
    if (ActsAsNumber(a) && ActsAsNumber(b)) {
        const double x = a.ToDouble();
        const double y = b.ToDouble();
        c = x < y ? -1 : (x > y ? 1 : 0);
    } else {
        // One side that does not act as a number is enough to compare both as text. As texts '10'
        // sorts before '9', and upper and lower case differ.
        c = a.ToString(Rtl::FormatSettings()).compare(b.ToString(Rtl::FormatSettings()));
    }
    switch (AOp) {
    case TOp::opEq:
        return TVariant(c == 0);
    case TOp::opNe:
        return TVariant(c != 0);
    case TOp::opLt:
        return TVariant(c < 0);
    case TOp::opGt:
        return TVariant(c > 0);
    case TOp::opLe:
        return TVariant(c <= 0);
    // Stands for opGe, the one comparison without a case of its own.
    default:
        return TVariant(c >= 0);
    }
}

QString Text(const TVariant &v) { return v.ToString(Rtl::FormatSettings()); }

void CheckArgs(const TExprNode &n, const QList<TVariant> &args, qsizetype AMin, qsizetype AMax)
{
    if (args.size() < AMin || args.size() > AMax)
        throw EExpressionError(QStringLiteral("Wrong number of arguments for %1").arg(n.Name), n.Pos);
}

// The built-in routines; false when the name is none of them.
bool BuiltIn(const TExprNode &n, const QList<TVariant> &args, TVariant &AResult)
{
    const QString name = n.Name.toLower();
    const auto &fs = Rtl::FormatSettings();
    if (name == QLatin1String("format") || name == QLatin1String("formatfloat") ||
        name == QLatin1String("formatdatetime")) {
        CheckArgs(n, args, 2, 2);
        // Formatting nothing gives an empty text, whatever the format says.
        if (IsNothing(args[1])) {
            AResult = TVariant(QString());
            return true;
        }
        try {
            if (name == QLatin1String("formatdatetime"))
                AResult = TVariant(Rtl::FormatDateTime(Text(args[0]), args[1].ToDateTime(), fs));
            else if (name == QLatin1String("formatfloat"))
                AResult = TVariant(Rtl::FormatFloat(Text(args[0]), Number(args[1], n.Pos), fs));
            else
                AResult = TVariant(DisplayText(args[1], Text(args[0]), fs));
        } catch (const EExpressionError &) {
            // EExpressionError is itself an Rtl::Exception, so it must be caught first. It already
            // has its position; other errors get that of the call.
            throw;
        } catch (const Rtl::Exception &e) {
            throw EExpressionError(e.Message(), n.Pos);
        }
        return true;
    }
    if (name == QLatin1String("trim") || name == QLatin1String("uppercase") || name == QLatin1String("lowercase") ||
        name == QLatin1String("length")) {
        CheckArgs(n, args, 1, 1);
        // Values of other types are turned into text first, so Length of a number counts the
        // characters of its display. QString counts UTF-16 units.
        const QString s = Text(args[0]);
        if (name == QLatin1String("trim"))
            AResult = TVariant(s.trimmed());
        else if (name == QLatin1String("uppercase"))
            AResult = TVariant(s.toUpper());
        else if (name == QLatin1String("lowercase"))
            AResult = TVariant(s.toLower());
        else
            AResult = TVariant(qint64(s.size()));
        return true;
    }
    if (name == QLatin1String("copy")) {
        CheckArgs(n, args, 3, 3);
        const QString s = Text(args[0]);
        // Copy counts from one: Copy('abcdef', 2, 3) skips one character and gives bcd. A start
        // below 1 becomes 1 without shortening the count, so a start of -1 with a count of 3 gives
        // abc. Fractions are cut off.
        const qint64 from = std::max<qint64>(1, qint64(Number(args[1], n.Pos)));
        const qint64 count = std::max<qint64>(0, qint64(Number(args[2], n.Pos)));
        AResult = TVariant(from > s.size() ? QString() : s.mid(from - 1, count));
        return true;
    }
    if (name == QLatin1String("isnull")) {
        CheckArgs(n, args, 1, 1);
        AResult = TVariant(IsNothing(args[0]));
        return true;
    }
    if (name == QLatin1String("abs") || name == QLatin1String("round")) {
        CheckArgs(n, args, 1, 1);
        // Unlike in arithmetic with one empty operand, nothing stays Null here instead of becoming
        // 0.
        if (IsNothing(args[0])) {
            AResult = TVariant::Null();
        } else if (args[0].IsInteger()) {
            AResult = name == QLatin1String("abs") ? TVariant(std::abs(args[0].ToInt64())) : args[0];
        } else {
            const double v = Number(args[0], n.Pos);
            // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
            AResult = name == QLatin1String("abs") ? TVariant(std::fabs(v)) : TVariant(qint64(std::round(v)));
        }
        return true;
    }
    // AResult is untouched here, and the caller goes on to the registered functions.
    return false;
}

// Made for a single evaluation. It holds references only, so the scope and the aggregate list must
// outlive the call.
class TEvaluator {
public:
    TEvaluator(const TExpressionScope &AScope, const std::vector<TAggregateCall> &AAggregates)
        : FScope(AScope), FAggregates(AAggregates)
    {
    }

    TVariant Eval(const TExprNode &n) const
    {
        switch (n.Kind) {
        case TExprNode::TKind::nkConst:
            return n.Value;
        case TExprNode::TKind::nkField:
            return FScope.FieldValue(n.DataSet, n.Name);
        case TExprNode::TKind::nkName:
            return Name(n);
        case TExprNode::TKind::nkNeg: {
            const TVariant v = Eval(*n.Args[0]);
            if (IsNothing(v))
                return TVariant::Null();
            // The smallest 64-bit number has no positive counterpart, so it is negated as a
            // double.
            if (v.IsInteger() && v.ToInt64() != std::numeric_limits<qint64>::min())
                return TVariant(-v.ToInt64());
            return TVariant(-Number(v, n.Pos));
        }
        case TExprNode::TKind::nkNot:
            return TVariant(!Truth(Eval(*n.Args[0]), n.Args[0]->Pos));
        case TExprNode::TKind::nkAnd:
            // The right side is evaluated only when the left is true, so the left can guard a
            // right side that would raise. The "or" below skips its right side when the left is
            // true.
            return TVariant(Truth(Eval(*n.Args[0]), n.Args[0]->Pos) && Truth(Eval(*n.Args[1]), n.Args[1]->Pos));
        case TExprNode::TKind::nkOr:
            return TVariant(Truth(Eval(*n.Args[0]), n.Args[0]->Pos) || Truth(Eval(*n.Args[1]), n.Args[1]->Pos));
        case TExprNode::TKind::nkBinary:
            return Binary(n);
        case TExprNode::TKind::nkAggregate:
            // The scope supplies the total; the aggregate's argument is not evaluated here.
            return FScope.Aggregate(FAggregates[size_t(n.AggregateId)]);
        case TExprNode::TKind::nkCall:
            return Call(n);
        }
        return TVariant::Null();
    }

private:
    TVariant Name(const TExprNode &n) const
    {
        const QString lower = n.Name.toLower();
        TVariant v;
        // The scope's variables come first, so one named Page, TotalPages or Line hides the
        // built-in value.
        if (FScope.FindVariable(n.Name, v))
            return v;
        if (lower == QLatin1String("page"))
            return FScope.Page();
        if (lower == QLatin1String("totalpages"))
            return FScope.TotalPages();
        if (lower == QLatin1String("line"))
            return FScope.Line();
        throw EExpressionError(QStringLiteral("Unknown name '%1'").arg(n.Name), n.Pos);
    }

    TVariant Binary(const TExprNode &n) const
    {
        const TVariant a = Eval(*n.Args[0]);
        const TVariant b = Eval(*n.Args[1]);
        switch (n.Op) {
        case TOp::opAdd:
            // Text on either side turns "+" into joining: 'No ' + 5 gives "No 5". It must be
            // tested before Arithmetic, which takes no text.
            if (a.VarType() == TVarType::varUString || b.VarType() == TVarType::varUString)
                return TVariant(Text(a) + Text(b));
            [[fallthrough]];
        case TOp::opSub:
        case TOp::opMul:
        case TOp::opDiv:
        case TOp::opIntDiv:
        case TOp::opMod:
            return Arithmetic(n.Op, a, b, n.Pos);
        default:
            return Compare(n.Op, a, b);
        }
    }

    TVariant Call(const TExprNode &n) const
    {
        // Handled before the arguments are evaluated, so only the chosen branch runs: IIF(n = 0,
        // 0, s / n) does not divide by zero.
        if (n.Name.compare(QLatin1String("iif"), Qt::CaseInsensitive) == 0)
            return Truth(Eval(*n.Args[0]), n.Args[0]->Pos) ? Eval(*n.Args[1]) : Eval(*n.Args[2]);
        QList<TVariant> args;
        args.reserve(qsizetype(n.Args.size()));
        for (const auto &a : n.Args)
            args.append(Eval(*a));
        TVariant result;
        // Built-in routines go first, so a registered function with the name of one is not
        // reached.
        if (BuiltIn(n, args, result))
            return result;
        const TReportFunction *f = FScope.Functions() ? FScope.Functions()->Find(n.Name) : nullptr;
        if (!f)
            throw EExpressionError(QStringLiteral("Unknown function '%1'").arg(n.Name), n.Pos);
        try {
            return (*f)(args);
        } catch (const EExpressionError &) {
            throw;
        } catch (const Rtl::Exception &e) {
            throw EExpressionError(QStringLiteral("%1: %2").arg(n.Name, e.Message()), n.Pos);
        }
    }

    const TExpressionScope &FScope;
    const std::vector<TAggregateCall> &FAggregates;
};

// Lists each data set once, with the position of its first use, by walking a node before its
// arguments. Names that differ in case count as different.
void CollectDataSets(const TExprNode &n, QList<std::pair<QString, int>> &AOut)
{
    if (n.Kind == TExprNode::TKind::nkField) {
        const bool known = std::any_of(AOut.begin(), AOut.end(), [&](const auto &p) { return p.first == n.DataSet; });
        if (!known)
            AOut.append({n.DataSet, n.Pos});
    }
    for (const auto &a : n.Args)
        CollectDataSets(*a, AOut);
}

// Searches from the end, so "%2.2n" gives n. A format without letters gives a null character,
// which matches none of the types DisplayText tests.
QChar FormatType(const QString &AFormat)
{
    for (qsizetype i = AFormat.size() - 1; i >= 0; --i)
        if (AFormat[i].isLetter())
            return AFormat[i].toLower();
    return {};
}

} // namespace

// TExprNode is defined only in this source, so the members that may have to destroy the tree are
// defaulted here, where the type is complete.
TExpression::TExpression() = default;
TExpression::~TExpression() = default;
TExpression::TExpression(TExpression &&) noexcept = default;
TExpression &TExpression::operator=(TExpression &&) noexcept = default;

TExpression TExpression::Parse(const QString &AText)
{
    TExpression e;
    e.FText = AText;
    // The parser reads from e.FText and adds to e.FAggregates, so both must belong to e and the
    // text must be set before this line.
    TParser parser(e.FText, e.FAggregates);
    e.FRoot = parser.ParseAll();
    return e;
}

TVariant TExpression::Evaluate(const TExpressionScope &AScope) const
{
    // An expression that was never parsed has no tree and evaluates to Null.
    if (!FRoot)
        return TVariant::Null();
    return TEvaluator(AScope, FAggregates).Eval(*FRoot);
}

// Evaluates just the inner expression of a Sum in the given scope. Count has no argument and gives
// Null. ACall must come from this expression, because nested aggregates are looked up in its own
// list.
TVariant TExpression::EvaluateArgument(const TAggregateCall &ACall, const TExpressionScope &AScope) const
{
    if (!ACall.Argument)
        return TVariant::Null();
    return TEvaluator(AScope, FAggregates).Eval(*ACall.Argument);
}

QList<std::pair<QString, int>> TExpression::DataSetNames() const
{
    QList<std::pair<QString, int>> names;
    if (FRoot)
        CollectDataSets(*FRoot, names);
    return names;
}

// Nothing shows as empty text and a boolean ignores the format. Formats that start with "%" go to
// Rtl::Format; others are date or number pictures, chosen by the value's type.
QString DisplayText(const TVariant &AValue, const QString &ADisplayFormat, const Rtl::TFormatSettings &ASettings)
{
    if (IsNothing(AValue))
        return QString();
    if (ADisplayFormat.isEmpty() || AValue.VarType() == TVarType::varBoolean)
        return AValue.ToString(ASettings);
    try {
        if (ADisplayFormat.startsWith(u'%')) {
            const QChar type = FormatType(ADisplayFormat);
            if (type == u's')
                return Rtl::Format(ADisplayFormat, {AValue.ToString(ASettings)}, ASettings);
            if (!ActsAsNumber(AValue))
                return AValue.ToString(ASettings);
            // The argument must have the type the format letter asks for: whole for d, u and x,
            // text for s above, and floating point for the rest.
            if (type == u'd' || type == u'u' || type == u'x')
                return Rtl::Format(ADisplayFormat, {AValue.ToInt64()}, ASettings);
            return Rtl::Format(ADisplayFormat, {AValue.ToDouble()}, ASettings);
        }
        if (AValue.VarType() == TVarType::varDate)
            return Rtl::FormatDateTime(ADisplayFormat, AValue.ToDateTime(), ASettings);
        if (AValue.IsNumeric())
            return Rtl::FormatFloat(ADisplayFormat, AValue.ToDouble(), ASettings);
    } catch (const Rtl::Exception &) {
        // A format that does not suit the value shows the value as it is.
    }
    return AValue.ToString(ASettings);
}

// Splits the text at its square brackets. A "]" outside an expression is plain text, while each
// "[" outside one starts an expression.
TTextTemplate TTextTemplate::Parse(const QString &AText)
{
    TTextTemplate t;
    QString literal;
    int literalStart = 0;
    qsizetype i = 0;
    while (i < AText.size()) {
        if (AText[i] != u'[') {
            literal += AText[i++];
            continue;
        }
        const qsizetype open = i;
        QChar quote;
        qsizetype j = i + 1;
        for (; j < AText.size(); ++j) {
            const QChar c = AText[j];
            // Inside quotes a "]" does not close the expression, so [Trim('a]b')] is read whole. A
            // doubled quote closes and reopens at once, which comes to the same.
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == u'\'' || c == u'"') {
                quote = c;
            } else if (c == u']') {
                break;
            }
        }
        if (j >= AText.size())
            throw EExpressionError(QStringLiteral("Missing ']'"), int(open));
        // Empty literals are not stored, so "[x]" has exactly one part, as SingleExpression relies
        // on.
        if (!literal.isEmpty())
            t.FParts.push_back({literal, nullptr, literalStart});
        literal.clear();
        TPart part;
        part.Offset = int(open + 1);
        try {
            part.Expression = std::make_shared<TExpression>(TExpression::Parse(AText.mid(open + 1, j - open - 1)));
        } catch (const EExpressionError &e) {
            // Moves the position from the expression to the template. In "Total: [x +]" the
            // expression starts at 8 and fails at 3, so the new position is 11 and the message
            // says 12.
            throw EExpressionError(e.Detail(), part.Offset + e.Position());
        }
        t.FParts.push_back(std::move(part));
        i = j + 1;
        literalStart = int(i);
    }
    if (!literal.isEmpty())
        t.FParts.push_back({literal, nullptr, literalStart});
    return t;
}

bool TTextTemplate::HasExpressions() const
{
    return std::any_of(FParts.begin(), FParts.end(), [](const TPart &p) { return p.Expression != nullptr; });
}

// Each expression is shown with the same display format, while literals are copied as they are.
// One failing expression raises, and no partial text is returned.
QString TTextTemplate::Evaluate(const TExpressionScope &AScope, const QString &ADisplayFormat,
                                const Rtl::TFormatSettings &ASettings) const
{
    QString out;
    for (const TPart &p : FParts) {
        if (!p.Expression) {
            out += p.Literal;
            continue;
        }
        try {
            out += DisplayText(p.Expression->Evaluate(AScope), ADisplayFormat, ASettings);
        } catch (const EExpressionError &e) {
            throw EExpressionError(e.Detail(), p.Offset + e.Position());
        }
    }
    return out;
}

// Null also for a template that is a single literal, since such a part has no expression.
const TExpression *TTextTemplate::SingleExpression() const
{
    return FParts.size() == 1 ? FParts[0].Expression.get() : nullptr;
}

// The pointers belong to the template's parts, so they must not outlive them.
QList<const TExpression *> TTextTemplate::Expressions() const
{
    QList<const TExpression *> list;
    for (const TPart &p : FParts)
        if (p.Expression)
            list.append(p.Expression.get());
    return list;
}

// Finds the expression by address, not by content, so pass a pointer from Expressions or
// SingleExpression. An unknown one gives 0.
int TTextTemplate::OffsetOf(const TExpression *AExpression) const
{
    for (const TPart &p : FParts)
        if (p.Expression.get() == AExpression)
            return p.Offset;
    return 0;
}

TVariant VariableValue(const QString &AText, const TExpressionScope &AScope)
{
    // Text with a Windows line break is taken as it is and not parsed. This comes before the blank
    // test, so a lone line break of that kind stays text instead of becoming Null.
    if (AText.contains(QLatin1String("\r\n")))
        return TVariant(AText);
    if (AText.trimmed().isEmpty())
        return TVariant::Null();
    // Errors from parsing and evaluation reach the caller, with positions counted in AText.
    return TExpression::Parse(AText).Evaluate(AScope);
}

} // namespace Report
