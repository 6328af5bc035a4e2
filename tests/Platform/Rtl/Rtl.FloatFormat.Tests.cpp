/*
 * Pins down the text that floating-point values are turned into, the parsing of such text back
 * into doubles, and the directives of Format. Most cases sit in tables that run inside
 * value-parameterised fixtures, once for each decimal separator; the expected text is written with
 * a comma, and Expect or WithDecimal adapts it to the separator in force. The plain TEST cases
 * pass a TFormatSettings of their own or check results in which the separator plays no part. A
 * whole table runs as one test, so SCOPED_TRACE carries the row's name into a failure message.
 */
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "RtlTestSupport.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

using namespace Rtl;
using RtlTest::WithDecimal;

namespace {

// Used as input only. NaN compares unequal to itself, so EXPECT_EQ could not confirm a NaN result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TFloatTextCase {
    const char *Name;
    double Value;
    const char *Expected; // "," stands for the decimal separator
};

// The subclass adds nothing but a suite name, which lets the instantiation below bind both
// separators to these tests.
class FloatToStrTest : public RtlTest::DecimalSeparatorTest {};

// General format keeps fifteen significant digits and drops trailing zeros. Fixed notation runs
// from 0.0001 up to fifteen integer digits; outside that range the exponent is written bare, with
// no plus sign and no padding zeros.
TEST_P(FloatToStrTest, FloatToStr_GeneralFormatFifteenDigits)
{
    // The notation is chosen after rounding: 999999999999999.9 has fifteen integer digits, but at
    // fifteen significant digits it becomes 1000000000000000 and so prints as 1E15. The sum 0.1 +
    // 0.2 is stored as 0.30000000000000004, whose excess lies beyond the fifteenth digit and
    // vanishes. Negative zero loses its sign.
    const std::vector<TFloatTextCase> cases = {
        {"Zero", 0.0, "0"},
        {"NegativeZero", -0.0, "0"},
        {"Integer", 1234.0, "1234"},
        {"Fraction", 1234.5, "1234,5"},
        {"Negative", -0.5, "-0,5"},
        {"SumNoiseHidden", 0.1 + 0.2, "0,3"},
        {"Third", 1.0 / 3.0, "0,333333333333333"},
        {"TwoThirdsRoundsUp", 2.0 / 3.0, "0,666666666666667"},
        {"FifteenIntegerDigits", 999999999999999.0, "999999999999999"},
        {"SixteenIntegerDigits", 1e15, "1E15"},
        {"RoundsIntoSixteenDigits", 999999999999999.9, "1E15"},
        {"LargeScientific", 123456789012345678.0, "1,23456789012346E17"},
        {"Huge", 1e20, "1E20"},
        {"NegativeScientific", -1.23456789012346e25, "-1,23456789012346E25"},
        {"SmallScientific", 1.5e-7, "1,5E-7"},
        {"SmallestFixed", 0.0001, "0,0001"},
        {"BelowSmallestFixed", 0.000099999, "9,9999E-5"},
        {"HundredThousandth", 0.00001, "1E-5"},
        {"Denormal", 5e-324, "5E-324"},
        {"Maximum", std::numeric_limits<double>::max(), "1,79769313486232E308"},
        {"NaN", kNaN, "NAN"},
        {"Infinity", kInf, "INF"},
        {"NegativeInfinity", -kInf, "-INF"},
    };
    for (const TFloatTextCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FloatToStr(c.Value), Expect(c.Expected));
    }
}

// Precision counts significant digits, while the meaning of Digits depends on Format: the minimum
// number of exponent digits for ffExponent and ffGeneral, the number of decimals for ffFixed,
// ffNumber and ffCurrency.
struct TFloatToStrFCase {
    const char *Name;
    double Value;
    TFloatFormat Format;
    int Precision, Digits;
    const char *Expected;
};

