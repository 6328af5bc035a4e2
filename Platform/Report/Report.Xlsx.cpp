#include "Platform/Report/Report.Xlsx.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <xlsxwriter.h>

#include <map>
#include <set>

namespace Report {

namespace {

// Texts whose left edges lie closer than this share a column.
constexpr double kColumnSnapMm = 1.0;
// Column widths are counted in characters of the default font.
constexpr double kMmPerCharacter = 2.0;

bool IsNumberValue(const Rtl::TVariant &AValue)
{
    switch (AValue.VarType()) {
    case Rtl::TVarType::varEmpty:
    case Rtl::TVarType::varNull:
    case Rtl::TVarType::varUString:
    case Rtl::TVarType::varBoolean:
        return false;
    default:
        return true;
    }
}

} // namespace

QString SpreadsheetNumberFormat(const QString &ADisplayFormat, bool AIsDate)
{
    if (AIsDate) {
        QString f = ADisplayFormat.isEmpty() ? QStringLiteral("dd.mm.yyyy hh:nn") : ADisplayFormat;
        return f.replace(QLatin1String("nn"), QLatin1String("mm"));
    }
    static const QRegularExpression printf(QStringLiteral("^%-?\\d*(?:\\.(\\d+))?([dnfmeg])$"));
    const auto m = printf.match(ADisplayFormat);
    if (m.hasMatch()) {
        const QChar type = m.captured(2).at(0);
        const int decimals = m.captured(1).isEmpty() ? (type == u'd' ? 0 : 2) : m.captured(1).toInt();
        const QString tail = decimals > 0 ? QStringLiteral(".") + QString(decimals, u'0') : QString();
        if (type == u'd')
            return QStringLiteral("0");
        return (type == u'n' || type == u'm' ? QStringLiteral("#,##0") : QStringLiteral("0")) + tail;
    }
    if (ADisplayFormat.isEmpty() || ADisplayFormat.startsWith(u'%'))
        return QStringLiteral("General");
    return ADisplayFormat;
}

void ExportToXlsx(const TPreparedReport &AReport, const QString &AFileName)
{
    // Columns: the distinct left edges of all texts, snapped together.
    std::set<double> lefts;
    for (const auto &page : AReport.Pages)
        for (const auto &item : page.Items)
            if (item.Kind == TItemKind::ikText && !item.Text.isEmpty())
                lefts.insert(item.Rect.left());
    std::vector<double> columns;
    for (double l : lefts)
        if (columns.empty() || l - columns.back() >= kColumnSnapMm)
            columns.push_back(l);
    auto columnOf = [&](double ALeft) {
        const auto it = std::upper_bound(columns.begin(), columns.end(), ALeft + kColumnSnapMm / 2);
        return int(std::max<std::ptrdiff_t>(0, (it - columns.begin()) - 1));
    };

    const QByteArray path = QFile::encodeName(AFileName);
    lxw_workbook *book = workbook_new(path.constData());
    if (!book)
        throw Rtl::EInOutError(QStringLiteral("Cannot create the file %1").arg(AFileName));
    lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
    QHash<QString, lxw_format *> formats;
    auto formatOf = [&](const QString &ANumberFormat) {
        auto it = formats.find(ANumberFormat);
        if (it == formats.end()) {
            lxw_format *f = workbook_add_format(book);
            format_set_num_format(f, ANumberFormat.toUtf8().constData());
            it = formats.insert(ANumberFormat, f);
        }
        return *it;
    };
    for (size_t c = 0; c < columns.size(); ++c) {
        const double width = c + 1 < columns.size() ? columns[c + 1] - columns[c] : 30.0;
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), width / kMmPerCharacter, nullptr);
    }

    // Rows: printed bands in print order; a band's texts go into its row, left to right.
    std::map<int, std::vector<const TPageItem *>> bands;
    for (const auto &page : AReport.Pages)
        for (const auto &item : page.Items)
            if (item.Kind == TItemKind::ikText && !item.Text.isEmpty())
                bands[item.BandIndex].push_back(&item);
    lxw_row_t row = 0;
    for (const auto &[band, items] : bands) {
        std::set<int> used;
        for (const TPageItem *item : items) {
            int col = columnOf(item->Rect.left());
            while (used.count(col))
                ++col; // two texts of one band at one edge keep both
            used.insert(col);
            if (IsNumberValue(item->Value)) {
                // A date's days since 1899-12-30 are the spreadsheet's own date number.
                const bool isDate = item->Value.VarType() == Rtl::TVarType::varDate;
                worksheet_write_number(sheet, row, lxw_col_t(col), item->Value.ToDouble(),
                                       formatOf(SpreadsheetNumberFormat(item->DisplayFormat, isDate)));
            } else {
                worksheet_write_string(sheet, row, lxw_col_t(col), item->Text.toUtf8().constData(), nullptr);
            }
        }
        ++row;
    }
    if (workbook_close(book) != LXW_NO_ERROR)
        throw Rtl::EInOutError(QStringLiteral("Cannot write the file %1").arg(AFileName));
}

} // namespace Report
