#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"

#include <gtest/gtest.h>

namespace {

using Json::Value;
using Json::WriteOption;

TEST(JsonWriter, WritesCompactText)
{
    Value v = Value::Object();
    v.Add("id", Value(7));
    v.Add("tags", Value::Array()).Add(Value(true));
    v.Find("tags")->Add(Value());
    v.Add("price", Value::Number("12.50"));
    v.Add("empty", Value::Object());
    v.Add("name", Value(""));
    EXPECT_EQ(Json::Write(v), R"({"id":7,"tags":[true,null],"price":12.50,"empty":{},"name":""})");
}

struct EscapeCase {
    const char *name;
    QString text;
    QByteArray standard;
    QByteArray asciiOnly;
};

void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }

class StringEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscaping, WritesAndReadsBack)
{
    const EscapeCase &c = GetParam();
    const Value v(c.text);
    EXPECT_EQ(Json::Write(v), c.standard);
    const QByteArray ascii = Json::Write(v, WriteOption::AsciiOnly);
    EXPECT_EQ(ascii, c.asciiOnly);
    for (char byte : ascii)
        EXPECT_TRUE(byte >= 0x20 && byte <= 0x7F);
    EXPECT_EQ(Json::Parse(c.standard).AsString(), c.text);
    EXPECT_EQ(Json::Parse(ascii).AsString(), c.text);
    // As a member name the same rules apply.
    Value object = Value::Object();
    object.Add(c.text, Value(1));
    EXPECT_EQ(Json::Write(object), "{" + c.standard + ":1}");
}

INSTANTIATE_TEST_SUITE_P(
    Json, StringEscaping,
    ::testing::Values(
        EscapeCase{"PlainAscii", "Order 15/B", R"("Order 15/B")", R"("Order 15/B")"},
        EscapeCase{"QuoteAndBackslash", R"(say "C:\x")", R"("say \"C:\\x\"")", R"("say \"C:\\x\"")"},
        EscapeCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\u0008\u000c\u000a\u000d\u0009")"},
        EscapeCase{"OtherControls", QStringView(u"\0\x01\x1f", 3).toString(), R"("\u0000\u0001\u001f")",
                   R"("\u0000\u0001\u001f")"},
        EscapeCase{"Delete", "\x7f", "\"\x7f\"", "\"\x7f\""},
        EscapeCase{"Cyrillic", QStringLiteral("Привет"), "\"Привет\"",
                   R"("\u041f\u0440\u0438\u0432\u0435\u0442")"},
        EscapeCase{"Latin1Supplement", QStringLiteral("é"), "\"é\"", R"("\u00e9")"},
        EscapeCase{"NonBmp", QStringLiteral("a😀b"), "\"a😀b\"", R"("a\ud83d\ude00b")"},
        EscapeCase{"LongMixed", QStringLiteral("Заказ \"№ 15\"\nготов 😀 ok"),
                   "\"Заказ \\\"№ 15\\\"\\nготов 😀 ok\"",
                   R"("\u0417\u0430\u043a\u0430\u0437 \"\u2116 15\"\u000a\u0433\u043e\u0442\u043e\u0432 \ud83d\ude00 ok")"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JsonWriter, IndentsWithTwoSpaces)
{
    const Value v = Json::Parse(QByteArray(R"({"a":1,"b":[true,{"c":null}],"d":[],"e":{}})"));
    const QByteArray expected = "{\n"
                                "  \"a\": 1,\n"
                                "  \"b\": [\n"
                                "    true,\n"
                                "    {\n"
                                "      \"c\": null\n"
                                "    }\n"
                                "  ],\n"
                                "  \"d\": [],\n"
                                "  \"e\": {}\n"
                                "}\n";
    EXPECT_EQ(Json::Write(v, WriteOption::Indented), expected);
    EXPECT_EQ(Json::Parse(expected), v);
}

TEST(JsonWriter, CombinesIndentAndAsciiOnly)
{
    const Value v = Json::Parse(QStringLiteral("[\"Ж\"]"));
    EXPECT_EQ(Json::Write(v, WriteOption::Indented | WriteOption::AsciiOnly), "[\n  \"\\u0416\"\n]\n");
}

class RoundTrip : public ::testing::TestWithParam<const char *> {};

// Compact input comes back byte for byte: member order, duplicates, number texts and escapes
// that the writer would produce itself.
TEST_P(RoundTrip, CompactTextIsReproduced)
{
    const QByteArray text = GetParam();
    const Value first = Json::Parse(text);
    const QByteArray written = Json::Write(first);
    EXPECT_EQ(written, text);
    EXPECT_EQ(Json::Parse(written), first);
}

INSTANTIATE_TEST_SUITE_P(
    Json, RoundTrip,
    ::testing::Values(
        "null", "true", "\"\"", "-0", "1e400", "[]", "{}",
        R"([42,42.0,1e3,1E-3,-0,1e400,12345678901234567890,-9223372036854775808])",
        R"({"z":1,"a":2,"z":3,"":4})",
        R"([{"ID":1,"NAME":"Иванов","NOTE":"a\"b\\c\nd","D":"2024-03-15T10:22:33"},{"ID":2,"NAME":"","NOTE":null,"D":"x"}])",
        R"([[[[[]]]],{"a":{"b":{"c":[true,false,null]}}}])"),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST(JsonWriter, EscapesParsedInputTheWriterWay)
{
    const Value v = Json::Parse(QByteArray(R"(["\u0041\/\u00e9\ud83d\ude00\u001F"])"));
    EXPECT_EQ(Json::Write(v), "[\"A/é😀\\u001f\"]");
}

Value Nested(int depth)
{
    Value v = Value::Array();
    for (int level = 1; level < depth; ++level) {
        Value outer = Value::Array();
        outer.Add(std::move(v));
        v = std::move(outer);
    }
    return v;
}

TEST(JsonWriter, WritesTreeAtNestingLimit)
{
    const QByteArray text = Json::Write(Nested(Json::kMaxNestingDepth));
    EXPECT_EQ(text.size(), 2 * Json::kMaxNestingDepth);
    EXPECT_TRUE(Json::Parse(text).IsArray());
}

TEST(JsonWriter, RefusesTreeTooDeepToReadBack)
{
    EXPECT_THROW(Json::Write(Nested(Json::kMaxNestingDepth + 1)), Rtl::EInvalidOperation);
}

} // namespace
