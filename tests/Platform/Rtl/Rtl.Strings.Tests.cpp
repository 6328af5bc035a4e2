/*
 * Pins the string routines that follow Delphi conventions: one-based positions, -1 for true, $ for
 * hexadecimal. Most tests walk a table of named cases, with SCOPED_TRACE putting the case name
 * into a failure. The parsers come in three forms that must agree on what is valid: Try returns a
 * flag, the plain form raises EConvertError, and Def falls back to a given value. Text to boolean
 * also depends on the decimal separator, so those tests run through a parameterised fixture, while
 * one test passes explicit settings instead.
 */
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "RtlTestSupport.h"

#include <limits>
#include <string>
#include <vector>

using namespace Rtl;

namespace {

struct TTrimCase {
    const char *Name;
    QString Input, Both, Left, Right;
};

// The no-break space U+00A0 must survive, although Qt's own trimmed() would remove it, so these
// routines can't simply be replaced by that call.
TEST(Strings, Trim_RemovesControlCharactersAndBlanksAtTheEndsOnly)
{
    const std::vector<TTrimCase> cases = {
        {"Empty", "", "", "", ""},
        {"OnlyBlanks", " \t\r\n ", "", "", ""},
        {"Mixed", "\t a b \n", "a b", "a b \n", "\t a b"},
        {"ControlCharacters", QString(QChar(1)) + "x" + QChar(0x1F), "x",
         QString("x") + QChar(0x1F), QString(QChar(1)) + "x"},
        {"NoBreakSpaceKept", QString(QChar(0xA0)) + "x", QString(QChar(0xA0)) + "x",
         QString(QChar(0xA0)) + "x", QString(QChar(0xA0)) + "x"},
    };
    for (const TTrimCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Trim(c.Input), c.Both);
        EXPECT_EQ(TrimLeft(c.Input), c.Left);
        EXPECT_EQ(TrimRight(c.Input), c.Right);
    }
}

TEST(Strings, CaseMapping_PlainRoutinesTouchOnlyAscii)
{
    // One ASCII word, one Latin word with umlauts and one Cyrillic word show the split: the plain
    // routines change just the first, the Ansi ones change all three.
    const QString text = QStringLiteral("Ab Äö Привет");
    EXPECT_EQ(UpperCase(text), QStringLiteral("AB Äö Привет"));
    EXPECT_EQ(LowerCase(text), QStringLiteral("ab Äö Привет"));
    EXPECT_EQ(AnsiUpperCase(text), QStringLiteral("AB ÄÖ ПРИВЕТ"));
    EXPECT_EQ(AnsiLowerCase(text), QStringLiteral("ab äö привет"));
}

TEST(Strings, AnsiLowerCase_GivesQtsLowerCaseForEveryCharacterAndMixedTexts)
{
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        // Surrogate code points are halves of a UTF-16 pair and not characters, so they are
        // skipped. Codes above 0xFFFF do take part, as two code units each.
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        const QString single = QString::fromUcs4(&code, 1);
        // Each character alone, after a plain prefix that the fast path walks first, and inside
        // a text that needs lower-casing before it.
        for (const QString &text : {single, QStringLiteral("abc") + single, QStringLiteral("AБВ") + single + QStringLiteral("Z")}) {
            const QString lowered = AnsiLowerCase(text);
            // A plain comparison with an early return keeps a systematic error from printing a
            // failure for each of over a million characters.
            if (lowered != text.toLower()) {
                ADD_FAILURE() << "code " << quint32(code);
                return;
            }
        }
    }
    // The list starts with a null string and an empty one, because the two must stay
    // distinguishable after the call.
    const QStringList texts{QString(), QStringLiteral(""), QStringLiteral("ООО \"Ёлка-Принт\" +7 (495) 123-45-67"),
                            QStringLiteral("Mail@Example.RU"), QStringLiteral("ЀЁЏ ѐёџ"), QStringLiteral("İstanbul ΣΑΣ"),
                            QStringLiteral("Straße ẞ"), QStringLiteral("already lower, уже строчные")};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(AnsiLowerCase(text), text.toLower());
        // QString's == treats null and empty as equal, so nullness needs its own check.
        EXPECT_EQ(AnsiLowerCase(text).isNull(), text.toLower().isNull());
    }
}

struct TCompareCase {
    const char *Name;
    QString A, B;
    int Str, Text;
};

