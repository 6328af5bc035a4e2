/*
 * Runs whole templates through the layout engine and checks which texts land on which page, how
 * bands grow, hide and repeat, and what the report says when a run fails. A test sets DataSets to
 * rows it owns, calls Load to read the template and register them, then Prepare to build the
 * pages. The pages are inspected directly through Texts and the item rectangles, or printed to a
 * PDF and read back. A report can be prepared again after its variables or data sets change,
 * without loading the template anew.
 */
#include "ReportTestSupport.h"

#include "Platform/Report/Report.Painter.h"

#include <QRegularExpression>

using namespace ReportTest;
using Rtl::TVariant;

namespace {

// 100 x 100 mm pages with 10 mm margins and a 10 mm page footer: 70 mm of body per page.
QByteArray SmallPage(const char *ADataSets, const char *ABands)
{
    // Both parts go in through one arg() call, which replaces the two markers in a single pass, so
    // a percent sign in the first part cannot be taken for the second marker.
    return QStringLiteral(R"(<report name="t"><datasets>%1</datasets>
<page width="100" height="100" left="10" top="10" right="10" bottom="10">%2</page></report>)")
        .arg(QString::fromUtf8(ADataSets), QString::fromUtf8(ABands))
        .toUtf8();
}

// Page [TotalPages] stands in a footer that is printed before the later pages exist, and the same
// Sum appears in the footer and in the summary, so one expression has to give a page's sum in one
// place and the grand total in the other.
const char *const kTotalsBands = R"(
 <pagefooter height="10"><text width="80" height="8">Page [Page] of [TotalPages]; page sum [Sum(D."V")]</text></pagefooter>
 <masterdata name="Rows" dataset="D" height="10">
   <header height="10"><text width="80" height="8">COLHEAD</text></header>
   <text width="40" height="8">Row [D."N"]</text>
 </masterdata>
 <summary height="10"><text width="80" height="8">Grand total [Sum(D."V")] in [Count(Rows)] rows</text></summary>)";

class ReportLayoutTest : public TClientFormatTest {
protected:
    // Appends to the report's lists and does not clear them, so a test that loads more than once
    // must empty both lists first.
    void Load(const QByteArray &AXml)
    {
        Report.LoadFromXml(AXml, QStringLiteral("test.xml"));
        for (auto *ds : DataSets) {
            Report.DataSets.append(ds);
            Report.EnabledDataSets.append(ds);
        }
    }
    void Prepare()
    {
        ASSERT_TRUE(Report.PrepareReport()) << qPrintable(Report.LastError());
    }
    // The texts of one prepared page, top to bottom.
    QStringList Texts(int APage) const
    {
        // Follows the order in which the items were placed, and leaves out items that are not
        // text.
        QStringList texts;
        for (const auto &item : Report.PreparedPages().Pages.at(size_t(APage)).Items)
            if (item.Kind == Report::TItemKind::ikText)
                texts.append(item.Text);
        return texts;
    }

    Report::TReport Report;
    // Not owned: the pointers refer to locals of the running test, which must outlive each Prepare
    // call.
    QList<Report::TReportDataSet *> DataSets;
};

// The 70 mm body holds the 10 mm column header and six 10 mm rows, so 15 rows split into 6, 6 and
// 3. The page sums are 1 to 6 = 21, 7 to 12 = 57 and 13 to 15 = 42, together the grand total of
// 120. The last page uses 40 mm, which leaves room for the summary.
TEST_F(ReportLayoutTest, OverflowRepeatsHeadersAndKeepsPageAndGrandTotals)
{
    TRowsDataSet d(QStringLiteral("D"), NumberedRows(15));
    DataSets = {&d};
    Load(SmallPage(R"(<dataset name="D"/>)", kTotalsBands));
    Prepare();
    TPdfFile pdf(Report.PreparedPages());
    // The loop below asks for three pages, so a different count ends the test here.
    ASSERT_EQ(pdf.Pages(), 3);
    // Six rows after the repeated column header fill each page's 70 mm.
    const char *const pageRows[3][2] = {{"Row 1\n", "Row 6\n"}, {"Row 7\n", "Row 12\n"}, {"Row 13\n", "Row 15\n"}};
    const char *const footers[3] = {"Page 1 of 3; page sum 21", "Page 2 of 3; page sum 57", "Page 3 of 3; page sum 42"};
    for (int p = 1; p <= 3; ++p) {
        const QString text = pdf.PageText(p);
        EXPECT_TRUE(text.contains(QLatin1String("COLHEAD"))) << p;
        const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(text.contains(QLatin1String(pageRows[p - 1][0])) && text.contains(QLatin1String(pageRows[p - 1][1])))
            << p << "\n" << qPrintable(text);
        EXPECT_TRUE(text.contains(QLatin1String(footers[p - 1]))) << p << "\n" << qPrintable(text);
    }
    // The line break after the number keeps "Row 1" from matching "Row 13" and the like.
    EXPECT_FALSE(pdf.PageText(1).contains(QLatin1String("Row 7\n")));
    EXPECT_TRUE(pdf.PageText(3).contains(QLatin1String("Grand total 120 in 15 rows")));
    EXPECT_FALSE(pdf.PageText(2).contains(QLatin1String("Grand total")));
}

