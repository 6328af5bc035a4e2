/*
 * Pins the variant type: which kind a constructor or factory gives, how a value converts to text,
 * numbers, booleans and dates, and when two values are equal. Empty and Null are kept apart
 * throughout: Empty converts to zero, false or the zero date, while Null raises
 * EVariantTypeCastError, though both give empty text. Currency factories take ten-thousandths, so
 * 15000 stands for 1.5. Conversions to and from text that depend on the decimal separator run in a
 * fixture under both separators.
 */
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Variant.h"
#include "RtlTestSupport.h"

#include <limits>
#include <vector>

using namespace Rtl;

namespace {

struct TKindCase {
    const char *Name;
    TVariant Value;
    TVarType Type;
};

TEST(Variant, Constructors_PickTheKind)
{
    using enum TVarType;
    // The C++ argument type picks the kind, not the value: 5 is an Integer and 5L an Int64. Narrow
    // and unsigned kinds, Single and Currency come from named factories.
    const std::vector<TKindCase> cases = {
        {"Default", TVariant(), varEmpty},
        {"Empty", TVariant::Empty(), varEmpty},
        {"Null", TVariant::Null(), varNull},
        {"Int", TVariant(5), varInteger},
        {"Int64", TVariant(qint64(5)), varInt64},
        {"Long", TVariant(5L), varInt64},
        {"Double", TVariant(1.5), varDouble},
        {"Bool", TVariant(true), varBoolean},
        {"String", TVariant(QStringLiteral("a")), varUString},
        {"Utf8", TVariant("a"), varUString},
        {"Date", TVariant(TDateTime(1.0)), varDate},
        {"Smallint", TVariant::Smallint(-5), varSmallint},
        {"ShortInt", TVariant::ShortInt(-5), varShortInt},
        {"Byte", TVariant::Byte(5), varByte},
        {"Word", TVariant::Word(5), varWord},
        {"LongWord", TVariant::LongWord(5), varLongWord},
        {"UInt64", TVariant::UInt64(5), varUInt64},
        {"Single", TVariant::Single(1.5f), varSingle},
        {"Currency", TVariant::Currency(15000), varCurrency},
    };
    for (const TKindCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Value.VarType(), c.Type);
        EXPECT_EQ(c.Value.IsNull(), c.Type == varNull);
        EXPECT_EQ(c.Value.IsEmpty(), c.Type == varEmpty);
    }
    // A pointer converts implicitly to bool in C++, so without a barrier a stray pointer would
    // silently become a Boolean variant.
    static_assert(!std::is_constructible_v<TVariant, const int *>);
}

TEST(Variant, IsNumericAndIsInteger_ByKindAndRange)
{
    struct TCase {
        const char *Name;
        TVariant Value;
        bool Numeric;
        bool Integer;
    };
    // Both answers follow the kind, so 2.0 and a Currency of exactly 2 are numeric but not
    // integer, and Booleans and dates are neither. UInt64 is the exception where the value counts:
    // it is an integer up to 2^63 - 1 and merely numeric beyond.
    const std::vector<TCase> cases = {
        {"Empty", TVariant::Empty(), false, false},
        {"Null", TVariant::Null(), false, false},
        {"Text", TVariant(QStringLiteral("5")), false, false},
        {"Bool", TVariant(true), false, false},
        {"Date", TVariant(TDateTime(1.0)), false, false},
        {"Int", TVariant(5), true, true},
        {"Int64", TVariant(qint64(-5)), true, true},
        {"Smallint", TVariant::Smallint(-5), true, true},
        {"ShortInt", TVariant::ShortInt(-5), true, true},
        {"Byte", TVariant::Byte(5), true, true},
        {"Word", TVariant::Word(5), true, true},
        {"LongWord", TVariant::LongWord(5), true, true},
        {"UInt64InRange", TVariant::UInt64(quint64(std::numeric_limits<qint64>::max())), true, true},
        {"UInt64PastInt64", TVariant::UInt64(quint64(std::numeric_limits<qint64>::max()) + 1), true, false},
        {"Single", TVariant::Single(1.5f), true, false},
        {"WholeDouble", TVariant(2.0), true, false},
        {"Currency", TVariant::Currency(20000), true, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Value.IsNumeric(), c.Numeric);
        EXPECT_EQ(c.Value.IsInteger(), c.Integer);
        // Callers may test IsInteger first and then convert without a handler.
        if (c.Integer)
            EXPECT_NO_THROW(c.Value.ToInt64());
    }
}

