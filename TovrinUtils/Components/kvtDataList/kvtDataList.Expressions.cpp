/*
 * Turns expression text into a node tree that the caller owns. The parser pulls tokens from its
 * lexer one at a time and keeps just one, FCurrentToken, as lookahead. A parse method starts with
 * its first token current and leaves the first token it does not use for its caller. Precedence is
 * the call chain from ParseOr down to ParsePrimary: the deeper the method, the tighter its
 * operators bind. Recursive steps share the FNesting counter through a scope guard, and a syntax
 * error leaves by exception while unique_ptr frees the half-built nodes.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <utility>

namespace {

// Number literals use "." whatever the process's format settings say.
const Rtl::TFormatSettings &PointSettings()
{
    // Built on the first call and shared afterwards; the language guarantees that a local static
    // is initialised once even when threads race to it.
    static const Rtl::TFormatSettings settings = Rtl::TFormatSettings::Invariant();
    return settings;
}

bool IsBlank(QChar c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }
bool IsIdentifierStart(QChar c) { return c.isLetter() || c == u'_'; }
// Digits may continue a name but not start one, so "a1" is one identifier while "1a" is read as
// the number 1 and then the identifier a.
bool IsIdentifierPart(QChar c) { return c.isLetter() || c.isDigit() || c == u'_'; }

// The characters that can begin an operator token. Being listed here does not give an operator a
// meaning: "^" becomes a token, but no parse level accepts it, so it ends in a syntax error.
bool IsOperatorChar(QChar c)
{
    switch (c.unicode()) {
    case u'!': case u'%': case u'&': case u'*': case u'+': case u'-': case u'/':
    case u'<': case u'=': case u'>': case u'^': case u'|':
        return true;
    default:
        return false;
    }
}

// Only the listed pairs are joined. In "a=-1" the "=" and "-" stay separate tokens, and so do the
// two signs in "a--b", which then reads as a minus (minus b).
bool IsTwoCharOperator(QChar a, QChar b)
{
    static constexpr char16_t kPairs[][2] = {{u'<', u'>'}, {u'<', u'='}, {u'>', u'='}, {u'!', u'='},
                                             {u'=', u'='}, {u'|', u'|'}, {u'&', u'&'}};
    for (const auto &pair : kPairs)
        if (a == pair[0] && b == pair[1])
            return true;
    return false;
}

// Maps the operator's spelling to its kind, so that synonyms such as "=" and "==" or "<>" and "!="
// evaluate alike although the node keeps the text it was given. "IS NOT" must arrive as one text
// with a single space, the way ParseComparison builds it. A text missing from the table yields
// eoNone and raises nothing here.
TExpressionOperator OperatorKindOf(const QString &AOperator)
{
    using enum TExpressionOperator;
    static const std::pair<QLatin1StringView, TExpressionOperator> kKinds[] = {
        {QLatin1StringView("NOT"), eoNot},       {QLatin1StringView("+"), eoPlus},
        {QLatin1StringView("-"), eoMinus},       {QLatin1StringView("*"), eoMultiply},
        {QLatin1StringView("/"), eoDivide},      {QLatin1StringView("MOD"), eoMod},
        {QLatin1StringView("%"), eoMod},         {QLatin1StringView("DIV"), eoDiv},
        {QLatin1StringView("="), eoEqual},       {QLatin1StringView("=="), eoEqual},
        {QLatin1StringView("<>"), eoNotEqual},   {QLatin1StringView("!="), eoNotEqual},
        {QLatin1StringView("<"), eoLess},        {QLatin1StringView(">"), eoGreater},
        {QLatin1StringView("<="), eoLessOrEqual}, {QLatin1StringView(">="), eoGreaterOrEqual},
        {QLatin1StringView("LIKE"), eoLike},     {QLatin1StringView("IS"), eoIs},
        {QLatin1StringView("IS NOT"), eoIsNot},  {QLatin1StringView("AND"), eoAnd},
        {QLatin1StringView("&&"), eoAnd},        {QLatin1StringView("OR"), eoOr},
        {QLatin1StringView("||"), eoOr}};
    const QString upper = Rtl::UpperCase(AOperator);
    for (const auto &[text, kind] : kKinds)
        if (upper == text)
            return kind;
    return eoNone;
}

// Keywords fold ASCII letters only.
bool SameWord(const QString &AText, QLatin1StringView AWord)
{
    // The size check also keeps the index into AWord in range in the loop below.
    if (AText.size() != AWord.size())
        return false;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        char16_t c = AText[i].unicode();
        // Only AText is folded, so AWord has to be passed in upper case; a lower-case letter in it
        // would never match.
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - (u'a' - u'A'));
        if (c != char16_t(AWord[i].unicode()))
            return false;
    }
    return true;
}

std::unique_ptr<TExpressionNode> MakeLiteral(const TFieldValue &AValue)
{
    auto node = std::make_unique<TExpressionNode>(TNodeType::ntLiteral);
    node->SetValue(AValue);
    return node;
}

// The first operand becomes child 0 and the second child 1, which is how the order of left and
// right is recorded. Unary operators leave ASecond null and get a single child.
std::unique_ptr<TExpressionNode> MakeOperation(TNodeType AType, const QString &AOperator,
                                               std::unique_ptr<TExpressionNode> AFirst,
                                               std::unique_ptr<TExpressionNode> ASecond = nullptr)
{
    auto node = std::make_unique<TExpressionNode>(AType);
    node->SetOperator(AOperator);
    node->AddChild(std::move(AFirst));
    if (ASecond)
        node->AddChild(std::move(ASecond));
    return node;
}

} // namespace

// NumValue starts at 0.0; NextToken fills it in afterwards for number tokens.
TToken TToken::Create(TTokenType AType, const QString &AValue, qint32 APos)
{
    return TToken{AType, AValue, 0.0, APos};
}

// ---- Nodes ----

TExpressionNode::TExpressionNode(TNodeType ANodeType) : FNodeType(ANodeType) {}

// A chain such as a + b + c + ... is as deep as it is long, so the subtree is taken apart with a
// work list instead of one nested destructor call per level.
TExpressionNode::~TExpressionNode()
{
    // Nodes released by the loop below arrive here with no children left, so their own destructors
    // stop at once and the call depth stays flat.
    if (FChildren.empty())
        return;
    std::vector<std::unique_ptr<TExpressionNode>> pending = std::move(FChildren);
    while (!pending.empty()) {
        std::unique_ptr<TExpressionNode> node = std::move(pending.back());
        pending.pop_back();
        // The grandchildren move to the work list before node goes out of scope at the end of the
        // iteration. Without this, destroying node would recurse into its whole subtree.
        for (auto &child : node->FChildren)
            pending.push_back(std::move(child));
        node->FChildren.clear();
    }
}

// The folded copies are made here and nowhere else, so a name has to be changed through this
// method to keep the three spellings in step.
void TExpressionNode::SetName(const QString &AName)
{
    FName = AName;
    FLowerName = Rtl::AnsiLowerCase(AName);
    FUpperName = Rtl::UpperCase(AName);
}

// Text and kind are set together; writing FOperator alone would leave evaluation with the former
// kind.
void TExpressionNode::SetOperator(const QString &AOperator)
{
    FOperator = AOperator;
    FOperatorKind = OperatorKindOf(AOperator);
}

TExpressionNode *TExpressionNode::AddChild() { return AddChild(std::make_unique<TExpressionNode>(TNodeType::ntLiteral)); }

// Takes ownership and returns a plain pointer to the stored node. That pointer survives later
// additions, because a growing vector moves the owning pointers and not the nodes. AChild must not
// be null, which is checked only in builds with assertions on.
TExpressionNode *TExpressionNode::AddChild(std::unique_ptr<TExpressionNode> AChild)
{
    Q_ASSERT(AChild);
    FChildren.push_back(std::move(AChild));
    return FChildren.back().get();
}

// ---- Lexer ----

TExpressionLexer::TExpressionLexer(const QString &AExpression)
    : FExpression(AExpression), FLength(qint32(AExpression.size()))
{
}

// Skips blanks, then decides the token's kind from its first character. Each branch moves
// FPosition past what it has read, and the last one steps over an unknown character too, so
// Tokenize always reaches the end.
TToken TExpressionLexer::NextToken()
{
    const QString &text = FExpression;
    // 1-based positions; At(p) is the character at position p.
    const auto At = [&text](qint32 APos) { return text[APos - 1]; };

    while (FPosition <= FLength && IsBlank(At(FPosition)))
        ++FPosition;
    // The end does not move FPosition, so asking again gives the same token. For a text of 5
    // characters its position is 6.
    if (FPosition > FLength)
        return TToken::Create(TTokenType::ttEnd, QString(), FLength + 1);

    const qint32 start = FPosition;
    const QChar c = At(start);

    // A leading point starts a number only when a digit follows, so ".5" is a number and a lone
    // "." is not. Signs are left to ParseUnary, and exponents are not read: "1e5" gives the number
    // 1 and the identifier e5.
    if (c.isDigit() || (c == u'.' && start < FLength && At(start + 1).isDigit())) {
        bool seenPoint = false;
        while (FPosition <= FLength) {
            const QChar ch = At(FPosition);
            // Only the first point belongs to the number. "1.2.3" is cut into "1.2" and ".3",
            // which the parser then rejects because no operator stands between them.
            if (ch == u'.' && !seenPoint)
                seenPoint = true;
            else if (!ch.isDigit())
                break;
            ++FPosition;
        }
        // start is 1-based and mid counts from 0. For "12+3" start is 1 and FPosition stops at 3,
        // so mid(0, 2) gives "12".
        TToken token = TToken::Create(TTokenType::ttNumber, text.mid(start - 1, FPosition - start), start);
        // A text that cannot be converted keeps its number token with the value 0.0 instead of
        // raising.
        if (!Rtl::TryStrToFloat(token.Value, token.NumValue, PointSettings()))
            token.NumValue = 0.0;
        return token;
    }

    // The opening quote decides which character closes the string, so the other kind of quote may
    // appear inside unescaped.
    if (c == u'"' || c == u'\'') {
        QString value;
        ++FPosition;
        while (FPosition <= FLength) {
            const QChar ch = At(FPosition);
            // A backslash is an escape only in front of the quote that opened the string;
            // elsewhere it is kept as an ordinary character. This test must come before the one
            // for the closing quote, or an escaped quote would leave its backslash in the value.
            if (ch == u'\\' && FPosition < FLength && At(FPosition + 1) == c) {
                value += c;
                FPosition += 2;
            } else if (ch == c) {
                ++FPosition;
                break;
            } else {
                value += ch;
                ++FPosition;
            }
        }
        return TToken::Create(TTokenType::ttString, value, start);
    }

    // Reads from the current FPosition and not from start, so it serves plain identifiers as well
    // as the name after "@".
    const auto ReadIdentifier = [&] {
        const qint32 from = FPosition;
        while (FPosition <= FLength && IsIdentifierPart(At(FPosition)))
            ++FPosition;
        return text.mid(from - 1, FPosition - from);
    };

    if (IsIdentifierStart(c))
        return TToken::Create(TTokenType::ttIdentifier, ReadIdentifier(), start);

    // The token's position is that of the "@", while its value holds only the name. Without a name
    // behind it the value is empty.
    if (c == u'@') {
        ++FPosition;
        const bool named = FPosition <= FLength && IsIdentifierStart(At(FPosition));
        return TToken::Create(TTokenType::ttVariable, named ? ReadIdentifier() : QString(), start);
    }

    TTokenType single = TTokenType::ttNone;
    switch (c.unicode()) {
    case u'(': single = TTokenType::ttLeftParen; break;
    case u')': single = TTokenType::ttRightParen; break;
    case u'[': single = TTokenType::ttLeftBracket; break;
    case u']': single = TTokenType::ttRightBracket; break;
    case u',': single = TTokenType::ttComma; break;
    default: break;
    }
    if (single != TTokenType::ttNone) {
        ++FPosition;
        return TToken::Create(single, QString(c), start);
    }

    if (IsOperatorChar(c)) {
        // The longer operator wins: "<=" is one token and not "<" followed by "=". The bound on
        // start keeps At from reading past the last character.
        const qint32 length = start < FLength && IsTwoCharOperator(c, At(start + 1)) ? 2 : 1;
        FPosition += length;
        return TToken::Create(TTokenType::ttOperator, text.mid(start - 1, length), start);
    }

    ++FPosition;
    return TToken::Create(TTokenType::ttNone, QString(c), start);
}

// Reads ahead and rewinds. This is enough because FPosition is the only state NextToken changes.
TToken TExpressionLexer::PeekToken()
{
    const qint32 saved = FPosition;
    TToken token = NextToken();
    FPosition = saved;
    return token;
}

std::vector<TToken> TExpressionLexer::Tokenize()
{
    std::vector<TToken> tokens;
    // The loop body runs before the test, so even an empty text gives one token, the end.
    do
        tokens.push_back(NextToken());
    while (tokens.back().TokenType != TTokenType::ttEnd);
    return tokens;
}

// ---- Parser ----

class TExpressionParser::TNestingGuard {
public:
    // Counts one level of recursion for as long as the guard lives. It has to be a named local: a
    // temporary would be destroyed at the end of its statement and guard nothing.
    TNestingGuard(TExpressionParser &AParser, qint32 APosition) : FParser(AParser)
    {
        if (++FParser.FNesting > kMaxExpressionNesting) {
            // A constructor that throws gets no destructor call, so the count is taken back here;
            // otherwise it would stay one too high.
            --FParser.FNesting;
            throw Rtl::Exception(QStringLiteral("Expression nested too deeply at position %1").arg(APosition));
        }
    }
    ~TNestingGuard() { --FParser.FNesting; }
    TNestingGuard(const TNestingGuard &) = delete;
    TNestingGuard &operator=(const TNestingGuard &) = delete;

private:
    TExpressionParser &FParser;
};

TExpressionParser::TExpressionParser(const QString &AExpression)
    : FLexer(std::make_unique<TExpressionLexer>(AExpression))
{
    // The parse methods look at FCurrentToken before they advance, so the first token has to be
    // loaded before Parse.
    Advance();
}

TExpressionParser::~TExpressionParser() = default;

void TExpressionParser::Advance() { FCurrentToken = FLexer->NextToken(); }

// Steps over a required token or raises. For "(1" the closing parenthesis is missing at the end,
// giving "Expected token type 6 at position 3".
void TExpressionParser::Expect(TTokenType ATokenType)
{
    if (FCurrentToken.TokenType != ATokenType)
        throw Rtl::Exception(QStringLiteral("Expected token type %1 at position %2")
                                 .arg(int(ATokenType))
                                 .arg(FCurrentToken.Position));
    Advance();
}

// The optional counterpart of Expect: a different token stays current and false is returned.
bool TExpressionParser::Match(TTokenType ATokenType)
{
    if (FCurrentToken.TokenType != ATokenType)
        return false;
    Advance();
    return true;
}

void TExpressionParser::RaiseUnexpected() const
{
    throw Rtl::Exception(QStringLiteral("Unexpected token \"%1\" at position %2")
                             .arg(FCurrentToken.Value)
                             .arg(FCurrentToken.Position));
}

namespace {

// Compares the first character only, so "<" in AFirstChars covers "<", "<=" and "<>". Operator
// tokens hold one or two characters, so Value[0] exists.
bool IsOperatorToken(const TToken &AToken, QStringView AFirstChars)
{
    return AToken.TokenType == TTokenType::ttOperator && AFirstChars.contains(AToken.Value[0]);
}

bool IsOperatorText(const TToken &AToken, QLatin1StringView AText)
{
    return AToken.TokenType == TTokenType::ttOperator && AToken.Value == AText;
}

// Keywords reach the parser as identifier tokens, since the lexer does not tell them apart. A
// quoted string with the same letters does not match here.
bool IsKeyword(const TToken &AToken, QLatin1StringView AWord)
{
    return AToken.TokenType == TTokenType::ttIdentifier && SameWord(AToken.Value, AWord);
}

} // namespace

// Meant for one call per parser, because the tokens are used up by it. An empty text raises at
// position 1, and a blank text of 3 characters at position 4.
std::unique_ptr<TExpressionNode> TExpressionParser::Parse()
{
    std::unique_ptr<TExpressionNode> root = ParseExpression();
    // ParseExpression stops at the first token it cannot use, so leftovers such as the b in "a b"
    // show up only through this check.
    if (FCurrentToken.TokenType != TTokenType::ttEnd)
        RaiseUnexpected();
    return root;
}

std::unique_ptr<TExpressionNode> TExpressionParser::ParseExpression() { return ParseOr(); }

// Loosest level. The loop makes chains left-associative: "a OR b OR c" becomes (a OR b) OR c. The
// different spellings are stored as "OR".
std::unique_ptr<TExpressionNode> TExpressionParser::ParseOr()
{
    std::unique_ptr<TExpressionNode> left = ParseAnd();
    while (IsOperatorText(FCurrentToken, QLatin1StringView("||")) ||
           IsOperatorText(FCurrentToken, QLatin1StringView("|")) || IsKeyword(FCurrentToken, QLatin1StringView("OR"))) {
        Advance();
        left = MakeOperation(TNodeType::ntBinaryOp, QStringLiteral("OR"), std::move(left), ParseAnd());
    }
    return left;
}

// Binds tighter than OR, so "a OR b AND c" becomes a OR (b AND c). Works like ParseOr, one level
// down.
std::unique_ptr<TExpressionNode> TExpressionParser::ParseAnd()
{
    std::unique_ptr<TExpressionNode> left = ParseNot();
    while (IsOperatorText(FCurrentToken, QLatin1StringView("&&")) ||
           IsOperatorText(FCurrentToken, QLatin1StringView("&")) ||
           IsKeyword(FCurrentToken, QLatin1StringView("AND"))) {
        Advance();
        left = MakeOperation(TNodeType::ntBinaryOp, QStringLiteral("AND"), std::move(left), ParseNot());
    }
    return left;
}

// NOT sits above the comparisons: "NOT a = b" negates the whole comparison. It calls itself for
// "NOT NOT a", which is why it counts nesting while the loops for binary operators do not.
std::unique_ptr<TExpressionNode> TExpressionParser::ParseNot()
{
    if (!IsKeyword(FCurrentToken, QLatin1StringView("NOT")) && !IsOperatorText(FCurrentToken, QLatin1StringView("!")))
        return ParseComparison();
    const TNestingGuard nesting(*this, FCurrentToken.Position);
    Advance();
    return MakeOperation(TNodeType::ntUnaryOp, QStringLiteral("NOT"), ParseNot());
}

// Comparisons share one level and group to the left, so "a < b = c" becomes (a < b) = c. Both
// operands are additive expressions, so "a + 1 > b * 2" needs no parentheses.
std::unique_ptr<TExpressionNode> TExpressionParser::ParseComparison()
{
    std::unique_ptr<TExpressionNode> left = ParseAdditive();
    for (;;) {
        if (IsKeyword(FCurrentToken, QLatin1StringView("IS"))) {
            Advance();
            QString op = QStringLiteral("IS");
            if (SameWord(FCurrentToken.Value, QLatin1StringView("NOT"))) {
                Advance();
                op = QStringLiteral("IS NOT");
            }
            std::unique_ptr<TExpressionNode> right;
            if (SameWord(FCurrentToken.Value, QLatin1StringView("NULL"))) {
                Advance();
                right = MakeLiteral(TFieldValue::Null());
            } else {
                right = ParseAdditive();
            }
            left = MakeOperation(TNodeType::ntBinaryOp, op, std::move(left), std::move(right));
            continue;
        }
        const bool word = IsKeyword(FCurrentToken, QLatin1StringView("LIKE")) ||
                          IsKeyword(FCurrentToken, QLatin1StringView("IN")) ||
                          IsKeyword(FCurrentToken, QLatin1StringView("BETWEEN"));
        if (!word && !IsOperatorToken(FCurrentToken, u"!<=>"))
            return left;
        // Folds a word such as "like" to "LIKE"; symbols stay as written. The text is copied
        // before Advance, which replaces FCurrentToken.
        const QString op = Rtl::UpperCase(FCurrentToken.Value);
        Advance();
        left = MakeOperation(TNodeType::ntBinaryOp, op, std::move(left), ParseAdditive());
    }
}

// Left-associative, which matters for minus: "10 - 4 - 3" becomes (10 - 4) - 3, that is 3 and not
// 9.
std::unique_ptr<TExpressionNode> TExpressionParser::ParseAdditive()
{
    std::unique_ptr<TExpressionNode> left = ParseMultiplicative();
    while (IsOperatorToken(FCurrentToken, u"+-")) {
        const QString op = FCurrentToken.Value.left(1);
        Advance();
        left = MakeOperation(TNodeType::ntBinaryOp, op, std::move(left), ParseMultiplicative());
    }
    return left;
}

// Binds tighter than plus and minus, so "2 + 3 * 4" keeps 3 * 4 together. "%" is stored as "MOD",
// while "*" and "/" keep their own text.
std::unique_ptr<TExpressionNode> TExpressionParser::ParseMultiplicative()
{
    std::unique_ptr<TExpressionNode> left = ParseUnary();
    for (;;) {
        QString op;
        if (IsOperatorToken(FCurrentToken, u"*/"))
            op = FCurrentToken.Value;
        else if (IsOperatorToken(FCurrentToken, u"%") || IsKeyword(FCurrentToken, QLatin1StringView("MOD")))
            op = QStringLiteral("MOD");
        else if (IsKeyword(FCurrentToken, QLatin1StringView("DIV")))
            op = QStringLiteral("DIV");
        else
            return left;
        Advance();
        left = MakeOperation(TNodeType::ntBinaryOp, op, std::move(left), ParseUnary());
    }
}

