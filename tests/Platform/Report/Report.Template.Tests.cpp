/*
 * Checks how XML becomes a report template. A sound template must give pages, bands and objects
 * that can be walked through or found by name; a broken one must throw ETemplateError with file,
 * line, column, object and detail. Loading also parses the expressions inside texts and checks
 * that their data sets are declared, so such errors surface before a report is prepared. Pictures
 * are tested on their own, from bytes in memory.
 */
#include "Platform/Report/Report.Template.h"

#include <gtest/gtest.h>

#include <QBuffer>

using Report::ETemplateError;
using Report::TReportTemplate;

namespace {

const char *const kGoodTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<report name="frepTEST">
  <variables>
    <variable name="VAT_PERCENT" value="20"/>
    <variable name="TITLE"/>
  </variables>
  <datasets>
    <dataset name="НАКЛАДНАЯ"/>
    <dataset name="НАКЛАДНАЯ_ДЕТАЛИ"/>
  </datasets>
  <page width="210" height="297" orientation="landscape" left="15" top="10" right="10" bottom="10">
    <title height="20"><text name="Title" width="100" height="10" bold="true" size="14">Накладная [TITLE]</text></title>
    <pagefooter height="8"><text name="PageNo" left="150" width="40" height="6" align="right">Стр. [Page] из [TotalPages]</text></pagefooter>
    <masterdata name="Master" dataset="НАКЛАДНАЯ" height="10" startnewpage="true">
      <text name="Number" width="50" height="6">[НАКЛАДНАЯ."DOC_NUM"]</text>
      <detaildata name="Detail" dataset="НАКЛАДНАЯ_ДЕТАЛИ" height="6">
        <text name="Name" width="80" height="6" stretch="true">[НАКЛАДНАЯ_ДЕТАЛИ."NAME"]</text>
        <line name="Rule" width="180"/>
      </detaildata>
      <footer name="MasterFooter" height="8"><text name="Total" width="60" height="6" format="%2.2n">[Sum(НАКЛАДНАЯ_ДЕТАЛИ."SUMMA", Detail)]</text></footer>
      <child name="Signatures" height="12"><frame name="Box" width="180" height="10"/></child>
    </masterdata>
    <summary height="10"><barcode name="QR" type="qr" width="20" height="20" value="[НАКЛАДНАЯ.&quot;DOC_NUM&quot;]"/></summary>
  </page>
</report>
)";

TEST(ReportTemplateTest, LoadsPagesBandsAndObjects)
{
    const auto t = TReportTemplate::LoadFromXml(kGoodTemplate, QStringLiteral("test.xml"));
    EXPECT_EQ(t->Name, QStringLiteral("frepTEST"));
    ASSERT_EQ(t->Variables.size(), 2u);
    EXPECT_EQ(t->Variables[0].Value, QStringLiteral("20"));
    EXPECT_EQ(t->DataSetNames, QStringList({QStringLiteral("НАКЛАДНАЯ"), QStringLiteral("НАКЛАДНАЯ_ДЕТАЛИ")}));
    ASSERT_EQ(t->Pages.size(), 1u);
    const auto &page = t->Pages[0];
    EXPECT_EQ(page.Width, 297); // landscape swaps the sides
    EXPECT_EQ(page.Height, 210);
    EXPECT_EQ(page.MarginLeft, 15);
    ASSERT_TRUE(page.Title && page.PageFooter && page.Summary);
    ASSERT_EQ(page.DataBands.size(), 1u);
    const auto &master = *page.DataBands[0];
    EXPECT_TRUE(master.StartNewPage);
    EXPECT_EQ(master.DataSetName, QStringLiteral("НАКЛАДНАЯ"));
    ASSERT_EQ(master.Details.size(), 1u);
    EXPECT_EQ(master.Details[0]->Objects.size(), 2u);
    ASSERT_TRUE(master.Footer && master.Child);

    // The object is named Total and found as total, so the lookup ignores case, in line with the
    // cases below where A and a are duplicates. The cast gives null both for a missing object and
    // for one of another kind.
    auto *total = dynamic_cast<Report::TTextObject *>(t->FindObject(QStringLiteral("total")));
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->DisplayFormat, QStringLiteral("%2.2n"));
    ASSERT_EQ(total->Text.Expressions().size(), 1);
    // Sum is recorded as an aggregate by parsing alone; no data set is attached to the template
    // here.
    EXPECT_EQ(total->Text.Expressions()[0]->Aggregates().size(), 1u);
    auto *qr = dynamic_cast<Report::TBarcodeObject *>(t->FindObject(QStringLiteral("QR")));
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->Type, Report::TBarcodeType::btQr);
    // Seven bands (title, page footer, master, detail, footer, child, summary) and the eight
    // objects in them; the page itself does not count.
    EXPECT_EQ(t->AllObjects().size(), 15u);
    EXPECT_EQ(t->FindObject(QStringLiteral("Nothing")), nullptr);
}

