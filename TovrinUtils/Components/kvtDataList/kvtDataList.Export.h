#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.EnumSet.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QList>
#include <QString>
#include <QStringList>

// The records of one table as an HTML table (a fragment or a whole page with built-in CSS) or a
// Markdown table, over chosen columns with titles, alignment and optional format strings. A
// display export: nothing reads these texts back.

enum class TColumnAlignment : quint8 { caLeft, caCenter, caRight };

struct TExportColumn {
    QString FieldName;
    QString Title;
    TColumnAlignment Alignment = TColumnAlignment::caLeft;
    qint32 Width = 0;   // the least Markdown width; 0 for none
    QString FormatString;

    // Titled with the field name when ATitle is empty.
    static TExportColumn Create(const QString &AFieldName, const QString &ATitle, TColumnAlignment AAlignment);
};

enum class THTMLExportOption : quint8 {
    heoIncludeCSS,
    heoStriped,
    heoBordered,
    heoHoverable,
    heoResponsive,
    heoIncludeRowNumbers,
    heoFullDocument
};
using THTMLExportOptions = TEnumSet<THTMLExportOption>;

enum class TMarkdownExportOption : quint8 { meoAlignLeft, meoAlignCenter, meoAlignRight, meoIncludeRowNumbers, meoCompact };
using TMarkdownExportOptions = TEnumSet<TMarkdownExportOption>;

inline constexpr THTMLExportOptions kDefaultHTMLExportOptions{
    THTMLExportOption::heoIncludeCSS, THTMLExportOption::heoStriped, THTMLExportOption::heoBordered};
inline constexpr TMarkdownExportOptions kDefaultMarkdownExportOptions{TMarkdownExportOption::meoAlignLeft};

inline constexpr char kNoColumnsToExport[] = "<!-- No columns to export -->";

class TkvtDataListExport {
public:
    explicit TkvtDataListExport(TkvtDataList *ADataList) : FDataList(ADataList) {}
    TkvtDataListExport(const TkvtDataListExport &) = delete;
    TkvtDataListExport &operator=(const TkvtDataListExport &) = delete;

    TkvtDataList *DataList() const { return FDataList; }
    const QList<TExportColumn> &Columns() const { return FColumns; }
    // The list itself, for what no operation sets (a column's Width).
    QList<TExportColumn> &Columns() { return FColumns; }
    const QString &Title() const { return FTitle; }
    const QString &Description() const { return FDescription; }
    THTMLExportOptions HTMLOptions() const { return FHTMLOptions; }
    TMarkdownExportOptions MarkdownOptions() const { return FMarkdownOptions; }
    const QString &CustomCSS() const { return FCustomCSS; }
    // The text of a null cell or a field the record lacks.
    const QString &NullValue() const { return FNullValue; }

    // Configuration; each returns the object so that calls chain.
    TkvtDataListExport &AddColumn(const QString &AFieldName, const QString &ATitle = QString(),
                                  TColumnAlignment AAlignment = TColumnAlignment::caLeft);
    // Numbers and date-times are shown through the format string (the platform's FormatFloat and
    // FormatDateTime patterns); other cells, and formatting errors, as their plain text.
    TkvtDataListExport &AddColumn(const QString &AFieldName, const QString &ATitle, const QString &AFormatString,
                                  TColumnAlignment AAlignment = TColumnAlignment::caLeft);
    TkvtDataListExport &AddColumns(const QStringList &AFieldNames);
    TkvtDataListExport &ClearColumns();
    // The first record's columns, left-aligned and titled with their names.
    TkvtDataListExport &AddAllColumns();
    TkvtDataListExport &SetTitle(const QString &ATitle);
    TkvtDataListExport &SetDescription(const QString &ADescription);
    TkvtDataListExport &SetHTMLOptions(THTMLExportOptions AOptions);
    TkvtDataListExport &SetMarkdownOptions(TMarkdownExportOptions AOptions);
    TkvtDataListExport &SetCustomCSS(const QString &ACSS);
    TkvtDataListExport &SetNullValue(const QString &AValue);

    // Without columns the first record's are added first (and stay); with none at all the text is
    // kNoColumnsToExport. Lines end with CR LF. With heoIncludeCSS the options given become the
    // stored HTML options.
    QString ToHTML() { return ToHTML(FHTMLOptions); }
    QString ToHTML(THTMLExportOptions AOptions);
    // UTF-8 with a byte-order mark; the old file is replaced once the new one is complete.
    void SaveToHTML(const QString &AFileName) { SaveToHTML(AFileName, FHTMLOptions); }
    void SaveToHTML(const QString &AFileName, THTMLExportOptions AOptions);
    // Cell texts have backslashes doubled and pipes escaped; titles and the description are
    // written as they are.
    QString ToMarkdown() { return ToMarkdown(FMarkdownOptions); }
    QString ToMarkdown(TMarkdownExportOptions AOptions);
    void SaveToMarkdown(const QString &AFileName) { SaveToMarkdown(AFileName, FMarkdownOptions); }
    void SaveToMarkdown(const QString &AFileName, TMarkdownExportOptions AOptions);

private:
    QString FormatCellText(const TkvtDataRecord *ARecord, const TExportColumn &AColumn) const;
    // False when there is no column to export, after the first record's were tried.
    bool PrepareColumns();

    TkvtDataList *FDataList;
    QList<TExportColumn> FColumns;
    QString FTitle;
    QString FDescription;
    THTMLExportOptions FHTMLOptions = kDefaultHTMLExportOptions;
    TMarkdownExportOptions FMarkdownOptions = kDefaultMarkdownExportOptions;
    QString FCustomCSS;
    QString FNullValue;
};

// The table's object, made on first request; EArgumentNilException for no table.
TkvtDataListExport *GetDataListExport(TkvtDataList *ADataList);
// Removes the table's object and frees it; nothing when it has none.
void FreeDataListExport(TkvtDataList *ADataList);