// ffExponent pads the mantissa with zeros up to Precision and writes a sign before the exponent in
// both directions. ffGeneral drops the padding and the plus sign, yet still honours the minimum
// exponent width, so 1e20 with three digits is 1E020.
TEST_P(FloatToStrTest, FloatToStrF_LayoutsWithPrecisionAndDigits)
{
    using enum TFloatFormat;
    // Fixed layouts round to Precision first and then lay out the decimals: 1/3 at precision 3 is
    // 0.333, padded to 0,33300. Ties are judged on decimal digits, so 2.675 gives 2,68 although
    // the stored double is slightly smaller. Signs and groups follow the rounded digits: -0.001
    // loses its minus, and -999.999 carries into a new group as -1 000,00. 1e20 has more integer
    // digits than precision 15 covers, so it falls back to the general form.
    const std::vector<TFloatToStrFCase> cases = {
        {"ExponentPadsMantissa", 1234.5, ffExponent, 14, 3, "1,2345000000000E+003"},
        {"ExponentRoundsHalfUp", 0.00012345, ffExponent, 4, 2, "1,235E-04"},
        {"ExponentOfZero", 0.0, ffExponent, 3, 0, "0,00E+0"},
        {"ExponentSingleDigit", -1e100, ffExponent, 1, 0, "-1E+100"},
        {"GeneralWithPrecision", 123.456, ffGeneral, 4, 0, "123,5"},
        {"GeneralExponentDigits", 0.0000012345, ffGeneral, 3, 2, "1,23E-06"},
        {"GeneralNoPlusSign", 1e20, ffGeneral, 15, 3, "1E020"},
        {"FixedMoneyTie", 2.675, ffFixed, 15, 2, "2,68"},
        {"FixedDropsMinusOfZero", -0.001, ffFixed, 15, 2, "0,00"},
        {"FixedPadsBeyondPrecision", 1.0 / 3.0, ffFixed, 3, 5, "0,33300"},
        {"FixedNoDecimals", 12345.678, ffFixed, 15, 0, "12346"},
        {"FixedNegativeTie", -1.5, ffFixed, 15, 0, "-2"},
        {"FixedTooWideFallsBackToGeneral", 1e20, ffFixed, 15, 2, "1E20"},
        {"NumberGroups", 1234567.891, ffNumber, 15, 2, "1 234 567,89"},
        {"NumberCarriesIntoNewGroup", -999.999, ffNumber, 15, 2, "-1 000,00"},
        {"NumberShort", 123.0, ffNumber, 15, 0, "123"},
        {"CurrencyPositive", 1234.5, ffCurrency, 15, 2, "1 234,50 ₽"},
        {"CurrencyNegative", -1234.5, ffCurrency, 15, 2, "-1 234,50 ₽"},
        {"NaNInAnyLayout", kNaN, ffFixed, 15, 2, "NAN"},
    };
    for (const TFloatToStrFCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FloatToStrF(c.Value, c.Format, c.Precision, c.Digits), Expect(c.Expected));
    }
}

// A request one past a limit must give the same text as the limit itself, with no exception. Each
// pair of calls checks both sides of one limit.
TEST_P(FloatToStrTest, FloatToStrF_ClampsPrecisionDecimalsAndExponentDigits)
{
    using enum TFloatFormat;
    // The trailing digits are zeros even though the stored double is about 0.1000000000000000055.
    // The digits therefore come from a shorter decimal form, and the remaining places are padding.
    EXPECT_EQ(FloatToStrF(0.1, ffExponent, kMaxFloatPrecision, 0),
              Expect("1,00000000000000000E-1"));
    EXPECT_EQ(FloatToStrF(0.1, ffExponent, kMaxFloatPrecision + 1, 0),
              Expect("1,00000000000000000E-1"));
    EXPECT_EQ(FloatToStrF(0.1, ffFixed, 15, kMaxFloatDecimals), Expect("0,100000000000000000"));
    EXPECT_EQ(FloatToStrF(0.1, ffFixed, 15, kMaxFloatDecimals + 1), Expect("0,100000000000000000"));
    // A one-digit mantissa has no decimal separator, so the expected text needs no adapting. The
    // exponent stops growing at four digits.
    EXPECT_EQ(FloatToStrF(10.0, ffExponent, 1, kMaxExponentDigits), "1E+0001");
    EXPECT_EQ(FloatToStrF(10.0, ffExponent, 1, kMaxExponentDigits + 1), "1E+0001");
    // Precision 0 acts as 1. The single digit kept from 25 is a tie that rounds up to 3, and two
    // integer digits no longer fit one digit of precision, so the result takes the exponent form
    // 3E1.
    EXPECT_EQ(FloatToStrF(25.0, ffGeneral, 0, 0), "3E1");
}

