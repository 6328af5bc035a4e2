#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace {

using Json::Value;
using Json::ValueKind;

Value ParseMember(const QByteArray &json) { return Json::Parse(R"({"v":)" + json + "}"); }

// ---- numbers ----------------------------------------------------------------------------------

struct NumberCase {
    const char *name;
    QByteArray text;
    std::optional<std::int64_t> int64;
    std::optional<double> real;
};

void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.name; }

class NumberReading : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberReading, KeepsTextAndConvertsExactlyOrFails)
{
    const NumberCase &c = GetParam();
    const Value doc = ParseMember(c.text);
    const Value &v = *doc.Find("v");
    EXPECT_EQ(v.NumberText(), c.text);
    EXPECT_EQ(Json::Write(doc), R"({"v":)" + c.text + "}");

    std::int64_t i = -1;
    EXPECT_EQ(v.TryGetInt64(i), c.int64.has_value());
    if (c.int64)
        EXPECT_EQ(i, *c.int64);
    else
        EXPECT_THROW(v.AsInt64(), Rtl::EConvertError);

    double d = -1;
    EXPECT_EQ(v.TryGetDouble(d), c.real.has_value());
    if (c.real) {
        EXPECT_EQ(d, *c.real);
        EXPECT_EQ(std::signbit(d), std::signbit(*c.real));
    } else {
        EXPECT_THROW(v.AsDouble(), Rtl::EConvertError);
    }
}

constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Json, NumberReading,
    ::testing::Values(
        NumberCase{"Integer", "42", 42, 42.0},
        NumberCase{"IntegerWithFraction", "42.0", std::nullopt, 42.0},
        NumberCase{"Exponent", "1e3", std::nullopt, 1000.0},
        NumberCase{"UpperExponentWithSign", "1E+3", std::nullopt, 1000.0},
        NumberCase{"NegativeZero", "-0", 0, -0.0},
        NumberCase{"Int64Max", "9223372036854775807", kMax64, 9223372036854775807.0},
        NumberCase{"Int64Min", "-9223372036854775808", kMin64, -9223372036854775808.0},
        NumberCase{"OnePastInt64Max", "9223372036854775808", std::nullopt, 9223372036854775808.0},
        NumberCase{"OnePastInt64Min", "-9223372036854775809", std::nullopt, -9223372036854775809.0},
        NumberCase{"TwentyDigits", "12345678901234567890", std::nullopt, 12345678901234567890.0},
        NumberCase{"ShortestDecimal", "0.1", std::nullopt, 0.1},
        NumberCase{"NegativeSmallExponent", "-1.5e-7", std::nullopt, -1.5e-7},
        NumberCase{"LargestDouble", "1.7976931348623157e308", std::nullopt, 1.7976931348623157e308},
        NumberCase{"OverflowsDouble", "1e400", std::nullopt, std::nullopt},
        NumberCase{"NegativeOverflowsDouble", "-1e400", std::nullopt, std::nullopt},
        NumberCase{"UnderflowReadsAsZero", "1e-400", std::nullopt, 0.0},
        NumberCase{"NegativeUnderflowReadsAsNegativeZero", "-0.0001e-400", std::nullopt, -0.0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JsonNumber, ConversionErrorsQuoteTheNumber)
{
    const Value doc = Json::Parse(QByteArray("[1.5, 1e400]"));
    try {
        doc[0].AsInt64();
        FAIL();
    } catch (const Rtl::EConvertError &e) {
        EXPECT_EQ(e.Message(), "JSON number 1.5 is not an exact 64-bit integer");
    }
    try {
        doc[1].AsDouble();
        FAIL();
    } catch (const Rtl::EConvertError &e) {
        EXPECT_EQ(e.Message(), "JSON number 1e400 does not fit in a double");
    }
}

struct BuiltNumberCase {
    const char *name;
    std::function<Value()> make;
    QByteArray text;
};

void PrintTo(const BuiltNumberCase &c, std::ostream *os) { *os << c.name; }

class NumberBuilding : public ::testing::TestWithParam<BuiltNumberCase> {};

TEST_P(NumberBuilding, ProducesTextThatReadsBack)
{
    const BuiltNumberCase &c = GetParam();
    const Value v = c.make();
    EXPECT_EQ(v.NumberText(), c.text);
    EXPECT_EQ(Json::Parse(Json::Write(v)), v);
}

INSTANTIATE_TEST_SUITE_P(
    Json, NumberBuilding,
    ::testing::Values(
        BuiltNumberCase{"Int", [] { return Value(-17); }, "-17"},
        BuiltNumberCase{"Int64Max", [] { return Value(kMax64); }, "9223372036854775807"},
        BuiltNumberCase{"Int64Min", [] { return Value(kMin64); }, "-9223372036854775808"},
        BuiltNumberCase{"UInt64Max", [] { return Value(std::numeric_limits<std::uint64_t>::max()); }, "18446744073709551615"},
        BuiltNumberCase{"DoubleShortest", [] { return Value(0.1); }, "0.1"},
        BuiltNumberCase{"DoubleWithFraction", [] { return Value(2.5); }, "2.5"},
        BuiltNumberCase{"DoubleWhole", [] { return Value(42.0); }, "42"},
        BuiltNumberCase{"DoubleNegativeZero", [] { return Value(-0.0); }, "-0"},
        BuiltNumberCase{"DoubleLarge", [] { return Value(1e21); }, "1e+21"},
        BuiltNumberCase{"DoubleSmallest", [] { return Value(5e-324); }, "5e-324"},
        BuiltNumberCase{"TextKeptAsWritten", [] { return Value::Number("1.50E+02"); }, "1.50E+02"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JsonNumber, DoubleTextReadsBackAsTheSameDouble)
{
    for (double d : {1.0 / 3.0, 123456.789, 6.02214076e23, -2.2250738585072014e-308}) {
        double back = 0;
        ASSERT_TRUE(Value(d).TryGetDouble(back));
        EXPECT_EQ(back, d);
    }
}

TEST(JsonNumber, NonFiniteDoubleIsRejected)
{
    EXPECT_THROW(Value(std::numeric_limits<double>::quiet_NaN()), Rtl::EConvertError);
    EXPECT_THROW(Value(std::numeric_limits<double>::infinity()), Rtl::EConvertError);
}

TEST(JsonNumber, TextOutsideNumberSyntaxIsRejected)
{
    for (const char *text : {"", "abc", "01", "1.", "+1", " 1", "1 ", "0x10", "NaN"})
        EXPECT_THROW(Value::Number(text), Rtl::EConvertError) << text;
}

// ---- kinds ------------------------------------------------------------------------------------

TEST(JsonValue, KindChecksNeverThrow)
{
    const Value doc = Json::Parse(QByteArray(R"([null,true,1,"s",[],{}])"));
    const ValueKind kinds[] = {ValueKind::Null, ValueKind::Bool, ValueKind::Number,
                               ValueKind::String, ValueKind::Array, ValueKind::Object};
    for (qsizetype i = 0; i < doc.Count(); ++i) {
        const Value &v = doc[i];
        EXPECT_EQ(v.Kind(), kinds[i]);
        EXPECT_EQ(v.IsNull(), i == 0);
        EXPECT_EQ(v.IsBool(), i == 1);
        EXPECT_EQ(v.IsNumber(), i == 2);
        EXPECT_EQ(v.IsString(), i == 3);
        EXPECT_EQ(v.IsArray(), i == 4);
        EXPECT_EQ(v.IsObject(), i == 5);
    }
}

TEST(JsonValue, ConstructorsPickTheKind)
{
    EXPECT_TRUE(Value().IsNull());
    EXPECT_TRUE(Value(nullptr).IsNull());
    EXPECT_TRUE(Value(false).IsBool());
    EXPECT_TRUE(Value("text").IsString());
    EXPECT_TRUE(Value(QStringLiteral("text")).IsString());
    EXPECT_TRUE(Value(qsizetype(3)).IsNumber());
    EXPECT_TRUE(Value(3u).IsNumber());
    EXPECT_TRUE(Value(1.5f).IsNumber());
    EXPECT_TRUE(Value::Array().IsArray());
    EXPECT_TRUE(Value::Object().IsObject());
}

struct WrongKindCase {
    const char *name;
    std::function<void()> access;
    QString message;
};

void PrintTo(const WrongKindCase &c, std::ostream *os) { *os << c.name; }

class WrongKindAccess : public ::testing::TestWithParam<WrongKindCase> {};

TEST_P(WrongKindAccess, RaisesInvalidCast)
{
    try {
        GetParam().access();
        FAIL() << "no exception";
    } catch (const Rtl::EInvalidCast &e) {
        EXPECT_EQ(e.Message(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Json, WrongKindAccess,
    ::testing::Values(
        WrongKindCase{"StringAsNumber", [] { Value("12").AsInt64(); }, "Expected a JSON number, but the value is a string"},
        WrongKindCase{"StringTryGetDouble", [] { double d; Value("1").TryGetDouble(d); }, "Expected a JSON number, but the value is a string"},
        WrongKindCase{"NumberAsString", [] { Value(1).AsString(); }, "Expected a JSON string, but the value is a number"},
        WrongKindCase{"NullAsBool", [] { Value().AsBool(); }, "Expected a JSON boolean, but the value is null"},
        WrongKindCase{"ArrayMembers", [] { Value::Array().Find("a"); }, "Expected a JSON object, but the value is an array"},
        WrongKindCase{"ArrayNameAt", [] { Value::Array().NameAt(0); }, "Expected a JSON object, but the value is an array"},
        WrongKindCase{"ObjectAddItem", [] { Value::Object().Add(Value(1)); }, "Expected a JSON array, but the value is an object"},
        WrongKindCase{"ArrayAddMember", [] { Value::Array().Add("name", Value(1)); }, "Expected a JSON object, but the value is an array"},
        WrongKindCase{"BoolCount", [] { Value(true).Count(); }, "Expected a JSON array or object, but the value is a boolean"},
        WrongKindCase{"StringAt", [] { Value("abc").At(0); }, "Expected a JSON array or object, but the value is a string"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JsonValue, PositionOutsideContainerIsRejected)
{
    Value array = Json::Parse(QByteArray("[1,2,3]"));
    EXPECT_EQ(array.At(2).AsInt64(), 3);
    try {
        array.At(3);
        FAIL();
    } catch (const Rtl::EArgumentOutOfRangeException &e) {
        EXPECT_EQ(e.Message(), "Index 3 is out of range for a JSON array of 3 items");
    }
    EXPECT_THROW(array.At(-1), Rtl::EArgumentOutOfRangeException);
    EXPECT_THROW(array.Insert(4, Value(0)), Rtl::EArgumentOutOfRangeException);
    EXPECT_THROW(Value::Object().Delete(0), Rtl::EArgumentOutOfRangeException);
}

// ---- objects ----------------------------------------------------------------------------------

TEST(JsonObject, KeepsMemberOrderAndDuplicates)
{
    const QByteArray text = R"({"b":1,"a":2,"b":3})";
    const Value v = Json::Parse(text);
    ASSERT_EQ(v.Count(), 3);
    EXPECT_EQ(v.NameAt(0), "b");
    EXPECT_EQ(v.NameAt(1), "a");
    EXPECT_EQ(v.NameAt(2), "b");
    EXPECT_EQ(v.Find("b")->AsInt64(), 1);
    EXPECT_EQ(v[2].AsInt64(), 3);
    EXPECT_EQ(Json::Write(v), text);
}

TEST(JsonObject, LookupIsExactAndCaseSensitive)
{
    const Value v = Json::Parse(QByteArray(R"({"Name":1,"name ":2,"Имя":3})"));
    EXPECT_EQ(v.Find("Name")->AsInt64(), 1);
    EXPECT_EQ(v.Find("name"), nullptr);
    EXPECT_EQ(v.Find("Name "), nullptr);
    EXPECT_EQ(v.Find("Имя")->AsInt64(), 3);
    EXPECT_EQ(v.Find(u"Имя")->AsInt64(), 3);
    EXPECT_EQ(v.Find(QStringLiteral("имя")), nullptr);
    EXPECT_TRUE(v.Contains(QLatin1StringView("Name")));
}

// Small objects are scanned, large ones use an index; both must give the same answers for every
// kind of name view, including names met again later in the object.
class ObjectLookup : public ::testing::TestWithParam<int> {};

TEST_P(ObjectLookup, FindsFirstMemberOfEachName)
{
    const int count = GetParam();
    QByteArray text = "{";
    for (int i = 0; i < count; ++i)
        text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    text += "\"k0\":-1,\"Ж\":-2}";
    const Value v = Json::Parse(text);
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "k" + QByteArray::number(i);
        ASSERT_NE(v.Find(name.constData()), nullptr) << name.constData();
        EXPECT_EQ(v.Find(name.constData())->AsInt64(), i);
        EXPECT_EQ(v.Find(QString::fromLatin1(name))->AsInt64(), i);
        EXPECT_EQ(v.Find(QLatin1StringView(name))->AsInt64(), i);
    }
    EXPECT_EQ(v.Find(u"Ж")->AsInt64(), -2);
    EXPECT_EQ(v.Find("Ж")->AsInt64(), -2);
    EXPECT_EQ(v.Find("k"), nullptr);
    EXPECT_EQ(v.Find(QString::number(count)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Json, ObjectLookup, ::testing::Values(1, 15, 16, 17, 1000),
                         [](const auto &info) { return "Members" + std::to_string(info.param); });

TEST(JsonObject, RowsWithDifferentNamesKeepTheirOwnLookup)
{
    auto row = [](const char *prefix, int base) {
        QByteArray text = "{";
        for (int i = 0; i < 20; ++i)
            text += (i ? ",\"" : "\"") + QByteArray(prefix) + QByteArray::number(i) + "\":" + QByteArray::number(base + i);
        return text + "}";
    };
    const Value rows = Json::Parse("[" + row("k", 0) + "," + row("m", 100) + "," + row("k", 200) + "]");
    EXPECT_EQ(rows[0].Find("k7")->AsInt64(), 7);
    EXPECT_EQ(rows[1].Find("k7"), nullptr);
    EXPECT_EQ(rows[1].Find("m7")->AsInt64(), 107);
    EXPECT_EQ(rows[2].Find("k7")->AsInt64(), 207);
    EXPECT_EQ(rows[2].Find("m7"), nullptr);
}

TEST(JsonObject, EditsOfLargeObjectUpdateLookup)
{
    QByteArray text = "{";
    for (int i = 0; i < 40; ++i)
        text += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    text += "}";
    Value v = Json::Parse(text);
    EXPECT_EQ(v.Find("k10")->AsInt64(), 10);

    v.Insert(0, "k10", Value(-10));
    EXPECT_EQ(v.Find("k10")->AsInt64(), -10);
    EXPECT_EQ(v.Find("k39")->AsInt64(), 39);

    EXPECT_TRUE(v.Remove("k10"));
    EXPECT_EQ(v.Find("k10")->AsInt64(), 10);
    v.Delete(0);
    EXPECT_EQ(v.Find("k0"), nullptr);
    EXPECT_EQ(v.Find("k1")->AsInt64(), 1);
    v.Add("new", Value(1));
    EXPECT_EQ(v.Find("new")->AsInt64(), 1);
    EXPECT_EQ(v.Take(0).AsInt64(), 1);
    EXPECT_EQ(v.Find("k1"), nullptr);
}

// Rows of one reply share their name index; changing one row must leave the others alone.
TEST(JsonObject, EditingOneRowLeavesOtherRowsLookupIntact)
{
    QByteArray row = "{";
    for (int i = 0; i < 30; ++i)
        row += (i ? ",\"c" : "\"c") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    row += "}";
    Value rows = Json::Parse("[" + row + "," + row + "," + row + "]");
    EXPECT_EQ(rows[1].Find("c5")->AsInt64(), 5);

    rows[0].Delete(0);
    rows[2].Insert(0, "c5", Value("moved"));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(rows[1].Find(QString("c%1").arg(i))->AsInt64(), i);
    EXPECT_EQ(rows[0].Find("c0"), nullptr);
    EXPECT_EQ(rows[0].Find("c5")->AsInt64(), 5);
    EXPECT_EQ(rows[2].Find("c5")->AsString(), "moved");
    EXPECT_EQ(rows[2].Find("c6")->AsInt64(), 6);
}

TEST(JsonObject, BuildsAndEditsMembers)
{
    Value v = Value::Object();
    v.Add("a", Value(1));
    v.Add("b", Value("x"));
    v.Insert(0, "first", Value(true));
    v.Add("a", Value(2));
    EXPECT_EQ(Json::Write(v), R"({"first":true,"a":1,"b":"x","a":2})");

    v.Set("a", Value(10));
    v.Set("c", Value());
    EXPECT_EQ(Json::Write(v), R"({"first":true,"a":10,"b":"x","a":2,"c":null})");

    EXPECT_TRUE(v.Remove("a"));
    EXPECT_FALSE(v.Remove("missing"));
    EXPECT_EQ(Json::Write(v), R"({"first":true,"b":"x","a":2,"c":null})");
    EXPECT_EQ(v.Find("a")->AsInt64(), 2);
}

// ---- arrays -----------------------------------------------------------------------------------

TEST(JsonArray, BuildsAndEditsItems)
{
    Value v = Value::Array();
    v.Add(Value(1));
    v.Add(Value("two"));
    v.Insert(0, Value(0));
    v.Insert(3, Value::Array()).Add(Value(3));
    EXPECT_EQ(Json::Write(v), R"([0,1,"two",[3]])");

    v.Delete(1);
    const Value taken = v.Take(0);
    EXPECT_EQ(taken.AsInt64(), 0);
    EXPECT_EQ(Json::Write(v), R"(["two",[3]])");
    v[0] = Value(false);
    EXPECT_EQ(Json::Write(v), R"([false,[3]])");
}

// Parsed items sit in the parsed text's memory until the first growth moves them.
TEST(JsonArray, ParsedArrayGrowsAndShrinks)
{
    Value v = Json::Parse(QByteArray(R"([1,"a",{"b":"c"}])"));
    v.Add(Value("d"));
    v.Insert(1, Value(true));
    for (int i = 0; i < 20; ++i)
        v.Add(Value(i));
    v.Delete(0);
    EXPECT_EQ(v.Count(), 24);
    EXPECT_EQ(v[0].AsBool(), true);
    EXPECT_EQ(v[1].AsString(), "a");
    EXPECT_EQ(v[2].Find("b")->AsString(), "c");
    EXPECT_EQ(v[3].AsString(), "d");
    EXPECT_EQ(v[23].AsInt64(), 19);
}

// ---- ownership ----------------------------------------------------------------------------------

TEST(JsonOwnership, CopyIsDeepAndIndependent)
{
    const Value original = Json::Parse(QByteArray(R"({"rows":[{"id":1,"name":"a"}]})"));
    Value copy = original;
    EXPECT_EQ(copy, original);
    copy.Find("rows")->At(0).Set("name", Value("b"));
    copy.Find("rows")->Add(Value(2));
    EXPECT_EQ(Json::Write(original), R"({"rows":[{"id":1,"name":"a"}]})");
    EXPECT_EQ(Json::Write(copy), R"({"rows":[{"id":1,"name":"b"},2]})");
    EXPECT_FALSE(copy == original);
}

// Parsed strings and numbers point into the parsed text. After the tree is gone only `text`
// holds those bytes, so filling it in place exposes any value that still points there.
TEST(JsonOwnership, ScalarsTakenFromTreeOwnTheirText)
{
    QByteArray text = R"(["moved","copied","taken",12.5])";
    Value moved, copied, taken, number;
    {
        Value doc = Json::Parse(text);
        moved = std::move(doc[0]);
        copied = doc[1];
        taken = doc.Take(2);
        number = doc[2];
        EXPECT_TRUE(doc[0].IsNull());
    }
    text.fill('x');
    EXPECT_EQ(moved.AsString(), "moved");
    EXPECT_EQ(copied.AsString(), "copied");
    EXPECT_EQ(taken.AsString(), "taken");
    EXPECT_EQ(number.NumberText(), "12.5");
}

TEST(JsonOwnership, ContainerTakenFromTreeKeepsItsText)
{
    QByteArray text = R"([1,{"n":12.5,"s":"row","a":["x"]}])";
    Value row;
    {
        Value doc = Json::Parse(text);
        row = doc.Take(1);
    }
    text.fill('x');
    EXPECT_EQ(Json::Write(row), R"({"n":12.5,"s":"row","a":["x"]})");
}

TEST(JsonOwnership, CopyOfParsedTreeOutlivesOriginal)
{
    Value copy;
    {
        const Value doc = Json::Parse(QByteArray(R"({"a":["x",1e400]})"));
        copy = doc;
    }
    EXPECT_EQ(Json::Write(copy), R"({"a":["x",1e400]})");
}

TEST(JsonOwnership, AssignsFromOwnChild)
{
    Value v = Json::Parse(QByteArray(R"([["inner",{"k":"v"}]])"));
    v = std::move(v[0]);
    EXPECT_EQ(Json::Write(v), R"(["inner",{"k":"v"}])");
    v = v[1];
    EXPECT_EQ(Json::Write(v), R"({"k":"v"})");
}

// Readers share one tree without locks; the index of a large object is built by whichever
// reader comes first.
TEST(JsonOwnership, ConcurrentReadersSeeTheSameTree)
{
    QByteArray text = "[";
    for (int r = 0; r < 200; ++r) {
        text += r ? ",{" : "{";
        for (int i = 0; i < 40; ++i)
            text += (i ? ",\"c" : "\"c") + QByteArray::number(i) + "\":\"" + QByteArray::number(r * 100 + i) + "\"";
        text += "}";
    }
    text += "]";
    const Value rows = Json::Parse(text);
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&rows, &mismatches, t] {
            for (int r = 0; r < rows.Count(); ++r)
                for (int i = 39; i >= 0; --i) {
                    const Value *v = rows[r].Find(QString("c%1").arg(i));
                    if (!v || v->AsString() != QString::number(r * 100 + i))
                        ++mismatches[size_t(t)];
                }
        });
    }
    for (std::thread &reader : readers)
        reader.join();
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}

} // namespace