// A sign binds tighter than multiplication, so "-a * b" becomes (-a) * b. A negative number is not
// a literal: "-2" is a unary minus over the literal 2.
std::unique_ptr<TExpressionNode> TExpressionParser::ParseUnary()
{
    if (!IsOperatorToken(FCurrentToken, u"+-"))
        return ParsePrimary();
    const TNestingGuard nesting(*this, FCurrentToken.Position);
    const QString op = FCurrentToken.Value.left(1);
    Advance();
    return MakeOperation(TNodeType::ntUnaryOp, op, ParseUnary());
}

std::unique_ptr<TExpressionNode> TExpressionParser::ParsePrimary()
{
    switch (FCurrentToken.TokenType) {
    case TTokenType::ttNumber: {
        // The value is taken before Advance overwrites the current token; the string case below
        // follows the same order.
        auto node = MakeLiteral(FCurrentToken.NumValue);
        Advance();
        return node;
    }
    case TTokenType::ttString: {
        auto node = MakeLiteral(FCurrentToken.Value);
        Advance();
        return node;
    }
    case TTokenType::ttIdentifier: {
        // A copy and not a reference, because the name is still needed after Advance has replaced
        // the token.
        const QString name = FCurrentToken.Value;
        if (SameWord(name, QLatin1StringView("TRUE")) || SameWord(name, QLatin1StringView("FALSE"))) {
            Advance();
            return MakeLiteral(SameWord(name, QLatin1StringView("TRUE")));
        }
        if (SameWord(name, QLatin1StringView("NULL"))) {
            Advance();
            return MakeLiteral(TFieldValue::Null());
        }
        if (SameWord(name, QLatin1StringView("IF")) || SameWord(name, QLatin1StringView("IIF")))
            return ParseIf();
        if (SameWord(name, QLatin1StringView("CASE")))
            return ParseCase();
        Advance();
        // The lexer drops blanks, so "F (x)" is a call just like "F(x)". Without the parenthesis
        // the name is a field.
        if (FCurrentToken.TokenType == TTokenType::ttLeftParen)
            return ParseFunctionCall(name);
        auto field = std::make_unique<TExpressionNode>(TNodeType::ntField);
        field->SetName(name);
        return field;
    }
    case TTokenType::ttLeftParen: {
        const TNestingGuard nesting(*this, FCurrentToken.Position);
        Advance();
        // Parentheses add no node of their own; they only shape the tree, so "(a)" gives the same
        // tree as "a".
        std::unique_ptr<TExpressionNode> inner = ParseExpression();
        Expect(TTokenType::ttRightParen);
        return inner;
    }
    // Brackets take exactly one identifier and skip the keyword tests above, so a field named like
    // a keyword can be written as [NULL] or [CASE].
    case TTokenType::ttLeftBracket: {
        Advance();
        if (FCurrentToken.TokenType != TTokenType::ttIdentifier)
            throw Rtl::Exception(QStringLiteral("Expected field name after ["));
        auto field = std::make_unique<TExpressionNode>(TNodeType::ntField);
        field->SetName(FCurrentToken.Value);
        Advance();
        Expect(TTokenType::ttRightBracket);
        return field;
    }
    case TTokenType::ttVariable: {
        auto variable = std::make_unique<TExpressionNode>(TNodeType::ntVariable);
        variable->SetName(FCurrentToken.Value);
        Advance();
        return variable;
    }
    default:
        // Does not return, so this switch has no path that ends without a node.
        RaiseUnexpected();
    }
}