struct TStringCase {
    const char *Name;
    TVariant Value;
    const char *Expected; // "," stands for the decimal separator
};

// Runs the text conversions under the separator given as parameter. Expect replaces the comma in
// an expected text, so no expected text may contain a comma for another purpose.
class VariantTextTest : public RtlTest::DecimalSeparatorTest {};

TEST_P(VariantTextTest, ToString_NullAndEmptyAreEmptyText)
{
    // A Single must print its own shortest digits: widened to double, 0.1f would show as
    // 0.10000000149011612. A Currency of -5000 has a whole part of 0, so its minus sign can't come
    // from that part, and a value of 1 needs the zeros in "0,0001". In the date, 45351 counts days
    // from 30.12.1899 and .75 is 18 hours.
    const std::vector<TStringCase> cases = {
        {"Empty", TVariant(), ""},
        {"Null", TVariant::Null(), ""},
        {"True", TVariant(true), "True"},
        {"False", TVariant(false), "False"},
        {"Int64Minimum", TVariant(std::numeric_limits<qint64>::min()), "-9223372036854775808"},
        {"UInt64Maximum", TVariant::UInt64(std::numeric_limits<quint64>::max()),
         "18446744073709551615"},
        {"LongWordMaximum", TVariant::LongWord(std::numeric_limits<quint32>::max()), "4294967295"},
        {"Double", TVariant(1.5), "1,5"},
        {"SingleShowsItsOwnDigits", TVariant::Single(0.1f), "0,1"},
        {"Currency", TVariant::Currency(125000), "12,5"},
        {"NegativeCurrencyBelowOne", TVariant::Currency(-5000), "-0,5"},
        {"WholeCurrency", TVariant::Currency(10000), "1"},
        {"SmallestCurrency", TVariant::Currency(1), "0,0001"},
        {"Date", TVariant(TDateTime(45351.75)), "29.02.2024 18:00:00"},
        {"Text", TVariant("as is"), "as is"},
    };
    for (const TStringCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Value.ToString(), Expect(c.Expected));
    }
}

TEST_P(VariantTextTest, Conversions_ParseTextWithTheSettings)
{
    EXPECT_EQ(TVariant(Expect("2,5")).ToDouble(), 2.5);
    // Text with a fraction is rounded like a floating-point value, with halves going to the even
    // neighbour: 2,5 gives 2 and 3,5 gives 4.
    EXPECT_EQ(TVariant(Expect("2,5")).ToInt64(), 2);
    EXPECT_EQ(TVariant(Expect("3,5")).ToInt64(), 4);
    EXPECT_TRUE(TVariant(Expect("0,5")).ToBool());
    EXPECT_EQ(TVariant("29.02.2024 18:00").ToDateTime(), TDateTime(45351.75));
    // The separator not in force must raise instead of being accepted as a second spelling.
    EXPECT_THROW(TVariant(Separator() == u',' ? "2.5" : "2,5").ToDouble(), EVariantTypeCastError);
}

RTL_INSTANTIATE_FOR_BOTH_SEPARATORS(VariantTextTest);

