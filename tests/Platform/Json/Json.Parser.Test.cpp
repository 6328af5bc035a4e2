/*
 * Checks the JSON parser through its throwing and non-throwing entry points. A table of malformed
 * inputs fixes the reason and position of each error, and a second table fixes how string literals
 * decode. Other tests sit exactly on and just past the nesting and size limits, and overwrite the
 * source buffer after parsing to show that the tree does not depend on it. Small builders produce
 * the deep and the very large inputs.
 */
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <sys/mman.h>

namespace {

QByteArray Repeat(const char *unit, int times)
{
    return QByteArray(unit).repeated(times);
}

// Balanced, so depth alone decides the outcome: depth 3 gives [[[]]].
QByteArray NestedArrays(int depth) { return Repeat("[", depth) + Repeat("]", depth); }

// Each level adds the five bytes {"a": before the innermost 1, which is why the expected offset
// for objects is five times the depth.
QByteArray NestedObjects(int depth) { return Repeat("{\"a\":", depth) + "1" + Repeat("}", depth); }

// A gigabyte of one byte. Fresh memory faulted in page by page costs seconds, so its pages are
// asked for as huge ones and mapped in one call first (where the kernel refuses, it costs time only).
QByteArray Filled(qsizetype size, char byte)
{
    // Left uninitialised so that no page need be touched before the kernel is advised about the
    // range.
    QByteArray bytes(size, Qt::Uninitialized);
    constexpr std::uintptr_t kPage = 4096;
    // madvise needs a page-aligned start, so the address is rounded up: 0x10010 becomes 0x11000.
    // The end is rounded down, which keeps the range to whole pages inside the buffer.
    const auto begin = (reinterpret_cast<std::uintptr_t>(bytes.data()) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes.data()) + std::uintptr_t(size)) & ~(kPage - 1);
    // In a small buffer the rounded ends can meet or cross, and the unsigned difference would then
    // wrap to a huge length.
    if (end > begin) {
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
    }
    // Covers the whole buffer, including the partial pages at both ends that the advice left out.
    // The contents therefore do not depend on whether madvise succeeded.
    std::memset(bytes.data(), byte, size_t(size));
    return bytes;
}

struct MalformedCase {
    const char *name;
    // A QByteArray rather than a plain pointer, so rows with a NUL can give their length;
    // otherwise the text would stop at the NUL.
    QByteArray input;
    QString reason;
    // Offset counts bytes from 0, while line and column count from 1 and the column counts
    // characters. In ["ж", ?] the letter takes two bytes, so the question mark is at offset 7 and
    // also at column 7, not 8.
    qsizetype offset;
    qsizetype line;
    qsizetype column;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Printing the name keeps raw bytes and the 100000 brackets of one row out of the test log.
void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.name; }

class MalformedInput : public ::testing::TestWithParam<MalformedCase> {};

// The position depends on the kind of error. An unterminated string points to its opening quote, a
// bad escape to its backslash, and a bad number or literal to its first character: [1e+] reports
// offset 1. Invalid UTF-8 points to the first byte of the bad sequence, and truncated input to the
// offset just past the last byte.
TEST_P(MalformedInput, ReportsReasonAndPosition)
{
    const MalformedCase &c = GetParam();
    try {
        Json::Parse(c.input);
        // FAIL returns from the test, so input that parses by mistake is reported here and does
        // not reach the catch.
        FAIL() << "parsed without an error";
    } catch (const Json::EJsonParseError &e) {
        EXPECT_EQ(e.Error().Reason, c.reason);
        EXPECT_EQ(e.Error().Offset, c.offset);
        EXPECT_EQ(e.Error().Line, c.line);
        EXPECT_EQ(e.Error().Column, c.column);
    }
}

