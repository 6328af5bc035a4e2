/*
 * Turns a filter text into a tree of conditions joined by "and" and "or", and tells whether a
 * record satisfies it. The parser descends recursively and gives every distinct field name,
 * lower-cased, a slot that its conditions share. Bind resolves the slots to column numbers of one
 * table, so that evaluating many records needs no name lookup; once the table's schema generation
 * changes, a bound evaluation goes back to reading by name. Text patterns are folded when a
 * condition is built, the record's text when it is matched. The free routines at the end match
 * wildcards without a tree, and quote and unquote values in the syntax the parser reads.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.TextFold_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList_p.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QHash>
#include <QStringView>

#include <utility>

namespace {

constexpr char16_t kAnyRun = u'*';
constexpr char16_t kAnyOne = u'?';
constexpr char16_t kLikeAnyRun = u'%';
constexpr char16_t kLikeAnyOne = u'_';

using kvtTextFold::FoldsUnitByUnit;
using kvtTextFold::FoldUnit;

char16_t KeepUnit(char16_t AUnit) { return AUnit; }

// Greedy, retrying from the last "*" only: a later "*" can absorb whatever an earlier one would,
// so one retry point suffices and the time stays within text length times pattern length.
template <typename TFoldText, typename TFoldPattern>
bool MatchWildcards(QStringView AText, QStringView APattern, TFoldText AFoldText, TFoldPattern AFoldPattern)
{
    // The fold functions are applied to single units on either side, so a caller whose pattern is
    // already lower-cased passes KeepUnit for it.
    const qsizetype n = AText.size();
    const qsizetype m = APattern.size();
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starP = -1;   // the last "*" met
    qsizetype starT = 0;    // where the text was when that "*" began to absorb
    while (t < n) {
        const char16_t pc = p < m ? APattern[p].unicode() : 0;
        // Tested before the literal comparison, so that a "*" in the text cannot use up the
        // pattern's "*" as an ordinary character.
        if (p < m && pc == kAnyRun) {
            starP = p++;
            starT = t;
        } else if (p < m && (pc == kAnyOne || AFoldPattern(pc) == AFoldText(AText[t].unicode()))) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            // Lets the last "*" absorb one more unit and tries again behind it. With "abcbd"
            // against "a*bd", the "b" at 1 matches but "c" is not "d"; the star then takes "b" and
            // "c", and "bd" matches from 3.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, so the rest of the pattern must be stars that match nothing: "abc*"
    // accepts "abc", "abc?" does not.
    while (p < m && APattern[p].unicode() == kAnyRun)
        ++p;
    return p == m;
}

template <typename TFold>
bool EqualsAt(QStringView AText, qsizetype AFrom, QStringView APattern, TFold AFold)
{
    // Callers check the lengths first. The pattern is compared as it stands, so it must already be
    // folded.
    Q_ASSERT(AFrom >= 0 && AFrom + APattern.size() <= AText.size());
    for (qsizetype i = 0; i < APattern.size(); ++i)
        if (AFold(AText[AFrom + i].unicode()) != APattern[i].unicode())
            return false;
    return true;
}

// AText as it reads through AFold against an already lower-cased pattern.
template <typename TFold>
bool MatchLoweredText(TFilterOperator AOperator, QStringView AText, QStringView APattern, TFold AFold)
{
    const qsizetype n = AText.size();
    const qsizetype m = APattern.size();
    switch (AOperator) {
    case TFilterOperator::foContains:
        // An empty pattern is contained in no text; the same holds for foStartsWith, whereas
        // foEndsWith accepts it for every text.
        if (m == 0 || m > n)
            return false;
        for (qsizetype i = 0; i + m <= n; ++i)
            if (AFold(AText[i].unicode()) == APattern[0].unicode() && EqualsAt(AText, i, APattern, AFold))
                return true;
        return false;
    case TFilterOperator::foStartsWith:
        return m > 0 && m <= n && EqualsAt(AText, 0, APattern, AFold);
    case TFilterOperator::foEndsWith:
        return m <= n && EqualsAt(AText, n - m, APattern, AFold);
    case TFilterOperator::foLike:
        // The constructor of the condition has lower-cased the pattern and turned "%" and "_" into
        // "*" and "?", so only the text is folded here.
        return MatchWildcards(AText, APattern, AFold, KeepUnit);
    default:
        Q_UNREACHABLE();
    }
}

bool IsTextOperator(TFilterOperator AOperator)
{
    using enum TFilterOperator;
    return AOperator == foContains || AOperator == foStartsWith || AOperator == foEndsWith || AOperator == foLike;
}

// The comparison operators, which hold or not by the sign of a comparison.
bool IsOrdering(TFilterOperator AOperator)
{
    using enum TFilterOperator;
    return AOperator == foEqual || AOperator == foNotEqual || AOperator == foGreater || AOperator == foLess ||
           AOperator == foGreaterOrEqual || AOperator == foLessOrEqual;
}

// Takes the sign of a comparison with the field's value on the left. Call it only for operators
// that IsOrdering accepts; others reach Q_UNREACHABLE.
bool OrderHolds(TFilterOperator AOperator, int ACompare)
{
    using enum TFilterOperator;
    switch (AOperator) {
    case foEqual: return ACompare == 0;
    case foNotEqual: return ACompare != 0;
    case foGreater: return ACompare > 0;
    case foLess: return ACompare < 0;
    case foGreaterOrEqual: return ACompare >= 0;
    case foLessOrEqual: return ACompare <= 0;
    default: break;
    }
    Q_UNREACHABLE();
}

const Rtl::TFormatSettings &PointSettings()
{
    // Built on the first call and shared from then on, so numbers in a filter read the same under
    // every locale.
    static const Rtl::TFormatSettings settings = Rtl::TFormatSettings::Invariant();
    return settings;
}

} // namespace

// ---- Nodes ----

TFilterNode::~TFilterNode() = default;

TConditionNode::TConditionNode(const TFilterCondition &ACondition) : FCondition(ACondition)
{
    // The other operators work on the typed value and need no pattern.
    if (!IsTextOperator(FCondition.Operator))
        return;
    FLowerPattern = Rtl::AnsiLowerCase(FCondition.Value.AsString());
    if (FCondition.Operator == TFilterOperator::foLike) {
        // Both spellings of a wildcard end up as one, so "A%_" is stored as "a*?". A "*" or "?"
        // typed in the filter is a wildcard too, and there is no escape for either.
        FLowerPattern.replace(QChar(kLikeAnyRun), QChar(kAnyRun));
        FLowerPattern.replace(QChar(kLikeAnyOne), QChar(kAnyOne));
    }
}

bool TConditionNode::Matches(const TFieldValue &AValue) const
{
    using enum TFilterOperator;
    const TFilterOperator op = FCondition.Operator;
    // The null tests come first because the next step settles every other operator for a null
    // value.
    if (op == foIsNull)
        return AValue.IsNull();
    if (op == foIsNotNull)
        return !AValue.IsNull();
    // A null field satisfies nothing but "= null". It fails "<> 5" and "not in (5)" as well, so a
    // condition and its opposite can both be false for one record.
    if (AValue.IsNull())
        return op == foEqual && FCondition.Value.IsNull();

    switch (op) {
    case foEqual:
    case foNotEqual:
    case foGreater:
    case foLess:
    case foGreaterOrEqual:
    case foLessOrEqual: return OrderHolds(op, AValue.CompareTo(FCondition.Value));
    case foContains:
    case foStartsWith:
    case foEndsWith:
    case foLike: return MatchesText(AValue);
    case foIn:
    case foNotIn: {
        bool found = false;
        // Null items are passed over. A list without a match, an empty one included, makes foIn
        // false and foNotIn true.
        for (const TFieldValue &item : FCondition.InValues)
            if (!item.IsNull() && AValue.CompareTo(item) == 0) {
                found = true;
                break;
            }
        return found == (op == foIn);
    }
    case foIsNull:
    case foIsNotNull: break;
    }
    Q_UNREACHABLE();
}

bool TConditionNode::MatchesText(const TFieldValue &AValue) const
{
    const bool isText = AValue.FieldType() == TThSafeFieldType::tftString;
    // A text value is used by reference, without a copy; another type needs its converted text,
    // which has to live in a local as long as the reference to it.
    const QString converted = isText ? QString() : AValue.AsString();
    const QString &text = isText ? AValue.StringValue() : converted;
    // Text that folds one unit at a time is matched in place. Otherwise the whole text is
    // lower-cased first, and KeepUnit then leaves it as it is; the temporary lives until the call
    // returns.
    if (FoldsUnitByUnit(text))
        return MatchLoweredText(FCondition.Operator, text, FLowerPattern, FoldUnit);
    return MatchLoweredText(FCondition.Operator, Rtl::AnsiLowerCase(text), FLowerPattern, KeepUnit);
}

bool TConditionNode::Evaluate(const TkvtDataRecord &ARecord, const TFilterBinding *ABinding) const
{
    if (!ABinding)
        return Matches(ARecord.GetField(FCondition.FieldName));
    // A stored text against a text literal compares in place, as CompareTo compares two texts,
    // without taking a reference to the cell's text.
    const int column = ABinding->FColumns[size_t(FSlot)];
    // The column number is valid only for the schema it was looked up in, so both the number and
    // the generation are checked before the cell is read directly. Conditions that do not qualify,
    // and cells that hold no text, go on to the general path below.
    if (IsOrdering(FCondition.Operator) && FCondition.Value.FieldType() == TThSafeFieldType::tftString &&
        column >= 0 && ABinding->FTable->SchemaGeneration() == ABinding->FGeneration) {
        const TkvtCellAccess::TRawCell cell = TkvtCellAccess::Read(ARecord, column);
        if (cell.Type() == TThSafeFieldType::tftString)
            return OrderHolds(FCondition.Operator, Rtl::CompareText(cell.Text(), FCondition.Value.StringValue()));
    }
    return Matches(ABinding->Read(ARecord, FSlot, FCondition.FieldName));
}

// Takes over both sides, neither of which may be null. A left side that is itself logical is also
// kept as a typed pointer and gets a pointer back to this node, so that evaluation and destruction
// can walk the left chain in a loop. That chain grows with every further "and" or "or" in the
// text, while the depth on the right grows only with parentheses.
TLogicalNode::TLogicalNode(TLogicalOperator AOperator, std::unique_ptr<TFilterNode> ALeft,
                           std::unique_ptr<TFilterNode> ARight)
    : FOperator(AOperator), FLeft(std::move(ALeft)), FRight(std::move(ARight))
{
    Q_ASSERT(FLeft && FRight);
    FLeftLogical = dynamic_cast<TLogicalNode *>(FLeft.get());
    if (FLeftLogical) {
        Q_ASSERT(!FLeftLogical->FParent);
        FLeftLogical->FParent = this;
    }
}

TLogicalNode::~TLogicalNode()
{
    // Takes the left chain apart from the top. Left to the default, each node would destroy its
    // left child from within its own destructor, and a filter with thousands of terms would nest
    // as many calls.
    std::unique_ptr<TFilterNode> spine = std::move(FLeft);
    TLogicalNode *logical = FLeftLogical;
    while (logical) {
        TLogicalNode *next = logical->FLeftLogical;
        // Cleared before the node is freed, so that its own destructor finds no chain to walk.
        logical->FLeftLogical = nullptr;
        spine = std::move(logical->FLeft);   // frees the node above, whose left is empty by now
        logical = next;
    }
}

bool TLogicalNode::Evaluate(const TkvtDataRecord &ARecord, const TFilterBinding *ABinding) const
{
    const TLogicalNode *node = this;
    // Starts at the innermost left condition, the one written first, and climbs back through
    // FParent. For "(x = 1 or y = 2) and z = 3" with x equal to 1, the "or" node skips y, and the
    // "and" node then evaluates z.
    while (node->FLeftLogical)
        node = node->FLeftLogical;
    bool result = node->FLeft->Evaluate(ARecord, ABinding);
    for (;;) {
        // "and" needs its right side only after a true left one, "or" only after a false one.
        if (result == (node->FOperator == TLogicalOperator::loAnd))
            result = node->FRight->Evaluate(ARecord, ABinding);
        // Stops at the node the call was made on. It has to be checked before climbing, because
        // the root and a right-hand node have no parent.
        if (node == this)
            return result;
        Q_ASSERT(node->FParent);
        node = node->FParent;
    }
}

// ---- Binding ----

TFieldValue TFilterBinding::Read(const TkvtDataRecord &ARecord, int ASlot, const QString &AFieldName) const
{
    Q_ASSERT(ASlot >= 0 && size_t(ASlot) < FColumns.size());
    Q_ASSERT(ARecord.Owner() == FTable);
    const int column = FColumns[size_t(ASlot)];
    // A field the table lacked at binding has a negative column. That case and a changed schema
    // are read by name, which gives up the speed of the binding but not its result.
    return column >= 0 && FTable->SchemaGeneration() == FGeneration ? ARecord.GetFieldByIndex(column)
                                                                      : ARecord.GetField(AFieldName);
}

// ---- Parser ----

// Reads the text once, left to right, skipping blanks before every token. Positions in messages
// count from 1.
class TFilterParser {
public:
    TFilterParser(const QString &AText, QStringList &AFieldNames) : FText(AText), FFieldNames(AFieldNames) {}

    // Whatever follows the top-level expression is ignored.
    std::unique_ptr<TFilterNode> Parse() { return ParseExpression(); }

private:
    std::unique_ptr<TFilterNode> ParseExpression();
    std::unique_ptr<TFilterNode> ParseAndTerm();
    std::unique_ptr<TFilterNode> ParseCondition();
    std::unique_ptr<TFilterNode> MakeCondition(const TFilterCondition &ACondition);
    TFilterOperator ParseSymbolOperator();
    bool TryParseList(QList<TFieldValue> &AValues);
    TFieldValue ParseValue();
    TFieldValue ParseString();
    TFieldValue ParseNumber();
    QString ParseIdentifier();
    // The next word, or an empty text (nothing consumed but blanks) when no word starts here.
    QString TryReadWord();
    // Consumes the next word when it is AKeyword, else leaves the position where it was.
    bool NextWordIs(const QString &AKeyword);

    static bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
    static bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }
    static bool IsIdentifierStart(QChar c)
    {
        // Every unit above ASCII counts as a letter, surrogate halves included, so field names in
        // any script can be written without quotes.
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c.unicode() > 0x7F;
    }
    static bool IsIdentifierPart(QChar c) { return IsIdentifierStart(c) || IsDigit(c); }
    static bool IsOperatorSymbol(QChar c) { return c == u'!' || c == u'<' || c == u'=' || c == u'>' || c == u'~'; }

    void SkipBlanks()
    {
        while (!AtEnd() && IsBlank(Current()))
            ++FPos;
    }
    bool AtEnd() const { return FPos >= FText.size(); }
    QChar Current() const
    {
        Q_ASSERT(!AtEnd());
        return FText[FPos];
    }
    static int Position(qsizetype AIndex) { return int(AIndex + 1); }
    [[noreturn]] static void Fail(const QString &AMessage) { throw Rtl::Exception(AMessage); }
    [[noreturn]] static void FailAt(const char *AMessage, qsizetype AIndex)
    {
        Fail(QString::fromLatin1(AMessage).arg(Position(AIndex)));
    }

    // Held by reference: the text and the list of names must outlive the parser.
    const QString &FText;
    // The name of slot i stands at index i; Bind relies on this order.
    QStringList &FFieldNames;
    QHash<QString, int> FSlots;   // lower-cased field name -> slot
    qsizetype FPos = 0;
    // Parentheses open at the moment.
    int FNesting = 0;
};

std::unique_ptr<TFilterNode> TFilterParser::ParseExpression()
{
    std::unique_ptr<TFilterNode> left = ParseAndTerm();
    // Looping instead of recursing makes the tree lean left: three terms joined by "or" become
    // ((first or second) or third), the shape TLogicalNode walks without recursion.
    while (NextWordIs(QStringLiteral("or")))
        left = std::make_unique<TLogicalNode>(TLogicalOperator::loOr, std::move(left), ParseAndTerm());
    return left;
}

std::unique_ptr<TFilterNode> TFilterParser::ParseAndTerm()
{
    std::unique_ptr<TFilterNode> left = ParseCondition();
    // Runs below ParseExpression, so "and" binds tighter: "x = 1 or y = 2 and z = 3" means x = 1
    // or (y = 2 and z = 3).
    while (NextWordIs(QStringLiteral("and")))
        left = std::make_unique<TLogicalNode>(TLogicalOperator::loAnd, std::move(left), ParseCondition());
    return left;
}

std::unique_ptr<TFilterNode> TFilterParser::ParseCondition()
{
    SkipBlanks();
    if (!AtEnd() && Current() == u'(') {
        // Bounds the recursion of the parser and, with it, the depth of the right-hand sides that
        // evaluation and destruction do recurse into. Exactly kMaxFilterNesting open parentheses
        // are accepted.
        if (FNesting == kMaxFilterNesting)
            FailAt("Expression nested too deeply at position %1", FPos);
        ++FPos;
        ++FNesting;
        std::unique_ptr<TFilterNode> inner = ParseExpression();
        --FNesting;
        SkipBlanks();
        if (AtEnd() || Current() != u')')
            FailAt("Expected \")\" at position %1", FPos);
        ++FPos;
        return inner;
    }

    const QString field = ParseIdentifier();
    SkipBlanks();
    // Symbols cannot be part of a name, so "age>=5" needs no blanks around the operator.
    if (!AtEnd() && IsOperatorSymbol(Current())) {
        const TFilterOperator op = ParseSymbolOperator();
        return MakeCondition(TFilterCondition::Create(field, op, ParseValue()));
    }

    // A word operator. Reading the word fails here exactly as a second reading would, so its own
    // error stands; so does a bad value after a text operator.
    const qsizetype wordStart = FPos;
    const QString word = ParseIdentifier();
    QList<TFieldValue> list;
    if (Rtl::SameText(word, QStringLiteral("in"))) {
        if (TryParseList(list))
            return MakeCondition(TFilterCondition::CreateIn(field, list, false));
    } else if (Rtl::SameText(word, QStringLiteral("not"))) {
        // "not" is accepted only in front of "in"; there is no general negation.
        if (Rtl::SameText(TryReadWord(), QStringLiteral("in")) && TryParseList(list))
            return MakeCondition(TFilterCondition::CreateIn(field, list, true));
    } else {
        static const std::pair<QString, TFilterOperator> textOperators[] = {
            {QStringLiteral("contains"), TFilterOperator::foContains},
            {QStringLiteral("startswith"), TFilterOperator::foStartsWith},
            {QStringLiteral("endswith"), TFilterOperator::foEndsWith},
            {QStringLiteral("like"), TFilterOperator::foLike}};
        for (const auto &[name, op] : textOperators)
            if (Rtl::SameText(word, name))
                return MakeCondition(TFilterCondition::Create(field, op, ParseValue()));
    }
    // Reached by an unknown word and by "in" or "not in" with a defective list alike. The position
    // is that of the operator word: "age between 1" reports 5.
    FailAt("Unknown operator at position %1", wordStart);
}

std::unique_ptr<TFilterNode> TFilterParser::MakeCondition(const TFilterCondition &ACondition)
{
    auto node = std::make_unique<TConditionNode>(ACondition);
    // Names that differ only in case share a slot: "Age > 5 and AGE < 9 and Name = 'x'" gives the
    // slots 0, 0 and 1.
    const QString lowerName = Rtl::AnsiLowerCase(ACondition.FieldName);
    auto it = FSlots.constFind(lowerName);
    if (it == FSlots.cend()) {
        it = FSlots.insert(lowerName, int(FFieldNames.size()));
        FFieldNames.append(lowerName);
    }
    node->FSlot = it.value();
    return node;
}

TFilterOperator TFilterParser::ParseSymbolOperator()
{
    const qsizetype start = FPos;
    // Takes the longest run of symbols, so ">=" is not read as ">" followed by a stray "=". A run
    // that is no operator, such as "~" or "=>", raises with its full text.
    while (!AtEnd() && IsOperatorSymbol(Current()))
        ++FPos;
    const QStringView run = QStringView(FText).mid(start, FPos - start);
    if (run == u"=" || run == u"==")
        return TFilterOperator::foEqual;
    if (run == u"!=" || run == u"<>")
        return TFilterOperator::foNotEqual;
    if (run == u">")
        return TFilterOperator::foGreater;
    if (run == u"<")
        return TFilterOperator::foLess;
    if (run == u">=")
        return TFilterOperator::foGreaterOrEqual;
    if (run == u"<=")
        return TFilterOperator::foLessOrEqual;
    Fail(QStringLiteral("Unknown operator: ") + run.toString());
}

// Any defect of a list makes the whole word form fail, whatever the defect was.
bool TFilterParser::TryParseList(QList<TFieldValue> &AValues)
{
    SkipBlanks();
    if (AtEnd() || Current() != u'(')
        return false;
    ++FPos;
    try {
        for (;;) {
            SkipBlanks();
            // Checked at the start of each round, which admits an empty list and a comma before
            // the closing parenthesis, as in "(1, 2,)".
            if (!AtEnd() && Current() == u')') {
                ++FPos;
                return true;
            }
            AValues.append(ParseValue());
            SkipBlanks();
            if (AtEnd())
                return false;
            // Two values without a comma between them, as in "(1 2)", are a defect. A closing
            // parenthesis is left for the next round to consume.
            if (Current() == u',')
                ++FPos;
            else if (Current() != u')')
                return false;
        }
    } catch (const Rtl::Exception &) {
        return false;
    }
}

TFieldValue TFilterParser::ParseValue()
{
    SkipBlanks();
    if (AtEnd())
        Fail(QStringLiteral("Unexpected end of expression"));
    // The first character decides the kind of value. An unquoted word is taken as text, so "status
    // = active" works; true, false and null have their special meaning only without quotes.
    const QChar c = Current();
    if (c == u'\'' || c == u'"')
        return ParseString();
    if (IsDigit(c) || c == u'+' || c == u'-')
        return ParseNumber();
    const QString word = ParseIdentifier();
    if (Rtl::SameText(word, QStringLiteral("true")))
        return TFieldValue(true);
    if (Rtl::SameText(word, QStringLiteral("false")))
        return TFieldValue(false);
    if (Rtl::SameText(word, QStringLiteral("null")))
        return TFieldValue::Null();
    return TFieldValue(word);
}

TFieldValue TFilterParser::ParseString()
{
    const QChar delimiter = Current();
    ++FPos;
    QString text;
    for (;;) {
        if (AtEnd())
            Fail(QStringLiteral("Unterminated string"));
        QChar c = Current();
        ++FPos;
        if (c == delimiter)
            return TFieldValue(std::move(text));
        // A backslash keeps the next character from ending the text: 'it\'s' reads as it's. Apart
        // from n, r and t, the escaped character stands for itself. Doubling the delimiter is no
        // escape; the first of the two ends the text.
        if (c == u'\\') {
            if (AtEnd())
                Fail(QStringLiteral("Unterminated string"));
            c = Current();
            ++FPos;
            if (c == u'n')
                c = u'\n';
            else if (c == u'r')
                c = u'\r';
            else if (c == u't')
                c = u'\t';
        }
        text.append(c);
    }
}

TFieldValue TFilterParser::ParseNumber()
{
    // ParseValue has seen a digit or a sign here, so Current is valid. Exponents are not part of
    // the syntax: reading 1e5 stops before the "e".
    const qsizetype start = FPos;
    if (Current() == u'+' || Current() == u'-')
        ++FPos;
    while (!AtEnd() && IsDigit(Current()))
        ++FPos;
    bool isFloat = false;
    // The point alone decides the type: "5" becomes a 64-bit integer, "5." and "5.0" become
    // floating point.
    if (!AtEnd() && Current() == u'.') {
        isFloat = true;
        ++FPos;
        while (!AtEnd() && IsDigit(Current()))
            ++FPos;
    }
    const QString text = FText.mid(start, FPos - start);
    if (isFloat)
        return TFieldValue(Rtl::StrToFloat(text, PointSettings()));
    return TFieldValue(Rtl::StrToInt64(text));
}

QString TFilterParser::ParseIdentifier()
{
    SkipBlanks();
    if (AtEnd())
        Fail(QStringLiteral("Unexpected end of expression"));
    // Makes sure the word returned below is not empty, unlike that of TryReadWord.
    if (!IsIdentifierStart(Current()))
        FailAt("Expected identifier at position %1", FPos);
    return TryReadWord();
}

QString TFilterParser::TryReadWord()
{
    SkipBlanks();
    const qsizetype start = FPos;
    if (!AtEnd() && IsIdentifierStart(Current()))
        while (!AtEnd() && IsIdentifierPart(Current()))
            ++FPos;
    return FText.mid(start, FPos - start);
}

bool TFilterParser::NextWordIs(const QString &AKeyword)
{
    SkipBlanks();
    const qsizetype start = FPos;
    // Compares the whole word, so "order" is not taken for "or". After a mismatch the word stays
    // unread, though the blanks before it are consumed.
    if (Rtl::SameText(TryReadWord(), AKeyword))
        return true;
    FPos = start;
    return false;
}

// ---- Expression ----

TFilterExpression::TFilterExpression(const QString &AExpression) : FExpression(AExpression)
{
    // A blank filter keeps no tree, and both Evaluate overloads then return false for every
    // record; a caller to whom blank means "no filter" has to handle that itself.
    if (!Rtl::Trim(FExpression).isEmpty())
        FRoot = TFilterParser(FExpression, FFieldNames).Parse();
}

std::unique_ptr<TFilterExpression> TFilterExpression::Parse(const QString &AExpression)
{
    return std::make_unique<TFilterExpression>(AExpression);
}

TFilterExpression::~TFilterExpression() = default;

bool TFilterExpression::Evaluate(const TkvtDataRecord &ARecord) const
{
    return FRoot && FRoot->Evaluate(ARecord);
}

TFilterBinding TFilterExpression::Bind(const TkvtDataList &ATable) const
{
    TFilterBinding binding;
    // The binding stores plain pointers, so the expression and the table must both outlive it.
    binding.FExpression = this;
    binding.FTable = &ATable;
    binding.FGeneration = ATable.SchemaGeneration();
    binding.FColumns.reserve(size_t(FFieldNames.size()));
    for (const QString &name : FFieldNames)
        binding.FColumns.push_back(ATable.GetFieldIndex(name));
    return binding;
}

bool TFilterExpression::Evaluate(const TkvtDataRecord &ARecord, const TFilterBinding &ABinding) const
{
    // Slots index the columns of the expression they were parsed in; a binding of another
    // expression would read the wrong fields.
    Q_ASSERT(ABinding.FExpression == this);
    return FRoot && FRoot->Evaluate(ARecord, &ABinding);
}

// ---- Free routines ----

bool MatchLikePattern(const QString &AText, const QString &APattern)
{
    // Folds both sides, as this pattern has not been prepared by a condition. Only "*" and "?" are
    // wildcards here; "%" and "_" match themselves.
    return MatchWildcards(AText, APattern, FoldUnit, FoldUnit);
}

QString QuoteFilterValue(const QString &AValue)
{
    QString result;
    result.reserve(AValue.size() + 2);
    result.append(u'\'');
    for (const QChar c : AValue) {
        // Escapes just what ParseString would misread, so it's becomes 'it\'s'. Line breaks and
        // tabs pass through unchanged, and ParseString accepts them as they are.
        if (c == u'\\' || c == u'\'')
            result.append(u'\\');
        result.append(c);
    }
    result.append(u'\'');
    return result;
}

QString FirstQuotedFilterValue(const QString &AFilterText)
{
    // Looks for single quotes only, the kind QuoteFilterValue writes.
    const qsizetype open = AFilterText.indexOf(u'\'');
    if (open < 0)
        return QString();
    QString result;
    for (qsizetype i = open + 1; i < AFilterText.size(); ++i) {
        const QChar c = AFilterText[i];
        if (c == u'\'')
            return result;
        // Undoes the escaping of QuoteFilterValue, not the whole syntax of ParseString: \n gives
        // the letter n here, not a line break.
        if (c == u'\\' && i + 1 < AFilterText.size())
            result.append(AFilterText[++i]);
        else
            result.append(c);
    }
    // Without a closing quote the text read so far is dropped, so the result is empty, just as
    // when no quote is found.
    return QString();
}
