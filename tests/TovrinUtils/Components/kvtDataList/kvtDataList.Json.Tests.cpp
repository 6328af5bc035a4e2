/*
 * Checks the ways JSON gets into and out of a TkvtDataList: converting one value to a cell,
 * loading a whole array, merging rows by key, and saving or reading a table file.
 * JsonValueToFieldValue is the yardstick for the array load, whose cells are compared with what
 * that function gives. The file reader follows other rules, so its tests state their cells
 * directly. Each fixture fixes the client format and holds a fresh table, and the conversion and
 * file tests run once per decimal separator. Several tests attach a TEventLog after the setup, so
 * only the operation under test is recorded.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.DateTime.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::At;
using kvtDataListTest::RecNos;
using kvtDataListTest::TClientFormatScope;
using kvtDataListTest::TEventLog;

namespace {

Json::Value Parse(const char *AText) { return Json::Parse(QByteArray(AText)); }

// Same tag, and the same value: texts exactly, everything else by CompareTo.
void ExpectCell(const TFieldValue &AActual, const TFieldValue &AExpected)
{
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on. The tag
    // is compared first, so an integer 42 against a float 42.0 fails here, whatever CompareTo
    // would say of the two.
    ASSERT_EQ(int(AActual.FieldType()), int(AExpected.FieldType())) << AActual.AsString().toStdString();
    if (AExpected.FieldType() == TThSafeFieldType::tftString)
        EXPECT_EQ(AActual.StringValue(), AExpected.StringValue());
    else
        EXPECT_EQ(AActual.CompareTo(AExpected), 0) << AActual.AsString().toStdString();
}

class JsonBySeparator : public ::testing::TestWithParam<QChar> {
protected:
    // Being a fixture member, the format is set before the test body runs and released after it.
    // GetParam() can already be used here because gtest sets the parameter before it builds the
    // fixture.
    TClientFormatScope FFormat{GetParam()};
};

// The lambda supplies the test name suffix. gtest accepts only letters, digits and underscores
// there, so the separator itself could not serve as the name.
INSTANTIATE_TEST_SUITE_P(BothSeparators, JsonBySeparator, ::testing::Values(QChar(u','), QChar(u'.')),
                         [](const auto &AInfo) { return AInfo.param == u',' ? "Comma" : "Point"; });

TEST_P(JsonBySeparator, JsonValueToFieldValue_DecidesTheCellType)
{
    struct TCase {
        const char *Name;
        const char *Json;
        // The C++ type of the initializer picks the expected tag: 42 makes an integer cell, 42.0 a
        // float, a QString a text, and an empty TFieldValue() a null.
        TFieldValue Expected;
    };
    // A number without fraction or exponent that fits qint64 stays an integer; other numbers
    // become floats, unless they overflow a double as 1e400 does, which stays text. Text becomes a
    // date only if all of it is a possible date in a known form, and a zone is cut off without
    // shifting the hour. Day 0 is 1899-12-30, so 06:00 on the day before is -1 - 0.25 = -1.25, not
    // -0.75.
    const std::vector<TCase> cases = {
        {"IntegerStaysInteger", "42", 42},
        {"NegativeInteger", "-7", -7},
        {"LargestInt64", "9223372036854775807", std::numeric_limits<qint64>::max()},
        {"FractionIsFloat", "42.0", 42.0},
        {"ExponentIsFloat", "1e3", 1000.0},
        {"UpperCaseExponentIsFloat", "25E-1", 2.5},
        {"BeyondInt64IsFloat", "12345678901234567890", 12345678901234567890.0},
        {"TooLargeForADoubleStaysText", "1e400", u"1e400"_s},
        {"TooSmallForADoubleIsZero", "1e-400", 0.0},
        {"True", "true", true},
        {"False", "false", false},
        {"Null", "null", TFieldValue()},
        {"EmptyTextIsNull", R"("")", TFieldValue()},
        {"LeadingZerosStayText", R"("0042")", u"0042"_s},
        {"NumericTextStaysText", R"("12.5")", u"12.5"_s},
        {"BlankTextStaysText", R"(" ")", u" "_s},
        {"CyrillicText", R"("Печать \u2116 1")", u"Печать № 1"_s},
        {"IsoDate", R"("2024-03-05")", At(2024, 3, 5)},
        {"IsoDateTime", R"("2024-03-05T14:30:00")", At(2024, 3, 5, 14, 30)},
        {"IsoWithBlankAndMinutes", R"("2024-03-05 14:30")", At(2024, 3, 5, 14, 30)},
        {"IsoWithBlankAndSeconds", R"("2024-03-05 14:30:07")", At(2024, 3, 5, 14, 30, 7)},
        {"LeapDayLastSecond", R"("2024-02-29T23:59:59")", At(2024, 2, 29, 23, 59, 59)},
        {"NoLeapDayStaysText", R"("2023-02-29")", u"2023-02-29"_s},
        {"ImpossibleTimeStaysText", R"("2024-03-05T25:00:00")", u"2024-03-05T25:00:00"_s},
        {"DayZero", R"("1899-12-30T06:00:00")", At(1899, 12, 30, 6)},
        // Before day 0 the time of day counts away from it.
        {"DayBeforeDayZero", R"("1899-12-29T06:00:00")", Rtl::TDateTime(Rtl::EncodeDate(1899, 12, 29).Value() - 0.25)},
        {"OldDate", R"("1850-06-01T12:00:00")", Rtl::TDateTime(Rtl::EncodeDate(1850, 6, 1).Value() - 0.5)},
        {"SignedDigitsStayText", R"("2024-+3-05")", u"2024-+3-05"_s},
        {"UtcMarkDropped", R"("2024-03-05T14:30:00Z")", At(2024, 3, 5, 14, 30)},
        {"ZoneDroppedNotApplied", R"("2024-03-05T14:30:00+03:00")", At(2024, 3, 5, 14, 30)},
        {"NegativeZoneDropped", R"("2024-03-05T14:30:00-05:00")", At(2024, 3, 5, 14, 30)},
        {"DottedDateTime", R"("05.03.2024 14:30")", At(2024, 3, 5, 14, 30)},
        {"DottedDate", R"("05.03.2024")", At(2024, 3, 5)},
        {"ImpossibleIsoDateStaysText", R"("2024-13-45")", u"2024-13-45"_s},
        {"ImpossibleDottedDateStaysText", R"("45.13.2024")", u"45.13.2024"_s},
        {"ShortDateLikeTextStaysText", R"("2024-03-5")", u"2024-03-5"_s},
        {"ZoneLikeSuffixKeptInText", R"("Room 1+03:00")", u"Room 1+03:00"_s},
        {"FinalZKeptInText", R"("ABCZ")", u"ABCZ"_s},
        {"ObjectIsEmptyText", R"({"a":1})", u""_s},
        {"ArrayIsEmptyText", "[1,2]", u""_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const Json::Value value = Parse(c.Json);
        ExpectCell(JsonValueToFieldValue(&value), c.Expected);
    }
    // An absent value is allowed and gives a null cell, the same as a JSON null.
    EXPECT_TRUE(JsonValueToFieldValue(nullptr).IsNull());
}

class JsonLoadTest : public ::testing::Test {
protected:
    void Load(const char *AJson)
    {
        // The parsed tree dies when this helper returns, while the tests read the cells later, so
        // the table must not depend on it after the load.
        const Json::Value rows = Parse(AJson);
        FTable.LoadFromJSONArray(&rows);
    }
    // AIndex is the zero-based position, not the record number: right after a load, Cell(0, ...)
    // reads the record with RecNo 1.
    TFieldValue Cell(int AIndex, const QString &AName) const { return FTable.GetItem(AIndex)->GetField(AName); }
    // Loads the rows, each with its member V, and expects every V to become the cell
    // JsonValueToFieldValue gives for it.
    void LoadAndExpectTheCellsOfMemberV(const QByteArray &AJson)
    {
        const Json::Value rows = Json::Parse(AJson);
        FTable.LoadFromJSONArray(&rows);
        // The loop pairs element i with row i, which holds only if no element was skipped. Callers
        // must therefore pass an array made of objects alone.
        ASSERT_EQ(FTable.Count(), rows.Count());
        for (qsizetype i = 0; i < rows.Count(); ++i) {
            SCOPED_TRACE(i);
            const TFieldValue expected = JsonValueToFieldValue(rows.At(i).Find(u"V"));
            const TFieldValue actual = Cell(int(i), u"V"_s);
            ASSERT_EQ(actual.FieldType(), expected.FieldType());
            // All three payloads are compared, not just the one the tag selects, so a cell filled
            // by another route must also agree in the parts its type does not use.
            EXPECT_EQ(actual.StringValue(), expected.StringValue());
            EXPECT_EQ(actual.IntValue(), expected.IntValue());
            EXPECT_EQ(actual.DateTimeValue().Value(), expected.DateTimeValue().Value());
        }
    }

    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
};

TEST_F(JsonLoadTest, LoadFromJSONArray_ObjectsBecomeRecordsNumberedInArrayOrder)
{
    // The elements 5 and "x" are no objects and are passed over without using up a record number,
    // while the empty object still becomes a record of nulls, hence 1, 2, 3. "ID" and "id" share
    // one column, names are kept in lower case, and columns stand in order of first appearance.
    Load(R"([{"ID":1,"Name":"a"}, 5, {"id":2,"Extra":true}, "x", {}])");
    EXPECT_EQ(RecNos(FTable), (QList<qint32>{1, 2, 3}));
    EXPECT_EQ(FTable.GetAllFieldNames(), (QStringList{u"id"_s, u"name"_s, u"extra"_s}));
    ExpectCell(Cell(0, u"NAME"_s), u"a"_s);
    ExpectCell(Cell(1, u"id"_s), 2);
    EXPECT_TRUE(Cell(1, u"name"_s).IsNull());
    EXPECT_TRUE(Cell(2, u"id"_s).IsNull());
    EXPECT_TRUE(FTable.IsLoaded());
}

// Texts take a shorter road into the cells than JsonValueToFieldValue; every member must still
// become the cell that function gives.
TEST_F(JsonLoadTest, LoadFromJSONArray_TextsBecomeTheCellsJsonValueToFieldValueGives)
{
    const QString longText = QString(700, u'ж');   // more UTF-8 bytes than are decoded on the stack
    // Elements 1 and 10 hold the same text, so the address comparison at the end can show that
    // both cells refer to one stored string. The other elements cover escapes, a surrogate pair, a
    // leading byte order mark, real dates and one impossible date.
    const QByteArray json = R"([{"V":"abc"},{"V":"Заказ №5"},{"V":""},{"V":"2024-03-05T14:30:00"},)"
                            R"({"V":"05.03.2024 10:00"},{"V":"2024-03-05T14:30:00+03:00"},{"V":"a\nb\u00e9\ud83d\ude00"},)"
                            R"({"V":"1999-99-99"},{"V":"\ufeffBOM"},{"V":")" +
                            longText.toUtf8() + R"("},{"V":"Заказ №5"}])";
    LoadAndExpectTheCellsOfMemberV(json);
    EXPECT_EQ(&Cell(1, u"V"_s).StringValue(), &Cell(10, u"V"_s).StringValue()) << "a repeated text is stored once";
}

// A column whose texts are all distinct is stored without looking them up: its cells too are the
// ones JsonValueToFieldValue gives, for escapes, surrogate pairs, dates, long texts and members
// that are no text at all.
TEST_F(JsonLoadTest, LoadFromJSONArray_ADistinctTextColumnGivesTheSameCells)
{
    const QByteArray longText = QString(700, u'ж').toUtf8();
    QByteArray json = "[";
    // The row number goes into the texts to keep them distinct, and r % 12 picks the kind of
    // value, with 9 to 11 falling to the default. For dates, r % 100 gives the year and r / 100
    // the seconds: row 1215 becomes "2015-03-05T14:30:12", and no two rows give the same date.
    for (int r = 0; r < 1500; ++r) {
        const QByteArray n = QByteArray::number(r);
        QByteArray value;
        switch (r % 12) {
        case 0: value = "null"; break;
        case 1: value = "\"\""; break;
        case 2: value = "12" + n; break;
        case 3: value = "\"20" + QByteArray::number(r % 100).rightJustified(2, '0') + "-03-05T14:30:" +
                        QByteArray::number(r / 100 % 60).rightJustified(2, '0') + "\""; break;
        case 4: value = "\"a\\nb\\u00e9\\ud83d\\ude00 " + n + "\""; break;
        case 5: value = "\"" + longText + n + "\""; break;
        case 6: value = "true"; break;
        case 7: value = "[1, \"" + n + "\"]"; break;
        case 8: value = "\"\\ufeff" + n + "\""; break;
        default: value = "\"Клиент №" + n + "\""; break;
        }
        json += QByteArray(r ? "," : "") + "{\"V\":" + value + "}";
    }
    json += "]";
    LoadAndExpectTheCellsOfMemberV(json);
}

TEST_F(JsonLoadTest, LoadFromJSONArray_ReplacesRecordsColumnsAndChanges)
{
    // These steps leave the table with an accepted record, a deleted one and a newly added one, so
    // the load has every kind of pending state to drop along with the old column.
    FTable.Add({u"OLD"_s}, {1});
    FTable.Add({u"OLD"_s}, {2});
    FTable.AcceptAllChanges();
    FTable.Delete(1);
    FTable.Add();
    Load(R"([{"A":1}])");
    EXPECT_EQ(FTable.GetAllFieldNames(), QStringList{u"a"_s});
    EXPECT_EQ(RecNos(FTable), QList<qint32>{1});
    EXPECT_FALSE(FTable.HasChanges());
    EXPECT_EQ(FTable.FindDeletedByRecNo(1), nullptr);
    EXPECT_TRUE(FTable.IsChangeTrackingEnabled());
    // Numbering starts afresh with the load: its single row took 1, so the next record gets 2.
    EXPECT_EQ(FTable.Add()->RecNo(), 2);

    FTable.DisableChangeTracking();
    Load("[]");
    EXPECT_FALSE(FTable.IsChangeTrackingEnabled()) << "the tracking switch comes back as it was";
    EXPECT_EQ(FTable.Count(), 0);
}

TEST_F(JsonLoadTest, LoadFromJSONArray_DeclaredColumnsComeFirstWithoutDefaultsOrValidation)
{
    // The loaded row has neither QTY nor CODE. With the default applied QTY would be 5, and with
    // validation the missing required CODE would count against the row; a load does neither, and
    // QTY stays null.
    FTable.FieldDefs().Add(u"QTY"_s).AsInteger().WithDefault(5);
    FTable.FieldDefs().Add(u"CODE"_s).SetRequired(true);
    FTable.SetValidateOnAdd(true);
    Load(R"([{"name":"x"}])");
    EXPECT_EQ(FTable.GetAllFieldNames(), (QStringList{u"qty"_s, u"code"_s, u"name"_s}));
    EXPECT_TRUE(Cell(0, u"QTY"_s).IsNull());
}

TEST_F(JsonLoadTest, LoadFromJSONArray_FiresClearEventsAroundTheLockAndNoRecordEvents)
{
    FTable.Add();
    const TEventLog log(FTable);
    // Two rows arrive but each event appears once, so a load reports itself as a whole and not row
    // by row. The handlers must also run with the write lock released.
    Load(R"([{"A":1},{"A":2}])");
    EXPECT_EQ(log.Entries, (QStringList{u"BeforeClear"_s, u"AfterClear"_s, u"Observers"_s, u"DataChanged"_s}));
    EXPECT_FALSE(log.UnderWriteLock.contains(true));
}

TEST_F(JsonLoadTest, LoadFromJSONArray_AbsentOrNoArrayLeavesTheTableUntouched)
{
    FTable.Add({u"A"_s}, {1});
    const TEventLog log(FTable);
    // A null pointer means nothing to load and returns quietly, while a value that is no array
    // raises. The empty log and the surviving row show that this check comes before the clearing.
    FTable.LoadFromJSONArray(nullptr);
    const Json::Value object = Parse(R"({"A":2})");
    EXPECT_THROW(FTable.LoadFromJSONArray(&object), Rtl::EInvalidCast);
    EXPECT_TRUE(log.Entries.isEmpty());
    ASSERT_EQ(FTable.Count(), 1);
    ExpectCell(Cell(0, u"A"_s), 1);
    EXPECT_FALSE(FTable.IsLoaded());
}

TEST_F(JsonLoadTest, LoadFromJSONArray_SkipsEmptyNamesAndIgnoredBlobColumns)
{
    FTable.AddBlobFieldName(u"PHOTO"_s);
    // A blob column is left out only when its name is registered and ignoring is switched on; the
    // second load, with the switch off, brings PHOTO in. The member with the empty name gets no
    // column either way.
    FTable.SetIgnoreBlobFields(true);
    Load(R"([{"":1,"Photo":"AAAA","A":2}])");
    EXPECT_EQ(FTable.GetAllFieldNames(), QStringList{u"a"_s});
    FTable.SetIgnoreBlobFields(false);
    Load(R"([{"":1,"Photo":"AAAA","A":2}])");
    EXPECT_EQ(FTable.GetAllFieldNames(), (QStringList{u"photo"_s, u"a"_s}));
}

TEST_F(JsonLoadTest, LoadFromJSONArray_NamesInAnyOrderAndSpellingReachTheirColumns)
{
    Load(R"([{"A":1,"B":2}, {"B":3,"A":4}, {"a":5,"C":6}, {"b":7}, {"A":8,"B":9}])");
    EXPECT_EQ(FTable.GetAllFieldNames(), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    // A 0 stands for a member the row lacks, since AsInteger gives 0 for a null cell. Row 2,
    // {"a":5,"C":6}, therefore reads 5, 0, 6 in the column order a, b, c.
    const std::vector<std::vector<int>> expected = {{1, 2, 0}, {4, 3, 0}, {5, 0, 6}, {0, 7, 0}, {8, 9, 0}};
    for (int i = 0; i < int(expected.size()); ++i)
        for (int c = 0; c < 3; ++c) {
            // Row and column share one trace number: 21 means row 2, column 1.
            SCOPED_TRACE(i * 10 + c);
            EXPECT_EQ(FTable.GetItem(i)->GetFieldByIndex(c).AsInteger(), expected[size_t(i)][size_t(c)]);
        }

    // The same rules must hold for a tree built in memory. Add returns the element just appended,
    // so the chained call puts the member into that new object and not into the array.
    Json::Value built = Json::Value::Array();
    built.Add(Json::Value::Object()).Add(u"X"_s, 1);
    built.Add(Json::Value::Object()).Add(u"x"_s, 2);
    built.Add(Json::Value::Object()).Add(u"Y"_s, 3);
    FTable.LoadFromJSONArray(&built);
    EXPECT_EQ(FTable.GetAllFieldNames(), (QStringList{u"x"_s, u"y"_s}));
    ExpectCell(Cell(1, u"X"_s), 2);
    ExpectCell(Cell(2, u"Y"_s), 3);
}

TEST_F(JsonLoadTest, LoadFromJSONArray_AutoIncKeyContinuesAboveTheKeysBeforeTheRow)
{
    struct TCase {
        const char *Name;
        const char *Json;
        int KeylessIndex;
        qint64 Expected;
    };
    // A row without a key gets one more than the highest key seen so far in the same load, or 1 if
    // there is none. After 10 and 7 the next is 11, not 8, and a later 10 does not affect a
    // keyless row that follows 7.
    const std::vector<TCase> cases = {
        {"AfterLowerThenHigher", R"([{"ID":7},{"N":1},{"ID":10}])", 1, 8},
        {"AfterHigherThenLower", R"([{"ID":10},{"ID":7},{"N":1}])", 2, 11},
        {"FirstRow", R"([{"N":1},{"ID":10}])", 0, 1},
        {"NegativeKeysDoNotCount", R"([{"ID":-5},{"N":1}])", 1, 1},
    };
    FTable.SetAutoIncKeyField(true);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Load(c.Json);
        ExpectCell(Cell(c.KeylessIndex, u"ID"_s), c.Expected);
    }
    // Earlier loads went up to key 11, yet the next key here is 4: each load starts the counter
    // again from its own rows.
    Load(R"([{"ID":3}])");
    EXPECT_EQ(FTable.Add()->GetInt64(u"ID"_s), 4);
}

TEST_F(JsonLoadTest, LoadFromJSONArray_DeeplyNestedMemberLoadsAsEmptyText)
{
    // The outer array and the row object use two levels themselves, so the member's brackets bring
    // the whole text exactly to the deepest nesting the parser constant names.
    constexpr int depth = Json::kMaxNestingDepth - 2;
    const QByteArray text = "[{\"A\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}]";
    const Json::Value rows = Json::Parse(text);
    FTable.LoadFromJSONArray(&rows);
    ExpectCell(Cell(0, u"A"_s), u""_s);
}

TEST_F(JsonLoadTest, MergeFromJSONArray_UnknownKeyAddsATrackedRowWithEveryMember)
{
    Load(R"([{"ID":1,"NAME":"a"}])");
    const TEventLog log(FTable);
    const Json::Value rows = Parse(R"([{"ID":2,"NAME":"b","QTY":3}])");
    // Unlike a load, a merge adds rows through the tracked route: the record counts as inserted
    // and its events fire. QTY, unknown to the table until now, gets its column on the way.
    FTable.MergeFromJSONArray(&rows, u"ID"_s);
    ASSERT_EQ(FTable.Count(), 2);
    TkvtDataRecord *added = FTable.GetItem(1);
    ExpectCell(added->GetField(u"ID"_s), 2);
    ExpectCell(added->GetField(u"NAME"_s), u"b"_s);
    ExpectCell(added->GetField(u"QTY"_s), 3);
    EXPECT_EQ(FTable.GetRecordStatus(added->RecNo()), TRecordStatus::rsInserted);
    EXPECT_TRUE(log.Entries.contains(u"RecordAdded"_s));
    EXPECT_TRUE(log.Entries.contains(u"FieldChanged:NAME"_s));
}

TEST_F(JsonLoadTest, MergeFromJSONArray_KnownKeyIsEditedAsTrackedChanges)
{
    Load(R"([{"ID":1,"NAME":"a","QTY":5},{"ID":2,"NAME":"b"}])");
    // Record 2 was loaded without QTY, so its cell is already null and merging a null changes
    // nothing; only NAME counts as modified. The second element is passed over without an error.
    const Json::Value rows = Parse(R"([{"ID":2,"NAME":"z","QTY":null},{"id":1,"NAME":"skipped"}])");
    FTable.MergeFromJSONArray(&rows, u"ID"_s);
    EXPECT_EQ(FTable.Count(), 2);
    ExpectCell(Cell(1, u"NAME"_s), u"z"_s);
    EXPECT_EQ(FTable.GetRecordStatus(2), TRecordStatus::rsModified);
    EXPECT_EQ(FTable.GetModifiedFields(2), QStringList{u"name"_s}) << "unchanged members are no edits";
    // The key member's name is case-sensitive: "id" finds nothing.
    ExpectCell(Cell(0, u"NAME"_s), u"a"_s);
    EXPECT_EQ(FTable.GetRecordStatus(1), TRecordStatus::rsUnchanged);
}

TEST_F(JsonLoadTest, MergeFromJSONArray_FindsRowsThroughTheKeyIndexAndKeepsItCurrent)
{
    Load(R"([{"ID":1,"NAME":"a"},{"ID":2,"NAME":"b"}])");
    FTable.CreateIndex(u"ID"_s);
    // The index exists before the merge, so the first element with ID 3 must enter the new row
    // into it. The second then edits that row from "c" to "d" instead of adding a fourth.
    const Json::Value rows = Parse(R"([{"ID":2,"NAME":"z"},{"ID":3,"NAME":"c"},{"ID":3,"NAME":"d"}])");
    FTable.MergeFromJSONArray(&rows, u"ID"_s);
    ASSERT_EQ(FTable.Count(), 3) << "the row added for 3 is found by its key the second time";
    ExpectCell(Cell(1, u"NAME"_s), u"z"_s);
    ExpectCell(FTable.FindByFieldFast(u"ID"_s, 3)->GetField(u"NAME"_s), u"d"_s);
}

TEST_F(JsonLoadTest, LoadFromJSONArray_ALoadLeavesNoIndexes)
{
    Load(R"([{"ID":1,"NAME":"a","QTY":5}])");
    FTable.CreateIndex(u"ID"_s);
    FTable.CreateFTSIndex(u"NAME"_s, 1, QString());
    FTable.CreateBTreeIndex(u"QTY"_s);
    FTable.CreateBTreeIndex(u"NAME"_s);
    Load(R"([{"ID":2,"NAME":"b","QTY":6}])");
    EXPECT_FALSE(FTable.HasIndex(u"ID"_s));
    EXPECT_FALSE(FTable.HasFTSIndex(u"NAME"_s));
    EXPECT_FALSE(FTable.HasBTreeIndex(u"QTY"_s));
    EXPECT_FALSE(FTable.HasBTreeIndex(u"NAME"_s));
    FTable.CreateIndex(u"ID"_s);
    // ID 2 is found in record 1 because the load replaced the rows and restarted their numbers; an
    // index left over from before would still know ID 1.
    EXPECT_EQ(FTable.FindByFieldFast(u"ID"_s, 2)->RecNo(), 1) << "indexes are made again after the load";
}

TEST_F(JsonLoadTest, MergeFromJSONArray_StopsAtTheFirstBadElementKeepingWhatWasApplied)
{
    struct TCase {
        const char *Name;
        const char *Bad;
        bool CastError;
    };
    // The kind of error depends on the key: an element that is no object, or a key that is text,
    // raises EInvalidCast, even for "3". A number that is not a whole qint64 raises EConvertError.
    const std::vector<TCase> cases = {
        {"ElementNoObject", "5", true},
        {"KeyIsText", R"({"ID":"3"})", true},
        {"KeyIsFraction", R"({"ID":4.5})", false},
        {"KeyBeyondInt64", R"({"ID":99999999999999999999})", false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Load(R"([{"ID":1}])");
        // The bad element stands between two good ones. ID 2 is applied before the error and
        // stays, ID 3 is never reached, so the count is 2 and not 1 or 3.
        const Json::Value rows = Json::Parse(QByteArray(R"([{"ID":2,"N":1},)") + c.Bad + R"(,{"ID":3}])");
        if (c.CastError)
            EXPECT_THROW(FTable.MergeFromJSONArray(&rows, u"ID"_s), Rtl::EInvalidCast);
        else
            EXPECT_THROW(FTable.MergeFromJSONArray(&rows, u"ID"_s), Rtl::EConvertError);
        EXPECT_EQ(FTable.Count(), 2);
        EXPECT_EQ(FTable.GetRecordStatus(2), TRecordStatus::rsInserted);
    }
}

TEST_F(JsonLoadTest, MergeFromJSONArray_AbsentDoesNothingAndNoArrayRaises)
{
    Load(R"([{"ID":1}])");
    FTable.MergeFromJSONArray(nullptr, u"ID"_s);
    const Json::Value object = Parse(R"({"ID":2})");
    EXPECT_THROW(FTable.MergeFromJSONArray(&object, u"ID"_s), Rtl::EInvalidCast);
    EXPECT_EQ(FTable.Count(), 1);
    EXPECT_FALSE(FTable.HasChanges());
}

// ---- The table JSON file ----

class JsonFileTest : public ::testing::TestWithParam<QChar> {
protected:
    QString Path(const QString &AName) const { return FDir.filePath(AName); }
    QString Write(const QString &AName, const QByteArray &ABytes) const
    {
        QFile file(Path(AName));
        // gtest's ASSERT macros return without a value and so cannot be used in a function that
        // returns one; EXPECT is used here and in Read.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ABytes);
        return file.fileName();
    }
    QByteArray Read(const QString &AName) const
    {
        QFile file(Path(AName));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    TClientFormatScope FFormat{GetParam()};
    QTemporaryDir FDir;
    TkvtDataList FTable;
};

INSTANTIATE_TEST_SUITE_P(BothSeparators, JsonFileTest, ::testing::Values(QChar(u','), QChar(u'.')),
                         [](const auto &AInfo) { return AInfo.param == u',' ? "Comma" : "Point"; });

TEST_P(JsonFileTest, SaveThenLoad_KeepsEveryCellTypeButDateTimesBecomeText)
{
    const QStringList names = {u"ID"_s,  u"PRICE"_s, u"BIG"_s,  u"SMALL"_s,   u"NEG"_s,
                               u"NAME"_s, u"PAID"_s, u"NOTE"_s, u"CREATED"_s};
    FTable.Add(names, {1, 42.0, 1e20, 0.1, -2.5, u"Заказ \"№1\"\n\tи ещё"_s, true, TkvtValueArg(nullptr),
                       TkvtValueArg(Rtl::TVariant(At(2024, 3, 5, 14, 30)))});
    FTable.Add({u"ID"_s, u"PRICE"_s}, {2, 1e-7});
    FTable.SaveToJSONFile(Path(u"t.json"_s));

    // A separate table reads the file back, so nothing left in FTable can make the comparison
    // succeed.
    TkvtDataList loaded;
    loaded.LoadFromJSONFile(Path(u"t.json"_s));
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.GetAllFieldNames(), FTable.GetAllFieldNames());
    const TkvtDataRecord *first = loaded.GetItem(0);
    ExpectCell(first->GetField(u"ID"_s), 1);
    ExpectCell(first->GetField(u"PRICE"_s), 42.0);
    ExpectCell(first->GetField(u"BIG"_s), 1e20);
    EXPECT_EQ(first->GetField(u"SMALL"_s).FloatValue(), 0.1) << "the float comes back bit for bit";
    ExpectCell(first->GetField(u"NEG"_s), -2.5);
    ExpectCell(first->GetField(u"NAME"_s), u"Заказ \"№1\"\n\tи ещё"_s);
    ExpectCell(first->GetField(u"PAID"_s), true);
    EXPECT_TRUE(first->GetField(u"NOTE"_s).IsNull());
    // The date was written as formatted text, and the file reader does not turn texts into dates,
    // so the cell comes back with the text tag.
    ExpectCell(first->GetField(u"CREATED"_s), u"05.03.2024 14:30:00"_s);
    EXPECT_EQ(loaded.GetItem(1)->GetField(u"PRICE"_s).FloatValue(), 1e-7);
    EXPECT_FALSE(loaded.IsLoaded());
}

TEST_P(JsonFileTest, SaveToJSONFile_WritesCompactAsciiWithAByteOrderMark)
{
    FTable.Add({u"Id"_s, u"Price"_s}, {1, 42.0});
    FTable.Add({u"Name"_s}, {u"Ё"_s});
    FTable.SaveToJSONFile(Path(u"t.json"_s));
    const QByteArray bytes = Read(u"t.json"_s);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QByteArray body = bytes.mid(3);
    // The lower bound also rules out line breaks and tabs, which proves the output compact. The
    // cast matters where char is signed, as bytes from 0x80 up would otherwise compare as
    // negative. The 42.0 keeps its fraction so that it reads back as a float.
    EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](char AByte) { return uchar(AByte) >= 0x20 && uchar(AByte) < 0x80; }));
    EXPECT_EQ(body, QByteArray(R"({"version":"1.0","recordCount":2,"records":[)"
                               R"({"id":1,"price":42.0,"name":null},{"id":null,"price":null,"name":"\u0401"}]})"));
}

TEST_P(JsonFileTest, SaveToJSONFile_ReplacesAnExistingFileAndFailsOnAPathItCannotWrite)
{
    // The old content is there to show truncation: if the file were merely overwritten from its
    // start, a tail of this text could remain.
    Write(u"t.json"_s, "old content that is longer than the new one");
    FTable.SaveToJSONFile(Path(u"t.json"_s));
    EXPECT_EQ(Read(u"t.json"_s), QByteArray("\xEF\xBB\xBF" R"({"version":"1.0","recordCount":0,"records":[]})"));
    EXPECT_THROW(FTable.SaveToJSONFile(Path(u"missing/t.json"_s)), Rtl::Exception);
    // JSON has no form for NaN, so the save raises, and it must do so without leaving a file
    // behind.
    FTable.Add({u"F"_s}, {std::nan("")});
    EXPECT_THROW(FTable.SaveToJSONFile(Path(u"nan.json"_s)), Rtl::Exception);
    EXPECT_FALSE(QFile::exists(Path(u"nan.json"_s)));
}

TEST_P(JsonFileTest, LoadFromJSONFile_BadFilesRaiseBeforeTheTableIsTouched)
{
    const QByteArray longGarbage = "{" + QByteArray(150, 'x');
    struct TCase {
        const char *Name;
        const char *File;   // nullptr: no such file
        QByteArray Bytes;
        QString Message;
    };
    // The excerpt in the parse error starts after the byte order mark and the blanks, so it is "{"
    // and 99 times "x". A file with only the mark is not reported as empty but as a parse error
    // with an empty excerpt. "Records" is not accepted for "records".
    const std::vector<TCase> cases = {
        {"Missing", nullptr, {}, u"Файл не найден: "_s},
        {"Empty", "empty.json", "", u"Файл пустой"_s},
        {"NotJson", "bad.json", "\xEF\xBB\xBF  " + longGarbage,
         u"Ошибка парсинга JSON. Первые 100 символов: "_s + QString::fromLatin1(longGarbage.left(100))},
        {"OnlyAByteOrderMark", "bom.json", "\xEF\xBB\xBF", u"Ошибка парсинга JSON. Первые 100 символов: "_s},
        {"Array", "array.json", R"([{"records":[]}])", u"JSON должен быть объектом"_s},
        {"NoRecords", "norecords.json", R"({"Records":[]})", u"Не найден массив \"records\""_s},
        {"RecordsNoArray", "object.json", R"({"records":{}})", u"\"records\" должен быть массивом"_s},
    };
    FTable.Add({u"A"_s}, {1});
    const TEventLog log(FTable);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = c.File ? Write(QString::fromLatin1(c.File), c.Bytes) : Path(u"none.json"_s);
        // EXPECT_THROW could not compare the message, so the exception is caught by hand, and
        // ADD_FAILURE covers a load that raises nothing. Only the missing-file message carries the
        // path.
        try {
            FTable.LoadFromJSONFile(path);
            ADD_FAILURE() << "no error";
        } catch (const Rtl::Exception &e) {
            EXPECT_EQ(e.Message(), c.File ? c.Message : c.Message + path);
        }
    }
    EXPECT_EQ(FTable.Count(), 1);
    EXPECT_TRUE(log.Entries.isEmpty());
}

TEST_P(JsonFileTest, LoadFromJSONFile_ReadsValuesAsWrittenAndKeepsTheColumns)
{
    FTable.EnsureField(u"OLD"_s);
    FTable.Add({u"ID"_s}, {100});
    FTable.SetAutoIncKeyField(true);
    Write(u"t.json"_s, R"({"records":[{"ID":5,"S":"","D":"2024-03-05","O":{"a":[1,"\u0416"]},"F":1.5,"B":true,"N":null},)"
                       R"( 7, {"ID":2}]})");
    const TEventLog log(FTable);
    FTable.LoadFromJSONFile(Path(u"t.json"_s));
    EXPECT_EQ(log.Entries, (QStringList{u"Observers"_s, u"DataChanged"_s}));
    EXPECT_EQ(RecNos(FTable), (QList<qint32>{1, 2}));
    EXPECT_EQ(FTable.GetAllFieldNames().first(), u"old"_s);
    const TkvtDataRecord *first = FTable.GetItem(0);
    ExpectCell(first->GetField(u"S"_s), u""_s);
    ExpectCell(first->GetField(u"D"_s), u"2024-03-05"_s);
    ExpectCell(first->GetField(u"O"_s), u"{\"a\":[1,\"Ж\"]}"_s);
    ExpectCell(first->GetField(u"F"_s), 1.5);
    ExpectCell(first->GetField(u"B"_s), true);
    EXPECT_TRUE(first->GetField(u"N"_s).IsNull());
    EXPECT_FALSE(FTable.HasChanges());
    EXPECT_TRUE(FTable.IsChangeTrackingEnabled());
    // The next key is 6: the highest in the file is 5, the later 2 does not lower it, and the 100
    // of the replaced row no longer counts.
    EXPECT_EQ(FTable.Add()->GetInt64(u"ID"_s), 6) << "the highest key read counts";
}

TEST_P(JsonFileTest, LoadFromJSONFile_IntegerItCannotReadStopsTheLoadKeepingTheRowsBefore)
{
    for (const char *number : {"1E5", "99999999999999999999"}) {
        SCOPED_TRACE(number);
        Write(u"t.json"_s, QByteArray(R"({"records":[{"A":1},{"A":)") + number + "},{\"A\":3}]}");
        EXPECT_THROW(FTable.LoadFromJSONFile(Path(u"t.json"_s)), Rtl::EConvertError);
        // Record 2 was already in the table when its number failed, so it stays with a null cell,
        // and the third element is never read. The write lock and the tracking switch must be
        // restored on this path too.
        EXPECT_EQ(RecNos(FTable), (QList<qint32>{1, 2}));
        EXPECT_TRUE(FTable.GetItem(1)->GetField(u"A"_s).IsNull());
        EXPECT_FALSE(FTable.Lock().IsWriteHeldByCurrentThread());
        EXPECT_TRUE(FTable.IsChangeTrackingEnabled());
    }
}

TEST_P(JsonFileTest, LoadFromJSONFile_BytesThatAreNoUtf8BecomeReplacementCharacters)
{
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one. The lone byte 0xFF becomes a single U+FFFD and the row still loads.
    Write(u"t.json"_s, "{\"records\":[{\"S\":\"a\xFF" "b\"}]}");
    FTable.LoadFromJSONFile(Path(u"t.json"_s));
    ExpectCell(FTable.GetItem(0)->GetField(u"S"_s), u"a\uFFFDb"_s);
}

} // namespace
