/*
 * Checks the report's expression language: parsing, evaluation, error positions, display formats,
 * text templates, variable values and the list of aggregates. An expression is parsed from text
 * and then evaluated against a scope, which here is a fake one with fixed answers in place of a
 * running report. Most results are compared as display text, which depends on the global format
 * settings, so the fixture saves these before a test and puts them back after it.
 */
#include "Platform/Report/Report.Expression.h"

#include "Platform/Rtl/Rtl.DateTime.h"

#include <gtest/gtest.h>

#include <QHash>

using Report::EExpressionError;
using Report::TExpression;
using Report::TTextTemplate;
using Rtl::TVariant;

namespace {

// Stands in for a running report. Page, line and aggregate values are constants, so a wrong result
// points to the evaluator and not to the data.
class TFakeScope : public Report::TExpressionScope {
public:
    QHash<QString, TVariant> Fields;    // "DS.FIELD"
    QHash<QString, TVariant> Variables; // lower-case names
    Report::TFunctionRegistry Registry;

    // The name is looked up in its exact case, unlike a variable's. An unknown field gives Null
    // and no error, which the UnknownFieldIsNull case relies on.
    TVariant FieldValue(const QString &ADataSet, const QString &AField) const override
    {
        return Fields.value(ADataSet + u'.' + AField, TVariant::Null());
    }
    // Lower-cases the name, so VAT_PERCENT finds the key vat_percent; keys must therefore be
    // inserted in lower case. Returning false is what makes evaluation report an unknown name.
    bool FindVariable(const QString &AName, TVariant &AValue) const override
    {
        const auto it = Variables.constFind(AName.toLower());
        if (it == Variables.constEnd())
            return false;
        AValue = *it;
        return true;
    }
    TVariant Page() const override { return TVariant(2); }
    TVariant TotalPages() const override { return TVariant(5); }
    TVariant Line() const override { return TVariant(7); }
    // Ignores the argument and the band: a count is 3 and any other kind 12.5, so Sum plus Count
    // gives 15.5.
    TVariant Aggregate(const Report::TAggregateCall &ACall) const override
    {
        return ACall.Kind == Report::TAggregateKind::akCount ? TVariant(3) : TVariant(12.5);
    }
    // The registry belongs to the scope, so the pointer is good for as long as the scope lives.
    const Report::TFunctionRegistry *Functions() const override { return &Registry; }
};

class ExpressionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are global to the process. TearDown runs after a failed assertion too, so
        // one test's separators cannot leak into the next.
        FSaved = Rtl::FormatSettings();
        Scope.Fields.insert(QStringLiteral("ЗАКАЗЫ.SUMMA"), TVariant(1234.5));
        Scope.Fields.insert(QStringLiteral("ЗАКАЗЫ.QTY"), TVariant(qint64(4)));
        Scope.Fields.insert(QStringLiteral("ЗАКАЗЫ.NAME"), TVariant(QStringLiteral("Визитки")));
        // The hyphen would read as a minus in a bare name, so an expression must put this data
        // set's name in quotes.
        Scope.Fields.insert(QStringLiteral("ЗАКАЗЫ-ПЕРИОД.FROM"), TVariant(Rtl::TDateTime(46000.0)));
        Scope.Variables.insert(QStringLiteral("vat_percent"), TVariant(20));
        Scope.Variables.insert(QStringLiteral("opt_show_logo"), TVariant(true));
        Scope.Registry.Register(QStringLiteral("AmountInWords"),
                                [](const QList<TVariant> &a) { return TVariant(QStringLiteral("words:") + a.value(0).ToString()); });
    }
    void TearDown() override { Rtl::FormatSettings() = FSaved; }

    // Parses, evaluates and formats in one go with no display format. The global settings are read
    // at the time of the call, so a test must set them first.
    QString Eval(const QString &AText) { return Report::DisplayText(TExpression::Parse(AText).Evaluate(Scope), QString(), Rtl::FormatSettings()); }

    TFakeScope Scope;
    Rtl::TFormatSettings FSaved;
};