// A TEST_P runs through an instantiation of its fixture, so a new parameterised fixture needs a
// line like this one too.
RTL_INSTANTIATE_FOR_BOTH_SEPARATORS(FloatToStrTest);

// The array index is the layout number, so the order of the strings is itself the rule under test.
// For example, NegCurrFormat 5 selects the entry "-1,00$". CurrencyFormat governs the positive
// amounts and NegCurrFormat the negative ones.
TEST(FloatFormat, FloatToStrF_CurrencyLayouts)
{
    // The changes go into a local copy, so the process-wide settings that other tests read stay as
    // they were.
    TFormatSettings s = TFormatSettings::Client();
    s.CurrencyString = "$";
    const char *positive[] = {"$1,00", "1,00$", "$ 1,00", "1,00 $"};
    const char *negative[] = {"($1,00)", "-$1,00",  "$-1,00",   "$1,00-",  "(1,00$)", "-1,00$",
                              "1,00-$",  "1,00$-",  "-1,00 $",  "-$ 1,00", "1,00 $-", "$ 1,00-",
                              "$ -1,00", "1,00- $", "($ 1,00)", "(1,00 $)"};
    for (int layout = 0; layout < 4; ++layout) {
        s.CurrencyFormat = layout;
        // The table has no row names, so the layout number is streamed into the failure message
        // instead.
        EXPECT_EQ(FloatToStrF(1.0, TFloatFormat::ffCurrency, 15, 2, s), positive[layout]) << layout;
    }
    for (int layout = 0; layout < 16; ++layout) {
        s.NegCurrFormat = layout;
        EXPECT_EQ(FloatToStrF(-1.0, TFloatFormat::ffCurrency, 15, 2, s), negative[layout])
            << layout;
    }
}

// The valid numbers are 0 to 3 for CurrencyFormat and 0 to 15 for NegCurrFormat. A value outside
// them raises when an amount of the matching sign is formatted.
TEST(FloatFormat, FloatToStrF_CurrencyLayoutOutOfRangeRaises)
{
    TFormatSettings s = TFormatSettings::Client();
    s.CurrencyFormat = 4;
    EXPECT_THROW(FloatToStrF(1.0, TFloatFormat::ffCurrency, 15, 2, s),
                 EArgumentOutOfRangeException);
    s.CurrencyFormat = -1;
    EXPECT_THROW(FloatToStrF(1.0, TFloatFormat::ffCurrency, 15, 2, s),
                 EArgumentOutOfRangeException);
    // CurrencyFormat goes back into its range first, which leaves NegCurrFormat as the one setting
    // that can cause the exception.
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 16;
    EXPECT_THROW(FloatToStrF(-1.0, TFloatFormat::ffCurrency, 15, 2, s),
                 EArgumentOutOfRangeException);
}

// Expected uses a comma for the decimal separator here as well, while in Format the comma requests
// grouping and the point marks the decimals.
struct TFormatFloatCase {
    const char *Name;
    const char *Format;
    double Value;
    const char *Expected;
};

class FormatFloatTest : public RtlTest::DecimalSeparatorTest {};