struct TDefectCase {
    const char *Name;
    const char *Xml;
    qint64 Line;
    // The element's name, followed by its name attribute in quotes if it has one: text 'T1', or
    // plain title. It is empty when the XML is malformed or the root is wrong. An unknown element
    // is reported on its parent, so memo inside a title gives title.
    const char *Object;
    const char *Detail;
};

TEST(ReportTemplateTest, NamesEveryDefectWithItsPlace)
{
    // Expression positions count characters of the whole text or attribute from 1, not bytes. In
    // 'Итого [1 + ]' the word takes 1 to 5, the space 6 and the bracket 7, so the missing operand
    // is noticed at the closing bracket, 12. In '1 +' the end lies one past three characters,
    // hence 4. For an unknown data set the position is where its name starts: in 'x [АКТЫ' that is
    // 4.
    const TDefectCase cases[] = {
        {"Truncated", "<report name=\"r\">\n<page>\n<title height=\"5\">", 3, "",
         "the file ends too early (truncated XML)"},
        {"NotWellFormed", "<report>\n<page></title></report>", 2, "", "Opening and ending tag mismatch."},
        {"Empty", "", 1, "", "the file holds no report"},
        {"WrongRoot", "<template/>", 1, "", "the root element must be <report>, not <template>"},
        {"NoPage", "<report name=\"r\"></report>", 1, "report", "the report has no page"},
        {"UnknownElement", "<report>\n<page>\n<title><memo/></title></page></report>", 3, "title",
         "unknown element <memo>"},
        {"UnknownAttribute", "<report>\n<page>\n<title>\n<text name=\"T1\" colour=\"#000000\"/></title></page></report>", 4,
         "text 'T1'", "unknown attribute 'colour'"},
        {"BadNumber", "<report><page width=\"wide\"/></report>", 1, "page",
         "bad value 'wide' of 'width': a number is expected"},
        {"BadBoolean", "<report><datasets><dataset name=\"A\"/></datasets><page><masterdata dataset=\"A\" stretch=\"yes\"/></page></report>",
         1, "masterdata", "bad value 'yes' of 'stretch': true or false is expected"},
        {"BadChoice", "<report><page><title><text align=\"middle\"/></title></page></report>", 1, "text",
         "bad value 'middle' of 'align': one of left, center, right, justify is expected"},
        {"BadColour", "<report><page><title><line color=\"red\"/></title></page></report>", 1, "line",
         "bad value 'red' of 'color': a colour #RRGGBB is expected"},
        {"NoPrintableArea", "<report><page width=\"50\" left=\"30\" right=\"30\"/></report>", 1, "page",
         "the margins leave no printable area"},
        {"DuplicateName", "<report><page>\n<title><text name=\"A\"/>\n<text name=\"a\"/></title></page></report>", 3,
         "text 'a'", "duplicate name 'a'"},
        {"DuplicateVariable", "<report><variables><variable name=\"V\"/><variable name=\"v\"/></variables><page/></report>", 1,
         "variable 'v'", "duplicate name 'v'"},
        {"UndeclaredDataSet", "<report><page>\n<masterdata name=\"M\" dataset=\"СЧЕТА\"/></page></report>", 2,
         "masterdata 'M'", "the data set 'СЧЕТА' is not declared"},
        {"DataBandWithoutDataSet", "<report><page><masterdata name=\"M\"/></page></report>", 1, "masterdata 'M'",
         "a data band needs a data set"},
        {"ExpressionSyntax", "<report><page><title>\n<text name=\"T\">Итого [1 + ]</text></title></page></report>", 2,
         "text 'T'", "expression error at position 12: Unexpected end of expression"},
        {"ExpressionOnUnknownDataSet", "<report><page><title>\n<text name=\"T\">x [АКТЫ.\"N\"]</text></title></page></report>", 2,
         "text 'T'", "expression error at position 4: unknown data set 'АКТЫ'"},
        {"VisibleExpression", "<report><page><title visible=\"1 +\"/></page></report>", 1, "title",
         "expression error at position 4: Unexpected end of expression"},
        {"SecondTitle", "<report><page><title/>\n<title/></page></report>", 2, "title", "a page has one <title> only"},
        {"PictureOutsideTheFolder", "<report><page><title><picture name=\"P\" file=\"../etc/passwd\"/></title></page></report>", 1,
         "picture 'P'", "the picture '../etc/passwd' must lie beside the template"},
    };
    for (const auto &c : cases) {
        try {
            // The XML comes from memory; the file name is passed so that the error can carry it.
            TReportTemplate::LoadFromXml(QByteArray(c.Xml), QStringLiteral("forms/test.xml"));
            // Reached when loading did not throw. The failure is recorded and the loop goes on, so
            // one run lists the defects that slip through.
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const ETemplateError &e) {
            EXPECT_EQ(e.FileName(), QStringLiteral("forms/test.xml")) << c.Name;
            EXPECT_EQ(e.Line(), c.Line) << c.Name << ": " << e.what();
            // A positive column is enough; unlike the line, its exact value is not pinned.
            EXPECT_GT(e.Column(), 0) << c.Name;
            EXPECT_EQ(e.ObjectName(), QString::fromUtf8(c.Object)) << c.Name << ": " << e.what();
            EXPECT_EQ(e.Detail(), QString::fromUtf8(c.Detail)) << c.Name << ": " << e.what();
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("forms/test.xml:%1:").arg(c.Line))) << c.Name;
        }
    }
}