struct TEvalCase {
    const char *Name;
    const char *Expression;
    const char *Expected; // with the client's "," decimal separator
};

// Notable rules: Null counts as nothing in a sum but is not equal to 0; plus joins texts as soon
// as one side is text; IIF leaves the branch not taken unevaluated, so its 1 / 0 does no harm.
// Copy counts from 1 and stops at the end of the text, so "абв" from 2 gives "бв". The last case
// adds 1 to the largest 64-bit integer, which must turn into a float and not wrap to a negative
// number.
TEST_F(ExpressionTest, EvaluatesTheLanguage)
{
    Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
    const TEvalCase cases[] = {
        {"IntegerArithmetic", "1 + 2 * 3 - 4", "3"},
        {"Parentheses", "(1 + 2) * 3", "9"},
        {"DivisionIsFloat", "7 / 2", "3,5"},
        {"DivAndMod", "7 div 2 + 7 mod 2", "4"},
        {"UnaryMinus", "-ЗАКАЗЫ.\"QTY\" + 1", "-3"},
        {"FieldByQuotedName", "ЗАКАЗЫ.\"SUMMA\" * 2", "2469"},
        {"QuotedDataSetName", "\"ЗАКАЗЫ-ПЕРИОД\".\"FROM\" > 0", "True"},
        {"UnknownFieldIsNull", "ЗАКАЗЫ.\"NOPE\"", ""},
        {"NullPlusNumberIsTheNumber", "ЗАКАЗЫ.\"NOPE\" + 5", "5"},
        {"NullEqualsOnlyNull", "IIF(ЗАКАЗЫ.\"NOPE\" = 0, 'zero', IIF(ЗАКАЗЫ.\"NOPE\" = Null, 'null', 'x'))", "null"},
        {"TextConcatenation", "'№ ' + ЗАКАЗЫ.\"QTY\" + ' шт.'", "№ 4 шт."},
        {"QuoteInText", "'it''s'", "it's"},
        {"ComparisonsOfNumbers", "(5 = 5.0) and (2 < 10) and (3 >= 3) and (1 <> 2)", "True"},
        {"TextComparedExactly", "('abc' = 'ABC') or ('b' < 'a')", "False"},
        {"MixedComparisonByText", "'4' = ЗАКАЗЫ.\"QTY\"", "True"},
        {"NotAndOr", "not (1 = 2) and (False or True)", "True"},
        {"Variables", "VAT_PERCENT * 2", "40"},
        {"BooleanVariable", "IIF(OPT_SHOW_LOGO, 'logo', 'none')", "logo"},
        {"SystemValues", "Page + '/' + TotalPages + ' ' + Line", "2/5 7"},
        {"Aggregates", "Sum(ЗАКАЗЫ.\"SUMMA\") + Count(MasterData1)", "15,5"},
        {"IifIsLazy", "IIF(True, 1, 1 / 0)", "1"},
        {"TextRoutines", "UpperCase(Copy(Trim('  абв  '), 2, 5)) + Length('abc')", "БВ3"},
        {"FormatRoutine", "Format('%2.2n', 1234.5)", "1 234,50"},
        {"FormatFloatRoutine", "FormatFloat('0.000', 2)", "2,000"},
        {"ClientFunction", "AmountInWords(12)", "words:12"},
        {"BigIntegersBecomeFloat", "9223372036854775807 + 1 > 0", "True"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Eval(QString::fromUtf8(c.Expression)), QString::fromUtf8(c.Expected)) << c.Name;
}

struct TErrorCase {
    const char *Name;
    const char *Expression;
    const char *Detail;
    int Position; // 0-based
};

// A position marks where the trouble shows: the end of the text for a missing parenthesis (6 in
// "(1 + 2"), the start of a malformed token, the operator for a failed calculation (2 in "1 / 0")
// and the operand for a bad truth value.
TEST_F(ExpressionTest, ReportsErrorsWithTheirPosition)
{
    const TErrorCase parseCases[] = {
        {"Empty", "", "Empty expression", 0},
        {"MissingParenthesis", "(1 + 2", "Missing ')'", 6},
        {"TrailingToken", "1 2", "Unexpected '2'", 2},
        {"UnterminatedText", "'abc", "Unterminated text", 0},
        {"BadCharacter", "1 # 2", "Unexpected character '#'", 2},
        {"IifArity", "IIF(1, 2)", "IIF takes 3 arguments", 0},
        {"QuotedNameAlone", "\"FIELD\" + 1", "A quoted name must be a data set before '.'", 0},
        {"MalformedNumber", "12ab", "Malformed number", 0},
    };
    for (const auto &c : parseCases) {
        try {
            TExpression::Parse(QString::fromUtf8(c.Expression));
            // Reached when nothing was thrown. ADD_FAILURE records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EExpressionError &e) {
            EXPECT_EQ(e.Detail(), QString::fromUtf8(c.Detail)) << c.Name;
            EXPECT_EQ(e.Position(), c.Position) << c.Name;
        }
    }
    const TErrorCase evalCases[] = {
        {"UnknownVariable", "1 + NOSUCH", "Unknown name 'NOSUCH'", 4},
        {"UnknownFunction", "Frobnicate(1)", "Unknown function 'Frobnicate'", 0},
        {"DivisionByZero", "1 / 0", "Division by zero", 2},
        {"TextIsNoNumber", "'a' * 2", "'a' is not a number", 4},
        {"TextIsNoTruth", "not 'maybe'", "'maybe' is not a truth value", 4},
    };
    for (const auto &c : evalCases) {
        try {
            TExpression::Parse(QString::fromUtf8(c.Expression)).Evaluate(Scope);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EExpressionError &e) {
            EXPECT_EQ(e.Detail(), QString::fromUtf8(c.Detail)) << c.Name;
            EXPECT_EQ(e.Position(), c.Position) << c.Name;
        }
    }
}

// Passes the settings as an argument and leaves the global ones alone. Each value is formatted
// twice with just the decimal separator changed, so the grouping space must stay the same in both.
// Text ignores a number format: "00123" keeps its zeros.
TEST_F(ExpressionTest, DisplayFormatsFollowTheFormatSettings)
{
    struct TCase {
        const char *Name;
        TVariant Value;
        const char *Format;
        const char *Comma;
        const char *Dot;
    };
    const TCase cases[] = {
        {"MoneyWithGrouping", TVariant(1234567.891), "%2.2n", "1 234 567,89", "1 234 567.89"},
        {"IntegerWithMoneyFormat", TVariant(qint64(5)), "%2.2n", "5,00", "5.00"},
        {"NullIsEmpty", TVariant::Null(), "%2.2n", "", ""},
        {"PlainFloat", TVariant(0.5), "", "0,5", "0.5"},
        {"FloatPicture", TVariant(3.14159), "0.00", "3,14", "3.14"},
        {"Date", TVariant(Rtl::TDateTime(45658.0)), "dd.mm.yyyy", "01.01.2025", "01.01.2025"},
        {"TextKeepsItsText", TVariant(QStringLiteral("00123")), "%2.2n", "00123", "00123"},
        {"IntegerFormat", TVariant(qint64(42)), "%.4d", "0042", "0042"},
    };
    for (const auto &c : cases) {
        auto fs = Rtl::TFormatSettings::Client();
        EXPECT_EQ(Report::DisplayText(c.Value, QString::fromUtf8(c.Format), fs), QString::fromUtf8(c.Comma)) << c.Name;
        fs.DecimalSeparator = u'.';
        EXPECT_EQ(Report::DisplayText(c.Value, QString::fromUtf8(c.Format), fs), QString::fromUtf8(c.Dot)) << c.Name;
    }
}

TEST_F(ExpressionTest, TextTemplatesMixLiteralsAndExpressions)
{
    Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
    // The bracket inside the quoted text must not end the expression, so the closing bracket
    // cannot be found by a plain search.
    const auto t = TTextTemplate::Parse(QStringLiteral("Итого: [ЗАКАЗЫ.\"SUMMA\"] руб. [IIF(True, ']', 'x')]"));
    EXPECT_TRUE(t.HasExpressions());
    // The money format applies to the number alone; the literal parts and the text result pass
    // through unchanged.
    EXPECT_EQ(t.Evaluate(Scope, QStringLiteral("%2.2n"), Rtl::FormatSettings()), QStringLiteral("Итого: 1 234,50 руб. ]"));
    EXPECT_FALSE(TTextTemplate::Parse(QStringLiteral("plain")).HasExpressions());

    try {
        TTextTemplate::Parse(QStringLiteral("Сумма [1 + ]"));
        ADD_FAILURE() << "no error";
    } catch (const EExpressionError &e) {
        // The expression starts at character 7 and breaks off after its 4 characters, so 7 + 4 =
        // 11. Positions count characters, not UTF-8 bytes.
        EXPECT_EQ(e.Position(), 11); // within the whole text
    }
    try {
        TTextTemplate::Parse(QStringLiteral("ab [1 + 2"));
        ADD_FAILURE() << "no error";
    } catch (const EExpressionError &e) {
        EXPECT_EQ(e.Detail(), QStringLiteral("Missing ']'"));
        // With no closing bracket, the error points to the opening one.
        EXPECT_EQ(e.Position(), 3);
    }
    // Parsed outside the try block, because a division by zero is an error of evaluation and must
    // not stop the parsing.
    const auto bad = TTextTemplate::Parse(QStringLiteral("x [1/0]"));
    try {
        bad.Evaluate(Scope, QString(), Rtl::FormatSettings());
        ADD_FAILURE() << "no error";
    } catch (const EExpressionError &e) {
        // The slash is character 1 of the expression, which itself starts at 3 in the template.
        EXPECT_EQ(e.Position(), 4);
    }
}

// A line break switches the value from expression to literal text, so its quotes stay as they are.
// Without one, plain words have to be quoted: "unquoted text" parses as two names in a row and
// throws.
TEST_F(ExpressionTest, VariablesAreExpressionsUnlessTheyHoldALineBreak)
{
    struct TCase {
        const char *Name;
        const char *Text;
        TVariant Expected;
    };
    const TCase cases[] = {
        {"QuotedText", "'ООО ''Ромашка'''", TVariant(QStringLiteral("ООО 'Ромашка'"))},
        {"Number", "2+3", TVariant(qint64(5))},
        {"Boolean", "True", TVariant(true)},
        {"LineBreakMakesText", "first line\r\nsecond 'line'", TVariant(QStringLiteral("first line\r\nsecond 'line'"))},
        {"EmptyIsNull", "", TVariant::Null()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Report::VariableValue(QString::fromUtf8(c.Text), Scope), c.Expected) << c.Name;
    EXPECT_THROW(Report::VariableValue(QStringLiteral("unquoted text"), Scope), EExpressionError);
}

// Aggregates are listed in the order they stand in the text. Sum takes its band as an optional
// second argument, Count as its sole one, bare or quoted. Wrong arguments are refused by the
// parser, before any evaluation.
TEST_F(ExpressionTest, AggregatesAreListedWithTheirBand)
{
    const auto e = TExpression::Parse(QStringLiteral("Sum(ЗАКАЗЫ.\"SUMMA\", MasterData1) + Count('Detail') + Sum(1)"));
    ASSERT_EQ(e.Aggregates().size(), 3u);
    EXPECT_EQ(e.Aggregates()[0].BandName, QStringLiteral("MasterData1"));
    EXPECT_EQ(e.Aggregates()[1].Kind, Report::TAggregateKind::akCount);
    EXPECT_EQ(e.Aggregates()[1].BandName, QStringLiteral("Detail"));
    EXPECT_TRUE(e.Aggregates()[2].BandName.isEmpty());
    EXPECT_EQ(e.DataSetNames().size(), 1);
    EXPECT_THROW(TExpression::Parse(QStringLiteral("Sum()")), EExpressionError);
    EXPECT_THROW(TExpression::Parse(QStringLiteral("Count(1 + 2)")), EExpressionError);
}

} // namespace