// One row per defect class; positions are where a reader should look.
INSTANTIATE_TEST_SUITE_P(
    Json, MalformedInput,
    ::testing::Values(
        MalformedCase{"EmptyInput", "", "Unexpected end of input", 0, 1, 1},
        MalformedCase{"WhitespaceOnly", " \n ", "Unexpected end of input", 3, 2, 2},
        MalformedCase{"TruncatedArray", "[1,", "Unexpected end of input", 3, 1, 4},
        MalformedCase{"TruncatedObject", "{\"a\":", "Unexpected end of input", 5, 1, 6},
        MalformedCase{"TruncatedString", "[\"abc", "Unterminated string", 1, 1, 2},
        MalformedCase{"TruncatedEscape", "\"ab\\", "Unterminated string", 0, 1, 1},
        MalformedCase{"BadEscape", "\"a\\x\"", "Invalid escape sequence", 2, 1, 3},
        MalformedCase{"BadUnicodeEscapeDigit", "\"\\u12G4\"", "Invalid escape sequence", 1, 1, 2},
        MalformedCase{"ShortUnicodeEscape", "\"\\u12\"", "Invalid escape sequence", 1, 1, 2},
        MalformedCase{"InvalidUtf8Byte", "\"a\xFF\"", "Invalid UTF-8", 2, 1, 3},
        MalformedCase{"StrayContinuationByte", "[\"\x80\"]", "Invalid UTF-8", 2, 1, 3},
        MalformedCase{"TruncatedUtf8Sequence", "\"\xD0\"", "Invalid UTF-8", 1, 1, 2},
        MalformedCase{"OverlongTwoByteUtf8", "\"\xC0\xAF\"", "Invalid UTF-8", 1, 1, 2},
        MalformedCase{"OverlongThreeByteUtf8", "\"\xE0\x80\xAF\"", "Invalid UTF-8", 1, 1, 2},
        MalformedCase{"Utf8EncodedSurrogate", "\"\xED\xA0\x80\"", "Invalid UTF-8", 1, 1, 2},
        MalformedCase{"Utf8BeyondU10FFFF", "\"\xF4\x90\x80\x80\"", "Invalid UTF-8", 1, 1, 2},
        MalformedCase{"InvalidUtf8BeforeEscape", "\"\xFF\\n\"", "Invalid UTF-8", 1, 1, 2},
        MalformedCase{"InvalidUtf8AfterEscape", "\"\\n\xFF\"", "Invalid UTF-8", 3, 1, 4},
        MalformedCase{"LoneHighSurrogate", "\"\\uD800\"", "Unpaired surrogate in \\u escape", 1, 1, 2},
        MalformedCase{"LoneLowSurrogate", "\"x\\uDC00\"", "Unpaired surrogate in \\u escape", 2, 1, 3},
        MalformedCase{"HighSurrogateBeforeNonLow", "\"\\uD800\\u0041\"", "Unpaired surrogate in \\u escape", 1, 1, 2},
        MalformedCase{"ControlCharacterInString", "\"a\tb\"", "Unescaped control character U+0009 in string", 2, 1, 3},
        MalformedCase{"NulInString", QByteArray("\"a\0b\"", 5), "Unescaped control character U+0000 in string", 2, 1, 3},
        MalformedCase{"NewlineInString", "[\"a\nb\"]", "Unescaped control character U+000A in string", 3, 1, 4},
        MalformedCase{"LeadingZero", "[01]", "Leading zero in number", 1, 1, 2},
        MalformedCase{"NegativeLeadingZero", "-012", "Leading zero in number", 0, 1, 1},
        MalformedCase{"FractionWithoutDigits", "1.", "Invalid number", 0, 1, 1},
        MalformedCase{"ExponentWithoutDigits", "[1e+]", "Invalid number", 1, 1, 2},
        MalformedCase{"LoneMinus", "-", "Invalid number", 0, 1, 1},
        MalformedCase{"PlusSign", "+1", "Unexpected character '+'", 0, 1, 1},
        MalformedCase{"InvalidLiteral", "[tru]", "Invalid literal", 1, 1, 2},
        MalformedCase{"NotANumber", "NaN", "Unexpected character 'N'", 0, 1, 1},
        MalformedCase{"SingleQuotes", "['a']", "Unexpected character '''", 1, 1, 2},
        MalformedCase{"TrailingComma", "[1,]", "Unexpected character ']'", 3, 1, 4},
        MalformedCase{"MissingColon", "{\"a\" 1}", "Unexpected character '1'", 5, 1, 6},
        MalformedCase{"NameNotString", "{a:1}", "Unexpected character 'a'", 1, 1, 2},
        MalformedCase{"EscapedNameRepeatedUnescaped", R"([{"a\"b":1},{"a"b":1}])", "Unexpected character 'b'", 16, 1, 17},
        MalformedCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "Unexpected character U+FEFF", 0, 1, 1},
        MalformedCase{"NonAsciiOutsideString", "[\xD0\xB6]", "Unexpected character U+0436", 1, 1, 2},
        MalformedCase{"InvalidUtf8OutsideString", "[\xFF]", "Invalid UTF-8", 1, 1, 2},
        MalformedCase{"NulOutsideString", QByteArray("[\0]", 3), "Unexpected character U+0000", 1, 1, 2},
        MalformedCase{"TrailingGarbage", "{} x", "Trailing characters after JSON value", 3, 1, 4},
        MalformedCase{"TwoValues", "1 2", "Trailing characters after JSON value", 2, 1, 3},
        MalformedCase{"PositionOnLaterLine", "[\n  1,\n  ?]", "Unexpected character '?'", 9, 3, 3},
        MalformedCase{"ColumnCountsCharacters", "[\"\xD0\xB6\", ?]", "Unexpected character '?'", 7, 1, 7},
        MalformedCase{"ArraysTooDeep", NestedArrays(Json::kMaxNestingDepth + 1), "Nesting too deep",
                      Json::kMaxNestingDepth, 1, Json::kMaxNestingDepth + 1},
        MalformedCase{"ObjectsTooDeep", NestedObjects(Json::kMaxNestingDepth + 1), "Nesting too deep",
                      5 * Json::kMaxNestingDepth, 1, 5 * Json::kMaxNestingDepth + 1},
        MalformedCase{"HostileNesting", Repeat("[", 100000), "Nesting too deep",
                      Json::kMaxNestingDepth, 1, Json::kMaxNestingDepth + 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JsonParser, NestingAtLimitParses)
{
    Json::Value arrays = Json::Parse(NestedArrays(Json::kMaxNestingDepth));
    const Json::Value *inner = &arrays;
    // The root is already level 1, so depth minus one steps reach the innermost array: two steps
    // for [[[]]].
    for (int level = 1; level < Json::kMaxNestingDepth; ++level)
        inner = &inner->At(0);
    EXPECT_TRUE(inner->IsArray());
    EXPECT_EQ(inner->Count(), 0);

    Json::Value objects = Json::Parse(NestedObjects(Json::kMaxNestingDepth));
    EXPECT_TRUE(objects.Find("a")->IsObject());
}

TEST(JsonParser, InputAtSizeLimitParsesAndOneByteMoreIsRejected)
{
    // One byte over the limit. A 7 followed by spaces is valid JSON at any length, so size is the
    // only ground for refusing it.
    QByteArray text = Filled(Json::kMaxInputBytes + 1, ' ');
    text[0] = '7';
    try {
        Json::Parse(text);
        FAIL() << "parsed an input past the limit";
    } catch (const Json::EJsonParseError &e) {
        EXPECT_EQ(e.Error().Reason, "Input too large");
        EXPECT_EQ(e.Error().Offset, 0);
    }
    // The overload taking a pointer and a length must apply the limit too.
    EXPECT_THROW(Json::Parse(text.constData(), text.size()), Json::EJsonParseError);

    // Shortens the same buffer to exactly the limit, which saves building a second one of that
    // size.
    text.chop(1);
    EXPECT_EQ(Json::Parse(text).AsInt64(), 7);
}

TEST(JsonParser, ErrorMessageNamesLineAndColumn)
{
    try {
        Json::Parse(QByteArray("{\n \"a\": [1, }"));
        FAIL() << "parsed without an error";
    } catch (const Rtl::Exception &e) {
        EXPECT_EQ(e.Message(), "Unexpected character '}' at line 2, column 11");
    }
}

TEST(JsonParser, TryParseFillsResultOnSuccess)
{
    Json::Value result;
    // TryParse returns the error, so an empty optional means success.
    EXPECT_FALSE(Json::TryParse(QByteArray(R"({"a":[1,"x"]})"), result).has_value());
    EXPECT_EQ(result.Find("a")->At(1).AsString(), "x");
}

TEST(JsonParser, TryParseReturnsErrorAndLeavesResult)
{
    // Starts as an empty array, not a default value, so clearing the result or leaving the partly
    // read elements 1 and 2 in it would both show.
    Json::Value result = Json::Value::Array();
    const auto error = Json::TryParse(QByteArray("[1, 2"), result);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Reason, "Unexpected end of input");
    // The input is five bytes long, so offset 5 is its end, where the closing bracket was
    // expected.
    EXPECT_EQ(error->Offset, 5);
    EXPECT_TRUE(result.IsArray());
    EXPECT_EQ(result.Count(), 0);
}