// Two texts for each of three rows make six items: 0 and 1 belong to the first row, 2 and 3 to the
// long one, 4 and 5 to the last. The cell beside the long text has no stretch of its own but must
// still grow with the row, or the frames would not line up.
TEST_F(ReportLayoutTest, StretchedTextGrowsItsBand)
{
    TRowsDataSet d(QStringLiteral("D"),
                   {{{QStringLiteral("T"), TVariant(QStringLiteral("Короткий"))}},
                    {{QStringLiteral("T"), TVariant(QStringLiteral("Очень длинное наименование изделия, которое не "
                                                                    "помещается в одну строку и переносится на несколько"))}},
                    {{QStringLiteral("T"), TVariant(QStringLiteral("После"))}}});
    DataSets = {&d};
    Load(SmallPage(R"(<dataset name="D"/>)", R"(<masterdata dataset="D" height="6" stretch="true">
        <text name="T" width="40" height="6" stretch="true" frame="0.2">[D."T"]</text>
        <text name="Cell" left="40" width="20" height="6" frame="0.2">x</text></masterdata>)"));
    Prepare();
    const auto &items = Report.PreparedPages().Pages.at(0).Items;
    ASSERT_EQ(items.size(), 6u);
    // A text that fits on one line keeps the height from the template.
    EXPECT_DOUBLE_EQ(items[0].Rect.height(), 6);
    EXPECT_GT(items[2].Rect.height(), 12); // several lines
    EXPECT_DOUBLE_EQ(items[3].Rect.height(), items[2].Rect.height()); // the row's cells stay even
    EXPECT_DOUBLE_EQ(items[4].Rect.top(), items[2].Rect.bottom());    // the next row moves down
    TPdfFile pdf(Report.PreparedPages());
    // Wrapped lines are joined again before the search. Just the beginning and the end of the long
    // text are looked for, as where it breaks depends on the font.
    const QString text = pdf.PageText(1).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Очень длинное"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("несколько"))) << qPrintable(text);
}

// Master 2 has no details. By default it is left out, which gives two pages with startnewpage;
// with printifdetailempty it prints and gives three. Without startnewpage the three masters and
// two details take 50 mm and fit on one page.
TEST_F(ReportLayoutTest, StartNewPageAndEmptyDetails)
{
    TRowsDataSet m(QStringLiteral("M"), {{{QStringLiteral("ID"), TVariant(1)}},
                                         {{QStringLiteral("ID"), TVariant(2)}},
                                         {{QStringLiteral("ID"), TVariant(3)}}});
    TRowsDataSet d(QStringLiteral("DT"), {{{QStringLiteral("MID"), TVariant(1)}, {QStringLiteral("X"), TVariant(QStringLiteral("a"))}},
                                          {{QStringLiteral("MID"), TVariant(3)}, {QStringLiteral("X"), TVariant(QStringLiteral("b"))}}});
    // The filter reads the master's current row, so the details follow the master's position and
    // have to be read while the master stands on the row they belong to.
    d.Filter = [&m](const TRow &r) { return r.value(QStringLiteral("MID")) == m.GetValue(QStringLiteral("ID")); };
    DataSets = {&m, &d};
    struct TCase {
        const char *Name;
        const char *Flags;
        int Pages;
        const char *Masters;
    };
    const TCase cases[] = {
        {"EmptyDetailHidesItsMaster", R"(startnewpage="true")", 2, "M1 M3"},
        {"PrintIfDetailEmpty", R"(startnewpage="true" printifdetailempty="true")", 3, "M1 M2 M3"},
        {"OnOnePage", R"(printifdetailempty="true")", 1, "M1 M2 M3"},
    };
    for (const auto &c : cases) {
        Report.Name.clear();
        // Load appends, so without this the data sets would be registered again for each case.
        Report.DataSets.clear();
        Report.EnabledDataSets.clear();
        const QByteArray bands = QStringLiteral(R"(<masterdata dataset="M" height="10" %1>
            <text width="40" height="8">M[M."ID"]</text>
            <detaildata dataset="DT" height="10"><text width="40" height="8">D[DT."X"]</text></detaildata>
          </masterdata>)")
                                     .arg(QLatin1String(c.Flags))
                                     .toUtf8();
        Load(SmallPage(R"(<dataset name="M"/><dataset name="DT"/>)", bands.constData()));
        Prepare();
        EXPECT_EQ(int(Report.PreparedPages().Pages.size()), c.Pages) << c.Name;
        // Detail texts start with D, so the first letter is enough to pick out the masters across
        // the pages.
        QStringList masters;
        for (int p = 0; p < int(Report.PreparedPages().Pages.size()); ++p)
            for (const QString &t : Texts(p))
                if (t.startsWith(u'M'))
                    masters.append(t);
        EXPECT_EQ(masters.join(u' '), QLatin1String(c.Masters)) << c.Name;
    }
    // The report still holds the last case here. Details must come straight after their own
    // master, and master 2 has none.
    EXPECT_EQ(Texts(0), QStringList({QStringLiteral("M1"), QStringLiteral("Da"), QStringLiteral("M2"), QStringLiteral("M3"),
                                     QStringLiteral("Db")}));
}

// A 500 mm band cannot fit on any page, so moving it to a fresh one would not help and could go on
// forever. It prints where it starts, what lies below the page, here the text at 200 mm, is
// dropped, and the next row begins a new page.
TEST_F(ReportLayoutTest, BandTallerThanThePageIsCutOnce)
{
    TRowsDataSet d(QStringLiteral("D"), NumberedRows(2));
    DataSets = {&d};
    Load(SmallPage(R"(<dataset name="D"/>)", R"(<masterdata dataset="D" height="500">
        <text width="40" height="8">Row [D."N"]</text><text top="200" width="40" height="8">Far below</text></masterdata>)"));
    Prepare();
    const auto &pages = Report.PreparedPages().Pages;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(Texts(0), QStringList(QStringLiteral("Row 1")));
    EXPECT_EQ(Texts(1), QStringList(QStringLiteral("Row 2")));
}

TEST_F(ReportLayoutTest, PageLimitStopsTheRunWithAClearError)
{
    // With startnewpage a row takes a page of its own and the first one uses the page already
    // open, so the number of rows equals the number of pages.
    const QByteArray xml = SmallPage(R"(<dataset name="D"/>)",
                                     R"(<masterdata dataset="D" height="10" startnewpage="true"><text width="10" height="5">[D."N"]</text></masterdata>)");
    TRowsDataSet atLimit(QStringLiteral("D"), NumberedRows(Report::kMaxReportPages));
    DataSets = {&atLimit};
    Load(xml);
    Prepare();
    EXPECT_EQ(int(Report.PreparedPages().Pages.size()), Report::kMaxReportPages);

    // One row more than the limit must fail the run. The template stays loaded; the new rows carry
    // the same name D and take the place of the old ones.
    TRowsDataSet past(QStringLiteral("D"), NumberedRows(Report::kMaxReportPages + 1));
    Report.EnabledDataSets = {&past};
    EXPECT_FALSE(Report.PrepareReport());
    EXPECT_EQ(Report.LastError(), QStringLiteral("The report needs more than %1 pages").arg(Report::kMaxReportPages));
    // A failed run leaves no partial result behind, neither its own pages nor those of the
    // successful run before it.
    EXPECT_TRUE(Report.PreparedPages().Pages.empty());
}

// Goes through the kinds of variable values on one loaded template, preparing it again after each
// change. Hidden rows still count: row 2 is not printed, yet the next line reads "3:3" because
// [Line] goes on counting.
TEST_F(ReportLayoutTest, VariablesVisibilityAndRunErrors)
{
    TRowsDataSet d(QStringLiteral("D"), NumberedRows(3));
    DataSets = {&d};
    Load(SmallPage(R"(<dataset name="D"/>)", R"(
        <title height="10"><text width="80" height="8">[FIRM] / [VAT_PERCENT + 1] / [UNSET]/</text>
          <text name="Logo" left="50" width="20" height="8" visible="OPT_SHOW_LOGO">LOGO</text></title>
        <masterdata dataset="D" height="10" visible="D.&quot;N&quot; mod 2 = 1"><text width="40" height="8">[Line]:[D."N"]</text></masterdata>)"));
    // The doubled apostrophes are the escape inside quoted text, so the page shows them singly.
    Report.SetVariable(QStringLiteral("FIRM"), QStringLiteral("'ООО ''Печать'''"));
    Report.SetVariable(QStringLiteral("VAT_PERCENT"), QStringLiteral("20"));
    // An empty value is Null and prints as nothing, which leaves "/ /" at the end of the title.
    Report.SetVariable(QStringLiteral("UNSET"), QString());
    Report.SetVariable(QStringLiteral("OPT_SHOW_LOGO"), QStringLiteral("False"));
    Prepare();
    EXPECT_EQ(Texts(0), QStringList({QStringLiteral("ООО 'Печать' / 21 / /"), QStringLiteral("1:1"), QStringLiteral("3:3")}));

    Report.SetVariable(QStringLiteral("OPT_SHOW_LOGO"), QStringLiteral("True"));
    // The line break makes this literal text, so it needs no quotes around it.
    Report.SetVariable(QStringLiteral("FIRM"), QStringLiteral("first\r\nsecond"));
    Prepare();
    EXPECT_EQ(Texts(0).mid(0, 2), QStringList({QStringLiteral("first\r\nsecond / 21 / /"), QStringLiteral("LOGO")}));

    // A value that is neither an expression nor multi-line text fails the run, naming the variable.
    Report.SetVariable(QStringLiteral("FIRM"), QStringLiteral("ООО Печать"));
    EXPECT_FALSE(Report.PrepareReport());
    // Only the prefix is compared, since the rest is the parser's own message.
    EXPECT_TRUE(Report.LastError().startsWith(QStringLiteral("Variable FIRM: "))) << qPrintable(Report.LastError());
    // The value mentions its own name. This must be noticed and reported, as evaluating it would
    // call for itself without end.
    Report.SetVariable(QStringLiteral("FIRM"), QStringLiteral("FIRM + 1"));
    EXPECT_FALSE(Report.PrepareReport());
    EXPECT_EQ(Report.LastError(), QStringLiteral("Variable FIRM refers to itself"));
}

TEST_F(ReportLayoutTest, ExpressionErrorsNameTheObject)
{
    Load(SmallPage("", R"(<title height="10"><text name="Bad" width="80" height="8">x [1 / 0]</text></title>)"));
    EXPECT_FALSE(Report.PrepareReport());
    // The slash is character 5 of "x [1 / 0]" counted from 0, and the message counts from 1, hence
    // 6.
    EXPECT_EQ(Report.LastError(), QStringLiteral("Object 'Bad': expression error at position 6: Division by zero"));
    // Without a template, preparing returns false with an error text and does not throw.
    Report::TReport empty;
    EXPECT_FALSE(empty.PrepareReport());
    EXPECT_EQ(empty.LastError(), QStringLiteral("The report has no template"));
}

// A valid template is loaded first, so the test shows that a failed load drops the old one too and
// the report cannot go on printing it unnoticed.
TEST_F(ReportLayoutTest, FailedTemplateLeavesNothing)
{
    Load(SmallPage("", R"(<title height="10"/>)"));
    EXPECT_THROW(Report.LoadFromXml("<report><page><title><oops/></title></page></report>", QStringLiteral("bad.xml")),
                 Report::ETemplateError);
    EXPECT_EQ(Report.Template(), nullptr);
    EXPECT_FALSE(Report.PrepareReport());
}

// The page is A4: 210 x 297 mm are about 595.28 x 841.89 points, so the pattern accepts a height
// of 841 or 842 with any decimals. The third text names a font family that does not exist, which
// must still end up as an embedded font.
TEST_F(ReportLayoutTest, PdfCarriesSizeMetadataAndEmbeddedFonts)
{
    Load(R"(<report name="frepA"><page width="210" height="297"><title height="20">
        <text width="100" height="10" font="Arial">Счёт № 15</text><text top="10" width="100" height="10" font="Times New Roman">Serif</text>
        <text top="20" width="100" height="10" font="Unknown Family">Fallback</text></title></page></report>)");
    Prepare();
    Report::TPdfOptions options;
    options.Title = QStringLiteral("Счёт");
    options.Author = QStringLiteral("Velmora");
    options.Subject = QStringLiteral("Velmora. Документы");
    options.Creator = QStringLiteral("Velmora");
    options.PdfA = true;
    TPdfFile pdf(Report.PreparedPages(), options);
    const QString info = pdf.Info();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)")).match(info).hasMatch())
        << qPrintable(info);
    EXPECT_TRUE(info.contains(QStringLiteral("Creator:         Velmora"))) << qPrintable(info);
    EXPECT_TRUE(info.contains(QStringLiteral("Title:           Счёт"))) << qPrintable(info);
    const QString meta = pdf.Info(true);
    EXPECT_TRUE(meta.contains(QStringLiteral("<dc:creator><rdf:Seq><rdf:li>Velmora</rdf:li></rdf:Seq></dc:creator>")));
    EXPECT_TRUE(meta.contains(QStringLiteral("Velmora. Документы")));
    // Part 1 with conformance B is the mark of PDF/A-1b, which the PdfA option asks for.
    EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:part>1</pdfaid:part>")));
    EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:conformance>B</pdfaid:conformance>")));
    const QString fonts = pdf.Fonts();
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSans"))) << qPrintable(fonts);
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSerif"))) << qPrintable(fonts);
    // Skips the two heading lines. In the pdffonts layout the first of the three yes/no columns
    // tells whether the font is embedded, so that one must be yes; the other two may be either,
    // and the object numbers end the line.
    for (const QString &line : fonts.split(u'\n').mid(2, -1))
        if (!line.trimmed().isEmpty())
            EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("\\byes\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+$")))) << qPrintable(line);
    EXPECT_TRUE(pdf.PageText(1).contains(QStringLiteral("Счёт № 15")));
}