// In a picture, 0 forces a digit and # shows one only where the value has it, so # turns zero into
// an empty string and 0.## drops the separator along with the decimals. A comma among the integer
// placeholders switches grouping on; after the point it has no effect, and 0.0,0 simply means two
// decimals.
TEST_P(FormatFloatTest, FormatFloat_PlaceholdersGroupingAndRounding)
{
    // Integer digits beyond the placeholders go in at the first one: with 'x'0'y'0 and 1234, the
    // last placeholder takes 4 and the first takes 123, giving x123y4. Ties move away from zero,
    // so 2.5 gives 3 and -2.5 gives -3. Rounding may add a digit, as when 9.96 becomes 10,0.
    const std::vector<TFormatFloatCase> cases = {
        {"GroupedMoney", "#,##0.00", 1234567.891, "1 234 567,89"},
        {"GroupedNegative", "#,##0.00", -1234567.891, "-1 234 567,89"},
        {"GroupedZero", "#,##0.00", 0.0, "0,00"},
        {"GroupedShort", "#,##0", 999.0, "999"},
        {"OptionalDecimals", "0.##", 1.5, "1,5"},
        {"OptionalDecimalsOmitPoint", "0.##", 1.0, "1"},
        {"HalfAwayFromZero", "0", 2.5, "3"},
        {"NegativeHalfAwayFromZero", "0", -2.5, "-3"},
        {"NegativeRoundingToZeroDropsMinus", "0.00", -0.001, "0,00"},
        {"ExactTieRoundsUp", "0.00", 0.125, "0,13"},
        {"DecimalFormTie", "0.00", 2.675, "2,68"},
        {"CarryIntoNewDigit", "0.0", 9.96, "10,0"},
        {"HashOfZeroIsEmpty", "#", 0.0, ""},
        {"NoIntegerDigit", "#.##", 0.5, ",5"},
        {"ZeroPadded", "00000", 123.0, "00123"},
        {"ZeroPaddedBothSides", "000.000", 1.5, "001,500"},
        {"ExtraIntegerDigits", "0", 123456.0, "123456"},
        {"ExtraDigitsGoToFirstPlaceholder", "'x'0'y'0", 1234.0, "x123y4"},
        {"ManyDecimals", "0.00000000000000000000", 0.1, "0,10000000000000000000"},
        {"LargeInteger", "0", 1e20, "100000000000000000000"},
        {"CommaAfterPointDoesNotGroup", "0.0,0", 1234.5, "1234,50"},
    };
    for (const TFormatFloatCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FormatFloat(c.Format, c.Value), Expect(c.Expected));
    }
}

// Sections separated by semicolons serve positive, negative and zero values in that order, and a
// fourth is ignored. A negative section supplies its own sign, as in (5,00); an empty one falls
// back to the first section with a minus in front. NaN and infinities bypass the picture.
TEST_P(FormatFloatTest, FormatFloat_SectionsLiteralsAndExponents)
{
    // The section is settled by the rounded value: 0.001 under 0.00 shows no nonzero digit and
    // takes the zero section, or the first section if there is no zero section. The integer
    // placeholders fix the mantissa's shape, so 00.0e+0 turns 12345 into 12,3e+3. E+ writes both
    // exponent signs, E- just the minus. The zeros after it set a minimum width, capped at four
    // digits.
    const std::vector<TFormatFloatCase> cases = {
        {"NegativeSection", "0.00;(0.00)", -5.0, "(5,00)"},
        {"ZeroSection", "0.00;(0.00);'zero'", 0.0, "zero"},
        {"RoundsToZeroUsesZeroSection", "0.00;(0.00);'zero'", 0.001, "zero"},
        {"RoundsToZeroWithoutZeroSection", "0.00;(0.00)", -0.001, "0,00"},
        {"EmptyNegativeSectionUsesPositive", "0.00;;'nil'", -5.0, "-5,00"},
        {"FourthSectionIgnored", "0;1;2;3", 0.0, "2"},
        {"QuotedPrefix", "'№ '0", 5.0, "№ 5"},
        {"DoubleQuotedPrefix", "\"$\"#,##0", 1234.0, "$1 234"},
        {"QuotedSuffix", "0' шт.'", 3.0, "3 шт."},
        {"QuotedPictureCharacters", "'0#.;'0", 7.0, "0#.;7"},
        {"MinusBeforeLiterals", "'abc'0", -5.0, "-abc5"},
        {"ExponentWithPlus", "0.00E+00", 1234.5, "1,23E+03"},
        {"ExponentWithMinusOnly", "0.00E-00", 1234.5, "1,23E03"},
        {"NegativeExponent", "0.00E-00", 0.00012345, "1,23E-04"},
        {"ExponentOfZero", "0.0E+0", 0.0, "0,0E+0"},
        {"TwoIntegerDigitsLowerE", "00.0e+0", 12345.0, "12,3e+3"},
        {"ExponentDigitsClamped", "0E+0000000", 5.0, "5E+0000"},
        {"LiteralAfterExponent", "0.0E+0' kg'", 1500.0, "1,5E+3 kg"},
        {"EmptyFormatIsGeneral", "", 1234.5, "1234,5"},
        {"NaN", "0.00", kNaN, "NAN"},
        {"NegativeInfinity", "0.00", -kInf, "-INF"},
    };
    for (const TFormatFloatCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The pictures are decoded explicitly as UTF-8 because some contain characters such as №
        // and Cyrillic letters.
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.Format), c.Value), Expect(c.Expected));
    }
}

