/*
 * Pins down how a TkvtDataList is written as JSON and read back: the exact output text, the field
 * type each kind of JSON value becomes, the error messages, and the state of the table after a
 * load. Tables are filled by hand or through FillSmall and FillSample, wrapped in a
 * TkvtDataListJSON or handed to GetDataListJSON, and then compared as text, as a parsed tree or
 * cell by cell. Literal strings fix the output format, and the round trips tie writing and loading
 * together. Loading appends unless jioClearExisting is given, so row counts after a second load
 * include the earlier rows.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.JSON.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Formats.TestSupport.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.TestSupport.h"

#include "Platform/Json/Json.Parser.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace {

using kvtFormatsTest::ExpectSameCells;
using kvtFormatsTest::FillSample;
using kvtFormatsTest::MessageOf;
using E = TJSONExportOption;
using I = TJSONImportOption;

std::string Utf8(const QString &AText) { return AText.toStdString(); }

// Two records: every type, a null, and a record that lacks a column.
void FillSmall(TkvtDataList &ATable)
{
    TkvtDataRecord *first = ATable.Add();
    first->SetField(QStringLiteral("id"), 1);
    first->SetField(QStringLiteral("name"), QStringLiteral("Ab/\"c\""));
    first->SetField(QStringLiteral("price"), 2.0);
    first->SetField(QStringLiteral("ok"), true);
    // The date is a day count with the time as a fraction: 45306 is 2024-01-15 and 0.4375 * 24 =
    // 10.5 hours, hence the 10:30:00 in the expected texts.
    first->SetField(QStringLiteral("at"), Rtl::TDateTime(45306.4375));
    TkvtDataRecord *second = ATable.Add();
    second->SetField(QStringLiteral("id"), -7);
    // The sum is not exactly 0.3, so the writer needs 17 significant digits, 0.30000000000000004,
    // for the same double to come back.
    second->SetField(QStringLiteral("price"), 0.1 + 0.2);
}

TEST(TableJsonTests, WritesRecordsArrays)
{
    TkvtDataList table;
    FillSmall(table);
    TkvtDataListJSON json(&table);
    // By default a column without a value is left out of its object, so the second record has only
    // two members. The float 2.0 keeps its ".0"; without it the loader would take the number for
    // an integer.
    EXPECT_EQ(Utf8(json.ToJSON()), R"([{"id":1,"name":"Ab\/\"c\"","price":2.0,"ok":true,"at":"2024-01-15T10:30:00"},)"
                                   R"({"id":-7,"price":0.30000000000000004}])");
    // With these options every object carries all the columns in table order, with null for the
    // missing ones, and starts with a record number counted from 1.
    EXPECT_EQ(Utf8(json.ToJSON({E::jeoIncludeRecNo, E::jeoIncludeNulls})),
              R"([{"_recno":1,"id":1,"name":"Ab\/\"c\"","price":2.0,"ok":true,"at":"2024-01-15T10:30:00"},)"
              R"({"_recno":2,"id":-7,"name":null,"price":0.30000000000000004,"ok":null,"at":null}])");
}

TEST(TableJsonTests, TextAndTreeAgree)
{
    TkvtDataList table;
    FillSample(table);
    TkvtDataListJSON json(&table);
    for (const TJSONExportOptions options :
         {TJSONExportOptions{}, TJSONExportOptions{E::jeoIncludeRecNo, E::jeoIncludeNulls}}) {
        // Text and tree are two ways out of the same table. Parsing the text must give a tree
        // equal to the one built directly, so a change to one writer has to be made in the other
        // too.
        const Json::Value parsed = Json::Parse(QStringView(json.ToJSON(options)));
        EXPECT_TRUE(parsed == json.ToJSONArray(options));
    }
    const Json::Value object = json.RecordToJSON(table.GetItem(0), {E::jeoIncludeRecNo});
    ASSERT_TRUE(object.IsObject());
    EXPECT_EQ(object.NameAt(0), QStringLiteral("_recno"));
    EXPECT_EQ(object.At(0).AsInt64(), 1);
    EXPECT_FALSE(object.Contains(u"note"));   // the first sample record has no note
}

TEST(TableJsonTests, EscapesAsSpecified)
{
    struct TCase {
        const char *Name;
        QString Text;
        const char *Json;
    };
    const std::vector<TCase> cases = {
        {"SlashQuoteBackslash", QStringLiteral("/\"\\"), R"("\/\"\\")"},
        {"NamedControls", QStringLiteral("\b\t\n\f\r"), R"("\b\t\n\f\r")"},
        {"OtherControls", QString(QChar(0x1F)) + QChar(0x01) + QChar(0), R"("\u001F\u0001\u0000")"},
        {"DeleteAndCyrillicAsThey", QString(QChar(0x7F)) + QStringLiteral("Ж€"), "\"\x7F\xD0\x96\xE2\x82\xAC\""},
        {"Astral", QString::fromUcs4(U"\U0001F600"), "\"\xF0\x9F\x98\x80\""},
        {"LoneSurrogate", QString(QChar(0xD800)) + u'x', R"("?x")"},
    };
    for (const TCase &c : cases) {
        TkvtDataList table;
        table.Add()->SetField(QStringLiteral("s"), c.Text);
        EXPECT_EQ(GetDataListJSON(&table)->ToJSON().toUtf8().toStdString(), std::string("[{\"s\":") + c.Json + "}]")
            << c.Name;
    }
}

TEST(TableJsonTests, PrettyPrint)
{
    TkvtDataList table;
    table.Add()->SetField(QStringLiteral("a"), 1);
    TkvtDataListJSON json(&table);
    // The layout uses CRLF line ends, two blanks per level and one blank after the colon.
    EXPECT_EQ(Utf8(json.ToJSON({E::jeoPrettyPrint})), "[\r\n  {\r\n    \"a\": 1\r\n  }\r\n]");

    TkvtDataList empty;
    // An empty array still gets its indented blank line between the brackets.
    EXPECT_EQ(Utf8(GetDataListJSON(&empty)->ToJSON({E::jeoPrettyPrint})), "[\r\n  \r\n]");

    // A string ending in a backslash, with braces, commas and blanks inside it.
    TkvtDataList tricky;
    TkvtDataRecord *record = tricky.Add();
    // In JSON the text ends in two backslashes followed by the closing quote. A printer that only
    // looked at the character before the quote would take it for an escaped one, stay inside the
    // string and lay out the rest wrongly.
    record->SetField(QStringLiteral("p"), QStringLiteral("C:\\{a, b}: [c]\\"));
    record->SetField(QStringLiteral("q"), 2);
    EXPECT_EQ(Utf8(GetDataListJSON(&tricky)->ToJSON({E::jeoPrettyPrint})),
              "[\r\n  {\r\n    \"p\": \"C:\\\\{a, b}: [c]\\\\\",\r\n    \"q\": 2\r\n  }\r\n]");

    EXPECT_EQ(Utf8(json.ToJSONWithSchema({E::jeoPrettyPrint, E::jeoIncludeMetadata})),
              "{\r\n  \"schema\": [\r\n    {\r\n      \"name\": \"a\",\r\n      \"type\": \"integer\",\r\n"
              "      \"maxLength\": 255\r\n    }\r\n  ],\r\n  \"data\": [\r\n    {\r\n      \"a\": 1\r\n    }\r\n"
              "  ]\r\n}");
}

TEST(TableJsonTests, SchemaDocument)
{
    TkvtDataList table;
    FillSmall(table);
    TkvtDataRecord *third = table.Add();
    third->SetField(QStringLiteral("name"), QStringLiteral("longer name"));
    TkvtDataListJSON json(&table);
    // Without jeoIncludeMetadata the document holds no schema member at all, just the plain array
    // under "data".
    EXPECT_EQ(Utf8(json.ToJSONWithSchema()), Utf8(QStringLiteral("{\"data\":") + json.ToJSON() + u'}'));
    // For a string column maxLength is the longest text present: "longer name" has 11 characters
    // and beats the 6 of the first record. The other types report 255 whatever they hold.
    EXPECT_EQ(Utf8(json.ToJSONWithSchema({E::jeoIncludeMetadata})),
              R"({"schema":[{"name":"id","type":"integer","maxLength":255},{"name":"name","type":"string","maxLength":11},)"
              R"({"name":"price","type":"float","maxLength":255},{"name":"ok","type":"boolean","maxLength":255},)"
              R"({"name":"at","type":"datetime","maxLength":255}],"data":)" +
                  Utf8(json.ToJSON()) + "}");
}

TEST(TableJsonTests, NumbersOnLoad)
{
    TkvtDataList table;
    // The spelling of a number picks its type. A point or an exponent makes a float even when the
    // value is whole, as in 1.0 and 1e3; bare digits make an integer. The 20 digits of "c" exceed
    // a 64-bit integer, whose limit is about 9.2e18, so that one falls back to a float.
    GetDataListJSON(&table)->FromJSON(
        QStringLiteral(R"([{"a":1.0,"b":1e3,"c":12345678901234567890,"d":10,"e":-7,"f":1E-2,"g":1e400,"h":-0}])"));
    const TkvtDataRecord *record = table.GetItem(0);
    const auto type = [&](const char *AName) { return record->GetField(QString::fromLatin1(AName)).FieldType(); };
    EXPECT_EQ(type("a"), TThSafeFieldType::tftFloat);
    EXPECT_EQ(type("b"), TThSafeFieldType::tftFloat);
    EXPECT_EQ(type("c"), TThSafeFieldType::tftFloat);
    EXPECT_EQ(record->GetField(QStringLiteral("c")).FloatValue(), 12345678901234567890.0);
    EXPECT_EQ(type("d"), TThSafeFieldType::tftInteger);
    EXPECT_EQ(record->GetField(QStringLiteral("e")).IntValue(), -7);
    EXPECT_EQ(type("f"), TThSafeFieldType::tftFloat);
    // Too large for a double: kept as its text.
    EXPECT_EQ(record->GetField(QStringLiteral("g")).StringValue(), QStringLiteral("1e400"));
    EXPECT_EQ(type("h"), TThSafeFieldType::tftInteger);
}

TEST(TableJsonTests, WhichTextsAreDates)
{
    const double jan15 = 45306.0;
    const double at1030 = jan15 + 10.5 / 24;
    struct TCase {
        const char *Text;
        double Date;   // 0: stays a text
    };
    // A time may follow the date after a T or a blank, and a fraction or zone may follow the time.
    // Both are checked for form but then dropped: +03:00 does not shift 10:30. One stray character
    // at the end makes the whole value a text. The separators inside the date are not checked when
    // a time follows. Before day zero, 1899-12-30, the fraction counts away from zero, so 06:00 on
    // the 29th is -1 - 0.25 = -1.25.
    const std::vector<TCase> cases = {
        {"2024-01-15", jan15},
        {"2024-01-15T10:30:00", at1030},
        {"2024-01-15 10:30:00", at1030},
        {"2024x01x15 10:30:00", at1030},
        {"2024-01-15T10:30:00Z", at1030},
        {"2024-01-15T10:30:00.123", at1030},
        {"2024-01-15T10:30:00,5Z", at1030},
        {"2024-01-15T10:30:00+03:00", at1030},
        {"2024-01-15T10:30:00-0330", at1030},
        {"2024-01-15T10:30:00+03", at1030},
        {"1899-12-29T06:00:00", -1.25},
        {"2024-01-15 10:30:00 перезвонить", 0},
        {"2024-01-15T10:30:00.", 0},
        {"2024-01-15T10:30:00Zx", 0},
        {"2024-01-15T10:30:00+3", 0},
        {"2024-01-15T10:30:00+03:0", 0},
        {"2024-01-15 в 10", 0},
        {"2024-01-15x", 0},
        {"2024-13-01", 0},
        {"2024-02-30", 0},
        {"2024-01-15T24:00:00", 0},
        {"12.01.2024", 0},
        {"+024-01-15", 0},
        {"word", 0},
        {"", 0},
    };
    for (const TCase &c : cases) {
        const QString text = QString::fromUtf8(c.Text);
        // The row is built as a tree and given to RecordFromJSON, so the date rule is tested
        // without the JSON parser in between.
        Json::Value row = Json::Value::Object();
        row.Add("v", text);
        TkvtDataList table;
        const TFieldValue cell = GetDataListJSON(&table)->RecordFromJSON(row)->GetField(QStringLiteral("v"));
        if (c.Date != 0) {
            EXPECT_EQ(cell.FieldType(), TThSafeFieldType::tftDateTime) << c.Text;
            // The tolerance is in days; 1e-9 of a day is under a tenth of a millisecond.
            EXPECT_NEAR(cell.DateTimeValue().Value(), c.Date, 1e-9) << c.Text;
        } else {
            // A text that is no date must arrive unchanged. The empty string counts as a text
            // here, not as a null.
            EXPECT_EQ(cell.FieldType(), TThSafeFieldType::tftString) << c.Text;
            EXPECT_EQ(cell.StringValue(), text) << c.Text;
        }
    }
}

TEST(TableJsonTests, WhatLoadingSkipsAndKeeps)
{
    TkvtDataList table;
    GetDataListJSON(&table)->FromJSON(
        QStringLiteral(R"([{"_recno":99,"a":null,"b":{"x":1},"c":[1,2],"d":true,"_RECNO":5},7,"text",null,[],{"a":"z"}])"),
        {I::jioPreserveRecNo});
    // Only the two objects become records; the number, the text, the null and the empty array
    // between them are passed over. The assert stops the test before GetItem(1) if that fails.
    ASSERT_EQ(table.Count(), 2);
    const TkvtDataRecord *first = table.GetItem(0);
    // Even with jioPreserveRecNo the 99 from the document is not taken over; records are numbered
    // as they are added.
    EXPECT_EQ(first->RecNo(), 1);
    EXPECT_EQ(table.GetItem(1)->RecNo(), 2);
    // A null still creates its column, which is why "a" comes first. Names are lower-cased on the
    // way in, so "_RECNO" ends up as the column "_recno".
    EXPECT_EQ(table.GetAllFieldNames(), (QStringList{"a", "b", "c", "d", "_recno"}));
    EXPECT_TRUE(first->GetField(QStringLiteral("a")).IsNull());
    EXPECT_EQ(first->GetField(QStringLiteral("b")).FieldType(), TThSafeFieldType::tftString);
    // Nested objects and arrays are not unfolded: the cell becomes a string with no content, and
    // its type tells it from the null in "a".
    EXPECT_EQ(first->GetField(QStringLiteral("b")).StringValue(), QString());
    EXPECT_EQ(first->GetField(QStringLiteral("c")).FieldType(), TThSafeFieldType::tftString);
    EXPECT_TRUE(first->GetField(QStringLiteral("d")).BoolValue());
    // Only the exact name is skipped.
    EXPECT_EQ(first->GetField(QStringLiteral("_recno")).IntValue(), 5);
}

TEST(TableJsonTests, MalformedDocumentsLeaveTheTableAlone)
{
    struct TCase {
        const char *Name;
        QString Text;
        bool WithSchema;
        const char *Message;
    };
    const std::vector<TCase> cases = {
        {"NotJson", QStringLiteral("[{\"a\":1},"), false, "Invalid JSON"},
        {"TrailingGarbage", QStringLiteral("[] x"), false, "Invalid JSON"},
        {"Empty", QString(), false, "Invalid JSON"},
        {"ObjectRoot", QStringLiteral(R"({"data":[]})"), false, "Expected JSON array"},
        {"SchemaNotJson", QStringLiteral("{"), true, "Invalid JSON"},
        {"SchemaArrayRoot", QStringLiteral("[]"), true, "Expected JSON object with schema and data"},
        {"NoData", QStringLiteral(R"({"schema":[]})"), true, "Missing \"data\" array in JSON"},
        {"DataNotArray", QStringLiteral(R"({"data":{}})"), true, "Expected \"data\" to be a JSON array"},
    };
    for (const TCase &c : cases) {
        TkvtDataList table;
        table.Add()->SetField(QStringLiteral("keep"), 1);
        TkvtDataListJSON json(&table);
        const auto load = [&] {
            if (c.WithSchema)
                json.FromJSONWithSchema(c.Text, {I::jioClearExisting});
            else
                json.FromJSON(c.Text, {I::jioClearExisting});
        };
        // Each load asks for the old rows to be cleared. Parsing and the checks on the document's
        // shape must therefore come before the clearing, or the "keep" row would be lost when the
        // load fails.
        EXPECT_EQ(MessageOf<EkvtDataList>(load), c.Message) << c.Name;
        EXPECT_EQ(table.Count(), 1) << c.Name;
    }
}

TEST(TableJsonTests, RoundTripWithEveryOption)
{
    // The client format uses a comma as decimal sign for the whole test. JSON numbers must not
    // pick it up, or the floats would not survive the round trip.
    const kvtDataListTest::TClientFormatScope format(u',');
    TkvtDataList source;
    FillSample(source);
    // JSON carries whole seconds; the sample's 23:59:59.000 stays.
    source.GetItem(2)->SetField(QStringLiteral("created"), Rtl::TDateTime(45306.0 + 86399.0 / 86400));
    // Each value of bits is one combination of the four export options: 5 is binary 0101 and
    // switches on options 0 and 2. The loops rely on the enum running from 0 to 3, so a new option
    // needs both limits raised.
    for (int bits = 0; bits < 16; ++bits) {
        TJSONExportOptions options;
        for (int e = 0; e < 4; ++e)
            if (bits & (1 << e))
                options.Include(TJSONExportOption(e));
        SCOPED_TRACE(bits);
        TkvtDataListJSON json(&source);
        TkvtDataList plain;
        // Options that add members or blanks must not alter what is loaded; added record numbers,
        // for one, may not turn up as a column.
        GetDataListJSON(&plain)->FromJSON(json.ToJSON(options));
        ExpectSameCells(source, plain);
        TkvtDataList withSchema;
        GetDataListJSON(&withSchema)->FromJSONWithSchema(json.ToJSONWithSchema(options));
        ExpectSameCells(source, withSchema);
    }
}

TEST(TableJsonTests, FloatsThatJsonCannotHoldAndFractionsOfSeconds)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add();
    record->SetField(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
    record->SetField(QStringLiteral("inf"), -std::numeric_limits<double>::infinity());
    // Six tenths of a second are cut off, not rounded; rounding would give 00:00:01.
    record->SetField(QStringLiteral("at"), Rtl::TDateTime(45306.0 + 0.6 / 86400));
    EXPECT_EQ(Utf8(GetDataListJSON(&table)->ToJSON({E::jeoIncludeNulls})),
              R"([{"nan":null,"inf":null,"at":"2024-01-15T00:00:00"}])");
    // No nulls are asked for here, yet "nan" is present as null: the cell does hold a value, just
    // one that JSON has no number for.
    EXPECT_TRUE(GetDataListJSON(&table)->RecordToJSON(record).Find(u"nan")->IsNull());
}

TEST(TableJsonTests, ClearingTrackingAndTheLock)
{
    TkvtDataList table;
    table.Add()->SetField(QStringLiteral("old"), 1);
    // Accepting the changes takes the old row off the list of inserted records, so the first load
    // below must report exactly its own 2 out of 3 rows.
    table.AcceptAllChanges();
    TkvtDataListJSON json(&table);
    bool locked = true;
    // The flag starts true and is combined with each call, so one field change made without the
    // write lock turns it false for good.
    table.SetOnFieldChanged([&](TkvtDataList *T, TkvtDataRecord *, const QString &, const Rtl::TVariant &,
                                const Rtl::TVariant &) { locked = locked && T->Lock().IsWriteHeldByCurrentThread(); });

    json.FromJSON(QStringLiteral(R"([{"a":1},{"a":2}])"));
    EXPECT_EQ(table.Count(), 3);
    EXPECT_TRUE(locked);
    EXPECT_EQ(table.GetInsertedRecords().size(), 2u);

    // With tracking off during the load, neither the removed rows nor the new one count as
    // changes; afterwards tracking is on again.
    json.FromJSON(QStringLiteral(R"([{"a":3}])"), {I::jioClearExisting, I::jioDisableTracking});
    EXPECT_EQ(table.Count(), 1);
    EXPECT_FALSE(table.HasChanges());
    EXPECT_TRUE(table.IsChangeTrackingEnabled());
    EXPECT_FALSE(table.Lock().IsReadHeldByCurrentThread());

    // The load has to restore the earlier tracking state instead of simply switching it on: a
    // table that had tracking off keeps it off.
    table.DisableChangeTracking();
    json.FromJSON(QStringLiteral(R"([{"a":4}])"), {I::jioDisableTracking});
    EXPECT_FALSE(table.IsChangeTrackingEnabled());
}

TEST(TableJsonTests, AValidationErrorKeepsWhatWasLoaded)
{
    TkvtDataList table;
    table.FieldDefs().Add(QStringLiteral("qty"), TThSafeFieldType::tftInteger, 0).SetRange(1, 10);
    table.SetValidateOnModify(true);
    EXPECT_THROW(GetDataListJSON(&table)->FromJSON(QStringLiteral(R"([{"qty":5},{"qty":50},{"qty":6}])"),
                                                   {I::jioDisableTracking}),
                 EkvtValidationError);
    // The record for 50 is added before its field is refused, so two records remain, and the 6 is
    // never reached. The tracking state and the lock must be restored on this exception path too.
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.GetItem(0)->GetField(QStringLiteral("qty")).IntValue(), 5);
    EXPECT_TRUE(table.IsChangeTrackingEnabled());
    EXPECT_FALSE(table.Lock().IsReadHeldByCurrentThread());
}

TEST(TableJsonTests, Files)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("записи.json"));
    const QString schemaPath = dir.filePath(QStringLiteral("schema.json"));
    TkvtDataList source;
    FillSample(source);
    TkvtDataListJSON json(&source);
    json.SaveToFile(path, {E::jeoPrettyPrint});
    json.SaveToFileWithSchema(schemaPath, {E::jeoIncludeMetadata});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is opened without text mode, so the CRLF pairs arrive as stored. Starting with "["
    // also shows that no byte order mark is written.
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("[\r\n"));
    EXPECT_EQ(QString::fromUtf8(bytes), json.ToJSON({E::jeoPrettyPrint}));

    TkvtDataList loaded;
    GetDataListJSON(&loaded)->LoadFromFile(path);
    GetDataListJSON(&loaded)->LoadFromFileWithSchema(schemaPath);
    // Both loads append, so the sample is in the table twice.
    EXPECT_EQ(loaded.Count(), 2 * source.Count());
    EXPECT_THROW(GetDataListJSON(&loaded)->LoadFromFile(dir.filePath(QStringLiteral("нет.json"))), Rtl::EInOutError);
}

TEST(TableJsonTests, OneObjectPerTable)
{
    TkvtDataList table;
    // Pointers are compared: asking again for the same table must return the same object, not an
    // equal new one.
    EXPECT_EQ(GetDataListJSON(&table), GetDataListJSON(&table));
    EXPECT_EQ(GetDataListJSON(&table)->DataList(), &table);
}

} // namespace
