#include "Platform/Report/Report.Xlsx.h"

#include "Platform/Report/Report.Grid.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <deque>


namespace Report {

namespace {

// Column widths are counted in characters of the default font.
constexpr double kMmPerCharacter = 2.0;
// Pictures are placed in pixels of a 96 dpi screen.
constexpr double kSheetPxPerMm = 96.0 / 25.4;
// Row heights are set in points; a row is 20 pixels high unless set.
constexpr double kPointsPerPx = 72.0 / 96.0;
constexpr double kDefaultRowPx = 20;
// A column whose left edge lies this close to a box's right edge is the next box's, not this one's.
constexpr double kMergeSnapMm = 0.5;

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
    const TTextGrid grid = LayOutTextGrid(AReport, false);
    const QByteArray path = QFile::encodeName(AFileName);
    lxw_workbook *book = workbook_new(path.constData());
    if (!book)
        throw Rtl::EInOutError(QStringLiteral("Cannot create the file %1").arg(AFileName));
    lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
    // Formats by number format and alignment: a right-aligned text keeps to its cell's right, by
    // its value.
    QHash<QString, lxw_format *> formats;
    auto formatOf = [&](const QString &ANumberFormat, bool ARight) -> lxw_format * {
        if (ANumberFormat.isEmpty() && !ARight)
            return nullptr;
        const QString key = ANumberFormat + (ARight ? QStringLiteral("|right") : QString());
        auto it = formats.find(key);
        if (it == formats.end()) {
            lxw_format *f = workbook_add_format(book);
            if (!ANumberFormat.isEmpty())
                format_set_num_format(f, ANumberFormat.toUtf8().constData());
            if (ARight)
                format_set_align(f, LXW_ALIGN_RIGHT);
            it = formats.insert(key, f);
        }
        return *it;
    };
    const std::vector<double> &columns = grid.Columns;
    for (size_t c = 0; c < columns.size(); ++c) {
        const double width = c + 1 < columns.size() ? columns[c + 1] - columns[c] : 30.0;
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), width / kMmPerCharacter, nullptr);
    }

    // The pictures' bytes stay until the book is written.
    std::deque<QByteArray> pictures;
    // A sheet row per line of texts of the pages; a picture at the line its top lies on, whose row
    // grows to hold it, so it covers no text of the lines below.
    lxw_row_t row = 0;
    for (const TGridRow &line : grid.Rows) {
        if (line.Cells.empty() && line.Pictures.empty())
            continue;
        double heightPx = 0;
        for (const TGridCell &cell : line.Pictures) {
            const TPageItem *picture = cell.Item;
            QBuffer buffer(&pictures.emplace_back());
            buffer.open(QIODevice::WriteOnly);
            picture->Image.save(&buffer, "PNG");
            lxw_image_options options = {};
            options.x_scale = picture->Rect.width() * kSheetPxPerMm / picture->Image.width();
            options.y_scale = picture->Rect.height() * kSheetPxPerMm / picture->Image.height();
            worksheet_insert_image_buffer_opt(sheet, row, lxw_col_t(cell.Column),
                                              reinterpret_cast<const unsigned char *>(pictures.back().constData()),
                                              size_t(pictures.back().size()), &options);
            heightPx = std::max(heightPx, std::ceil(picture->Rect.height() * kSheetPxPerMm) + 1);
        }
        if (heightPx > kDefaultRowPx)
            worksheet_set_row(sheet, row, heightPx * kPointsPerPx, nullptr);
        for (size_t i = 0; i < line.Cells.size(); ++i) {
            const TGridCell &cell = line.Cells[i];
            const TPageItem *item = cell.Item;
            const auto col = lxw_col_t(cell.Column);
            const bool right = item->HAlign == THorzAlign::haRight;
            // A date's days since 1899-12-30 are the spreadsheet's own date number.
            const bool isDate = item->Value.VarType() == Rtl::TVarType::varDate;
            // The cell spans the columns its box covers up to the next text of the line, so its
            // text or number has the room it has on the page.
            const int next = i + 1 < line.Cells.size() ? line.Cells[i + 1].Column : int(columns.size());
            int last = cell.Column;
            while (last + 1 < next && columns[size_t(last + 1)] < item->Rect.right() - kMergeSnapMm)
                ++last;
            if (last > cell.Column)
                worksheet_merge_range(sheet, row, col, row, lxw_col_t(last), "",
                                      formatOf(HoldsNumber(*item) || isDate
                                                   ? SpreadsheetNumberFormat(item->DisplayFormat, isDate)
                                                   : QString(),
                                               right));
            if (HoldsNumber(*item) || isDate) {
                worksheet_write_number(sheet, row, col, item->Value.ToDouble(),
                                       formatOf(SpreadsheetNumberFormat(item->DisplayFormat, isDate), right));
            } else {
                worksheet_write_string(sheet, row, col, item->Text.toUtf8().constData(), formatOf(QString(), right));
            }
        }
        ++row;
    }
    if (workbook_close(book) != LXW_NO_ERROR)
        throw Rtl::EInOutError(QStringLiteral("Cannot write the file %1").arg(AFileName));
}

} // namespace Report