RTL_INSTANTIATE_FOR_BOTH_SEPARATORS(FormatFloatTest);

// Grouping needs both a comma in the picture and a thousand separator in the settings.
TEST(FloatFormat, FormatFloat_GroupingFollowsTheSettingsAndIgnoresQuotedCommas)
{
    TFormatSettings s = TFormatSettings::Client();
    // A null character as separator turns grouping off, so the comma in the picture has no effect.
    s.ThousandSeparator = QChar();
    EXPECT_EQ(FormatFloat("#,##0", 1234567.0, s), "1234567");
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, TFormatSettings::Invariant()), "1,234.50");
    // A comma inside quotes is plain text. Were it read as a grouping request, the digits would
    // come out as 12 345.
    EXPECT_EQ(FormatFloat("'a,b'0", 12345.0, TFormatSettings::Client()), "a,b12345");
}

struct TParseCase {
    const char *Name;
    const char *Text; // "," stands for the decimal separator
    double Value;
};

class StrToFloatTest : public RtlTest::DecimalSeparatorTest {};

// Blanks may surround the number, and either side of the separator may lack digits, though not
// both. INF is recognised in any letter case.
TEST_P(StrToFloatTest, TryStrToFloat_AcceptsBlanksSignsAndExponents)
{
    // Digits beyond what a double can hold are accepted and rounded to the nearest value, so the
    // long mantissa gives exactly 0.1. Leading zeros in an exponent do not count towards its size.
    // A value too small for a double succeeds as 0, whereas one too large is refused in the next
    // test.
    const std::vector<TParseCase> cases = {
        {"Fraction", "1,5", 1.5},
        {"BlanksAround", "  -1,5  ", -1.5},
        {"Plus", "+3", 3.0},
        {"NoIntegerPart", ",5", 0.5},
        {"NoFractionDigits", "5,", 5.0},
        {"Exponent", "1E3", 1000.0},
        {"NegativeExponent", "1,5e-3", 0.0015},
        {"PlusExponent", "1e+2", 100.0},
        {"LeadingZeros", "00012,50", 12.5},
        {"LongMantissa", "0,1000000000000000000000000000001", 0.1},
        {"ExponentLeadingZeros", "1e0000000000000000000002", 100.0},
        {"Underflow", "1e-400", 0.0},
        {"HugeNegativeExponent", "1e-99999999999999999999", 0.0},
        {"Infinity", "INF", kInf},
        {"InfinityAnyCase", "-Inf", -kInf},
    };
    for (const TParseCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // No row expects -42, so a parser that returned true without storing a result would be
        // caught.
        double value = -42.0;
        ASSERT_TRUE(TryStrToFloat(Expect(c.Text), value));
        EXPECT_EQ(value, c.Value);
    }
    // NaN stays out of the table because the comparison there would fail even for a correct
    // result.
    double value = 0.0;
    ASSERT_TRUE(TryStrToFloat("NAN", value));
    EXPECT_TRUE(std::isnan(value));
}