// An empty family falls back to the sans font, and a Liberation name maps to itself, so mapping a
// name twice does no harm.
TEST(ReportFontsTest, FamiliesMapToLiberation)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Arial", "Liberation Sans"},           {"Tahoma", "Liberation Sans"},  {"Times New Roman", "Liberation Serif"},
        {"Courier New", "Liberation Mono"},     {"", "Liberation Sans"},        {"Liberation Serif", "Liberation Serif"},
    };
    for (const auto &[family, expected] : cases)
        EXPECT_EQ(Report::MapFontFamily(QString::fromUtf8(family)), QLatin1String(expected)) << family;
}

} // namespace

// Children nest: T1 follows T and T2 follows T1. A child hidden by its own condition takes its
// children along, so row 1 prints neither C1 nor CC1, while row 2 prints C2 and CC2. The hidden
// summary leaves out S1, although that child has no condition.
TEST_F(ReportLayoutTest, ChildBandsPrintInChainsAfterTheBandThatPrinted)
{
    TRowsDataSet d(QStringLiteral("D"), NumberedRows(2));
    DataSets = {&d};
    Load(SmallPage(R"(<dataset name="D"/>)", R"(
 <title height="5"><text width="40" height="5">T</text>
   <child height="5"><text width="40" height="5">T1</text><child height="5"><text width="40" height="5">T2</text></child></child></title>
 <masterdata dataset="D" height="5"><text width="40" height="5">Row [D."N"]</text>
   <child height="5" visible="D.&quot;N&quot; = 2"><text width="40" height="5">C[D."N"]</text>
     <child height="5"><text width="40" height="5">CC[D."N"]</text></child></child></masterdata>
 <summary height="5" visible="False"><text width="40" height="5">S</text><child height="5"><text width="40" height="5">S1</text></child></summary>)"));
    Prepare();
    // A hidden band hides its children.
    EXPECT_EQ(Texts(0), QStringList({QStringLiteral("T"), QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("Row 1"),
                                     QStringLiteral("Row 2"), QStringLiteral("C2"), QStringLiteral("CC2")}));
}

// Row 1 is hidden, so the header waits for row 2, the first to print, and no detail of row 1
// appears. The detail set has one row and no filter, so the two visible masters get one detail
// each. The second band reads rows but shows none, and therefore prints no header.
TEST_F(ReportLayoutTest, HiddenRowsPrintNoHeaderOrDetails)
{
    TRowsDataSet m(QStringLiteral("M"), NumberedRows(3));
    TRowsDataSet d(QStringLiteral("DT"), NumberedRows(1));
    DataSets = {&m, &d};
    Load(SmallPage(R"(<dataset name="M"/><dataset name="DT"/>)", R"(
 <masterdata name="Masters" dataset="M" height="5" visible="M.&quot;N&quot; &lt;&gt; 1" printifdetailempty="true">
   <header height="5"><text width="40" height="5">HEAD</text></header>
   <text width="40" height="5">[Line]: [M."N"]</text>
   <detaildata dataset="DT" height="5"><text width="40" height="5">detail of [M."N"]</text></detaildata>
 </masterdata>
 <masterdata name="Never" dataset="DT" height="5" visible="False">
   <header height="5"><text width="40" height="5">NEVER</text></header>
   <text width="40" height="5">hidden</text>
 </masterdata>)"));
    Prepare();
    EXPECT_EQ(Texts(0), QStringList({QStringLiteral("HEAD"), QStringLiteral("2: 2"), QStringLiteral("detail of 2"),
                                     QStringLiteral("3: 3"), QStringLiteral("detail of 3")}));
}