// The result is the difference of the first unequal code units, or of the lengths when one text is
// a prefix of the other. For "abcd" and "AB", CompareStr stops at 'a' - 'A' = 32, while
// CompareText finds the prefix equal and gives 4 - 2 = 2.
TEST(Strings, CompareStrAndCompareText_ReturnCodeUnitOrLengthDifference)
{
    // The underscore row fixes the direction of folding. CompareText raises 'a' to 'A', giving 95
    // - 65 = 30, where the unfolded difference is 95 - 97 = -2, so lower-case folding would flip
    // the sign. The Cyrillic pair differs by 32 in both columns because folding stops at ASCII.
    const std::vector<TCompareCase> cases = {
        {"Equal", "abc", "abc", 0, 0},
        {"CaseOnly", "abc", "ABC", 'a' - 'A', 0},
        {"FirstDifference", "abc", "ABD", 'a' - 'A', 'C' - 'D'},
        {"PrefixIsShorter", "ab", "abcd", -2, -2},
        {"LongerFirst", "abcd", "AB", 'a' - 'A', 2},
        {"CyrillicNotFolded", QStringLiteral("я"), QStringLiteral("Я"), 0x44F - 0x42F,
         0x44F - 0x42F},
        {"UnderscoreAgainstLetter", "_", "a", '_' - 'a', '_' - 'A'},
    };
    for (const TCompareCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CompareStr(c.A, c.B), c.Str);
        EXPECT_EQ(CompareText(c.A, c.B), c.Text);
        EXPECT_EQ(SameText(c.A, c.B), c.Text == 0);
    }
}

TEST(Strings, AnsiCompareText_FoldsEveryScript)
{
    EXPECT_EQ(AnsiCompareText(QStringLiteral("Привет"), QStringLiteral("пРИВЕТ")), 0);
    EXPECT_TRUE(AnsiSameText(QStringLiteral("ÄÖ"), QStringLiteral("äö")));
    // Just the sign is checked for unequal texts, so callers should not rely on a particular
    // magnitude from this comparison.
    EXPECT_LT(AnsiCompareText(QStringLiteral("абв"), QStringLiteral("АБГ")), 0);
    EXPECT_GT(AnsiCompareText(QStringLiteral("b"), QStringLiteral("A")), 0);
    EXPECT_FALSE(AnsiSameText(QStringLiteral("ab"), QStringLiteral("abc")));
}

TEST(Strings, QuotedStr_DoublesTheQuote)
{
    EXPECT_EQ(QuotedStr(""), "''");
    EXPECT_EQ(QuotedStr("it's"), "'it''s'");
    // Two quotes are doubled to four and the enclosing pair makes six.
    EXPECT_EQ(QuotedStr("''"), "''''''");
    EXPECT_EQ(QuotedStr("say \"hi\"", u'"'), "\"say \"\"hi\"\"\"");
}