// Blanks are tolerated at the ends but not inside the number, and a tab does not count as a blank.
// Thousand separators are refused, both the plain space and the no-break space. Overflow, a signed
// NAN and the long spelling INFINITY fail too.
TEST_P(StrToFloatTest, TryStrToFloat_RejectsMalformedText)
{
    // The last literal is split in two because a hex escape takes in every hex digit that follows
    // it, and the zeros after \xA0 would become part of the escape.
    const std::vector<const char *> cases = {
        "",
        " ",
        ",",
        "-",
        "1 000",
        "1,5,5",
        "e5",
        "1e",
        "1e+",
        "--1",
        "+-1",
        "1x",
        "0x10",
        "$10",
        "1e400",
        "1e99999999999999999999",
        "-NAN",
        "INFINITY",
        "1\t",
        "1 e5",
        "1\xC2\xA0"
        "000",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        double value = -42.0;
        EXPECT_FALSE(TryStrToFloat(Expect(text), value));
        // A failed parse must leave the output variable untouched, so a caller may preset it with
        // a fallback.
        EXPECT_EQ(value, -42.0);
    }
    // The separator that is not in force gets no leniency: while the comma is set, 1.5 is refused,
    // and the other way round.
    const QChar other = Separator() == u',' ? u'.' : u',';
    double value = 0.0;
    EXPECT_FALSE(TryStrToFloat(QString("1") + other + "5", value));
}

// StrToFloat reports bad text with an exception that quotes it, while StrToFloatDef returns the
// given default instead.
TEST_P(StrToFloatTest, StrToFloat_RaisesWithTheText)
{
    EXPECT_EQ(StrToFloat(Expect("-2,25")), -2.25);
    try {
        StrToFloat("abc");
        // FAIL leaves the test function at once, so the StrToFloatDef checks below run only after
        // the expected exception was caught.
        FAIL() << "no exception";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
    }
    EXPECT_EQ(StrToFloatDef("x", 2.5), 2.5);
    EXPECT_EQ(StrToFloatDef(Expect("0,5"), 2.5), 0.5);
}

RTL_INSTANTIATE_FOR_BOTH_SEPARATORS(StrToFloatTest);

// The values have at most fifteen significant digits, so writing them loses nothing and reading
// the text back must yield the identical double.
TEST(FloatFormat, Invariant_RoundTripsFifteenDigitValues)
{
    const TFormatSettings invariant = TFormatSettings::Invariant();
    // Negative zero is written without its sign and comes back as 0, which still passes because
    // the two zeros compare equal.
    for (double value :
         {0.1, 1234.5678, 1e-7, 1.5e300, -2.5e-300, 123456789012345.0, 0.000123, -0.0}) {
        SCOPED_TRACE(value);
        const QString text = FloatToStr(value, invariant);
        EXPECT_FALSE(text.contains(u','));
        EXPECT_EQ(StrToFloat(text, invariant), value);
    }
}

// Args keeps the C++ type of each argument, and that type influences the result, so a literal in a
// row should not be changed from int to qint64 casually.
struct TFormatCase {
    const char *Name;
    const char *Format;
    std::vector<FormatArg> Args;
    QString Expected; // "," stands for the decimal separator
};

class FormatTest : public RtlTest::DecimalSeparatorTest {};