TEST(ReportTemplateTest, MissingFileNamesIt)
{
    try {
        TReportTemplate::LoadFromFile(QStringLiteral("/nonexistent/x.xml"));
        ADD_FAILURE() << "no error";
    } catch (const ETemplateError &e) {
        EXPECT_EQ(e.FileName(), QStringLiteral("/nonexistent/x.xml"));
        // Just the start is compared, which leaves the rest of the text free to vary.
        EXPECT_TRUE(e.Detail().startsWith(QStringLiteral("the file cannot be opened")));
    }
}

TEST(ReportTemplateTest, PicturesDecodeUnderTheLimit)
{
    Report::TPictureObject p;
    QImage small(4, 3, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The buffer has no file name to guess a format from, so PNG is named outright.
    small.save(&buffer, "PNG");
    EXPECT_TRUE(p.LoadFromData(png));
    EXPECT_EQ(p.Picture.size(), QSize(4, 3));
    // p still holds the 4 x 3 picture here, so a failed load has to clear it and not just return
    // false.
    EXPECT_FALSE(p.LoadFromData("no picture at all"));
    EXPECT_TRUE(p.Picture.isNull());
    // A BMP header claiming 100000 x 100000 pixels is refused before anything is allocated.
    QByteArray huge(54, '\0');
    // Writes the low byte first, as BMP wants: 100000 is 0x186A0 and lands as A0 86 01 00.
    auto put32 = [&](int AAt, quint32 AValue) {
        for (int i = 0; i < 4; ++i)
            huge[AAt + i] = char((AValue >> (8 * i)) & 0xFF);
    };
    // The 54 bytes are the 14-byte file header and the 40-byte info header, with no pixel data
    // behind them. Signature, sizes and offset follow the format, so the header can be read as far
    // as the dimensions.
    huge[0] = 'B';
    huge[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    // At 24 bits a pixel the claimed picture would take 100000 * 100000 * 3 bytes, about 30 GB.
    put32(18, 100000);
    put32(22, 100000);
    // Planes and bit depth are 16-bit fields; their high bytes stay zero from the constructor.
    huge[26] = 1;
    huge[28] = 24;
    EXPECT_FALSE(p.LoadFromData(huge));
    EXPECT_TRUE(p.Picture.isNull());
}

} // namespace