TEST(Variant, ToInt64_RoundsFloatsAndParsesText)
{
    EXPECT_EQ(TVariant(2.5).ToInt64(), 2);
    EXPECT_EQ(TVariant(-3.5).ToInt64(), -4);
    EXPECT_EQ(TVariant(" 42").ToInt64(), 42);
    EXPECT_EQ(TVariant("$10").ToInt64(), 16);
    // True is -1 as a number, in line with the numeric form of BoolToStr.
    EXPECT_EQ(TVariant(true).ToInt64(), -1);
    EXPECT_EQ(TVariant::Currency(25000).ToInt64(), 2);
    EXPECT_EQ(TVariant::Currency(35000).ToInt64(), 4);
    // Currency rounds by the same rule as doubles: -2.5001 lies past the half and goes to -3,
    // whereas -2.5 is a tie and goes to the even -2.
    EXPECT_EQ(TVariant::Currency(-25001).ToInt64(), -3);
    EXPECT_EQ(TVariant::Currency(-25000).ToInt64(), -2);
    EXPECT_EQ(TVariant().ToInt64(), 0);
    // The largest qint64 still converts; one more is among the failing cases below.
    EXPECT_EQ(TVariant::UInt64(quint64(std::numeric_limits<qint64>::max())).ToInt64(),
              std::numeric_limits<qint64>::max());
}

struct TCastCase {
    const char *Name;
    TVariant Value;
    const char *Message;
};