// A directive may carry an argument index with a colon, a minus for left justification, a width
// and a precision. For integers the precision is a minimum digit count that excludes the sign, so
// %.5d of -12 is -00012; for text it is a maximum length. An asterisk takes its number from the
// next argument, and a negative width taken that way justifies left.
TEST_P(FormatTest, Format_IntegerAndTextConversions)
{
    // %u and %x see an argument at its own size: -1 as int gives FFFFFFFF, as qint64 sixteen F
    // digits. An index is zero-based and also moves the cursor, so "%1:s %s" prints b and then c.
    // Text inserted by %s is not scanned for directives again.
    const std::vector<TFormatCase> cases = {
        {"Decimal", "%d", {42}, "42"},
        {"Width", "%5d", {42}, "   42"},
        {"LeftJustified", "%-5d|", {42}, "42   |"},
        {"MinimumDigitsAfterSign", "%.5d", {-12}, "-00012"},
        {"Int64Minimum", "%d", {std::numeric_limits<qint64>::min()}, "-9223372036854775808"},
        {"UInt64Maximum", "%d", {std::numeric_limits<quint64>::max()}, "18446744073709551615"},
        {"UnsignedOfNegativeInt", "%u", {-1}, "4294967295"},
        {"UnsignedOfNegativeInt64", "%u", {qint64(-1)}, "18446744073709551615"},
        {"Hex", "%x", {255}, "FF"},
        {"HexMinimumDigits", "%.4x", {255}, "00FF"},
        {"HexOfNegativeInt", "%x", {-1}, "FFFFFFFF"},
        {"HexOfNegativeInt64UpperType", "%X", {qint64(-1)}, "FFFFFFFFFFFFFFFF"},
        {"Text", "%s", {"abc"}, "abc"},
        {"TextMaximumLength", "%.2s", {"abc"}, "ab"},
        {"TextLeftJustified", "%-6s|", {"ab"}, "ab    |"},
        {"Utf8Text", "%s!", {"привет"}, QStringLiteral("привет!")},
        {"Character", "%s", {QChar(0x416)}, QStringLiteral("Ж")},
        {"ArgumentTextIsNotAFormat", "%s", {"%d%s%%"}, "%d%s%%"},
        {"NullPointer", "%p", {nullptr}, "0000000000000000"},
        {"Pointer", "%p", {reinterpret_cast<const void *>(quintptr(0x1234))}, "0000000000001234"},
        {"Percent", "100%%", {}, "100%"},
        {"Index", "%1:s %0:s", {"a", "b"}, "b a"},
        {"IndexMovesTheCursor", "%1:s %s", {"a", "b", "c"}, "b c"},
        {"IndexRepeats", "%0:s%0:s", {"a"}, "aa"},
        {"StarWidth", "%*d", {5, 42}, "   42"},
        {"NegativeStarWidthLeftJustifies", "%*d|", {-4, 7}, "7   |"},
    };
    for (const TFormatCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Format(QString::fromUtf8(c.Format), c.Args), c.Expected);
    }
}

// For %e the precision counts all mantissa digits, so %.3e of 1234.5 is 1,23E+003. For %f, %n and
// %m it counts decimals, with two as the default. %g writes at least three exponent digits, unlike
// FloatToStr.
TEST_P(FormatTest, Format_FloatConversionsUseTheSettings)
{
    // Asterisks are served from left to right before the value: for %-*.*f, the arguments 8, 1 and
    // 2.25 mean width 8, one decimal and the number, giving 2,3 followed by five blanks.
    const std::vector<TFormatCase> cases = {
        {"ExponentDefault", "%e", {1000.0}, "1,00000000000000E+003"},
        {"ExponentPrecision", "%.3e", {1234.5}, "1,23E+003"},
        {"FixedDefaultTwoDecimals", "%f", {2.675}, "2,68"},
        {"FixedNoDecimals", "%.0f", {2.5}, "3"},
        {"FixedNegativeZero", "%.3f", {-0.0004}, "0,000"},
        {"FixedNoGrouping", "%f", {1234567.0}, "1234567,00"},
        {"FixedWidth", "%8.2f|", {3.14159}, "    3,14|"},
        {"General", "%g", {0.5}, "0,5"},
        {"GeneralExponent", "%g", {1e20}, "1E020"},
        {"Number", "%n", {1234567.891}, "1 234 567,89"},
        {"Money", "%m", {1234.5}, QStringLiteral("1 234,50 ₽")},
        {"MoneyNoDecimals", "%.0m", {2.5}, QStringLiteral("3 ₽")},
        {"StarPrecision", "%.*f", {1, 2.25}, "2,3"},
        {"StarWidthAndPrecision", "%-*.*f|", {8, 1, 2.25}, "2,3     |"},
    };
    for (const TFormatCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Format(QString::fromUtf8(c.Format), c.Args),
                  RtlTest::WithDecimal(c.Expected, Separator()));
    }
}