// Entered with the name already consumed and "(" current, so a nesting error points at the
// parenthesis and not at the name.
std::unique_ptr<TExpressionNode> TExpressionParser::ParseFunctionCall(const QString &AName)
{
    auto call = std::make_unique<TExpressionNode>(TNodeType::ntFunction);
    call->SetName(AName);
    const TNestingGuard nesting(*this, FCurrentToken.Position);
    Expect(TTokenType::ttLeftParen);
    // Tested first so that "F()" gives a call without children. After a comma an argument is
    // required: "F(a,)" raises at the ")".
    if (FCurrentToken.TokenType != TTokenType::ttRightParen) {
        do
            call->AddChild(ParseExpression());
        while (Match(TTokenType::ttComma));
    }
    Expect(TTokenType::ttRightParen);
    return call;
}

// IF and IIF both give a condition node named "IF" with exactly three children; a missing part
// raises in Expect or ParseExpression.
std::unique_ptr<TExpressionNode> TExpressionParser::ParseIf()
{
    const TNestingGuard nesting(*this, FCurrentToken.Position);
    Advance();
    auto condition = std::make_unique<TExpressionNode>(TNodeType::ntCondition);
    condition->SetName(QStringLiteral("IF"));
    Expect(TTokenType::ttLeftParen);
    condition->AddChild(ParseExpression());
    Expect(TTokenType::ttComma);
    condition->AddChild(ParseExpression());
    Expect(TTokenType::ttComma);
    condition->AddChild(ParseExpression());
    Expect(TTokenType::ttRightParen);
    return condition;
}

// Children are stored flat: "CASE s WHEN 1 THEN 'a' ELSE 'b' END" gives s, 1, 'a', 'b'. One
// selector and two children per branch make an odd count, so an even count means that the last
// child is the ELSE value.
std::unique_ptr<TExpressionNode> TExpressionParser::ParseCase()
{
    const TNestingGuard nesting(*this, FCurrentToken.Position);
    Advance();
    auto condition = std::make_unique<TExpressionNode>(TNodeType::ntCondition);
    condition->SetName(QStringLiteral("CASE"));
    condition->AddChild(ParseExpression());
    while (SameWord(FCurrentToken.Value, QLatin1StringView("WHEN"))) {
        Advance();
        condition->AddChild(ParseExpression());
        if (SameWord(FCurrentToken.Value, QLatin1StringView("THEN")))
            Advance();
        condition->AddChild(ParseExpression());
    }
    if (SameWord(FCurrentToken.Value, QLatin1StringView("ELSE"))) {
        Advance();
        condition->AddChild(ParseExpression());
    }
    if (SameWord(FCurrentToken.Value, QLatin1StringView("END")))
        Advance();
    return condition;
}
