/*
 * Checks the expression engine from end to end: an expression text goes in, and the typed result
 * or the message of the raised exception is compared with the expected one. The main fixture
 * supplies a one-record table, an engine bound to it and the Eval override through which the
 * shared case helpers reach that engine. The tests go from operators and conditions to functions,
 * fields, calculated fields, variables, compiled expressions and nesting limits. The registry
 * tests at the end cover the engines that GetExpressionEngine hands out per table and the moment
 * they are freed.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.Expressions.TestSupport.h"
#include "kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::SameValue;
using kvtDataListTest::TClientFormatScope;
using kvtDataListTest::TErrorCase;
using kvtDataListTest::TValueCase;

namespace {

// Member order matters: the format scope comes first so that the comma separator is in force
// before the table and engine exist. The engine comes after the table it points to, so it is
// destroyed before that table.
class ExpressionEngineTest : public ::testing::Test, protected kvtDataListTest::TExpressionCases {
protected:
    // The fields hold a float, a 64-bit integer and a text, so that cases can show which kind an
    // operation returns: [Qty] + [Qty] gives the float 8.0, while a bare [Qty] stays the integer
    // 4.
    ExpressionEngineTest()
    {
        FRecord = FTable.Add();
        FRecord->SetField(u"Price"_s, 2.5);
        FRecord->SetField(u"Qty"_s, qint64(4));
        FRecord->SetField(u"Name"_s, u"Widget"_s);
    }

    // Passes the fixture's record along, which is what lets case texts such as [Price] * [Qty]
    // find their fields.
    TFieldValue Eval(const QString &AText) override { return FEngine.Evaluate(AText, FRecord); }

    // The comma applies where numbers and texts are converted, so 1.5 + 'x' gives 1,5x. Literals
    // inside an expression keep the point.
    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
    TkvtExpressionEngine FEngine{&FTable};
    TkvtDataRecord *FRecord = nullptr;
};

// A default-constructed value is null, and it serves as the expected result wherever an expression
// yields nothing.
const TFieldValue kNull;

TEST_F(ExpressionEngineTest, Operators_FollowTheArithmeticAndNullTable)
{
    // Number literals are floats, hence 3.0 for 1 + 2, while DIV and MOD return integers. DIV
    // drops the fraction toward zero, so -7 DIV 2 is -3, and MOD keeps the left sign: -7 = -2 * 3
    // - 1 gives -1. A text compared with a number is read as a number, so '10' > 9 holds; two
    // texts compare by characters, so '10' > '9' does not. Null wins even where SQL would decide:
    // FALSE AND NULL and TRUE OR NULL are both null.
    ExpectValues({
        {"TwoWholeNumbersAddToAFloat", u"1 + 2"_s, 3.0},
        {"IntegersFromFieldsAddToAFloat", u"[Qty] + [Qty]"_s, 8.0},
        {"Multiplication", u"[Price] * [Qty]"_s, 10.0},
        {"Division", u"6 / 4"_s, 1.5},
        {"DivisionByZeroIsNull", u"1 / 0"_s, kNull},
        {"DivTruncatesToAnInteger", u"7 DIV 2"_s, qint64(3)},
        {"DivTruncatesItsOperandsFirst", u"7.9 DIV 2"_s, qint64(3)},
        {"DivOfNegativesTruncatesTowardZero", u"-7 DIV 2"_s, qint64(-3)},
        {"ModFollowsTheLeftSign", u"-7 MOD 3"_s, qint64(-1)},
        {"ModWithNegativeDivisor", u"7 % -3"_s, qint64(1)},
        {"TextJoinsWithANumber", u"'a' + 1"_s, u"a1"_s},
        {"NumberJoinsWithText", u"1.5 + 'x'"_s, u"1,5x"_s},
        {"NumericTextsMultiply", u"'2' * '3'"_s, 6.0},
        {"TextThatIsNoNumberCountsZero", u"'abc' * 2"_s, 0.0},
        {"BooleanCountsOne", u"TRUE + 1"_s, 2.0},
        {"UnaryMinusGivesAFloat", u"-[Qty]"_s, -4.0},
        {"UnaryPlusLeavesTheValue", u"+'3'"_s, u"3"_s},
        {"NullJoinsToNull", u"'a' + NULL"_s, kNull},
        {"NullEqualsNothing", u"NULL = NULL"_s, kNull},
        {"NotOfNullIsNull", u"NOT NULL"_s, kNull},
        {"MinusOfNullIsNull", u"-NULL"_s, kNull},
        {"FalseAndNullIsNull", u"FALSE AND NULL"_s, kNull},
        {"TrueOrNullIsNull", u"TRUE OR NULL"_s, kNull},
        {"NumericTextAgainstNumber", u"'10' > 9"_s, true},
        {"TextAgainstText", u"'10' > '9'"_s, false},
        {"TextsCompareIgnoringAsciiCase", u"'abc' = 'ABC'"_s, true},
        {"NotEqual", u"1 <> 2"_s, true},
        {"LessOrEqual", u"2 <= 2"_s, true},
        {"GreaterOrEqual", u"1 >= 2"_s, false},
        {"TextNoIsTrue", u"TRUE AND 'no'"_s, true},
        {"TextZeroIsFalse", u"TRUE AND '0'"_s, false},
        {"OrOfNumbers", u"0 OR 2"_s, true},
        {"IsNullOfMissingField", u"Missing IS NULL"_s, true},
        {"IsNullOfStoredField", u"Name IS NULL"_s, false},
        {"IsNotNull", u"Name IS NOT NULL"_s, true},
        {"IsWithTwoValuesIsNull", u"1 IS 2"_s, kNull},
        {"IsWithANullLeftIsTrue", u"NULL IS 2"_s, true},
        {"InMeansNothing", u"1 IN 1"_s, kNull},
        {"BetweenMeansNothing", u"1 BETWEEN 0"_s, kNull},
        {"LikeWithPercent", u"'Hello' LIKE 'h%'"_s, true},
        {"LikeWithUnderscore", u"'abc' LIKE 'a_c'"_s, true},
        {"LikeMatchesTheWholeText", u"'abc' LIKE 'a'"_s, false},
        {"LikeWithASet", u"[Name] LIKE '[uvw]idget'"_s, true},
        {"LikeOfNullIsNull", u"NULL LIKE '%'"_s, kNull},
    });
}

TEST_F(ExpressionEngineTest, Operators_IntegerDivisionFailsOnZeroAndGivesNullOutsideItsRange)
{
    // Both operands are cut to whole numbers before the zero check, so 5 DIV 0.5 divides by 0 and
    // raises. The plain / operator differs: there 1 / 0 gives null.
    ExpectErrors({
        {"ModByZero", u"1 MOD 0"_s, u"Division by zero"_s},
        {"DivByZero", u"1 DIV 0"_s, u"Division by zero"_s},
        {"DivisorTruncatedToZero", u"5 DIV 0.5"_s, u"Division by zero"_s},
        {"UnclosedLikeSet", u"'a' LIKE '[a'"_s, u"'[a' is an invalid mask at (3)"_s},
    });
    // The variables must be set before the cases run. An unset variable reads as null, which is
    // the very result three of these cases expect, so they would prove nothing.
    FEngine.SetVariable(u"Huge"_s, 1e300);
    // Dividing -2^63 by -1 gives 2^63, one more than qint64 can hold, so DIV yields null. The
    // remainder is still 0, but it needs its own handling, because C++ leaves this % operation
    // undefined.
    FEngine.SetVariable(u"Min"_s, std::numeric_limits<qint64>::min());
    ExpectValues({
        {"DividendBeyondInt64", u"@Huge DIV 2"_s, kNull},
        {"DivisorBeyondInt64", u"5 MOD @Huge"_s, kNull},
        {"MinimumDividedByMinusOne", u"@Min DIV -1"_s, kNull},
        {"MinimumModMinusOne", u"@Min MOD -1"_s, qint64(0)},
    });
}

TEST_F(ExpressionEngineTest, Conditions_EvaluateOnlyTheChosenBranch)
{
    // A branch that must not run contains 1 DIV 0, which would raise if it were evaluated. CASE
    // matches more widely than the = operator: a null selector matches WHEN NULL, although NULL =
    // NULL is null. Numeric text matches a number, ASCII case is ignored, and the chosen value
    // keeps its kind, as the integer 4 from [Qty] shows.
    ExpectValues({
        {"IfNullTakesTheElse", u"IF(NULL, 1, 2)"_s, 2.0},
        {"IfTextZeroIsFalse", u"IF('0', 1, 2)"_s, 2.0},
        {"IfTextNoIsTrue", u"IF('no', 1, 2)"_s, 1.0},
        {"IfSkipsTheOtherBranch", u"IIF([Qty] > 1, 'many', 1 DIV 0)"_s, u"many"_s},
        {"CaseFindsItsBranch", u"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END"_s, u"b"_s},
        {"CaseFallsToElse", u"CASE 5 WHEN 1 THEN 'a' ELSE 'c' END"_s, u"c"_s},
        {"CaseWithoutElseIsNull", u"CASE 5 WHEN 1 THEN 'a' END"_s, kNull},
        {"CaseNullSelectorMatchesNull", u"CASE NULL WHEN 1 THEN 'a' WHEN NULL THEN 'n' END"_s, u"n"_s},
        {"CaseNumericTextMatchesNumber", u"CASE '1' WHEN 1 THEN 'one' END"_s, u"one"_s},
        {"CaseStopsAtTheFirstMatch", u"CASE 1 WHEN 1 THEN 'a' WHEN 1 DIV 0 THEN 'b' END"_s, u"a"_s},
        {"CaseOverAField", u"CASE [Name] WHEN 'widget' THEN [Qty] END"_s, qint64(4)},
    });
    EXPECT_EQ(ErrorOf(u"IF(TRUE, 1 DIV 0, 1)"_s), u"Division by zero"_s) << "the chosen branch does run";
}

TEST_F(ExpressionEngineTest, Functions_AreLookedUpAfterTheirArgumentsAndCountChecked)
{
    // Arguments are evaluated before the name is looked up, so NOSUCHFN(1 DIV 0) reports the
    // division and not the unknown name. Messages repeat the name as the expression spells it, abs
    // or Abs.
    ExpectErrors({
        {"UnknownFunction", u"NOSUCHFN(1)"_s, u"Unknown function: NOSUCHFN"_s},
        {"ArgumentsRunBeforeTheLookup", u"NOSUCHFN(1 DIV 0)"_s, u"Division by zero"_s},
        {"TooFewArguments", u"abs()"_s, u"Function abs requires at least 1 arguments"_s},
        {"TooManyArguments", u"Abs(1, 2)"_s, u"Function Abs accepts at most 1 arguments"_s},
    });
    EXPECT_TRUE(SameValue(Eval(u"abs(-3)"_s), 3.0)) << "names fold ASCII case";
}

TEST_F(ExpressionEngineTest, RegisterFunction_AddsOrReplacesAndIsCountChecked)
{
    std::vector<TFieldValue> seen;
    TExpressionContext *seenContext = nullptr;
    // A maximum of -1 means no upper limit, which the ten-argument call below relies on. The
    // lambda holds references to locals of this test, so it must not be called after the test body
    // ends.
    FEngine.RegisterFunction(u"Twice"_s, 1, -1, [&](std::span<const TFieldValue> AArgs, TExpressionContext *AContext) {
        // The arguments arrive as a span that does not own them, so they are copied here for the
        // checks made after the call returns.
        seen.assign(AArgs.begin(), AArgs.end());
        seenContext = AContext;
        return TFieldValue(AArgs[0].AsFloat() * 2);
    });
    // Registering under an existing name in any ASCII case replaces that function, built-ins
    // included, so abs(-1) now returns the text instead of 1.0.
    FEngine.RegisterFunction(u"ABS"_s, 1, 1, [](std::span<const TFieldValue>, TExpressionContext *) {
        return TFieldValue(u"mine"_s);
    });
    EXPECT_TRUE(FEngine.HasFunction(u"twice"_s));
    EXPECT_FALSE(FEngine.HasFunction(u"thrice"_s));

    const std::unique_ptr<TExpressionContext> context = FEngine.CreateContext();
    context->SetCurrentRecord(FRecord);
    // Only the first argument counts for the result, 4 * 2 = 8. The others check that integers,
    // nulls and trailing arguments arrive in order and unconverted.
    EXPECT_TRUE(SameValue(FEngine.Evaluate(u"TWICE([Qty], 'x', NULL, 1, 2, 3, 4, 5, 6, 7)"_s, context.get()), 8.0));
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_TRUE(SameValue(seen[0], qint64(4)));
    EXPECT_TRUE(SameValue(seen[2], kNull));
    EXPECT_TRUE(SameValue(seen[9], 7.0));
    EXPECT_EQ(seenContext, context.get());
    EXPECT_TRUE(SameValue(Eval(u"abs(-1)"_s), u"mine"_s));
    EXPECT_EQ(ErrorOf(u"twice()"_s), u"Function twice requires at least 1 arguments"_s);
}

TEST_F(ExpressionEngineTest, Fields_ReadTheCurrentRecordAndNothingWithoutOne)
{
    ExpectValues({
        {"BareName", u"Price"_s, 2.5},
        {"AnyCase", u"[PRICE]"_s, 2.5},
        {"MissingField", u"[Nope]"_s, kNull},
    });
    // Compiled once and evaluated several times below, since the record is supplied at evaluation
    // and not at compilation.
    const std::unique_ptr<TCompiledExpression> compiled = FEngine.Compile(u"[Price]"_s);
    // The casts pick the overload, because a bare nullptr would fit both the context and the
    // record pointer. Either way there is no record, and the field reads as null.
    EXPECT_TRUE(SameValue(compiled->Evaluate(static_cast<TExpressionContext *>(nullptr)), kNull));
    EXPECT_TRUE(SameValue(compiled->Evaluate(static_cast<TkvtDataRecord *>(nullptr)), kNull));
    TkvtDataRecord *other = FTable.Add();
    other->SetField(u"Price"_s, 7.0);
    const std::unique_ptr<TExpressionContext> context = FEngine.CreateContext();
    // One context is pointed at each record in turn, and the results follow it: 2.5, then 7.0.
    // FRecord is used again after another Add, so the loop relies on record pointers surviving
    // growth of the table.
    for (TkvtDataRecord *record : {FRecord, other}) {
        context->SetCurrentRecord(record);
        EXPECT_TRUE(SameValue(compiled->Evaluate(context.get()), record->GetField(u"price"_s)));
    }
}

TEST_F(ExpressionEngineTest, CalculatedFields_StandInForMissingOrNullFields)
{
    // A name in brackets is resolved in order: a stored value that is not null, then a calculated
    // field, then null. With the fixture's record the formula gives 2.5 * 4 = 10.
    FEngine.AddCalculatedField(u"Total"_s, u"[Price] * [Qty]"_s);
    EXPECT_TRUE(FEngine.IsCalculatedField(u"TOTAL"_s));
    ExpectValues({
        {"ByItsName", u"[Total]"_s, 10.0},
        {"FoldedName", u"[total] + 1"_s, 11.0},
        {"Direct", u"Total"_s, 10.0},
    });
    EXPECT_TRUE(SameValue(FEngine.GetCalculatedValue(u"total"_s, FRecord), 10.0));
    EXPECT_TRUE(SameValue(FEngine.GetCalculatedValue(u"Nope"_s, FRecord), kNull));

    FRecord->SetField(u"Total"_s, 99.0);
    EXPECT_TRUE(SameValue(Eval(u"[Total]"_s), 99.0)) << "a stored value wins";
    FRecord->SetField(u"Total"_s, TFieldValue::Null());
    EXPECT_TRUE(SameValue(Eval(u"[Total]"_s), 10.0)) << "a stored null gives way";

    FEngine.RemoveCalculatedField(u"TOTAL"_s);
    EXPECT_FALSE(FEngine.IsCalculatedField(u"Total"_s));
    // The stored null is still in the record, but no calculated field stands behind it any more,
    // so the result is null.
    EXPECT_TRUE(SameValue(Eval(u"[Total]"_s), kNull));
}

TEST_F(ExpressionEngineTest, CalculatedFields_CaseSensitiveEngineMatchesNamesAsWritten)
{
    // Set before the field is added, so the name is both registered and looked up under the
    // case-sensitive rule. [total] then finds neither a calculated nor a stored field and gives
    // null.
    FEngine.SetCaseSensitive(true);
    FEngine.AddCalculatedField(u"Total"_s, u"1"_s);
    EXPECT_TRUE(SameValue(Eval(u"[Total]"_s), 1.0));
    EXPECT_TRUE(SameValue(Eval(u"[total]"_s), kNull));
    EXPECT_FALSE(FEngine.IsCalculatedField(u"TOTAL"_s));
}

TEST_F(ExpressionEngineTest, AddCalculatedField_WithBadTextFailsAndDropsTheOldField)
{
    FEngine.AddCalculatedField(u"Total"_s, u"1"_s);
    // The text is parsed while the field is being added, so the error shows up here and not at
    // first use. The earlier definition is gone afterwards; a caller that wants it back has to add
    // it again.
    EXPECT_THROW(FEngine.AddCalculatedField(u"Total"_s, u"1 +"_s), Rtl::Exception);
    EXPECT_FALSE(FEngine.IsCalculatedField(u"Total"_s));
    FEngine.AddCalculatedField(u"Total"_s, u"2"_s);
    EXPECT_TRUE(SameValue(Eval(u"[Total]"_s), 2.0)) << "adding again replaces";
}

TEST_F(ExpressionEngineTest, CalculatedFields_CyclesAndDeepChainsFailClearly)
{
    FEngine.AddCalculatedField(u"Self"_s, u"[Self] + 1"_s);
    // B does not exist yet when A is added. References are resolved during evaluation, so the
    // order of definition is free and a cycle is found only when one of its fields is evaluated.
    FEngine.AddCalculatedField(u"A"_s, u"[B] + 1"_s);
    FEngine.AddCalculatedField(u"B"_s, u"[A] + 1"_s);
    ExpectErrors({
        {"RefersToItself", u"[Self]"_s, u"Circular reference in calculated field Self"_s},
        {"CycleOfTwo", u"[A]"_s, u"Circular reference in calculated field A"_s},
        {"CycleEnteredInTheMiddle", u"[B] * 2"_s, u"Circular reference in calculated field B"_s},
    });

    // F1 needs F2 needs ... needs Fn, each one more.
    const auto chain = [this](int ALength) {
        // With a length of 3, F3 is 1, F2 is 2 and F1 is 3, so F1 always equals the length of the
        // chain. A longer second call replaces the old last field by one that refers onward.
        for (int i = 1; i < ALength; ++i)
            FEngine.AddCalculatedField(u"F%1"_s.arg(i), u"[F%1] + 1"_s.arg(i + 1));
        FEngine.AddCalculatedField(u"F%1"_s.arg(ALength), u"1"_s);
    };
    chain(kMaxCalculatedFieldNesting);
    EXPECT_TRUE(SameValue(Eval(u"[F1]"_s), double(kMaxCalculatedFieldNesting)));
    // One link more than allowed: the error names the last field, the first one that no longer
    // fits, and not F1 where the evaluation began.
    chain(kMaxCalculatedFieldNesting + 1);
    EXPECT_EQ(ErrorOf(u"[F1]"_s),
              u"Calculated field F%1 nests more than %2 calculated fields"_s.arg(kMaxCalculatedFieldNesting + 1)
                  .arg(kMaxCalculatedFieldNesting));

    // Runs on the engine that has just failed several times. Any field still marked as being
    // calculated, or a nesting depth not counted back, would disturb this evaluation.
    FEngine.AddCalculatedField(u"Total"_s, u"[Price] * [Qty]"_s);
    EXPECT_TRUE(SameValue(Eval(u"[Total]"_s), 10.0)) << "a failed calculation leaves nothing behind";
}

TEST_F(ExpressionEngineTest, Recalculate_RaisesForAFieldThatCannotBeComputed)
{
    FEngine.AddCalculatedField(u"Total"_s, u"[Price] * [Qty]"_s);
    EXPECT_NO_THROW(FEngine.RecalculateRecord(FRecord));
    EXPECT_NO_THROW(FEngine.RecalculateAll());
    // Added only after both recalculations have passed with Total alone, so the exceptions below
    // can come from no other field.
    FEngine.AddCalculatedField(u"Broken"_s, u"[Qty] DIV 0"_s);
    EXPECT_THROW(FEngine.RecalculateRecord(FRecord), Rtl::EMathError);
    EXPECT_THROW(FEngine.RecalculateAll(), Rtl::EMathError);
    EXPECT_FALSE(FTable.Lock().IsReadHeldByCurrentThread()) << "the read lock is released on failure";
    EXPECT_FALSE(FRecord->HasField(u"Total"_s)) << "nothing is stored";
}

TEST_F(ExpressionEngineTest, Variables_ContextHidesEngineWideAndBothFoldAsciiCase)
{
    FEngine.SetVariable(u"Rate"_s, 2.0);
    // Creating a context copies the engine's variables of that moment. A lookup tries the context
    // first and then the engine, which is why Late, set afterwards, is absent from the context and
    // yet evaluates to 5.
    const std::unique_ptr<TExpressionContext> context = FEngine.CreateContext();
    EXPECT_TRUE(context->HasVariable(u"RATE"_s)) << "copied into the context";
    FEngine.SetVariable(u"Late"_s, 5.0);
    EXPECT_FALSE(context->HasVariable(u"Late"_s));

    EXPECT_TRUE(SameValue(FEngine.Evaluate(u"@rate * 3"_s, context.get()), 6.0));
    EXPECT_TRUE(SameValue(FEngine.Evaluate(u"@late"_s, context.get()), 5.0)) << "engine-wide, set after the context";
    // Replaces the copied Rate despite the different case, and in this context only: the engine's
    // own value stays 2.
    context->SetVariable(u"rate"_s, 10.0);
    EXPECT_TRUE(SameValue(FEngine.Evaluate(u"@RATE"_s, context.get()), 10.0)) << "the context's own wins";
    EXPECT_TRUE(SameValue(FEngine.GetVariable(u"rate"_s), 2.0));
    EXPECT_TRUE(SameValue(FEngine.Evaluate(u"@Unset"_s, context.get()), kNull));

    context->SetVariable(u"Ставка"_s, 1);
    EXPECT_TRUE(context->HasVariable(u"Ставка"_s));
    EXPECT_FALSE(context->HasVariable(u"СТАВКА"_s)) << "only ASCII letters fold";
    EXPECT_TRUE(SameValue(context->GetVariable(u"nothing"_s), kNull));
    EXPECT_EQ(context->Engine(), &FEngine);
    EXPECT_EQ(context->DataList(), &FTable);
    EXPECT_EQ(context->CurrentRecord(), nullptr);
}

TEST_F(ExpressionEngineTest, Compile_KeepsTheSourceAndPropagatesSyntaxErrors)
{
    QString source = u"[Qty] * 2"_s;
    const std::unique_ptr<TCompiledExpression> compiled = FEngine.Compile(source);
    // The compiled expression must keep its own text, so that changing the caller's string has no
    // effect on it.
    source = u"changed"_s;
    EXPECT_EQ(compiled->Source(), u"[Qty] * 2"_s);
    EXPECT_EQ(compiled->Engine(), &FEngine);
    EXPECT_TRUE(SameValue(compiled->Evaluate(FRecord), 8.0));
    // Positions count from 1, so position 3 lies just past the end of this two-character text.
    EXPECT_EQ(ErrorOf(u"(1"_s), u"Expected token type 6 at position 3"_s);
    EXPECT_THROW(FEngine.Compile(u""_s), Rtl::Exception);
}

TEST_F(ExpressionEngineTest, ValidateSyntax_ParsesWithoutCheckingFunctions)
{
    // Starts non-empty to show that a successful validation clears the message left by an earlier
    // one.
    QString error = u"stale"_s;
    EXPECT_TRUE(FEngine.ValidateSyntax(u"NOSUCHFN(1, 2, 3)"_s, error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(FEngine.ValidateSyntax(u"a ^ b"_s, error));
    EXPECT_EQ(error, u"Unexpected token \"^\" at position 3"_s);
}

TEST_F(ExpressionEngineTest, Evaluate_WithAContextTableFeedsTheAggregates)
{
    TkvtDataList other;
    for (const double amount : {1.0, 2.0, 3.0})
        other.Add()->SetField(u"Amount"_s, amount);
    const std::unique_ptr<TCompiledExpression> sum = FEngine.Compile(u"SUM('Amount') + COUNT()"_s);
    // The table passed in replaces the engine's own for the aggregates: 1 + 2 + 3 plus a count of
    // 3 gives 9. Without it the fixture's table is used, where the sum over a missing field is 0
    // and the count is 1.
    EXPECT_TRUE(SameValue(sum->Evaluate(FRecord, &other), 9.0));
    EXPECT_TRUE(SameValue(sum->Evaluate(FRecord), 1.0)) << "the engine's own table has no Amount";
    TkvtExpressionEngine detached;
    EXPECT_TRUE(SameValue(detached.Evaluate(u"SUM('Amount')"_s), kNull)) << "no table at all";
}

TEST_F(ExpressionEngineTest, Evaluate_LongChainsAndDeepNestingDoNotExhaustTheStack)
{
    const int terms = 100'000;
    // A long chain of one operator is not limited by kMaxExpressionNesting, which bounds depth:
    // 100,000 terms of 4 must add up to 400,000.
    EXPECT_TRUE(SameValue(Eval(QStringList(terms, u"[Qty]"_s).join(u" + "_s)), 4.0 * terms));
    EXPECT_TRUE(SameValue(Eval(u"ABS("_s.repeated(kMaxExpressionNesting) + u"1"_s + QString(kMaxExpressionNesting, u')')),
                          1.0));
    // Pairs of minus signs cancel out, so the expected 1.0 holds only while kMaxExpressionNesting
    // is even.
    EXPECT_TRUE(SameValue(Eval(QString(kMaxExpressionNesting, u'-') + u'1'), 1.0));
}

TEST_F(ExpressionEngineTest, HandBuiltTrees_OfTheWrongShapeGiveNull)
{
    auto binary = std::make_unique<TExpressionNode>(TNodeType::ntBinaryOp);
    binary->SetOperator(u"+"_s);
    // Gives the operator a single operand. Evaluation must notice the missing second one and
    // return null instead of reaching past the children.
    binary->AddChild()->SetValue(1.0);
    EXPECT_TRUE(SameValue(TCompiledExpression(u""_s, std::move(binary), &FEngine).Evaluate(FRecord), kNull));

    // The IIF of the function table runs both branches, unlike the conditional form.
    auto call = std::make_unique<TExpressionNode>(TNodeType::ntFunction);
    call->SetName(u"IIF"_s);
    call->AddChild()->SetValue(true);
    call->AddChild()->SetValue(u"a"_s);
    call->AddChild()->SetValue(u"b"_s);
    EXPECT_TRUE(SameValue(TCompiledExpression(u""_s, std::move(call), &FEngine).Evaluate(FRecord), u"a"_s));
    EXPECT_TRUE(SameValue(TCompiledExpression(u""_s, nullptr, &FEngine).Evaluate(FRecord), kNull));
}

TEST(ExpressionEngineRegistryTest, GetExpressionEngine_OnePerTableFreedWithTheTable)
{
    // Held by pointer so that the test can choose the moment at which the table is destroyed.
    auto table = std::make_unique<TkvtDataList>();
    TkvtExpressionEngine *engine = GetExpressionEngine(table.get());
    EXPECT_EQ(GetExpressionEngine(table.get()), engine);
    EXPECT_EQ(engine->DataList(), table.get());

    // The engine owns the function and so the token; the token expires with the engine.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = token;
    engine->RegisterFunction(u"Mine"_s, 0, 0, [token](std::span<const TFieldValue>, TExpressionContext *) {
        return TFieldValue(*token);
    });
    // Drops the test's own reference, leaving the copy inside the registered function as the last
    // one. The weak pointer then tells whether the engine is alive without touching the engine
    // pointer, which dangles once the table is gone.
    token.reset();
    EXPECT_FALSE(watch.expired());
    table.reset();
    EXPECT_TRUE(watch.expired()) << "destroying the table frees its engine";
}

TEST(ExpressionEngineRegistryTest, FreeExpressionEngine_NextRequestGetsAFreshEngine)
{
    TkvtDataList table;
    GetExpressionEngine(&table)->RegisterFunction(u"Mine"_s, 0, 0, [](std::span<const TFieldValue>, TExpressionContext *) {
        return TFieldValue(1);
    });
    GetExpressionEngine(&table)->SetVariable(u"x"_s, 1);
    FreeExpressionEngine(&table);
    // The new engine is recognised by its state and not by its address, since the allocator may
    // reuse the old address. The custom function and the variable must be gone and the built-ins
    // present.
    TkvtExpressionEngine *fresh = GetExpressionEngine(&table);
    EXPECT_FALSE(fresh->HasFunction(u"Mine"_s));
    EXPECT_TRUE(fresh->HasFunction(u"SUM"_s));
    EXPECT_TRUE(fresh->GetVariable(u"x"_s).IsNull());
    FreeExpressionEngine(nullptr);
    // Frees the fresh engine, so that pointer must not be used from here on. The call with null
    // and the repeated call must both do nothing.
    FreeExpressionEngine(&table);
    FreeExpressionEngine(&table);
}

TEST(ExpressionEngineRegistryTest, GetExpressionEngine_WithoutATableIsOneSharedEngine)
{
    TkvtExpressionEngine *shared = GetExpressionEngine(nullptr);
    EXPECT_EQ(GetExpressionEngine(nullptr), shared);
    EXPECT_EQ(shared->DataList(), nullptr);
    TkvtDataList table;
    EXPECT_NE(GetExpressionEngine(&table), shared);
}

} // namespace