RTL_INSTANTIATE_FOR_BOTH_SEPARATORS(FormatTest);

TEST(FloatFormat, Format_InitializerListAndExplicitSettings)
{
    EXPECT_EQ(Format("%s=%d", {"x", 5}), "x=5");
    EXPECT_EQ(Format("%.2f", {1.5}, TFormatSettings::Invariant()), "1.50");
    EXPECT_EQ(Format("plain", {}), "plain");
    // These types would otherwise promote to an integer and print as a number, so FormatArg must
    // refuse them at compile time. A single character is passed as a QChar instead.
    static_assert(!std::is_constructible_v<FormatArg, bool>);
    static_assert(!std::is_constructible_v<FormatArg, char>);
    static_assert(!std::is_constructible_v<FormatArg, char16_t>);
}

// Width and precision may each equal kMaxFormatFieldSize, and one more raises EConvertError,
// whether the number stands in the format or comes through an asterisk. A negative width is
// accepted down to the same magnitude.
TEST(FloatFormat, Format_FieldSizeLimit)
{
    EXPECT_EQ(Format("%*d", {kMaxFormatFieldSize, 1}).size(), kMaxFormatFieldSize);
    EXPECT_EQ(Format(QStringLiteral("%.%1d").arg(kMaxFormatFieldSize), {1}).size(),
              kMaxFormatFieldSize);
    EXPECT_EQ(Format("%*d", {-kMaxFormatFieldSize, 1}).size(), kMaxFormatFieldSize);
    // QString::arg replaces just the %1 and has no escape for percent signs, so the first one
    // survives and the format becomes a percent sign, the number and d.
    EXPECT_THROW(Format(QStringLiteral("%%1d").arg(kMaxFormatFieldSize + 1), {1}), EConvertError);
    EXPECT_THROW(Format(QStringLiteral("%.%1d").arg(kMaxFormatFieldSize + 1), {1}), EConvertError);
    EXPECT_THROW(Format("%*d", {kMaxFormatFieldSize + 1, 1}), EConvertError);
}

struct TFormatErrorCase {
    const char *Name;
    const char *Format;
    std::vector<FormatArg> Args;
};

// Running out of arguments is an error for values and asterisks alike. Indexes start at 0, so %2:d
// asks for a third argument where two were given.
TEST(FloatFormat, Format_MissingArgumentRaises)
{
    const std::vector<TFormatErrorCase> cases = {
        {"NoArguments", "%d", {}},
        {"TooFewArguments", "%d %d", {1}},
        {"IndexPastEnd", "%2:d", {1, 2}},
        {"StarWithoutArgument", "%*d", {}},
    };
    for (const TFormatErrorCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_THROW(Format(c.Format, c.Args), EConvertError);
    }
}

// Arguments are not converted between kinds: an integer does not satisfy %f or %s, nor a double
// %d. A directive cut off by the end of the format raises as well.
TEST(FloatFormat, Format_IncompatibleArgumentOrMalformedDirectiveRaises)
{
    const std::vector<TFormatErrorCase> cases = {
        {"TextForDecimal", "%d", {"x"}},   {"IntegerForText", "%s", {5}},
        {"IntegerForFloat", "%f", {5}},    {"FloatForDecimal", "%d", {1.5}},
        {"IntegerForPointer", "%p", {5}},  {"TextForStar", "%*d", {"x", 1}},
        {"PercentAtEnd", "abc%", {}},      {"TruncatedWidth", "%5", {1}},
        {"TruncatedIndex", "%1:", {1, 2}}, {"TruncatedPrecision", "%.", {1.0}},
        {"UnknownType", "%z", {1}},
    };
    for (const TFormatErrorCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_THROW(Format(c.Format, c.Args), EConvertError);
    }
    // The table checks the exception type alone; the wording of the message is fixed once here.
    try {
        Format("%d", {"x"});
        FAIL() << "no exception";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
    }
}

} // namespace
