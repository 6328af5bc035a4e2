/*
 * Checks how a TkvtDataList is written as XML and read back, through the accessor that
 * GetDataListXML returns for a table. Tests either fill a table, save it and load the text into a
 * second table, or feed hand-written documents to FromXML and look at the cells. The options shape
 * both directions: a schema gives cells their types on reading, and without it they arrive as
 * texts. Failure tests compare the exact message and then look at what the table or the stream
 * holds. Float texts also depend on the client's decimal separator, which TClientFormatScope sets
 * for a block.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.XML.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Formats.TestSupport.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {

using kvtDataListTest::TClientFormatScope;
using kvtFormatsTest::ExpectSameCells;
using kvtFormatsTest::MessageOf;
using O = TXMLSerializeOption;

std::string Utf8(const QString &AText) { return AText.toStdString(); }

// Every type, texts with markup, quotes and line ends, an empty text and a null; nothing XML
// cannot carry.
void FillXmlSample(TkvtDataList &ATable)
{
    for (int i = 0; i < 3; ++i) {
        TkvtDataRecord *record = ATable.Add();
        // Gives -5, 3999999995 and 7999999995; the last two do not fit a signed 32-bit integer, so
        // a narrowing conversion on either side would show.
        record->SetField(QStringLiteral("id"), qint64(i) * 4000000000LL - 5);
        // An XML parser turns a raw CR or CR LF into LF, and in attribute values raw tabs and line
        // ends into blanks. These texts therefore survive only if the writer puts such characters
        // out as character references. The middle text ends in ]]>, which may not stand unescaped
        // in XML text.
        record->SetField(QStringLiteral("name"), i == 1 ? QStringLiteral("<b>\"Кавычки\" & 'апостроф'</b> ]]>")
                                                        : QStringLiteral("строка\r\nвторая\tтаб\rCR"));
        // The values -0.5, -1.5 and 12345678.125 have exact binary forms, so a difference after
        // the round trip comes from the text conversion and not from the sample.
        record->SetField(QStringLiteral("price"), i == 2 ? 12345678.125 : -0.5 - i);
        record->SetField(QStringLiteral("paid"), i != 1);
        // 45306.4375 is 15 January 2024, 10:30. Each step adds a day and 86.4 seconds, so the
        // third record falls on 10:32:52.8 and loses time if milliseconds are dropped.
        record->SetField(QStringLiteral("created"), Rtl::TDateTime(45306.4375 + i * 1.001));
        record->SetField(QStringLiteral("note"), i == 0 ? TFieldValue() : TFieldValue(QStringLiteral("n%1").arg(i)));
    }
}

void FillSentinel(TkvtDataList &ATable) { ATable.Add()->SetField(QStringLiteral("keep"), QStringLiteral("me")); }

void ExpectSentinel(const TkvtDataList &ATable)
{
    // A failed ASSERT leaves only this helper, which keeps GetItem(0) from running on an empty
    // table; the calling test goes on with its next case.
    ASSERT_EQ(ATable.Count(), 1);
    EXPECT_EQ(ATable.GetItem(0)->GetField(QStringLiteral("keep")).StringValue(), QStringLiteral("me"));
}

// Pins the exact text of both forms, so a change of indent, attribute order or line end fails here
// even if reading still copes with it.
TEST(TableXmlTests, DocumentShape)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add();
    record->SetField(QStringLiteral("id"), 1);
    // An empty text and a null must stay distinct: the first is saved as an empty element, the
    // second carries null="true".
    record->SetField(QStringLiteral("text"), QString());
    record->SetField(QStringLiteral("gone"), TFieldValue());
    // The fraction .4375 of a day is 10.5 hours, hence 10:30:00.000Z in the expected text.
    record->SetField(QStringLiteral("at"), Rtl::TDateTime(45306.4375));
    TkvtDataListXML *xml = GetDataListXML(&table);
    EXPECT_EQ(xml->Options(), kDefaultXMLOptions);
    EXPECT_EQ(Utf8(xml->ToXML()), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<DataList version=\"1.0\">\n"
                                  "    <Schema>\n"
                                  "        <Field name=\"id\" type=\"integer\" size=\"255\"/>\n"
                                  "        <Field name=\"text\" type=\"string\"/>\n"
                                  "        <Field name=\"gone\" type=\"null\" size=\"255\"/>\n"
                                  "        <Field name=\"at\" type=\"datetime\" size=\"255\"/>\n"
                                  "    </Schema>\n"
                                  "    <Data count=\"1\">\n"
                                  "        <Record>\n"
                                  "            <id>1</id>\n"
                                  "            <text/>\n"
                                  "            <gone null=\"true\"/>\n"
                                  "            <at>2024-01-15T10:30:00.000Z</at>\n"
                                  "        </Record>\n"
                                  "    </Data>\n"
                                  "</DataList>\n");
    // The passed set replaces the defaults for this call: no schema and no indentation, but still
    // a line feed at the end. The null column "gone" has no attribute although xsoIncludeNulls is
    // set, while the empty text is written as text="".
    EXPECT_EQ(Utf8(xml->ToXML({O::xsoUseAttributes, O::xsoIncludeNulls})),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DataList version=\"1.0\"><Data count=\"1\">"
              "<Record id=\"1\" text=\"\" at=\"2024-01-15T10:30:00.000Z\"/></Data></DataList>\n");
}

TEST(TableXmlTests, RoundTripsWithAndWithoutSchema)
{
    // Both separators are tried because float texts follow the client format: a document has to be
    // read under the separator it was written with.
    for (const QChar separator : {u',', u'.'}) {
        const TClientFormatScope format(separator);
        TkvtDataList source;
        FillXmlSample(source);
        for (const TXMLSerializeOptions options :
             {kDefaultXMLOptions, TXMLSerializeOptions{O::xsoIncludeSchema},
              TXMLSerializeOptions{O::xsoIncludeSchema, O::xsoUseAttributes},
              TXMLSerializeOptions{O::xsoIncludeSchema, O::xsoFormatted, O::xsoUseAttributes, O::xsoIncludeNulls}}) {
            TkvtDataList target;
            // The same options go to both sides, since the reader has to know whether values stand
            // in attributes or elements and whether to use the schema.
            GetDataListXML(&target)->FromXML(GetDataListXML(&source)->ToXML(options), options);
            ExpectSameCells(source, target);
        }
        // Without the schema every value comes back as its text.
        TkvtDataList texts;
        GetDataListXML(&texts)->FromXML(GetDataListXML(&source)->ToXML({O::xsoFormatted}), {O::xsoFormatted});
        // The text keeps the separator in force when it was written, so 12345678.125 comes back
        // with a comma in the first pass and with a point in the second.
        EXPECT_EQ(texts.GetItem(2)->GetField(QStringLiteral("price")).StringValue(),
                  separator == u',' ? QStringLiteral("12345678,125") : QStringLiteral("12345678.125"));
        EXPECT_EQ(texts.GetItem(0)->GetField(QStringLiteral("paid")).StringValue(), QStringLiteral("true"));
        EXPECT_TRUE(texts.GetItem(0)->GetField(QStringLiteral("note")).IsNull());
        // Saved with the schema, read without it: texts too.
        GetDataListXML(&texts)->FromXML(GetDataListXML(&source)->ToXML(), {});
        EXPECT_EQ(texts.GetItem(0)->GetField(QStringLiteral("id")).FieldType(), TThSafeFieldType::tftString);
    }
}

TEST(TableXmlTests, ValueTexts)
{
    // One schema type, one cell text and the value they must give; Name only labels a failure.
    struct TCase {
        const char *Name;
        const char *Type;
        const char *Text;
        TFieldValue Expected;
    };
    // Bad numbers give zero and unknown boolean words give false, with no exception; an empty
    // element gives null. Type names match in any case. An offset is taken off to reach UTC:
    // 10:30+03:00 is 07:30, or .3125 of a day, and 23:30-0100 is 00:30 of the next day, or 45307 +
    // 1/48. A time without a zone is kept as written.
    const std::vector<TCase> cases = {
        {"IntegerBad", "integer", "12abc", TFieldValue(0)},
        {"IntegerNegative", "INTEGER", "-9000000000", TFieldValue(-9000000000LL)},
        {"FloatComma", "float", "2,5", TFieldValue(2.5)},
        {"FloatPointUnderComma", "Float", "2.5", TFieldValue(0.0)},
        {"BoolOne", "boolean", "1", TFieldValue(true)},
        {"BoolUpper", "boolean", "TRUE", TFieldValue(true)},
        {"BoolYes", "boolean", "yes", TFieldValue(false)},
        {"EmptyIsNull", "integer", "", TFieldValue()},
        {"DateZulu", "datetime", "2024-01-15T10:30:00.000Z", TFieldValue(Rtl::TDateTime(45306.4375))},
        {"DateOffset", "datetime", "2024-01-15T10:30:00+03:00", TFieldValue(Rtl::TDateTime(45306.3125))},
        {"DateNegativeOffset", "datetime", "2024-01-15T23:30-0100", TFieldValue(Rtl::TDateTime(45307.0 + 1.0 / 48))},
        {"DateNoZone", "datetime", "2024-01-15T10:30:00.5", TFieldValue(Rtl::TDateTime(45306.4375 + 0.5 / 86400))},
        {"DateOnly", "datetime", "2024-01-15", TFieldValue(Rtl::TDateTime(45306.0))},
        {"NullTypedKeepsText", "null", "kept", TFieldValue(QStringLiteral("kept"))},
        {"UnknownTypeIsText", "money", "12", TFieldValue(QStringLiteral("12"))},
    };
    // With a comma as separator "2,5" reads as 2.5 while "2.5" is no number and gives 0.0, so both
    // float cases depend on this line.
    const TClientFormatScope format(u',');
    for (const TCase &c : cases) {
        TkvtDataList table;
        // The schema says "V" and the record holds "v": the type is found only if names are
        // matched without regard to case.
        const QString document =
            QStringLiteral("<DataList><Schema><Field name=\"V\" type=\"%1\"/></Schema><Data><Record><v>%2</v>"
                           "</Record></Data></DataList>")
                .arg(QString::fromLatin1(c.Type), QString::fromLatin1(c.Text));
        GetDataListXML(&table)->FromXML(document);
        const TFieldValue cell = table.GetItem(0)->GetField(QStringLiteral("v"));
        EXPECT_EQ(int(cell.FieldType()), int(c.Expected.FieldType())) << c.Name;
        // Times are doubles counted in days, so they are compared with a tolerance; 1e-9 of a day
        // is about 0.09 milliseconds.
        if (cell.FieldType() == TThSafeFieldType::tftDateTime)
            EXPECT_NEAR(cell.DateTimeValue().Value(), c.Expected.DateTimeValue().Value(), 1e-9) << c.Name;
        else
            EXPECT_EQ(cell.CompareTo(c.Expected), 0) << c.Name;
    }
}

// Nulls are left out in the attribute form, so a record of nulls becomes a bare Record element. It
// must still be written and counted on reading, or the records after it would move up.
TEST(TableXmlTests, AttributeFormOfAllNullRecord)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add();
    record->SetField(QStringLiteral("a"), TFieldValue());
    table.Add()->SetField(QStringLiteral("a"), 5);
    const QString text = GetDataListXML(&table)->ToXML({O::xsoUseAttributes});
    // Searches for the two records side by side, because the text around them is pinned by
    // DocumentShape.
    EXPECT_NE(text.indexOf(QStringLiteral("<Record/><Record a=\"5\"/>")), -1) << Utf8(text);
    TkvtDataList target;
    GetDataListXML(&target)->FromXML(text, {O::xsoUseAttributes});
    ASSERT_EQ(target.Count(), 2);
    EXPECT_TRUE(target.GetItem(0)->GetField(QStringLiteral("a")).IsNull());
}

// Shows what the reader tolerates: a foreign version, a wrong count, unknown elements, comments
// and processing instructions do not stop it, and a second Data element adds nothing.
TEST(TableXmlTests, WhatReadingSkips)
{
    TkvtDataList table;
    GetDataListXML(&table)->FromXML(
        QStringLiteral("<?xml version=\"1.0\"?><!-- c --><DataList version=\"9\"><Other/>"
                       "<Data count=\"7\"><Record x=\"attr\"><a>1<b>2</b>3</a><c null=\"TRUE\">t</c>"
                       "<d null=\"true\">gone</d><?pi?></Record><Row><a>9</a></Row><Record/></Data>"
                       "<Data><Record><a>second data</a></Record></Data></DataList>"));
    // The first Record and the empty one are counted; Row is not a record, and count="7" is not
    // believed.
    ASSERT_EQ(table.Count(), 2);
    const TkvtDataRecord *record = table.GetItem(0);
    // The texts around and inside the nested element are joined: 1, 2 and 3 give "123".
    EXPECT_EQ(record->GetField(QStringLiteral("a")).StringValue(), QStringLiteral("123"));
    // The null mark is matched by exact case: "TRUE" leaves the text in place, while "true" drops
    // the text "gone".
    EXPECT_EQ(record->GetField(QStringLiteral("c")).StringValue(), QStringLiteral("t"));
    EXPECT_TRUE(record->GetField(QStringLiteral("d")).IsNull());
    // Attributes of a Record are not read as fields unless xsoUseAttributes is set, so "x" is null
    // here.
    EXPECT_TRUE(record->GetField(QStringLiteral("x")).IsNull());
    // The schema is read only when asked for.
    GetDataListXML(&table)->FromXML(QStringLiteral("<DataList><Schema><Field name=\"a\" type=\"integer\"/></Schema>"
                                                   "<Data><Record><a>5</a></Record></Data></DataList>"),
                                    {});
    EXPECT_EQ(table.GetItem(0)->GetField(QStringLiteral("a")).FieldType(), TThSafeFieldType::tftString);
}

// A document that cannot be read must not cost the user the loaded rows: each case starts with a
// sentinel row and expects it alone afterwards.
TEST(TableXmlTests, BadDocumentsLeaveTheTableAsItWas)
{
    struct TCase {
        const char *Name;
        const char *Document;
        const char *Message;
    };
    // Columns point just past the place where parsing stopped: the unclosed document has 48
    // characters and fails at column 49. In the BadDate case the first record is good and the
    // second fails, so records must not reach the table before the whole document has been
    // converted.
    const std::vector<TCase> cases = {
        {"LowerCaseRoot", "<datalist><Data/></datalist>", "Invalid XML format: root element must be \"DataList\""},
        {"Empty", "", "Invalid XML at line 1, column 1: Premature end of document."},
        {"Unclosed", "<DataList><Data><Record><a>1</a></Record></Data>",
         "Invalid XML at line 1, column 49: Premature end of document."},
        {"Mismatched", "<DataList><Data></Record></DataList>",
         "Invalid XML at line 1, column 26: Opening and ending tag mismatch."},
        {"TrailingElement", "<DataList/><x/>", "Invalid XML at line 1, column 16: Extra content at end of document."},
        {"UndeclaredEntity", "<DataList><Data><Record><a>&nbsp;</a></Record></Data></DataList>",
         "Invalid XML at line 1, column 34: Entity 'nbsp' not declared."},
        {"ExternalEntity",
         "<!DOCTYPE DataList [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><DataList><Data><Record><a>&e;</a>"
         "</Record></Data></DataList>",
         "Invalid XML at line 1, column 62: document type declarations are not accepted"},
        {"EntityExpansion",
         "<!DOCTYPE DataList [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<DataList><Data><Record><a>&b;</a></Record></Data></DataList>",
         "Invalid XML at line 1, column 91: document type declarations are not accepted"},
        {"BadDate",
         "<DataList><Schema><Field name=\"d\" type=\"datetime\"/></Schema><Data><Record><d>2024-01-15</d>"
         "</Record><Record><d>15.01.2024</d></Record></Data></DataList>",
         "'15.01.2024' is not a valid ISO 8601 date and time"},
    };
    for (const TCase &c : cases) {
        TkvtDataList table;
        FillSentinel(table);
        const std::string message = MessageOf<Rtl::Exception>(
            [&] { GetDataListXML(&table)->FromXML(QString::fromUtf8(c.Document)); });
        EXPECT_EQ(message, c.Message) << c.Name;
        ExpectSentinel(table);
    }
}

// Column names become element names and texts become content, so both are checked. The refusal has
// to come before the first byte is written, or a stream would be left with half a document.
TEST(TableXmlTests, WhatXmlCannotCarryIsRefusedOnSave)
{
    struct TCase {
        const char *Name;
        QString Column;
        QString Text;
        const char *Message;
    };
    // A name may not hold a blank or start with a digit. U+DC00 is half of a surrogate pair
    // standing alone; the same range is accepted below as part of a complete pair.
    const std::vector<TCase> cases = {
        {"Blank", QStringLiteral("my field"), QStringLiteral("x"), "Column name \"my field\" is not a valid XML name"},
        {"Digit", QStringLiteral("1st"), QStringLiteral("x"), "Column name \"1st\" is not a valid XML name"},
        {"Control", QStringLiteral("a"), QStringLiteral("x\x01y"),
         "The text of column \"a\" holds U+0001, which XML cannot carry"},
        {"Surrogate", QStringLiteral("a"), QString(QChar(0xDC00)),
         "The text of column \"a\" holds U+DC00, which XML cannot carry"},
        {"NonCharacter", QStringLiteral("a"), QString(QChar(0xFFFF)),
         "The text of column \"a\" holds U+FFFF, which XML cannot carry"},
    };
    for (const TCase &c : cases) {
        TkvtDataList table;
        table.Add()->SetField(c.Column, c.Text);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_EQ(MessageOf<EkvtDataList>([&] { GetDataListXML(&table)->SaveToStream(buffer); }), c.Message)
            << c.Name;
        EXPECT_TRUE(bytes.isEmpty()) << c.Name;
    }
    // Cyrillic, astral characters and colons are fine.
    TkvtDataList table;
    table.Add()->SetField(QStringLiteral("имя:x"), QString::fromUcs4(U"\U0001F600"));
    TkvtDataList target;
    GetDataListXML(&target)->FromXML(GetDataListXML(&table)->ToXML());
    ExpectSameCells(table, target);
}

// Unlike a malformed document, a value refused by the table's own rules stops the load halfway:
// records are already in the table by then and stay there.
TEST(TableXmlTests, AValidationErrorKeepsWhatWasLoaded)
{
    TkvtDataList table;
    table.FieldDefs().Add(QStringLiteral("qty"), TThSafeFieldType::tftInteger, 0).SetRange(1, 10);
    table.SetValidateOnModify(true);
    EXPECT_THROW(GetDataListXML(&table)->FromXML(
                     QStringLiteral("<DataList><Schema><Field name=\"qty\" type=\"integer\"/></Schema><Data>"
                                    "<Record><qty>5</qty></Record><Record><qty>50</qty></Record></Data></DataList>")),
                 EkvtValidationError);
    // The second record was added before its value 50 broke the range 1 to 10, so it counts too.
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.GetItem(0)->GetField(QStringLiteral("qty")).IntValue(), 5);
}

TEST(TableXmlTests, StreamsFilesAndChaining)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("таблица.xml"));
    TkvtDataList source;
    FillXmlSample(source);
    TkvtDataListXML *xml = GetDataListXML(&source);
    // Options set here stay with the accessor: SaveToFile uses them, and so does the ToXML() call
    // without arguments further down.
    xml->Options({O::xsoIncludeSchema}).SaveToFile(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DataList"));
    EXPECT_EQ(QString::fromUtf8(bytes), xml->ToXML());

    TkvtDataList target;
    TkvtDataListXML *loader = GetDataListXML(&target);
    // The loader keeps its default options, which include formatting, though the file has none;
    // layout makes no difference to reading.
    loader->LoadFromFile(path);
    ExpectSameCells(source, target);

    QByteArray streamed = "head:";
    QBuffer buffer(&streamed);
    buffer.open(QIODevice::ReadWrite);
    // Saving and loading start at the stream's current position: the five bytes "head:" are
    // stepped over both times and must stay out of the document.
    buffer.seek(5);
    xml->SaveToStream(buffer);
    EXPECT_EQ(streamed.sliced(5), bytes);
    buffer.seek(5);
    TkvtDataList fromStream;
    GetDataListXML(&fromStream)->Options({}).LoadFromStream(buffer);
    // Without the schema the cells are texts and would not equal the source's, so only the number
    // of records is compared.
    EXPECT_EQ(fromStream.Count(), source.Count());
    EXPECT_EQ(buffer.pos(), streamed.size());
    EXPECT_THROW(loader->LoadFromFile(dir.filePath(QStringLiteral("нет.xml"))), Rtl::EInOutError);
}

TEST(TableXmlTests, AccessorRefusesNoTable)
{
    EXPECT_EQ(MessageOf<Rtl::EArgumentNilException>([] { GetDataListXML(nullptr); }), "ADataList cannot be nil");
    TkvtDataList table;
    // One table has one accessor, so options set through one call are still there at the next.
    EXPECT_EQ(GetDataListXML(&table), GetDataListXML(&table));
    EXPECT_EQ(GetDataListXML(&table)->DataList(), &table);
}

} // namespace
