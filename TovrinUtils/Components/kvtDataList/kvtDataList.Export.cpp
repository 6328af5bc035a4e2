/*
 * Renders a table's records as HTML or Markdown text from a stored configuration of columns,
 * titles and options. Both renderers first make sure there are columns, then turn each cell into
 * text through FormatCellText and escape it for their own format. HTML is written in one pass,
 * while Markdown collects the cell texts first to find the column widths. The save methods render
 * the same text and write it out as UTF-8. Setters and renderers share the object's fields, so
 * columns filled in by one export are used by the next.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Export.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Files_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <algorithm>

namespace {

const QString kLineEnd = QStringLiteral("\r\n");
// Added only when saving; the strings that ToHTML and ToMarkdown return do not carry it.
const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");
// Markdown columns are never narrower than this.
constexpr qsizetype kMinMarkdownWidth = 3;

// One pass over the input, so the ampersand of an entity just written is not escaped again: A&B
// becomes A&amp;B. Both quote characters are replaced too, which keeps the result usable inside
// attribute values.
QString HTMLEscape(const QString &AText)
{
    QString result;
    result.reserve(AText.size());
    for (const QChar c : AText) {
        switch (c.unicode()) {
        case u'&': result += QLatin1String("&amp;"); break;
        case u'<': result += QLatin1String("&lt;"); break;
        case u'>': result += QLatin1String("&gt;"); break;
        case u'"': result += QLatin1String("&quot;"); break;
        case u'\'': result += QLatin1String("&#39;"); break;
        default: result += c;
        }
    }
    return result;
}

// Backslashes doubled first, then a backslash before every pipe.
QString MarkdownEscape(const QString &AText)
{
    QString result;
    result.reserve(AText.size());
    // The added backslash goes straight to the result and is not looked at again, so a|b gains
    // exactly one.
    for (const QChar c : AText) {
        if (c == u'\\' || c == u'|')
            result += u'\\';
        result += c;
    }
    return result;
}

// The names returned must match the alignment rules in BuildCSS; renaming one side alone loses the
// alignment.
QString AlignmentClass(TColumnAlignment AAlignment)
{
    switch (AAlignment) {
    case TColumnAlignment::caCenter: return QStringLiteral("dl-align-center");
    case TColumnAlignment::caRight: return QStringLiteral("dl-align-right");
    case TColumnAlignment::caLeft: break;
    }
    return QStringLiteral("dl-align-left");
}

QString PadText(const QString &AText, qsizetype AWidth, TColumnAlignment AAlignment)
{
    // Text at or over the width comes back whole, never cut. When centring, an odd space goes to
    // the right: three characters in a width of 8 leave a gap of 5, split into 2 before and 3
    // after.
    const qsizetype gap = AWidth - AText.size();
    if (gap <= 0)
        return AText;
    switch (AAlignment) {
    case TColumnAlignment::caRight: return QString(gap, u' ') + AText;
    case TColumnAlignment::caCenter: return QString(gap / 2, u' ') + AText + QString(gap - gap / 2, u' ');
    case TColumnAlignment::caLeft: break;
    }
    return AText + QString(gap, u' ');
}

QString BuildCSS(THTMLExportOptions AOptions, const QString &ACustomCSS)
{
    struct TRule {
        const char *Text;
        // The option's ordinal kept as an int, so that -1 can stand beside the enum values.
        int Option;   // -1: always
    };
    static const TRule kRules[] = {
        {".dl-table-container { overflow-x: auto; }", -1},
        {".dl-table { border-collapse: collapse; width: 100%; font-family: Arial, sans-serif; font-size: 14px; }", -1},
        {".dl-table th { background-color: #4a90d9; color: white; font-weight: bold; text-align: left; padding: "
         "12px 8px; }",
         -1},
        {".dl-table td { padding: 10px 8px; }", -1},
        {".dl-table th, .dl-table td { border: 1px solid #ddd; }", int(THTMLExportOption::heoBordered)},
        {".dl-table tbody tr:nth-child(even) { background-color: #f8f9fa; }", int(THTMLExportOption::heoStriped)},
        {".dl-table tbody tr:nth-child(odd) { background-color: #ffffff; }", int(THTMLExportOption::heoStriped)},
        {".dl-table tbody tr:hover { background-color: #e9ecef; }", int(THTMLExportOption::heoHoverable)},
        {".dl-title { font-size: 24px; font-weight: bold; margin-bottom: 10px; color: #333; }", -1},
        {".dl-description { font-size: 14px; color: #666; margin-bottom: 20px; }", -1},
        {".dl-footer { font-size: 12px; color: #999; margin-top: 10px; }", -1},
        {".dl-align-left { text-align: left; }", -1},
        {".dl-align-center { text-align: center; }", -1},
        {".dl-align-right { text-align: right; }", -1},
        {".dl-row-number { color: #999; font-size: 12px; }", -1},
    };
    QString css = QStringLiteral("<style>") + kLineEnd;
    // The sign is tested first, so -1 is never cast to an option. Rules come out in table order,
    // which matters in CSS where later rules of equal weight win.
    for (const TRule &rule : kRules)
        if (rule.Option < 0 || AOptions.Contains(THTMLExportOption(rule.Option)))
            css += QLatin1String(rule.Text) + kLineEnd;
    // Placed after the built-in rules so that it can override them. It is written as given,
    // without escaping.
    if (!ACustomCSS.isEmpty())
        css += ACustomCSS + kLineEnd;
    return css + QStringLiteral("</style>") + kLineEnd;
}

void SaveWithBom(const QString &AFileName, const QString &AText)
{
    kvtFiles::WriteWholeFile(AFileName, kUtf8Bom + AText.toUtf8());
}

} // namespace

TExportColumn TExportColumn::Create(const QString &AFieldName, const QString &ATitle, TColumnAlignment AAlignment)
{
    // Width and FormatString keep their defaults: no least width and no pattern.
    TExportColumn column;
    column.FieldName = AFieldName;
    column.Title = ATitle.isEmpty() ? AFieldName : ATitle;
    column.Alignment = AAlignment;
    return column;
}

TkvtDataListExport &TkvtDataListExport::AddColumn(const QString &AFieldName, const QString &ATitle,
                                                  TColumnAlignment AAlignment)
{
    // Appended without looking for the same field, so a field added twice gives two columns, each
    // with its own title and alignment.
    FColumns.append(TExportColumn::Create(AFieldName, ATitle, AAlignment));
    return *this;
}

TkvtDataListExport &TkvtDataListExport::AddColumn(const QString &AFieldName, const QString &ATitle,
                                                  const QString &AFormatString, TColumnAlignment AAlignment)
{
    TExportColumn column = TExportColumn::Create(AFieldName, ATitle, AAlignment);
    column.FormatString = AFormatString;
    FColumns.append(column);
    return *this;
}

TkvtDataListExport &TkvtDataListExport::AddColumns(const QStringList &AFieldNames)
{
    for (const QString &name : AFieldNames)
        AddColumn(name, name, TColumnAlignment::caLeft);
    return *this;
}

TkvtDataListExport &TkvtDataListExport::ClearColumns()
{
    FColumns.clear();
    return *this;
}

TkvtDataListExport &TkvtDataListExport::AddAllColumns()
{
    // Replaces the columns instead of adding to them, and the old ones go even when the table is
    // empty. Fields are taken from the first record, so an empty table leaves no columns.
    FColumns.clear();
    if (FDataList->Count() > 0)
        AddColumns(FDataList->GetItem(0)->GetFieldNames());
    return *this;
}

TkvtDataListExport &TkvtDataListExport::SetTitle(const QString &ATitle)
{
    FTitle = ATitle;
    return *this;
}

TkvtDataListExport &TkvtDataListExport::SetDescription(const QString &ADescription)
{
    FDescription = ADescription;
    return *this;
}

TkvtDataListExport &TkvtDataListExport::SetHTMLOptions(THTMLExportOptions AOptions)
{
    FHTMLOptions = AOptions;
    return *this;
}

TkvtDataListExport &TkvtDataListExport::SetMarkdownOptions(TMarkdownExportOptions AOptions)
{
    FMarkdownOptions = AOptions;
    return *this;
}

TkvtDataListExport &TkvtDataListExport::SetCustomCSS(const QString &ACSS)
{
    FCustomCSS = ACSS;
    return *this;
}

TkvtDataListExport &TkvtDataListExport::SetNullValue(const QString &AValue)
{
    FNullValue = AValue;
    return *this;
}

// Tries three sources in turn: the null text, the format string, then the plain text. The result
// is not escaped, as HTML and Markdown need different escaping; each caller does that itself.
QString TkvtDataListExport::FormatCellText(const TkvtDataRecord *ARecord, const TExportColumn &AColumn) const
{
    const TFieldValue value = ARecord->GetField(AColumn.FieldName);
    if (value.IsNull())
        return FNullValue;
    if (!AColumn.FormatString.isEmpty()) {
        try {
            // Integers are formatted as floating-point values, so one numeric pattern serves both
            // types. Other types leave the switch and get their plain text even when a pattern is
            // set.
            switch (value.FieldType()) {
            case TThSafeFieldType::tftInteger:
            case TThSafeFieldType::tftFloat: return Rtl::FormatFloat(AColumn.FormatString, value.AsFloat());
            case TThSafeFieldType::tftDateTime: return Rtl::FormatDateTime(AColumn.FormatString, value.DateTimeValue());
            default: break;
            }
        } catch (const Rtl::Exception &) {
            // A pattern that does not format shows the plain text.
        }
    }
    return value.AsString();
}

bool TkvtDataListExport::PrepareColumns()
{
    // Columns added here remain in FColumns, so fields that appear in the table later are not
    // picked up until ClearColumns or AddAllColumns is called.
    if (FColumns.isEmpty())
        AddAllColumns();
    return !FColumns.isEmpty();
}

QString TkvtDataListExport::ToHTML(THTMLExportOptions AOptions)
{
    // The marker text is the whole result, even when a full document was asked for.
    if (!PrepareColumns())
        return QString::fromLatin1(kNoColumnsToExport);
    const bool rowNumbers = AOptions.Contains(THTMLExportOption::heoIncludeRowNumbers);
    const bool fullDocument = AOptions.Contains(THTMLExportOption::heoFullDocument);
    QString html;
    // Appends to html by reference, so the order of the calls below is the order of the output.
    const auto line = [&](const QString &AText) { html += AText + kLineEnd; };

    if (fullDocument) {
        line(QStringLiteral("<!DOCTYPE html>"));
        line(QStringLiteral("<html lang=\"ru\">"));
        line(QStringLiteral("<head>"));
        line(QStringLiteral("  <meta charset=\"UTF-8\">"));
        line(QStringLiteral("  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"));
        line(QStringLiteral("  <title>") + (FTitle.isEmpty() ? QStringLiteral("Data Export") : HTMLEscape(FTitle)) +
             QStringLiteral("</title>"));
    }
    // The custom CSS travels inside BuildCSS, so without this option it is left out as well. The
    // class attributes are written either way, for a page that brings its own styles.
    if (AOptions.Contains(THTMLExportOption::heoIncludeCSS)) {
        FHTMLOptions = AOptions;
        line(BuildCSS(AOptions, FCustomCSS));
    }
    if (fullDocument) {
        line(QStringLiteral("</head>"));
        line(QStringLiteral("<body>"));
    }
    // Both branches open a div, so the single closing tag at the end fits with or without the
    // responsive option.
    line(AOptions.Contains(THTMLExportOption::heoResponsive) ? QStringLiteral("<div class=\"dl-table-container\">")
                                                              : QStringLiteral("<div>"));
    if (!FTitle.isEmpty())
        line(QStringLiteral("<div class=\"dl-title\">") + HTMLEscape(FTitle) + QStringLiteral("</div>"));
    if (!FDescription.isEmpty())
        line(QStringLiteral("<div class=\"dl-description\">") + HTMLEscape(FDescription) + QStringLiteral("</div>"));
    line(QStringLiteral("<table class=\"dl-table\">"));

    QString head = QStringLiteral("  <thead><tr>");
    if (rowNumbers)
        head += QStringLiteral("<th class=\"dl-align-center\">#</th>");
    for (const TExportColumn &column : FColumns)
        head += QStringLiteral("<th class=\"") + AlignmentClass(column.Alignment) + QStringLiteral("\">") +
                HTMLEscape(column.Title) + QStringLiteral("</th>");
    line(head + QStringLiteral("</tr></thead>"));

    line(QStringLiteral("  <tbody>"));
    // Read once, so the row loop and the total in the footer use the same number.
    const int count = FDataList->Count();
    for (int i = 0; i < count; ++i) {
        const TkvtDataRecord *record = FDataList->GetItem(i);
        QString row = QStringLiteral("    <tr>");
        // Numbers follow the position in the list, starting at 1; they are not the records' own
        // numbers.
        if (rowNumbers)
            row += QStringLiteral("<td class=\"dl-row-number dl-align-center\">") + QString::number(i + 1) +
                   QStringLiteral("</td>");
        // Escaping comes last, so the null text and the output of a format string are covered as
        // well as the field values.
        for (const TExportColumn &column : FColumns)
            row += QStringLiteral("<td class=\"") + AlignmentClass(column.Alignment) + QStringLiteral("\">") +
                   HTMLEscape(FormatCellText(record, column)) + QStringLiteral("</td>");
        line(row + QStringLiteral("</tr>"));
    }
    line(QStringLiteral("  </tbody>"));
    line(QStringLiteral("</table>"));
    line(QStringLiteral("<div class=\"dl-footer\">Total records: ") + QString::number(count) + QStringLiteral("</div>"));
    line(QStringLiteral("</div>"));
    // Closes what the two full-document blocks above opened; the same flag has to guard all three.
    if (fullDocument) {
        line(QStringLiteral("</body>"));
        line(QStringLiteral("</html>"));
    }
    return html;
}

void TkvtDataListExport::SaveToHTML(const QString &AFileName, THTMLExportOptions AOptions)
{
    SaveWithBom(AFileName, ToHTML(AOptions));
}

QString TkvtDataListExport::ToMarkdown(TMarkdownExportOptions AOptions)
{
    if (!PrepareColumns())
        return QString::fromLatin1(kNoColumnsToExport);
    const bool compact = AOptions.Contains(TMarkdownExportOption::meoCompact);
    const bool rowNumbers = AOptions.Contains(TMarkdownExportOption::meoIncludeRowNumbers);
    const int count = FDataList->Count();

    // Every cell's text, once: widths need them before any row is written.
    std::vector<QStringList> cells(static_cast<size_t>(count));
    std::vector<qsizetype> widths;
    // Starting widths, in characters: a two-letter title with no Width gives 3, and the loop below
    // raises that to 7 if the longest cell has 7.
    for (const TExportColumn &column : FColumns)
        widths.push_back(std::max<qsizetype>({kMinMarkdownWidth, column.Title.size(), column.Width}));
    for (int i = 0; i < count; ++i) {
        const TkvtDataRecord *record = FDataList->GetItem(i);
        for (qsizetype c = 0; c < FColumns.size(); ++c) {
            cells[size_t(i)].append(FormatCellText(record, FColumns[c]));
            widths[size_t(c)] = std::max(widths[size_t(c)], cells[size_t(i)].back().size());
        }
    }
    // The last row number is the longest, so the digits of the count are enough: 120 records need
    // 3.
    const qsizetype numberWidth = std::max<qsizetype>(1, QString::number(count).size());

    QString markdown;
    // Every line goes through here, including the empty ones that set the title and description
    // apart from the table.
    const auto line = [&](const QString &AText) { markdown += AText + kLineEnd; };
    if (!FTitle.isEmpty()) {
        line(QStringLiteral("# ") + FTitle);
        line(QString());
    }
    if (!FDescription.isEmpty()) {
        line(FDescription);
        line(QString());
    }

    QString header = QStringLiteral("|");
    // Compact output leaves out the padding in the header, the separator and the rows alike, and
    // the computed widths then go unused in the text.
    if (rowNumbers)
        header += compact ? QStringLiteral(" # |")
                          : u' ' + PadText(QStringLiteral("#"), numberWidth, TColumnAlignment::caCenter) +
                                QStringLiteral(" |");
    for (qsizetype c = 0; c < FColumns.size(); ++c) {
        const TExportColumn &column = FColumns[c];
        header += u' ' + (compact ? column.Title : PadText(column.Title, widths[size_t(c)], column.Alignment)) +
                  QStringLiteral(" |");
    }
    line(header);

    QString separator = QStringLiteral("|");
    if (rowNumbers)
        separator += compact ? QStringLiteral("---:|") : QString(numberWidth + 2, u'-') + QStringLiteral(":|");
    for (qsizetype c = 0; c < FColumns.size(); ++c) {
        TColumnAlignment alignment = FColumns[c].Alignment;
        // Either option overrides the alignment of every column, and centre wins when both are
        // set. With neither, each column keeps its own. The override reaches the separator line,
        // which is what a Markdown viewer aligns by; the padding of titles and cells still follows
        // the column.
        if (AOptions.Contains(TMarkdownExportOption::meoAlignCenter))
            alignment = TColumnAlignment::caCenter;
        else if (AOptions.Contains(TMarkdownExportOption::meoAlignRight))
            alignment = TColumnAlignment::caRight;
        // Each padded form below is the width plus two characters, to match a cell with a space on
        // either side. For width 5, left alignment gives a colon, five hyphens and one more
        // hyphen, 7 in all.
        const QString hyphens(widths[size_t(c)], u'-');
        switch (alignment) {
        case TColumnAlignment::caLeft:
            separator += compact ? QStringLiteral(":---|") : u':' + hyphens + QStringLiteral("-|");
            break;
        case TColumnAlignment::caCenter:
            separator += compact ? QStringLiteral(":---:|") : u':' + hyphens + QStringLiteral(":|");
            break;
        case TColumnAlignment::caRight:
            separator += compact ? QStringLiteral("---:|") : u'-' + hyphens + QStringLiteral(":|");
            break;
        }
    }
    line(separator);

    for (int i = 0; i < count; ++i) {
        QString row = QStringLiteral("|");
        if (rowNumbers) {
            const QString number = QString::number(i + 1);
            row += u' ' + (compact ? number : PadText(number, numberWidth, TColumnAlignment::caLeft)) +
                   QStringLiteral(" |");
        }
        for (qsizetype c = 0; c < FColumns.size(); ++c) {
            // Escaped only now, since the cells were stored as plain text. Without it a pipe in a
            // value would start a new column.
            const QString text = MarkdownEscape(cells[size_t(i)][c]);
            row += u' ' + (compact ? text : PadText(text, widths[size_t(c)], FColumns[c].Alignment)) +
                   QStringLiteral(" |");
        }
        line(row);
    }
    // The empty line ends the table; without it a Markdown viewer would take the total as one more
    // row.
    line(QString());
    line(QStringLiteral("*Total records: ") + QString::number(count) + u'*');
    return markdown;
}

void TkvtDataListExport::SaveToMarkdown(const QString &AFileName, TMarkdownExportOptions AOptions)
{
    SaveWithBom(AFileName, ToMarkdown(AOptions));
}

// Repeated calls for one table return the same object, so columns, titles and options set by an
// earlier caller are still there. Use ClearColumns and the setters when a fresh configuration is
// needed.
TkvtDataListExport *GetDataListExport(TkvtDataList *ADataList)
{
    if (!ADataList)
        throw Rtl::EArgumentNilException(QStringLiteral("ADataList cannot be nil"));
    return ServiceRegistry<TkvtDataListExport>().Get(ADataList);
}

// Pointers obtained earlier from GetDataListExport for this table must not be used after this
// call. The next request makes a new object with default settings.
void FreeDataListExport(TkvtDataList *ADataList) { ServiceRegistry<TkvtDataListExport>().Free(ADataList); }
