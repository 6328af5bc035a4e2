#pragma once

#include "Platform/Report/Report.Template.h"

#include <QImage>
#include <QLineF>
#include <QRectF>

#include <vector>

// A prepared report: pages of placed items in millimetres from the page's top left corner, drawn
// by one painter for the preview, the printer and PDF, and read by the other exports.
namespace Report {

enum class TItemKind { ikText, ikLine, ikFrame, ikPicture };
// Who reads an item: everyone; only the painter (a barcode's bars); only the exports that have no
// drawing (the same barcode as one picture).
enum class TItemUse { iuAll, iuDrawn, iuExported };

struct TPageItem {
    TItemKind Kind = TItemKind::ikText;
    QRectF Rect; // a line runs from the top left to the bottom right corner
    QString Text;
    TFontSpec Font;
    THorzAlign HAlign = THorzAlign::haLeft;
    TVertAlign VAlign = TVertAlign::vaTop;
    bool WordWrap = true;
    double LineWidth = 0; // of a line, a frame or a text's frame; 0: none
    QColor Color = Qt::black;
    QColor Fill;
    QImage Image;
    bool KeepAspect = true;
    // Which printed band this item belongs to, counted over the whole report, and the value
    // of a text that is one expression, for exports that keep numbers as numbers.
    int BandIndex = -1;
    Rtl::TVariant Value;
    QString DisplayFormat;
    // Of the page header or footer, printed on every page (its number, say).
    bool PageBand = false;
    TItemUse Use = TItemUse::iuAll;
};

struct TPreparedPage {
    double Width = 210, Height = 297;
    std::vector<TPageItem> Items;
};

struct TPreparedReport {
    std::vector<TPreparedPage> Pages;
};

} // namespace Report