// The message names the source kind and the target type but not the value, so unreadable text and
// a number out of range are worded alike.
TEST(Variant, ToInt64_NullAndUnconvertibleRaiseCastError)
{
    const std::vector<TCastCase> cases = {
        {"Null", TVariant::Null(), "Could not convert variant of type (Null) into type (Int64)"},
        {"Text", TVariant("abc"),
         "Could not convert variant of type (UnicodeString) into type (Int64)"},
        {"UInt64PastInt64", TVariant::UInt64(quint64(std::numeric_limits<qint64>::max()) + 1),
         "Could not convert variant of type (UInt64) into type (Int64)"},
        {"HugeDouble", TVariant(1e300),
         "Could not convert variant of type (Double) into type (Int64)"},
    };
    for (const TCastCase &c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Value.ToInt64();
            // ADD_FAILURE records the miss and lets the loop continue, where FAIL would leave the
            // test and hide the remaining cases.
            ADD_FAILURE() << "no exception";
        } catch (const EVariantTypeCastError &e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST(Variant, ToDoubleToBoolToDateTime_EmptyIsZero)
{
    EXPECT_EQ(TVariant().ToDouble(), 0.0);
    EXPECT_FALSE(TVariant().ToBool());
    EXPECT_EQ(TVariant().ToDateTime(), TDateTime(0));
    EXPECT_EQ(TVariant::Currency(125000).ToDouble(), 12.5);
    // 0.5 has an exact binary form, so widening the Single to double allows an exact comparison.
    EXPECT_EQ(TVariant::Single(0.5f).ToDouble(), 0.5);
    EXPECT_TRUE(TVariant("TRUE").ToBool());
    EXPECT_FALSE(TVariant("0").ToBool());
    EXPECT_TRUE(TVariant(5).ToBool());
    EXPECT_FALSE(TVariant(0.0).ToBool());
    // Numbers are read as day counts, with the fraction as the time of day.
    EXPECT_EQ(TVariant(45351.75).ToDateTime(), TDateTime(45351.75));
    EXPECT_EQ(TVariant(2).ToDateTime(), TDateTime(2.0));
}

struct TConversionErrorCase {
    const char *Name;
    TVariant Value;
    // A plain function pointer lets one table drive three different conversions; the lambdas below
    // fit it because they capture nothing.
    void (*Convert)(const TVariant &);
    const char *Message;
};

TEST(Variant, ToDoubleToBoolToDateTime_NullAndUnconvertibleRaiseCastError)
{
    const auto toDouble = [](const TVariant &v) { v.ToDouble(); };
    const auto toBool = [](const TVariant &v) { v.ToBool(); };
    const auto toDate = [](const TVariant &v) { v.ToDateTime(); };
    // A Boolean does not become a date, although it has a numeric value and numbers do convert to
    // dates.
    const std::vector<TConversionErrorCase> cases = {
        {"NullToDouble", TVariant::Null(), toDouble,
         "Could not convert variant of type (Null) into type (Double)"},
        {"NullToBool", TVariant::Null(), toBool,
         "Could not convert variant of type (Null) into type (Boolean)"},
        {"NullToDate", TVariant::Null(), toDate,
         "Could not convert variant of type (Null) into type (Date)"},
        {"TextToDouble", TVariant("x"), toDouble,
         "Could not convert variant of type (UnicodeString) into type (Double)"},
        {"TextToBool", TVariant("maybe"), toBool,
         "Could not convert variant of type (UnicodeString) into type (Boolean)"},
        {"TextToDate", TVariant("x"), toDate,
         "Could not convert variant of type (UnicodeString) into type (Date)"},
        {"BoolToDate", TVariant(true), toDate,
         "Could not convert variant of type (Boolean) into type (Date)"},
    };
    for (const TConversionErrorCase &c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Convert(c.Value);
            ADD_FAILURE() << "no exception";
        } catch (const EVariantTypeCastError &e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

struct TEqualCase {
    const char *Name;
    TVariant A, B;
    bool Equal;
};

TEST(Variant, EqualityAndHash_NumbersByValueTextByCodeUnitsNullOnlyWithNull)
{
    // 2^53 is where doubles stop holding each integer: 2^53 + 1 turned into a double would round
    // to 2^53 and look equal. The case below therefore demands an exact comparison.
    const qint64 twoPow53 = qint64(1) << 53;
    // Numeric kinds compare by value across types, including Booleans as -1 and dates as their day
    // count. The largest UInt64 and -1 share the same 64 bits yet must differ, so signs have to be
    // considered. Text equals text only, and Empty does not equal 0 although it converts to it.
    const std::vector<TEqualCase> cases = {
        {"IntAndDouble", TVariant(5), TVariant(5.0), true},
        {"IntAndInt64", TVariant(5), TVariant(qint64(5)), true},
        {"SmallKinds", TVariant::Smallint(5), TVariant::Byte(5), true},
        {"BoolIsMinusOne", TVariant(true), TVariant(-1), true},
        {"UInt64AgainstNegative", TVariant::UInt64(std::numeric_limits<quint64>::max()),
         TVariant(qint64(-1)), false},
        {"UInt64AgainstInt", TVariant::UInt64(5), TVariant(5), true},
        {"LargeUInt64AgainstDouble", TVariant::UInt64(quint64(1) << 63), TVariant(9223372036854775808.0), true},
        {"NegativeAgainstDouble", TVariant(-7), TVariant(-7.0), true},
        {"CurrencyAgainstInt", TVariant::Currency(50000), TVariant(5), true},
        {"CurrencyAgainstDouble", TVariant::Currency(12345), TVariant(1.2345), true},
        {"CurrencyAgainstCurrency", TVariant::Currency(12345), TVariant::Currency(12346), false},
        {"DateAgainstDouble", TVariant(TDateTime(1.5)), TVariant(1.5), true},
        {"LargeIntegersExact", TVariant(twoPow53 + 1), TVariant(double(twoPow53)), false},
        {"SingleAgainstDouble", TVariant::Single(0.5f), TVariant(0.5), true},
        {"TextNeverEqualsNumber", TVariant("5"), TVariant(5), false},
        {"SameText", TVariant("a"), TVariant(QStringLiteral("a")), true},
        {"TextIsCaseSensitive", TVariant("a"), TVariant("A"), false},
        {"NullAndNull", TVariant::Null(), TVariant::Null(), true},
        {"NullAndEmpty", TVariant::Null(), TVariant(), false},
        {"EmptyAndEmpty", TVariant(), TVariant(), true},
        {"EmptyAndZero", TVariant(), TVariant(0), false},
        {"NullAndEmptyText", TVariant::Null(), TVariant(""), false},
    };
    for (const TEqualCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.A == c.B, c.Equal);
        // Both orders are checked because mixed kinds may take different paths depending on which
        // operand comes first.
        EXPECT_EQ(c.B == c.A, c.Equal);
        // Equal values need equal hashes under the same seed, or a QHash lookup for 5.0 would miss
        // a key stored as 5. Unequal values are not checked, since collisions are allowed.
        if (c.Equal)
            EXPECT_EQ(qHash(c.A, 0), qHash(c.B, 0));
    }
}

} // namespace