TEST(Strings, IntToStrAndHex_CoverTheFullRangeAtEachWidth)
{
    EXPECT_EQ(IntToStr(std::numeric_limits<int>::min()), "-2147483648");
    EXPECT_EQ(IntToStr(std::numeric_limits<qint64>::min()), "-9223372036854775808");
    EXPECT_EQ(UIntToStr(std::numeric_limits<quint64>::max()), "18446744073709551615");
    // The second argument is a minimum width: 255 is padded to four digits, while 0x1234ABCD keeps
    // its eight although two were asked for.
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    EXPECT_EQ(IntToHex(0x1234ABCD, 2), "1234ABCD");
    // A negative number is shown as the two's complement of its own type, so -1 gives eight digits
    // as int and sixteen as qint64, and a qint16 -2 gives FFFE.
    EXPECT_EQ(IntToHex(-1, 0), "FFFFFFFF");
    EXPECT_EQ(IntToHex(qint64(-1), 0), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(IntToHex(qint16(-2), 1), "FFFE");
    EXPECT_EQ(IntToHex(0, 0), "0");
}

// Serves both the 32-bit and the 64-bit table, hence the wide Value, which is compared only when
// Ok is true.
struct TIntCase {
    const char *Name;
    QString Text;
    bool Ok;
    qint64 Value;
};

TEST(Strings, TryStrToInt_AcceptsSignsBlanksAndHexPrefixes)
{
    // Hexadecimal text fills the bits of the type: $FFFFFFFF is accepted and wraps to -1, while
    // $100000000 needs a 33rd bit and is refused. Decimal text must lie within the signed range.
    // Blanks are accepted in front but not after the sign, inside or at the end.
    const std::vector<TIntCase> cases = {
        {"Zero", "0", true, 0},
        {"LeadingBlanks", "   42", true, 42},
        {"Plus", "+7", true, 7},
        {"Minimum", "-2147483648", true, std::numeric_limits<int>::min()},
        {"Maximum", "2147483647", true, std::numeric_limits<int>::max()},
        {"LeadingZeros", "000012", true, 12},
        {"Dollar", "$ff", true, 255},
        {"ZeroX", "0x1F", true, 31},
        {"ZeroUpperX", "0XFF", true, 255},
        {"NegativeHex", "-$10", true, -16},
        {"HexWrapsAtFullWidth", "$FFFFFFFF", true, -1},
        {"HexHighBit", "$80000000", true, std::numeric_limits<int>::min()},
        {"Empty", "", false, 0},
        {"OnlyBlanks", "  ", false, 0},
        {"OnlySign", "-", false, 0},
        {"OnlyDollar", "$", false, 0},
        {"OnlyZeroX", "0x", false, 0},
        {"TrailingBlank", "42 ", false, 0},
        {"InnerBlank", "4 2", false, 0},
        {"BlankAfterSign", "- 4", false, 0},
        {"DoubleSign", "+-4", false, 0},
        {"OnePastMaximum", "2147483648", false, 0},
        {"OnePastMinimum", "-2147483649", false, 0},
        {"HexTooWide", "$100000000", false, 0},
        {"Fraction", "1.5", false, 0},
        {"Exponent", "1e3", false, 0},
        {"BareX", "x10", false, 0},
        {"BadHexDigit", "$FG", false, 0},
    };
    for (const TIntCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // A non-zero start makes the "Zero" case prove that the result was really written.
        int value = 12345;
        EXPECT_EQ(TryStrToInt(c.Text, value), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(value, c.Value);
        }
    }
}

TEST(Strings, TryStrToInt64_CoversTheFullRange)
{
    // 4294967296 is 2^32, which an int can't hold, so this row shows that parsing is not done in
    // 32 bits. The last row has seventeen hexadecimal digits, one more than 64 bits can take.
    const std::vector<TIntCase> cases = {
        {"Minimum", "-9223372036854775808", true, std::numeric_limits<qint64>::min()},
        {"Maximum", "9223372036854775807", true, std::numeric_limits<qint64>::max()},
        {"HexWrapsAtFullWidth", "$FFFFFFFFFFFFFFFF", true, -1},
        {"WiderThanInt", "4294967296", true, 4294967296LL},
        {"OnePastMaximum", "9223372036854775808", false, 0},
        {"OnePastMinimum", "-9223372036854775809", false, 0},
        {"HexTooWide", "0x10000000000000000", false, 0},
    };
    for (const TIntCase &c : cases) {
        SCOPED_TRACE(c.Name);
        qint64 value = 0;
        EXPECT_EQ(TryStrToInt64(c.Text, value), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(value, c.Value);
        }
    }
}

TEST(Strings, StrToInt_ParsesOrRaisesWithTheText)
{
    EXPECT_EQ(StrToInt(" -12"), -12);
    EXPECT_EQ(StrToInt64("$7FFFFFFFFFFFFFFF"), std::numeric_limits<qint64>::max());
    try {
        // The message must quote the rejected text as it was given, since that is what a user
        // sees.
        StrToInt("12a");
        FAIL() << "no exception";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
    }
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_EQ(StrToIntDef("x", -7), -7);
    EXPECT_EQ(StrToIntDef("8", -7), 8);
    // Empty text counts as invalid, so the default is returned and not zero.
    EXPECT_EQ(StrToInt64Def("", 99), 99);
}

TEST(Strings, BoolToStr_NumericOrNamed)
{
    // True is written as -1 unless the second argument asks for names.
    EXPECT_EQ(BoolToStr(true), "-1");
    EXPECT_EQ(BoolToStr(false), "0");
    EXPECT_EQ(BoolToStr(true, true), "True");
    EXPECT_EQ(BoolToStr(false, true), "False");
}

struct TBoolCase {
    const char *Name;
    QString Text;
    bool Ok;
    bool Value;
};

// Gives the tests below the decimal separator as a parameter. Their texts are written with a
// comma, which the helpers turn into the separator under test.
class StrToBoolTest : public RtlTest::DecimalSeparatorTest {};

TEST_P(StrToBoolTest, TryStrToBool_NamesIgnoreCaseNumbersUseTheSeparator)
{
    // Names must match in full apart from case, so "Tru" fails. Other text is read as a number,
    // and a non-zero one is true: "0,5" gives true and "0,0" gives false.
    const std::vector<TBoolCase> cases = {
        {"True", "True", true, true},
        {"LowerTrue", "true", true, true},
        {"UpperFalse", "FALSE", true, false},
        {"Zero", "0", true, false},
        {"MinusOne", "-1", true, true},
        {"Fraction", "0,5", true, true},
        {"FractionalZero", "0,0", true, false},
        {"Yes", "yes", false, false},
        {"Empty", "", false, false},
        {"TruePrefix", "Tru", false, false},
    };
    for (const TBoolCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Starting from the opposite of the expected value makes a parser that reports success
        // without writing fail.
        bool value = !c.Value;
        EXPECT_EQ(TryStrToBool(RtlTest::WithDecimal(c.Text, Separator()), value), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(value, c.Value);
        }
    }
}

TEST_P(StrToBoolTest, StrToBool_RaisesForOtherText)
{
    EXPECT_TRUE(StrToBool(Expect("2,5")));
    try {
        StrToBool("maybe");
        FAIL() << "no exception";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), "'maybe' is not a valid boolean value");
    }
}

