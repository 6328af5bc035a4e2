/*
 * Checks the HTML and Markdown that TkvtDataListExport makes from a table, the files it saves and
 * the registry that keeps one exporter per table. An exporter is set up through chained setters,
 * with columns either added by the test or taken from the table, and is then asked for text. Whole
 * outputs are compared where the layout matters and single lines where one detail does. Several
 * tests share the same rows, whose texts hold characters that are special in HTML or Markdown.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Export.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Formats.TestSupport.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

using kvtDataListTest::TClientFormatScope;
using kvtFormatsTest::MessageOf;
using H = THTMLExportOption;
using M = TMarkdownExportOption;
using A = TColumnAlignment;

std::string Utf8(const QString &AText) { return AText.toStdString(); }

// Texts that trouble both outputs.
void FillAwkward(TkvtDataList &ATable)
{
    // Markup, a pipe, a closing backslash, and quotes with an ampersand: each has to be escaped in
    // at least one of the outputs.
    const QStringList names = {QStringLiteral("<script>alert('x')</script>"), QStringLiteral("a|b"),
                               QStringLiteral("ends\\"), QStringLiteral("\"Кавычки\" & Ко")};
    for (qsizetype i = 0; i < names.size(); ++i) {
        TkvtDataRecord *record = ATable.Add();
        record->SetField(QStringLiteral("id"), i + 1);
        record->SetField(QStringLiteral("name"), names[i]);
        // Prices are 0, 2.5, null and 7.5 for the four rows, so the third shows what a null turns
        // into.
        record->SetField(QStringLiteral("price"), i == 2 ? TFieldValue() : TFieldValue(2.5 * double(i)));
    }
}

TEST(TableExportTests, HtmlFullDocument)
{
    const TClientFormatScope format(u',');
    TkvtDataList table;
    FillAwkward(table);
    TkvtDataListExport exporter(&table);
    // Titles and description hold characters that HTML must escape, just as the cells do. The
    // column named ID finds the field id, and the empty third title falls back to the field name
    // price.
    exporter.SetTitle(QStringLiteral("Заказы & <счета>"))
        .SetDescription(QStringLiteral("Список 'за' день"))
        .SetCustomCSS(QStringLiteral(".x { color: red; }"))
        .SetNullValue(QStringLiteral("—"))
        .AddColumn(QStringLiteral("ID"), QStringLiteral("№"), A::caRight)
        .AddColumn(QStringLiteral("name"), QStringLiteral("Имя <клиента>"))
        .AddColumn(QStringLiteral("price"), QString(), QStringLiteral("0.00"), A::caCenter);
    // The expected styles have no rules for borders or striped rows because the options given do
    // not ask for them.
    const QString html = exporter.ToHTML({H::heoFullDocument, H::heoIncludeCSS, H::heoHoverable,
                                          H::heoResponsive, H::heoIncludeRowNumbers});
    // The format 0.00 is written with the client's decimal comma: 2.5 becomes 2,50 and 0 becomes
    // 0,00. The third price is null and shows the dash set above. Row 2 keeps its pipe, which
    // means nothing in HTML.
    const QString expected =
        "<!DOCTYPE html>\r\n"
        "<html lang=\"ru\">\r\n"
        "<head>\r\n"
        "  <meta charset=\"UTF-8\">\r\n"
        "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\r\n"
        "  <title>Заказы &amp; &lt;счета&gt;</title>\r\n"
        "<style>\r\n"
        ".dl-table-container { overflow-x: auto; }\r\n"
        ".dl-table { border-collapse: collapse; width: 100%; font-family: Arial, sans-serif; font-size: 14px; }\r\n"
        ".dl-table th { background-color: #4a90d9; color: white; font-weight: bold; text-align: left; padding: 12px "
        "8px; }\r\n"
        ".dl-table td { padding: 10px 8px; }\r\n"
        ".dl-table tbody tr:hover { background-color: #e9ecef; }\r\n"
        ".dl-title { font-size: 24px; font-weight: bold; margin-bottom: 10px; color: #333; }\r\n"
        ".dl-description { font-size: 14px; color: #666; margin-bottom: 20px; }\r\n"
        ".dl-footer { font-size: 12px; color: #999; margin-top: 10px; }\r\n"
        ".dl-align-left { text-align: left; }\r\n"
        ".dl-align-center { text-align: center; }\r\n"
        ".dl-align-right { text-align: right; }\r\n"
        ".dl-row-number { color: #999; font-size: 12px; }\r\n"
        ".x { color: red; }\r\n"
        "</style>\r\n"
        "\r\n"
        "</head>\r\n"
        "<body>\r\n"
        "<div class=\"dl-table-container\">\r\n"
        "<div class=\"dl-title\">Заказы &amp; &lt;счета&gt;</div>\r\n"
        "<div class=\"dl-description\">Список &#39;за&#39; день</div>\r\n"
        "<table class=\"dl-table\">\r\n"
        "  <thead><tr><th class=\"dl-align-center\">#</th><th class=\"dl-align-right\">№</th>"
        "<th class=\"dl-align-left\">Имя &lt;клиента&gt;</th><th class=\"dl-align-center\">price</th></tr></thead>\r\n"
        "  <tbody>\r\n"
        "    <tr><td class=\"dl-row-number dl-align-center\">1</td><td class=\"dl-align-right\">1</td>"
        "<td class=\"dl-align-left\">&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</td>"
        "<td class=\"dl-align-center\">0,00</td></tr>\r\n"
        "    <tr><td class=\"dl-row-number dl-align-center\">2</td><td class=\"dl-align-right\">2</td>"
        "<td class=\"dl-align-left\">a|b</td><td class=\"dl-align-center\">2,50</td></tr>\r\n"
        "    <tr><td class=\"dl-row-number dl-align-center\">3</td><td class=\"dl-align-right\">3</td>"
        "<td class=\"dl-align-left\">ends\\</td><td class=\"dl-align-center\">—</td></tr>\r\n"
        "    <tr><td class=\"dl-row-number dl-align-center\">4</td><td class=\"dl-align-right\">4</td>"
        "<td class=\"dl-align-left\">&quot;Кавычки&quot; &amp; Ко</td><td class=\"dl-align-center\">7,50</td>"
        "</tr>\r\n"
        "  </tbody>\r\n"
        "</table>\r\n"
        "<div class=\"dl-footer\">Total records: 4</div>\r\n"
        "</div>\r\n"
        "</body>\r\n"
        "</html>\r\n";
    EXPECT_EQ(Utf8(html), Utf8(expected));
    // The options given with heoIncludeCSS are now the stored ones.
    EXPECT_EQ(exporter.HTMLOptions(), (THTMLExportOptions{H::heoFullDocument, H::heoIncludeCSS, H::heoHoverable,
                                                          H::heoResponsive, H::heoIncludeRowNumbers}));
}

TEST(TableExportTests, HtmlFragmentAndStoredOptions)
{
    TkvtDataList table;
    table.Add()->SetField(QStringLiteral("a"), QStringLiteral("x"));
    TkvtDataListExport *exporter = GetDataListExport(&table);
    // An empty option set gives a bare fragment: no document, no styles and no class on the outer
    // div.
    EXPECT_EQ(Utf8(exporter->ToHTML({})), "<div>\r\n"
                                          "<table class=\"dl-table\">\r\n"
                                          "  <thead><tr><th class=\"dl-align-left\">a</th></tr></thead>\r\n"
                                          "  <tbody>\r\n"
                                          "    <tr><td class=\"dl-align-left\">x</td></tr>\r\n"
                                          "  </tbody>\r\n"
                                          "</table>\r\n"
                                          "<div class=\"dl-footer\">Total records: 1</div>\r\n"
                                          "</div>\r\n");
    // The call above went without heoIncludeCSS, so its options served once and were not stored.
    // The call without arguments then runs with the defaults, whose style has borders and stripes
    // but no hover rule.
    EXPECT_EQ(exporter->HTMLOptions(), kDefaultHTMLExportOptions);
    const QString html = exporter->ToHTML();
    EXPECT_NE(html.indexOf(QStringLiteral(".dl-table th, .dl-table td { border: 1px solid #ddd; }")), -1);
    EXPECT_NE(html.indexOf(QStringLiteral(".dl-table tbody tr:nth-child(odd) { background-color: #ffffff; }")), -1);
    EXPECT_EQ(html.indexOf(QStringLiteral("tr:hover")), -1);
    EXPECT_EQ(html.indexOf(QStringLiteral("<title>")), -1);
    // A full document has a title element even when no title is set, and Data Export fills it.
    EXPECT_EQ(exporter->SetTitle(QString()).ToHTML({H::heoFullDocument}).count(QStringLiteral("<title>Data Export</title>")),
              1);
    // Lets go of the registered exporter while its table still exists.
    FreeDataListExport(&table);
}

// The name column is 27 wide, the length of the script text. Escaping makes a|b four characters
// long, and of the 23 left over 11 go in front and 12 behind. Title and description are written as
// they are, even with a pipe, and the null price leaves a blank cell because no text for nulls is
// set.
TEST(TableExportTests, MarkdownPaddingEscapingAndAlignment)
{
    const TClientFormatScope format(u',');
    TkvtDataList table;
    FillAwkward(table);
    TkvtDataListExport exporter(&table);
    exporter.SetTitle(QStringLiteral("Итоги & <всё>"))
        .SetDescription(QStringLiteral("a|b"))
        .AddColumn(QStringLiteral("id"), QStringLiteral("ID"), A::caRight)
        .AddColumn(QStringLiteral("name"), QStringLiteral("Name"), A::caCenter)
        .AddColumn(QStringLiteral("price"), QStringLiteral("Price"), QStringLiteral("0.00"));
    EXPECT_EQ(Utf8(exporter.ToMarkdown({M::meoIncludeRowNumbers})),
              "# Итоги & <всё>\r\n"
              "\r\n"
              "a|b\r\n"
              "\r\n"
              "| # |  ID |            Name             | Price |\r\n"
              "|---:|----:|:---------------------------:|:------|\r\n"
              "| 1 |   1 | <script>alert('x')</script> | 0,00  |\r\n"
              "| 2 |   2 |            a\\|b             | 2,50  |\r\n"
              "| 3 |   3 |           ends\\\\            |       |\r\n"
              "| 4 |   4 |       \"Кавычки\" & Ко        | 7,50  |\r\n"
              "\r\n"
              "*Total records: 4*\r\n");
}

TEST(TableExportTests, MarkdownCompactAndAlignmentOptions)
{
    TkvtDataList table;
    FillAwkward(table);
    TkvtDataListExport exporter(&table);
    exporter.AddColumn(QStringLiteral("id"), QStringLiteral("ID"), A::caRight).AddColumn(QStringLiteral("name"));
    // Compact mode drops the padding and puts three dashes in each column however long its cells
    // are; escaping stays.
    EXPECT_EQ(Utf8(exporter.ToMarkdown({M::meoCompact, M::meoIncludeRowNumbers})),
              "| # | ID | name |\r\n"
              "|---:|---:|:---|\r\n"
              "| 1 | 1 | <script>alert('x')</script> |\r\n"
              "| 2 | 2 | a\\|b |\r\n"
              "| 3 | 3 | ends\\\\ |\r\n"
              "| 4 | 4 | \"Кавычки\" & Ко |\r\n"
              "\r\n"
              "*Total records: 4*\r\n");
    // The options change only the separator line; centre wins over right.
    const QStringList centred = exporter.ToMarkdown({M::meoAlignCenter, M::meoAlignRight}).split(QStringLiteral("\r\n"));
    EXPECT_EQ(Utf8(centred[1]), "|:---:|:---------------------------:|");
    EXPECT_EQ(Utf8(centred[2]), "|   1 | <script>alert('x')</script> |");
    const QStringList right = exporter.ToMarkdown({M::meoAlignRight, M::meoCompact}).split(QStringLiteral("\r\n"));
    EXPECT_EQ(Utf8(right[1]), "|---:|---:|");
}

TEST(TableExportTests, MarkdownWidths)
{
    TkvtDataList table;
    // 150 rows make the row number three digits wide, while the values keep to one digit. The
    // width of the ID column therefore comes from its title, the set width or the minimum of 3.
    for (int i = 1; i <= 150; ++i)
        table.Add()->SetField(QStringLiteral("ID"), i <= 9 ? i : 5);
    TkvtDataListExport exporter(&table);
    struct TCase {
        const char *Name;
        QString Title;
        qint32 Width;
        qsizetype Expected;
    };
    const std::vector<TCase> cases = {
        {"AtLeastThree", QStringLiteral("ID"), 0, 3},
        {"Title", QStringLiteral("Twelve chars"), 0, 12},
        {"Width", QStringLiteral("ID"), 20, 20},
    };
    for (const TCase &c : cases) {
        exporter.ClearColumns().AddColumn(QStringLiteral("id"), c.Title);
        // Columns gives access to the exporter's own list, so the width set here reaches the next
        // export.
        exporter.Columns().first().Width = c.Width;
        const QStringList lines = exporter.ToMarkdown({M::meoIncludeRowNumbers}).split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines[1], QStringLiteral("|-----:|:") + QString(c.Expected, u'-') + QStringLiteral("-|")) << c.Name;
        EXPECT_EQ(Utf8(lines[2]), "| 1   | " + Utf8(QStringLiteral("1").leftJustified(c.Expected)) + " |") << c.Name;
        EXPECT_EQ(Utf8(lines[0].left(7)), "|  #  |") << c.Name;
    }
}

TEST(TableExportTests, CellTexts)
{
    const TClientFormatScope format(u',');
    TkvtDataList table;
    TkvtDataRecord *record = table.Add();
    record->SetField(QStringLiteral("f"), 1234.5);
    record->SetField(QStringLiteral("i"), 7);
    record->SetField(QStringLiteral("s"), QStringLiteral("text"));
    record->SetField(QStringLiteral("b"), true);
    // The whole part counts days and stands for 15.01.2024; 0.4375 of 24 hours is 10.5, hence
    // 10:30.
    record->SetField(QStringLiteral("d"), Rtl::TDateTime(45306.4375));
    record->SetField(QStringLiteral("n"), TFieldValue());
    struct TCase {
        const char *Field;
        const char *Format;
        const char *Expected;
    };
    // The format applies to numbers and dates, while text and booleans ignore it. A null and a
    // field the table does not have both show the text set for nulls.
    const std::vector<TCase> cases = {
        {"f", "", "1234,5"},
        {"f", "0.00", "1234,50"},
        {"i", "000", "007"},
        {"s", "0.00", "text"},
        {"b", "0.00", "True"},
        {"d", "", "15.01.2024 10:30:00"},
        {"d", "dd.mm.yyyy", "15.01.2024"},
        {"n", "0.00", "-"},
        {"missing", "", "-"},
    };
    for (const TCase &c : cases) {
        TkvtDataListExport exporter(&table);
        exporter.SetNullValue(QStringLiteral("-"))
            .AddColumn(QString::fromLatin1(c.Field), QString(), QString::fromLatin1(c.Format));
        const QStringList lines = exporter.ToMarkdown({M::meoCompact}).split(QStringLiteral("\r\n"));
        EXPECT_EQ(Utf8(lines[2]), std::string("| ") + c.Expected + " |") << c.Field << " " << c.Format;
    }
}

TEST(TableExportTests, ColumnsComeFromTheFirstRecordWhenNoneAreSet)
{
    TkvtDataList empty;
    TkvtDataListExport none(&empty);
    // With neither columns nor records there is nothing to derive columns from, and both outputs
    // shrink to the same comment.
    EXPECT_EQ(Utf8(none.ToHTML()), "<!-- No columns to export -->");
    EXPECT_EQ(Utf8(none.ToMarkdown()), "<!-- No columns to export -->");

    TkvtDataList table;
    FillAwkward(table);
    TkvtDataListExport exporter(&table);
    // The first export fills the empty column list, which then stays as it is: ToHTML does not
    // pick up the field extra added later. AddAllColumns does, and ends at 4 columns because the
    // three known ones are not doubled.
    exporter.ToMarkdown();
    ASSERT_EQ(exporter.Columns().size(), 3);
    EXPECT_EQ(exporter.Columns()[1].FieldName, QStringLiteral("name"));
    EXPECT_EQ(exporter.Columns()[1].Title, QStringLiteral("name"));
    table.Add()->SetField(QStringLiteral("extra"), 1);
    exporter.ToHTML();
    EXPECT_EQ(exporter.Columns().size(), 3);
    EXPECT_EQ(exporter.AddAllColumns().Columns().size(), 4);
    // Columns may name fields that no record has; they are appended all the same.
    EXPECT_EQ(exporter.AddColumns({QStringLiteral("x"), QStringLiteral("y")}).Columns().size(), 6);
    EXPECT_EQ(TExportColumn::Create(QStringLiteral("f"), QString(), A::caRight).Title, QStringLiteral("f"));
}

TEST(TableExportTests, FilesBeginWithAByteOrderMark)
{
    QTemporaryDir dir;
    TkvtDataList table;
    FillAwkward(table);
    TkvtDataListExport *exporter = GetDataListExport(&table);
    const QString html = dir.filePath(QStringLiteral("отчёт.html"));
    const QString markdown = dir.filePath(QStringLiteral("отчёт.md"));
    exporter->SaveToHTML(html);
    exporter->SaveToMarkdown(markdown, {M::meoCompact});
    // Exporting again with the same options gives the same text, so the file must hold the bytes
    // EF BB BF followed by that text in UTF-8. It is opened without text mode, so the line ends
    // are compared as stored.
    for (const auto &[path, text] :
         {std::pair{html, exporter->ToHTML()}, std::pair{markdown, exporter->ToMarkdown({M::meoCompact})}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    }
    // The folder does not exist, and the failure has to reach the caller instead of passing
    // silently.
    EXPECT_THROW(exporter->SaveToHTML(dir.filePath(QStringLiteral("нет/отчёт.html"))), Rtl::EInOutError);
}

TEST(TableExportTests, RegistryAndFree)
{
    EXPECT_EQ(MessageOf<Rtl::EArgumentNilException>([] { GetDataListExport(nullptr); }), "ADataList cannot be nil");
    TkvtDataList table;
    TkvtDataListExport *exporter = GetDataListExport(&table);
    EXPECT_EQ(exporter, GetDataListExport(&table));
    // The title marks this exporter. An empty title after the release shows that a new one was
    // made, which comparing addresses could not, since memory may be reused.
    exporter->SetTitle(QStringLiteral("t"));
    FreeDataListExport(&table);
    // Releasing twice is allowed; the second call finds no exporter for the table.
    FreeDataListExport(&table);
    EXPECT_TRUE(GetDataListExport(&table)->Title().isEmpty());
}

} // namespace
