/*
 * Checks that expression text turns into the right tokens and the right tree, or into the right
 * error message. Most parser tests send text through TExpressionParser, flatten the resulting tree
 * with a recursive printer and compare strings, so one table row covers both structure and
 * literals. Error rows take the same route but compare the message of the Rtl::Exception. The
 * lexer tests call TExpressionLexer directly and compare kinds, texts and one-based positions. A
 * fixture holds a comma format scope around each test, which shows whether number reading depends
 * on the client format.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.h"

#include "kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;

namespace {

// The tree in prefix form: (op left right), name(args), IF(...), CASE(...), [field], @variable,
// literals as 1.5, 'text', TRUE, NULL.
QString Print(const TExpressionNode &ANode)
{
    // Recursion happens here: each child is printed in full before the joining, so nested
    // operators come out as nested parentheses. With no children the result is empty, which is how
    // a call without arguments prints as Now().
    const auto children = [&ANode](const QString &ASeparator) {
        QStringList parts;
        for (const auto &child : ANode.Children())
            parts << Print(*child);
        return parts.join(ASeparator);
    };
    // There is no default branch, so a compiler with the matching warning enabled can point at a
    // node type added later. The return after the switch covers values outside the listed ones.
    switch (ANode.NodeType()) {
    case TNodeType::ntLiteral:
        // Text is printed without escaping, so a quote inside it appears bare, as in 'it's'.
        // QString::number uses a point whatever the locale and keeps six significant digits by
        // default, so table rows should stay with short numbers.
        switch (ANode.Value().FieldType()) {
        case TThSafeFieldType::tftNull: return u"NULL"_s;
        case TThSafeFieldType::tftString: return u'\'' + ANode.Value().StringValue() + u'\'';
        case TThSafeFieldType::tftBoolean: return ANode.Value().BoolValue() ? u"TRUE"_s : u"FALSE"_s;
        case TThSafeFieldType::tftFloat: return QString::number(ANode.Value().FloatValue());
        default: return u"?"_s;
        }
    case TNodeType::ntField: return u'[' + ANode.Name() + u']';
    case TNodeType::ntVariable: return u'@' + ANode.Name();
    // Both kinds share one form, and the number of operands tells them apart: (- 2) is a sign, (-
    // 8 4) a subtraction.
    case TNodeType::ntUnaryOp:
    case TNodeType::ntBinaryOp: return u'(' + ANode.Operator() + u' ' + children(u" "_s) + u')';
    // The name comes from the node, not from the source text, so a condition written as IIF or if
    // prints as IF, while a function such as Sum keeps its case.
    case TNodeType::ntFunction:
    case TNodeType::ntCondition: return ANode.Name() + u'(' + children(u", "_s) + u')';
    }
    return u"?"_s;
}

// The parser and the tree it returns are temporaries that live until the end of the full
// expression, so the reference passed to Print stays valid while the string is built.
QString ParseAndPrint(const QString &AText) { return Print(*TExpressionParser(AText).Parse()); }

// Gives the message of the error, or a marker text when parsing succeeds, so an error that fails
// to appear shows up as an ordinary string mismatch. Exceptions not derived from Rtl::Exception
// pass through and fail the test.
QString ParseError(const QString &AText)
{
    try {
        TExpressionParser(AText).Parse();
    } catch (const Rtl::Exception &e) {
        return e.Message();
    }
    return u"<parsed>"_s;
}

// Tree holds the expected printed tree in the table of valid texts and the expected message in the
// table of errors.
struct TParseCase {
    const char *Name;
    QString Text;
    QString Tree;
};

class ExpressionParserTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the scope exists before the body starts
    // and ends after it. Reading 1.5 by a comma format would then show up as a wrong tree.
    TClientFormatScope FFormat{u','};
};

TEST_F(ExpressionParserTest, Parse_BuildsTreesByPrecedenceAndAssociativity)
{
    // Trees are compared rather than results because some groupings give equal values: -2 * 3 is
    // -6 whether the sign or the product is taken first. Where the grouping does matter, 8 - 4 - 2
    // must be (- (- 8 4) 2), which is 2; grouping to the right would give 6.
    const std::vector<TParseCase> cases = {
        {"MultiplicationBindsTighterThanAddition", u"1 + 2 * 3"_s, u"(+ 1 (* 2 3))"_s},
        {"PrefixMinusBindsTighterThanMultiplication", u"-2 * 3"_s, u"(* (- 2) 3)"_s},
        {"NotTakesAWholeComparison", u"NOT a = b"_s, u"(NOT (= [a] [b]))"_s},
        {"AndBindsTighterThanOr", u"a OR b AND c"_s, u"(OR [a] (AND [b] [c]))"_s},
        {"ComparisonsChainToTheLeft", u"a < b < c"_s, u"(< (< [a] [b]) [c])"_s},
        {"SubtractionChainsToTheLeft", u"8 - 4 - 2"_s, u"(- (- 8 4) 2)"_s},
        {"ParenthesesRegroup", u"(1 + 2) * 3"_s, u"(* (+ 1 2) 3)"_s},
        {"SymbolicConnectives", u"a && b || c & d | e"_s, u"(OR (OR (AND [a] [b]) (AND [c] [d])) [e])"_s},
        {"BangIsNot", u"!a"_s, u"(NOT [a])"_s},
        {"NotNests", u"NOT not x"_s, u"(NOT (NOT [x]))"_s},
        {"PrefixSignsNest", u"- + 1"_s, u"(- (+ 1))"_s},
        {"BracketAndBareFieldNames", u"[Price] * Qty"_s, u"(* [Price] [Qty])"_s},
        {"IsNullHasANullRightOperand", u"x IS NULL"_s, u"(IS [x] NULL)"_s},
        {"IsNotNull", u"x is not null"_s, u"(IS NOT [x] NULL)"_s},
        {"IsNullInsideOr", u"x IS NULL OR y = 1"_s, u"(OR (IS [x] NULL) (= [y] 1))"_s},
        {"IsWithAnOperand", u"x IS 5"_s, u"(IS [x] 5)"_s},
        {"DoubleEqualsIsKeptAsWritten", u"a == b"_s, u"(== [a] [b])"_s},
        {"SingleEquals", u"a = b"_s, u"(= [a] [b])"_s},
        {"NotEqualSpellings", u"a <> b OR a != b"_s, u"(OR (<> [a] [b]) (!= [a] [b]))"_s},
        {"PercentIsMod", u"5 % 3"_s, u"(MOD 5 3)"_s},
        {"ModWord", u"5 mod 3"_s, u"(MOD 5 3)"_s},
        {"DivWord", u"7 div 2"_s, u"(DIV 7 2)"_s},
        {"LikeIsUpperCased", u"a like 'x%'"_s, u"(LIKE [a] 'x%')"_s},
        {"InTakesOneOperand", u"x in (1)"_s, u"(IN [x] 1)"_s},
        {"BetweenLeavesAndToTheAndLevel", u"x BETWEEN 1 AND 5"_s, u"(AND (BETWEEN [x] 1) 5)"_s},
        {"FunctionWithoutArguments", u"Now()"_s, u"Now()"_s},
        {"FunctionNameKeepsItsCase", u"Sum(a, 'b', 1)"_s, u"Sum([a], 'b', 1)"_s},
        {"IifIsTheConditionalForm", u"IIF(a, b, c)"_s, u"IF([a], [b], [c])"_s},
        {"IfIsTheConditionalForm", u"if(a > 1, 'y', 'n')"_s, u"IF((> [a] 1), 'y', 'n')"_s},
        {"CaseWithElseAndAMissingThen", u"CASE x WHEN 1 THEN 'a' WHEN 2 'b' ELSE 'c' END"_s,
         u"CASE([x], 1, 'a', 2, 'b', 'c')"_s},
        {"CaseWithoutElseOrEnd", u"case x when 1 then 'a'"_s, u"CASE([x], 1, 'a')"_s},
        {"Variable", u"@Rate * 2"_s, u"(* @Rate 2)"_s},
        {"BooleanAndNullLiterals", u"true or FALSE or Null"_s, u"(OR (OR TRUE FALSE) NULL)"_s},
        {"OtherKeywordsAreFieldsWhereAnOperandIsExpected", u"when + and"_s, u"(+ [when] [and])"_s},
        {"UnicodeLettersInNames", u"Цена_1 * 2"_s, u"(* [Цена_1] 2)"_s},
        {"PointNumberWithoutLeadingDigit", u".5"_s, u"0.5"_s},
        {"NumberUsesAPointUnderACommaLocale", u"1.5"_s, u"1.5"_s},
        {"EscapedQuoteInsideString", u"'it\\'s'"_s, u"'it's'"_s},
        {"LoneBackslashStays", u"'C:\\temp'"_s, u"'C:\\temp'"_s},
        {"OtherQuoteNeedsNoEscape", u"\"say 'hi'\""_s, u"'say 'hi''"_s},
        {"UnclosedStringRunsToTheEnd", u"'abc"_s, u"'abc'"_s},
        {"LineBreaksAndTabsAreBlanks", u"\t1\r\n+\n2"_s, u"(+ 1 2)"_s},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, but a row that throws ends the whole
    // test, since ParseAndPrint catches nothing.
    for (const TParseCase &c : cases)
        EXPECT_EQ(ParseAndPrint(c.Text), c.Tree) << c.Name;
}

TEST_F(ExpressionParserTest, Parse_ReportsWhatWentWrongAndWhere)
{
    // Positions count from 1 and name the token where parsing stopped; at the end of the text that
    // is one past the last character, so three blanks give 4. In 1.2.3 the first number takes
    // positions 1 to 3, leaving .3 at 4. The token type numbers tell which token was missing: 6
    // for a closing parenthesis, 8 for a closing bracket, 9 for a comma. Changing those numbers
    // means changing these rows.
    const std::vector<TParseCase> cases = {
        {"EmptyText", u""_s, u"Unexpected token \"\" at position 1"_s},
        {"BlankText", u"   "_s, u"Unexpected token \"\" at position 4"_s},
        {"BlankInsideBrackets", u"[Order Total]"_s, u"Expected token type 8 at position 8"_s},
        {"NoNameInsideBrackets", u"[1]"_s, u"Expected field name after ["_s},
        {"SecondPointStartsANewNumber", u"1.2.3"_s, u"Unexpected token \".3\" at position 4"_s},
        {"DoubledQuoteIsTwoStrings", u"'it''s'"_s, u"Unexpected token \"s\" at position 5"_s},
        {"VariableWithoutName", u"@1"_s, u"Unexpected token \"1\" at position 2"_s},
        {"CaseHasNoSearchedForm", u"CASE WHEN x > 1 THEN 1 END"_s, u"Unexpected token \"x\" at position 11"_s},
        {"IifWithTwoParts", u"IIF(a, b)"_s, u"Expected token type 9 at position 9"_s},
        {"InHasNoList", u"x IN (1, 2)"_s, u"Expected token type 6 at position 8"_s},
        {"CaretIsNoOperator", u"a ^ b"_s, u"Unexpected token \"^\" at position 3"_s},
        {"UnclosedParenthesis", u"(1 + 2"_s, u"Expected token type 6 at position 7"_s},
        {"TrailingComma", u"f(1,)"_s, u"Unexpected token \")\" at position 5"_s},
        {"UnclosedArgumentList", u"abc("_s, u"Unexpected token \"\" at position 5"_s},
        {"TextAfterACompleteExpression", u"1 2"_s, u"Unexpected token \"2\" at position 3"_s},
        {"ReversedLessOrEqual", u"a =< b"_s, u"Unexpected token \"<\" at position 4"_s},
        {"BangEqualsCannotStartAnOperand", u"!= 1"_s, u"Unexpected token \"!=\" at position 1"_s},
        {"CharacterThatStartsNoToken", u"a + #"_s, u"Unexpected token \"#\" at position 5"_s},
        {"MissingRightOperand", u"a * "_s, u"Unexpected token \"\" at position 5"_s},
    };
    for (const TParseCase &c : cases)
        EXPECT_EQ(ParseError(c.Text), c.Tree) << c.Name;
}

TEST_F(ExpressionParserTest, Parse_NestingIsLimitedAndReportedAtTheOpeningToken)
{
    struct TNesting {
        const char *Name;
        std::function<QString(int)> Text;   // the construct nested n deep
        std::function<int(int)> Opener;     // the position of the k-th opening token
    };
    // Opener depends on the width of the repeated piece and on which token is reported. "NOT " is
    // four characters wide, so the second NOT is at 4 * 2 - 3 = 5. For f( the parenthesis is
    // reported, giving 2, 4, 6, while for IF( it is the word itself, giving 1, 4, 7.
    const std::vector<TNesting> cases = {
        {"Parentheses", [](int n) { return QString(n, u'(') + u'1' + QString(n, u')'); }, [](int k) { return k; }},
        {"PrefixNot", [](int n) { return u"NOT "_s.repeated(n) + u'x'; }, [](int k) { return 4 * k - 3; }},
        {"PrefixMinus", [](int n) { return QString(n, u'-') + u'1'; }, [](int k) { return k; }},
        {"FunctionArguments", [](int n) { return u"f("_s.repeated(n) + QString(n, u')'); },
         [](int k) { return 2 * k; }},
        {"Conditionals", [](int n) { return u"IF("_s.repeated(n) + u'1' + u",2,3)"_s.repeated(n); },
         [](int k) { return 3 * k - 2; }},
    };
    // Both sides of the limit are tested: exactly kMaxExpressionNesting levels must parse, and one
    // more must fail at the first opening token beyond the limit.
    for (const TNesting &c : cases) {
        EXPECT_NO_THROW(TExpressionParser(c.Text(kMaxExpressionNesting)).Parse()) << c.Name;
        EXPECT_EQ(ParseError(c.Text(kMaxExpressionNesting + 1)),
                  u"Expression nested too deeply at position %1"_s.arg(c.Opener(kMaxExpressionNesting + 1)))
            << c.Name;
    }
}

TEST_F(ExpressionParserTest, Parse_LongOperatorChainsAreNotNesting)
{
    // A chain grows the tree to the left without counting as nesting, so 100,000 terms must give
    // 99,999 OR nodes, one below the other. The tree is also destroyed at that depth when root
    // goes out of scope.
    const int terms = 100'000;
    const QString text = QStringList(terms, u"x"_s).join(u" OR "_s);
    const std::unique_ptr<TExpressionNode> root = TExpressionParser(text).Parse();
    const TExpressionNode *node = root.get();
    int depth = 0;
    // Follows the left operands in a loop, because a recursive walk such as Print would need a
    // call level for each operator and could exhaust the stack. It stops at the leftmost x, which
    // is a field.
    while (node->NodeType() == TNodeType::ntBinaryOp) {
        node = node->Children()[0].get();
        ++depth;
    }
    EXPECT_EQ(depth, terms - 1);
}

// The parts of a token that the lexer test compares. NumValue is left out and has its own test.
struct TTokenRow {
    TTokenType Type;
    QString Value;
    qint32 Position;
};

std::vector<TTokenRow> Rows(const std::vector<TToken> &ATokens)
{
    std::vector<TTokenRow> rows;
    for (const TToken &token : ATokens)
        rows.push_back({token.TokenType, token.Value, token.Position});
    return rows;
}

// Comparing two vectors of rows needs this operator; it is found through the namespace that
// TTokenRow belongs to.
bool operator==(const TTokenRow &A, const TTokenRow &B)
{
    return A.Type == B.Type && A.Value == B.Value && A.Position == B.Position;
}

// GoogleTest finds this by its name and argument type and uses it to print rows in a failed
// comparison, instead of dumping their bytes.
void PrintTo(const TTokenRow &ARow, std::ostream *AOut)
{
    *AOut << int(ARow.Type) << " \"" << ARow.Value.toStdString() << "\" @" << ARow.Position;
}

TEST_F(ExpressionParserTest, Tokenize_GivesKindsTextsAndPositions)
{
    using enum TTokenType;
    // The text packs tokens together to show where each one ends. The quoted part fills positions
    // 12 to 17 but its value is the three characters a'b, so the variable starts at 18. While >=
    // is one operator, =< splits into two. The word and is still a plain identifier at this stage,
    // and ~ gives a ttNone token instead of an exception.
    TExpressionLexer lexer(u" x>=1.5 and'a\\'b'@v_1()[],||=<@ ~"_s);
    const std::vector<TTokenRow> expected = {
        {ttIdentifier, u"x"_s, 2},  {ttOperator, u">="_s, 3},   {ttNumber, u"1.5"_s, 5},   {ttIdentifier, u"and"_s, 9},
        {ttString, u"a'b"_s, 12},   {ttVariable, u"v_1"_s, 18}, {ttLeftParen, u"("_s, 22}, {ttRightParen, u")"_s, 23},
        {ttLeftBracket, u"["_s, 24}, {ttRightBracket, u"]"_s, 25}, {ttComma, u","_s, 26}, {ttOperator, u"||"_s, 27},
        {ttOperator, u"="_s, 29},   {ttOperator, u"<"_s, 30},   {ttVariable, u""_s, 31},  {ttNone, u"~"_s, 33},
        {ttEnd, u""_s, 34}};
    EXPECT_EQ(Rows(lexer.Tokenize()), expected);
}

TEST_F(ExpressionParserTest, NextToken_ReturnsTheEndAgainAndPeekDoesNotAdvance)
{
    TExpressionLexer lexer(u"a b"_s);
    EXPECT_EQ(lexer.PeekToken().Value, u"a"_s);
    EXPECT_EQ(lexer.NextToken().Value, u"a"_s);
    EXPECT_EQ(lexer.PeekToken().Value, u"b"_s);
    // Peeking at b leaves the position at 2, just behind a and before the blank, so the blank has
    // not been consumed either.
    EXPECT_EQ(lexer.Position(), 2);
    EXPECT_EQ(lexer.NextToken().Value, u"b"_s);
    // Reading past the end is repeatable: both calls give the end token at position 4, one past
    // the three characters.
    for (int i = 0; i < 2; ++i) {
        const TToken end = lexer.NextToken();
        EXPECT_EQ(end.TokenType, TTokenType::ttEnd);
        EXPECT_EQ(end.Position, 4);
    }
}

TEST_F(ExpressionParserTest, NumberTokens_ReadWithAPointWhateverTheLocale)
{
    struct TNumberCase {
        const char *Name;
        QString Text;
        QString Value;
        double Number;
    };
    // The expected numbers are exactly representable in binary, so comparing doubles with
    // EXPECT_EQ is sound. The last row uses Arabic-Indic digits, which form a number token with
    // their text kept but have the value 0.
    const std::vector<TNumberCase> cases = {
        {"Fraction", u"1.5"_s, u"1.5"_s, 1.5},
        {"TrailingPoint", u"12."_s, u"12."_s, 12.0},
        {"LeadingPoint", u".25"_s, u".25"_s, 0.25},
        {"DigitsThatDoNotConvertGiveZero", u"\u0663\u0664"_s, u"\u0663\u0664"_s, 0.0},
    };
    // The same rows run under both separators, so a result that depended on the client format
    // would fail in one of the two passes. The scope is created anew for each pass, inside the one
    // held by the fixture.
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        const TClientFormatScope format(separator);
        for (const TNumberCase &c : cases) {
            const TToken token = TExpressionLexer(c.Text).NextToken();
            EXPECT_EQ(token.TokenType, TTokenType::ttNumber) << c.Name;
            EXPECT_EQ(token.Value, c.Value) << c.Name;
            EXPECT_EQ(token.NumValue, c.Number) << c.Name << " under " << separator.toLatin1();
        }
    }
    EXPECT_EQ(TExpressionLexer(u"'5'"_s).NextToken().NumValue, 0.0) << "only numbers have a value";
}

TEST_F(ExpressionParserTest, Literals_AreFloatsTextsBooleansOrNull)
{
    // A whole number such as 5 still becomes a float, and quotes decide the kind before the
    // content does: '5' is text although it reads as a number.
    EXPECT_EQ(TExpressionParser(u"5"_s).Parse()->Value().FieldType(), TThSafeFieldType::tftFloat);
    EXPECT_EQ(TExpressionParser(u"'5'"_s).Parse()->Value().FieldType(), TThSafeFieldType::tftString);
    EXPECT_EQ(TExpressionParser(u"''"_s).Parse()->Value().FieldType(), TThSafeFieldType::tftString);
    EXPECT_EQ(TExpressionParser(u"True"_s).Parse()->Value().FieldType(), TThSafeFieldType::tftBoolean);
    EXPECT_TRUE(TExpressionParser(u"NULL"_s).Parse()->Value().IsNull());
}

TEST_F(ExpressionParserTest, AddChild_AppendsANullLiteralTheNodeOwns)
{
    TExpressionNode call(TNodeType::ntFunction);
    TExpressionNode *child = call.AddChild();
    // ASSERT stops the test here when the count is wrong, because the next line indexes the first
    // child.
    ASSERT_EQ(call.Children().size(), 1u);
    // The returned pointer is the very node held by the parent's smart pointer, so a caller may
    // fill it in but must not delete it or use it after the parent is gone.
    EXPECT_EQ(call.Children()[0].get(), child);
    EXPECT_EQ(child->NodeType(), TNodeType::ntLiteral);
    EXPECT_TRUE(child->Value().IsNull());
}

} // namespace