// GoogleTest runs TEST_P bodies only for an instantiated suite, so without this line neither test
// above would execute.
RTL_INSTANTIATE_FOR_BOTH_SEPARATORS(StrToBoolTest);

TEST(Strings, StrToBool_ExplicitSettingsOverrideTheProcessOnes)
{
    bool value = false;
    // The invariant settings use a dot, so the comma is refused here whatever separator the
    // process has.
    EXPECT_FALSE(TryStrToBool("0,5", value, TFormatSettings::Invariant()));
    EXPECT_TRUE(TryStrToBool("0.5", value, TFormatSettings::Invariant()));
    EXPECT_TRUE(value);
}

struct TReplaceCase {
    const char *Name;
    QString Text, Old, New;
    TReplaceFlags Flags;
    QString Expected;
};

TEST(Strings, StringReplace_FirstOrAllWithOptionalCaseFolding)
{
    using enum TReplaceFlag;
    // Empty flags replace the first match only. The search goes on after the matched text and not
    // inside the replacement: "aaa" loses its first two letters to "b" and keeps the third, and
    // replacing "a" by "aa" ends instead of feeding itself. An empty pattern leaves the text as it
    // is.
    const std::vector<TReplaceCase> cases = {
        {"FirstOnly", "a-b-c", "-", "+", {}, "a+b-c"},
        {"All", "a-b-c", "-", "+", rfReplaceAll, "a+b+c"},
        {"CaseSensitiveMiss", "Hello", "hello", "x", rfReplaceAll, "Hello"},
        {"IgnoreCase", "Hello hello", "HELLO", "x", rfReplaceAll | rfIgnoreCase, "x x"},
        {"IgnoreCaseCyrillic", QStringLiteral("Сумма СУММА"), QStringLiteral("сумма"), "S",
         rfReplaceAll | rfIgnoreCase, "S S"},
        {"NoOverlap", "aaa", "aa", "b", rfReplaceAll, "ba"},
        {"LongerReplacementNotRescanned", "ab", "a", "aa", rfReplaceAll, "aab"},
        {"EmptyPatternLeavesText", "abc", "", "x", rfReplaceAll, "abc"},
        {"DeleteAll", "a b c", " ", "", rfReplaceAll, "abc"},
    };
    for (const TReplaceCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(StringReplace(c.Text, c.Old, c.New, c.Flags), c.Expected);
    }
}

struct TPosCase {
    const char *Name;
    QString Sub, Text;
    qsizetype Offset, Expected;
};

TEST(Strings, Pos_IsOneBasedAndZeroWhenAbsent)
{
    // The result counts from the start of the text, not from the offset: searching "abcb" for "b"
    // from 3 gives 4. An offset below 1 gives 0 even when the text holds the substring.
    const std::vector<TPosCase> cases = {
        {"Found", "b", "abcb", 1, 2},        {"FromOffset", "b", "abcb", 3, 4},
        {"AtOffset", "b", "abcb", 4, 4},     {"Absent", "x", "abc", 1, 0},
        {"EmptySub", "", "abc", 1, 0},       {"OffsetZero", "a", "abc", 0, 0},
        {"OffsetPastEnd", "c", "abc", 4, 0}, {"CaseSensitive", "B", "abc", 1, 0},
    };
    for (const TPosCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Pos(c.Sub, c.Text, c.Offset), c.Expected);
    }
}

struct TCopyCase {
    const char *Name;
    qsizetype Index, Count;
    QString Expected;
};

TEST(Strings, Copy_ClampsIndexAndCount)
{
    const QString text = "abcdef";
    // An index below 1 is moved to 1 without shortening the count, so (-5, 2) gives "ab". The
    // largest count checks that index plus count is not simply added, which would overflow.
    const std::vector<TCopyCase> cases = {
        {"Middle", 2, 3, "bcd"},
        {"IndexZeroCountsFromFirst", 0, 3, "abc"},
        {"NegativeIndex", -5, 2, "ab"},
        {"CountPastEnd", 5, 100, "ef"},
        {"HugeCount", 1, std::numeric_limits<qsizetype>::max(), "abcdef"},
        {"LastCharacter", 6, 1, "f"},
        {"IndexPastEnd", 7, 1, ""},
        {"ZeroCount", 2, 0, ""},
        {"NegativeCount", 2, -1, ""},
    };
    for (const TCopyCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Copy(text, c.Index, c.Count), c.Expected);
    }
}

} // namespace