// The json field holds the literal with its quotes, as bytes; expected is the decoded text. A row
// with a NUL inside gives its length, since the text would otherwise end there.
struct StringCase {
    const char *name;
    QByteArray json;
    QString expected;
};

void PrintTo(const StringCase &c, std::ostream *os) { *os << c.name; }

class StringDecoding : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringDecoding, YieldsUtf16Text)
{
    const StringCase &c = GetParam();
    // As the root value the string is the entire document; the next check decodes the same literal
    // inside an object.
    EXPECT_EQ(Json::Parse(c.json).AsString(), c.expected);
    // The same string as a member value, where the parser keeps it borrowed.
    EXPECT_EQ(Json::Parse("{\"s\":" + c.json + "}").Find("s")->AsString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Json, StringDecoding,
    ::testing::Values(
        StringCase{"Empty", R"("")", QString()},
        StringCase{"Ascii", R"("ABC-12")", "ABC-12"},
        StringCase{"Cyrillic", "\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"", QString::fromUtf8("Привет")},
        StringCase{"NonBmp", "\"\xF0\x9F\x98\x80\"", QString::fromUtf8("😀")},
        StringCase{"ShortEscapes", R"("\"\\\/\b\f\n\r\t")", QString::fromLatin1("\"\\/\b\f\n\r\t")},
        StringCase{"UnicodeEscapes", R"("\u00e9\u041F\u20AC")", QString::fromUtf8("éП€")},
        StringCase{"SurrogatePairEscape", R"("\ud83d\ude00")", QString::fromUtf8("😀")},
        StringCase{"EscapedNul", R"("a\u0000b")", QStringView(u"a\0b", 3).toString()},
        StringCase{"EscapesAmongCyrillic", "\"\xD0\xB0\\n\xD0\xB1\"", QString::fromUtf8("а\nб")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JsonParser, ParsesQString)
{
    const Json::Value v = Json::Parse(QStringLiteral("{\"Имя\": \"Ёж 😀\"}"));
    EXPECT_EQ(v.Find(u"Имя")->AsString(), QStringLiteral("Ёж 😀"));
}

TEST(JsonParser, QStringWithLoneSurrogateIsRejected)
{
    QString text = QStringLiteral("[\"Ж");
    text += QChar(0xD800);
    text += QStringLiteral("\"]");
    Json::Value result;
    const auto error = Json::TryParse(text, result);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Reason, "Unpaired surrogate");
    // Positions refer to the UTF-8 form even for QString input: the bracket, the quote and two
    // bytes for Ж come to 4, where the UTF-16 index would be 3. The column counts characters, so
    // the surrogate is the fourth.
    EXPECT_EQ(error->Offset, 4);
    EXPECT_EQ(error->Column, 4);
}

// The caller's bytes may change or vanish after parsing; the tree must not point into them.
TEST(JsonParser, CopiesBytesItDoesNotOwn)
{
    char buffer[] = R"(["abc",12])";
    // fromRawData wraps the buffer without copying, so this QByteArray looks like an ordinary one
    // but does not own its bytes.
    const QByteArray raw = QByteArray::fromRawData(buffer, qsizetype(std::strlen(buffer)));
    const Json::Value fromRaw = Json::Parse(raw);
    const Json::Value fromPointer = Json::Parse(buffer, qsizetype(std::strlen(buffer)));
    // Had either tree kept pointers into the buffer, abc would now read xxx.
    std::memset(buffer, 'x', std::strlen(buffer));
    for (const Json::Value *v : {&fromRaw, &fromPointer}) {
        EXPECT_EQ(v->At(0).AsString(), "abc");
        EXPECT_EQ(v->At(1).NumberText(), "12");
    }
}

TEST(JsonParser, SharedBufferOutlivesCallerCopy)
{
    Json::Value v;
    {
        QByteArray text = R"({"name":"value","n":1.25})";
        v = Json::Parse(text);
        // Parsing may share the QByteArray's data instead of copying it. If the tree holds its own
        // reference, fill detaches and writes to a separate copy; with a bare pointer the values
        // would turn into x or dangle after the scope ends.
        text.fill('x');
    }
    EXPECT_EQ(v.Find("name")->AsString(), "value");
    EXPECT_EQ(v.Find("n")->NumberText(), "1.25");
}

TEST(JsonParser, HugeNumberStaysText)
{
    // A 1 and 1048576 zeros. The value is beyond both double and int64, so each conversion must
    // return false rather than infinity or a wrapped number, while the text keeps every digit.
    const QByteArray digits = "1" + QByteArray(1 << 20, '0');
    const Json::Value v = Json::Parse("[" + digits + "]");
    EXPECT_EQ(v[0].NumberText(), digits);
    double d = 0;
    EXPECT_FALSE(v[0].TryGetDouble(d));
    std::int64_t i = 0;
    EXPECT_FALSE(v[0].TryGetInt64(i));
}

TEST(JsonParser, AcceptsAllJsonWhitespace)
{
    const Json::Value v = Json::Parse(QByteArray(" \t\r\n{ \"a\" :\n[ 1 ,\t2 ] }\r\n"));
    // The writer puts no spaces between tokens, so the comparison shows that space, tab, CR and LF
    // before, between and after the tokens left no trace.
    EXPECT_EQ(Json::Write(v), R"({"a":[1,2]})");
}

} // namespace
