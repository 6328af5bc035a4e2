// THtmlContainer, litehtml's drawing back end: fonts and text, list markers, images, backgrounds,
// borders, clipping and the media the layout asks about; and the paint context's opacity layers.

#include "Platform/Html/Html.Container_p.h"

#include "Platform/Html/Html.Document_p.h"
#include "Platform/Html/Html.Nodes_p.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace Html::Detail {

namespace {

// Restores the painter's state when the drawing step ends, whichever way it returns.
class TSavedState {
public:
    explicit TSavedState(QPainter &painter) : FPainter(painter) { FPainter.save(); }
    ~TSavedState() { FPainter.restore(); }
    TSavedState(const TSavedState &) = delete;
    TSavedState &operator=(const TSavedState &) = delete;

private:
    QPainter &FPainter;
};

QColor ToColor(const litehtml::web_color &c) { return QColor(c.red, c.green, c.blue, c.alpha); }

bool IsRounded(const litehtml::border_radiuses &r)
{
    return r.top_left_x > 0 || r.top_left_y > 0 || r.top_right_x > 0 || r.top_right_y > 0
        || r.bottom_right_x > 0 || r.bottom_right_y > 0 || r.bottom_left_x > 0 || r.bottom_left_y > 0;
}

// A rectangle with four elliptic corners, as CSS border-radius describes it.
QPainterPath RoundedPath(const QRectF &r, const litehtml::border_radiuses &rad)
{
    // The outline runs clockwise from the end of the top left corner. Qt measures angles
    // counter-clockwise from three o'clock, so each corner sweeps -90 degrees. An arc's box is
    // twice its radii: a top right radius of 8 gives a 16 by 16 box, swept from 90 (its top) to 0
    // (its right). A corner without radii is just the point where two lines meet.
    QPainterPath path;
    path.moveTo(r.left() + rad.top_left_x, r.top());
    path.lineTo(r.right() - rad.top_right_x, r.top());
    if (rad.top_right_x > 0 || rad.top_right_y > 0)
        path.arcTo(QRectF(r.right() - 2 * rad.top_right_x, r.top(), 2 * rad.top_right_x, 2 * rad.top_right_y), 90, -90);
    path.lineTo(r.right(), r.bottom() - rad.bottom_right_y);
    if (rad.bottom_right_x > 0 || rad.bottom_right_y > 0)
        path.arcTo(QRectF(r.right() - 2 * rad.bottom_right_x, r.bottom() - 2 * rad.bottom_right_y,
                          2 * rad.bottom_right_x, 2 * rad.bottom_right_y), 0, -90);
    path.lineTo(r.left() + rad.bottom_left_x, r.bottom());
    if (rad.bottom_left_x > 0 || rad.bottom_left_y > 0)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * rad.bottom_left_y, 2 * rad.bottom_left_x, 2 * rad.bottom_left_y), 270, -90);
    path.lineTo(r.left(), r.top() + rad.top_left_y);
    if (rad.top_left_x > 0 || rad.top_left_y > 0)
        path.arcTo(QRectF(r.left(), r.top(), 2 * rad.top_left_x, 2 * rad.top_left_y), 180, -90);
    path.closeSubpath();
    return path;
}

// Relies on the order of litehtml's enum, where none and hidden come before the visible styles.
bool IsDrawn(const litehtml::border &b) { return b.width > 0 && b.style > litehtml::border_style_hidden; }

bool SameBorder(const litehtml::border &a, const litehtml::border &b)
{
    return a.width == b.width && a.style == b.style && a.color.red == b.color.red && a.color.green == b.color.green
        && a.color.blue == b.color.blue && a.color.alpha == b.color.alpha;
}

Qt::PenStyle PenStyle(litehtml::border_style style)
{
    switch (style) {
    case litehtml::border_style_dotted: return Qt::DotLine;
    case litehtml::border_style_dashed: return Qt::DashLine;
    default: return Qt::SolidLine;
    }
}

// One side of a box border; the line runs along the middle of the band.
void DrawSide(QPainter &p, const litehtml::border &b, const QRect &band, bool horizontal)
{
    if (!IsDrawn(b))
        return;
    const QColor color = ToColor(b.color);
    if (b.style == litehtml::border_style_dotted || b.style == litehtml::border_style_dashed) {
        // Flat caps end the stroke at the band's ends; square caps would add half a pen width
        // beyond them.
        QPen pen(color, b.width, PenStyle(b.style), Qt::FlatCap);
        p.setPen(pen);
        const QRectF r(band);
        if (horizontal)
            p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
        else
            p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
        return;
    }
    // Each line takes a third of the width, rounded down, and the gap gets the rest: width 5 gives
    // lines of 1 and a gap of 3. Below 3 a line would be 0 wide, so such a border is filled solid.
    if (b.style == litehtml::border_style_double && b.width >= 3) {
        const int line = b.width / 3;
        if (horizontal) {
            p.fillRect(QRect(band.left(), band.top(), band.width(), line), color);
            // QRect::bottom() is top + height - 1, hence the + 1 to reach the outer edge. The same
            // holds for right() below.
            p.fillRect(QRect(band.left(), band.bottom() + 1 - line, band.width(), line), color);
        } else {
            p.fillRect(QRect(band.left(), band.top(), line, band.height()), color);
            p.fillRect(QRect(band.right() + 1 - line, band.top(), line, band.height()), color);
        }
        return;
    }
    p.fillRect(band, color);
}

QString RomanNumber(int n)
{
    // Ordered from large to small with the subtractive pairs as entries of their own, so taking
    // the largest value that fits is enough: 1994 goes m, cm, xc, iv. Zero and negative numbers
    // give an empty string.
    static const std::pair<int, const char *> digits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                          {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                          {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                          {1, "i"}};
    QString s;
    for (const auto &[value, text] : digits) {
        while (n >= value) {
            s += QLatin1String(text);
            n -= value;
        }
    }
    return s;
}

QString AlphaNumber(int n)
{
    QString s;
    while (n > 0) {
        // Letters count from 1 and have no zero, so n is lowered before each division. For 28: 27
        // % 26 = 1 gives "b", 27 / 26 = 1 is lowered to 0 and gives "a", so the result is "ab"; 26
        // is "z" and 27 is "aa". Numbers below 1 give an empty string.
        --n;
        s.prepend(QChar('a' + n % 26));
        n /= 26;
    }
    return s;
}

QString MarkerText(const litehtml::list_marker &marker)
{
    const int n = marker.index;
    switch (marker.marker_type) {
    // Pads to two digits: 7 becomes "07." and 12 stays "12.".
    case litehtml::list_style_type_decimal_leading_zero: return QStringLiteral("%1.").arg(n, 2, 10, QChar('0'));
    case litehtml::list_style_type_lower_alpha:
    case litehtml::list_style_type_lower_latin: return AlphaNumber(n) + '.';
    case litehtml::list_style_type_upper_alpha:
    case litehtml::list_style_type_upper_latin: return AlphaNumber(n).toUpper() + '.';
    case litehtml::list_style_type_lower_roman: return RomanNumber(n) + '.';
    case litehtml::list_style_type_upper_roman: return RomanNumber(n).toUpper() + '.';
    default: return QString::number(n) + '.';
    }
}

QStringList FamilyList(const char *faceName)
{
    QStringList families;
    for (QString part : QString::fromUtf8(faceName).split(',', Qt::SkipEmptyParts)) {
        part = part.trimmed();
        // Quotes are removed only as a matching pair; the size check keeps a lone quote from
        // counting as both ends.
        if (part.size() >= 2 && (part.front() == '"' || part.front() == '\'') && part.back() == part.front())
            part = part.mid(1, part.size() - 2);
        if (!part.isEmpty())
            families << part;
    }
    return families;
}

} // namespace

TPaintContext::TPaintContext(QPainter &painter) : FBase(painter) {}

// Each BeginLayer needs its EndLayer before the context goes away, or what was painted into the
// layer never reaches the base painter.
TPaintContext::~TPaintContext() { Q_ASSERT(FLayers.empty()); }

void TPaintContext::BeginLayer(const QRect &deviceRect)
{
    // A zero-sized QImage is null and cannot be painted on. One pixel keeps the painter usable and
    // leaves a layer for the matching EndLayer to pop.
    const QRect rect = deviceRect.isEmpty() ? QRect(deviceRect.topLeft(), QSize(1, 1)) : deviceRect;
    QPaintDevice *device = FBase.device();
    const qreal dpr = device ? device->devicePixelRatioF() : 1.0;
    auto layer = std::make_unique<TLayer>();
    layer->Rect = rect;
    // The image is sized in physical pixels, 150 by 60 for a 100 by 40 rectangle at ratio 1.5,
    // while the ratio set on it keeps the painter's coordinates logical. The translation below
    // puts the rectangle's top left at the image's origin, so drawing code uses the same
    // coordinates with or without a layer.
    layer->Image = QImage((QSizeF(rect.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer->Image.setDevicePixelRatio(dpr);
    layer->Image.fill(Qt::transparent);
    layer->Painter.begin(&layer->Image);
    layer->Painter.setRenderHints(FBase.renderHints());
    layer->Painter.translate(-rect.topLeft());
    FLayers.push_back(std::move(layer));
}

void TPaintContext::EndLayer(qreal opacity)
{
    Q_ASSERT(!FLayers.empty());
    // The layer leaves the stack before Painter() is asked for the target, which is then the
    // enclosing layer or the base painter; otherwise the image would be drawn onto itself. Its
    // painter is ended first so that the image is complete and no longer being painted on.
    std::unique_ptr<TLayer> layer = std::move(FLayers.back());
    FLayers.pop_back();
    layer->Painter.end();
    QPainter &target = Painter();
    const qreal saved = target.opacity();
    // Multiplied with the target's own opacity, which is put back after the image is drawn.
    target.setOpacity(saved * opacity);
    target.drawImage(layer->Rect.topLeft(), layer->Image);
    target.setOpacity(saved);
}

THtmlContainer::THtmlContainer(THtmlDocument &owner) : FOwner(owner) { SetDefaultFont(QFont()); }

THtmlContainer::~THtmlContainer() = default;

void THtmlContainer::SetDefaultFont(const QFont &font)
{
    FDefaultFont = font;
    FDefaultFamily = font.family().toStdString();
    // Part of every font key, so fonts built on an earlier default are not found again after a
    // change. They stay in the cache while in use, because handles to them may still be held.
    FDefaultFontKey = (font.toString() + '\n' + font.families().join(',')).toStdString();
}

void THtmlContainer::SetImageResolver(TImageResolver resolver)
{
    FResolver = std::move(resolver);
    // Cached images came from the previous resolver, including null ones for sources it could not
    // supply, so each source has to be asked for again.
    FImages.clear();
}

litehtml::uint_ptr THtmlContainer::create_font(const litehtml::tchar_t *faceName, int size, int weight,
                                               litehtml::font_style italic, unsigned int decoration,
                                               litehtml::font_metrics *fm)
{
    // Every argument that shapes the font goes into the key, along with the default font it starts
    // from. The handle returned below is the address of a TFont owned through a unique_ptr, so it
    // stays valid when the map rehashes. Each call adds a user, also on a cache hit, and needs one
    // delete_font.
    const std::string key = FDefaultFontKey + '\n' + faceName + '\n' + std::to_string(size) + ' '
        + std::to_string(weight) + ' ' + std::to_string(int(italic)) + ' ' + std::to_string(decoration);
    auto found = FFonts.find(key);
    if (found == FFonts.end()) {
        // Must run before the new font is added: a fresh entry has no users yet and would be
        // dropped at once.
        DropUnusedFonts();
        found = FFonts.emplace(key, MakeFont(faceName, size, weight, italic, decoration)).first;
    }
    TFont &item = *found->second;
    ++item.Users;
    if (fm)
        *fm = item.LiteMetrics;
    return reinterpret_cast<litehtml::uint_ptr>(&item);
}

std::unique_ptr<TFont> THtmlContainer::MakeFont(const char *faceName, int size, int weight,
                                                litehtml::font_style italic, unsigned int decoration) const
{
    // Starting from the default font keeps whatever the style does not set. Generic names are not
    // real families, so they are taken out of the list; monospace and serif become a style hint
    // instead. If nothing else was listed, the default font's families stay.
    QFont font(FDefaultFont);
    QStringList families = FamilyList(faceName);
    if (families.removeAll(QStringLiteral("monospace")) > 0)
        font.setStyleHint(QFont::Monospace);
    else if (families.removeAll(QStringLiteral("serif")) > 0)
        font.setStyleHint(QFont::Serif);
    families.removeAll(QStringLiteral("sans-serif"));
    if (!families.isEmpty())
        font.setFamilies(families);
    // QFont refuses pixel sizes of zero or less, so very small text ends at one pixel. Weights are
    // held to 100..900, a scale CSS and QFont::Weight share.
    font.setPixelSize(std::max(1, size));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    font.setItalic(italic == litehtml::fontStyleItalic);
    font.setUnderline(decoration & litehtml::font_decoration_underline);
    font.setStrikeOut(decoration & litehtml::font_decoration_linethrough);
    font.setOverline(decoration & litehtml::font_decoration_overline);

    auto item = std::make_unique<TFont>(font);
    const QFontMetrics metrics(font);
    item->Ascent = metrics.ascent();
    item->Descent = metrics.descent();
    item->LiteMetrics.ascent = item->Ascent;
    item->LiteMetrics.descent = item->Descent;
    item->LiteMetrics.height = item->Ascent + item->Descent;
    item->LiteMetrics.x_height = metrics.xHeight();
    // Asks litehtml to draw the spaces too when the text is decorated, so that an underline runs
    // on between words.
    item->LiteMetrics.draw_spaces = (decoration != litehtml::font_decoration_none);
    return item;
}

void THtmlContainer::DropUnusedFonts()
{
    // A panel uses a handful of fonts; many unused ones mean the default font or the style
    // sheet changed, and they are not asked for again.
    constexpr size_t Keep = 32;
    if (FFonts.size() < Keep)
        return;
    // Only fonts without users may go, since litehtml holds the others by raw address. The cache
    // can therefore grow past the limit while its fonts are in use.
    std::erase_if(FFonts, [](const auto &entry) { return entry.second->Users == 0; });
}

// Gives back one use and frees nothing. The font and its measured widths stay for the next
// create_font with the same key, until DropUnusedFonts removes them.
void THtmlContainer::delete_font(litehtml::uint_ptr hFont)
{
    auto *font = reinterpret_cast<TFont *>(hFont);
    Q_ASSERT(font && font->Users > 0);
    if (font && font->Users > 0)
        --font->Users;
}

int THtmlContainer::text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont)
{
    Q_ASSERT(hFont != 0);
    auto *font = reinterpret_cast<TFont *>(hFont);
    const std::string_view key(text);
    // The map's hash and comparison accept a string_view, so a word already measured is found
    // without building a std::string. Only a miss converts the text and measures it.
    auto it = font->Widths.find(key);
    if (it != font->Widths.end())
        return it->second;
    const int width = qRound(font->Metrics.horizontalAdvance(QString::fromUtf8(text, qsizetype(key.size()))));
    // Kept across documents, so bounded: changing data brings new words all the time.
    constexpr size_t MaxWidths = 50000;
    if (font->Widths.size() >= MaxWidths)
        font->Widths.clear();
    font->Widths.emplace(std::string(key), width);
    return width;
}

void THtmlContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t *text, litehtml::uint_ptr hFont,
                               litehtml::web_color color, const litehtml::position &pos)
{
    // Fully transparent text is neither drawn nor passed to the recorder.
    if (color.alpha == 0)
        return;
    auto *font = reinterpret_cast<TFont *>(hFont);
    QPainter &p = TPaintContext::From(hdc).Painter();
    p.setFont(font->Font);
    p.setPen(ToColor(color));
    const QString shown = QString::fromUtf8(text);
    // litehtml gives the top of the text, while drawText wants the baseline: a top of 10 and an
    // ascent of 12 draw at 22.
    p.drawText(QPoint(pos.x, pos.y + font->Ascent), shown);
    // The recorded box takes its width from the layout but its height from the font. The entry
    // points to a cached font, so it must not be used after that font is dropped.
    if (FDrawn)
        FDrawn->push_back({shown, QRect(pos.x, pos.y, pos.width, font->Ascent + font->Descent), font});
}

// Assumes 96 pixels to the inch, so 12 pt is 16 px.
int THtmlContainer::pt_to_px(int pt) const { return qRound(pt * 96.0 / 72.0); }

int THtmlContainer::get_default_font_size() const
{
    // pixelSize() is -1 for a font set in points, and the point size is then converted as in
    // pt_to_px.
    if (FDefaultFont.pixelSize() > 0)
        return FDefaultFont.pixelSize();
    return qRound(FDefaultFont.pointSizeF() * 96.0 / 72.0);
}

// The pointer leads into FDefaultFamily and holds until SetDefaultFont assigns a new name.
const litehtml::tchar_t *THtmlContainer::get_default_font_name() const { return FDefaultFamily.c_str(); }

void THtmlContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker &marker)
{
    QPainter &p = TPaintContext::From(hdc).Painter();
    const QRect r = ToRect(marker.pos);
    if (!marker.image.empty()) {
        const QImage &image = Image(marker.image.c_str());
        if (!image.isNull())
            p.drawImage(r, image);
        // A marker image replaces the bullet or number; when it cannot be loaded, nothing is drawn
        // in its place.
        return;
    }
    const QColor color = ToColor(marker.color);
    // The switch below returns from several cases, so the painter is restored by the guard's
    // destructor.
    const TSavedState saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    switch (marker.marker_type) {
    case litehtml::list_style_type_none: return;
    case litehtml::list_style_type_circle:
        p.setPen(QPen(color, 1));
        p.setBrush(Qt::NoBrush);
        // A pen one pixel wide is centred on the outline, so half a pixel is taken off each side
        // to keep the ring inside the box.
        p.drawEllipse(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    case litehtml::list_style_type_disc:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r);
        return;
    case litehtml::list_style_type_square: p.fillRect(r, color); return;
    default: break;
    }
    if (marker.font == 0)
        return;
    auto *font = reinterpret_cast<TFont *>(marker.font);
    const QString text = MarkerText(marker);
    p.setFont(font->Font);
    p.setPen(color);
    // Numbers are aligned to the right edge of the marker box, so "9." and "10." end at the same
    // place.
    const int width = qRound(font->Metrics.horizontalAdvance(text));
    p.drawText(QPoint(r.right() - width, r.top() + font->Ascent), text);
}

const QImage &THtmlContainer::Image(const litehtml::tchar_t *src)
{
    const QString source = QString::fromUtf8(src);
    auto it = FImages.find(source);
    // A null image is stored as well, so a source that fails is asked for once and not on every
    // paint. The reference returned points into the hash, where a later insert may move the entry:
    // use it before calling Image again.
    if (it == FImages.end())
        it = FImages.insert(source, FResolver ? FResolver(source) : QImage());
    return it.value();
}

// Fills the cache ahead of layout and painting. The resolver answers within the call, so there is
// no later redraw to ask for.
void THtmlContainer::load_image(const litehtml::tchar_t *src, const litehtml::tchar_t *, bool) { Image(src); }

void THtmlContainer::get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *, litehtml::size &sz)
{
    const QImage &image = Image(src);
    // Layout needs logical pixels: a 64 pixel image with a device pixel ratio of 2 takes 32. A
    // null image reports 0 by 0.
    const QSizeF size = image.deviceIndependentSize();
    sz.width = qRound(size.width());
    sz.height = qRound(size.height());
}

void THtmlContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint &bg)
{
    QPainter &p = TPaintContext::From(hdc).Painter();
    const QRect clip = ToRect(bg.clip_box);
    const bool rounded = IsRounded(bg.border_radius);
    if (rounded) {
        p.save();
        // The clip follows the border box, so colour and image are both cut at the outer corners.
        // It is undone by the matching restore at the end.
        p.setClipPath(RoundedPath(QRectF(ToRect(bg.border_box)), bg.border_radius), Qt::IntersectClip);
    }
    if (bg.image.empty()) {
        if (bg.color.alpha > 0)
            p.fillRect(clip, ToColor(bg.color));
    } else {
        const QImage &image = Image(bg.image.c_str());
        if (!image.isNull()) {
            QSize tile(bg.image_size.width, bg.image_size.height);
            // Without a usable size from the layout, the image is tiled at its own logical size.
            if (tile.isEmpty())
                tile = image.deviceIndependentSize().toSize();
            p.save();
            p.setClipRect(clip, Qt::IntersectClip);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            const bool repeatX = bg.repeat == litehtml::background_repeat_repeat
                || bg.repeat == litehtml::background_repeat_repeat_x;
            const bool repeatY = bg.repeat == litehtml::background_repeat_repeat
                || bg.repeat == litehtml::background_repeat_repeat_y;
            int x0 = bg.position_x;
            int y0 = bg.position_y;
            if (repeatX && tile.width() > 0)
                x0 -= ((x0 - clip.left()) / tile.width() + 1) * tile.width();
            if (repeatY && tile.height() > 0)
                y0 -= ((y0 - clip.top()) / tile.height() + 1) * tile.height();
            // Along an axis that does not repeat, the end is one past the start, so the loop runs
            // exactly once. The step of at least 1 below keeps a tile rounded down to zero from
            // looping forever.
            const int x1 = repeatX ? clip.right() + 1 : x0 + 1;
            const int y1 = repeatY ? clip.bottom() + 1 : y0 + 1;
            for (int y = y0; y < y1; y += std::max(1, tile.height()))
                for (int x = x0; x < x1; x += std::max(1, tile.width()))
                    p.drawImage(QRect(QPoint(x, y), tile), image);
            p.restore();
        }
    }
    if (rounded)
        p.restore();
}

void THtmlContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders &borders,
                                  const litehtml::position &draw_pos, bool)
{
    if (!borders.is_visible())
        return;
    QPainter &p = TPaintContext::From(hdc).Painter();
    const QRect box = ToRect(draw_pos);
    const litehtml::border &top = borders.top;
    // One stroked path can follow the corners only if all four sides share width, style and
    // colour. Other borders are drawn below as four straight bands.
    if (IsRounded(borders.radius) && SameBorder(top, borders.left) && SameBorder(top, borders.right)
        && SameBorder(top, borders.bottom)) {
        if (!IsDrawn(top))
            return;
        // A pen paints half its width on each side of the path, so the path is moved inwards by
        // that half and the radii shrink with it. Width 4 and radius 10 give an inset of 2 and a
        // radius of 8, which puts the stroke's outer edge back on the box with radius 10.
        const qreal half = top.width / 2.0;
        litehtml::border_radiuses inner = borders.radius;
        for (int *r : {&inner.top_left_x, &inner.top_left_y, &inner.top_right_x, &inner.top_right_y,
                       &inner.bottom_right_x, &inner.bottom_right_y, &inner.bottom_left_x, &inner.bottom_left_y})
            *r = std::max(0, *r - int(half));
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ToColor(top.color), top.width, PenStyle(top.style)));
        p.setBrush(Qt::NoBrush);
        p.drawPath(RoundedPath(QRectF(box).adjusted(half, half, -half, -half), inner));
        p.restore();
        return;
    }
    p.save();
    // The bands run the full length of the box and overlap in the corners. Left and right are
    // painted last, so a solid side covers the ends of the top and bottom ones.
    DrawSide(p, borders.top, QRect(box.left(), box.top(), box.width(), borders.top.width), true);
    DrawSide(p, borders.bottom, QRect(box.left(), box.bottom() + 1 - borders.bottom.width, box.width(), borders.bottom.width), true);
    DrawSide(p, borders.left, QRect(box.left(), box.top(), borders.left.width, box.height()), false);
    DrawSide(p, borders.right, QRect(box.right() + 1 - borders.right.width, box.top(), borders.right.width, box.height()), false);
    p.restore();
}

// A panel has no window caption, no base address and never navigates: clicks reach the panel's
// handlers by element instead.
void THtmlContainer::set_caption(const litehtml::tchar_t *) {}
void THtmlContainer::set_base_url(const litehtml::tchar_t *) {}
void THtmlContainer::link(const std::shared_ptr<litehtml::document> &, const litehtml::element::ptr &) {}
void THtmlContainer::on_anchor_click(const litehtml::tchar_t *, const litehtml::element::ptr &) {}

void THtmlContainer::set_cursor(const litehtml::tchar_t *cursor)
{
    if (OnCursor)
        OnCursor(QString::fromUtf8(cursor));
}

void THtmlContainer::transform_text(litehtml::tstring &text, litehtml::text_transform tt)
{
    // Case is changed on a QString because the text is UTF-8, where a letter may take several
    // bytes.
    QString s = QString::fromStdString(text);
    switch (tt) {
    case litehtml::text_transform_uppercase: s = s.toUpper(); break;
    case litehtml::text_transform_lowercase: s = s.toLower(); break;
    case litehtml::text_transform_capitalize:
        if (!s.isEmpty())
            s[0] = s[0].toUpper();
        break;
    case litehtml::text_transform_none: return;
    }
    text = s.toStdString();
}

// Panels never fetch anything: a linked style sheet stays empty.
void THtmlContainer::import_css(litehtml::tstring &, const litehtml::tstring &, litehtml::tstring &) {}

void THtmlContainer::set_clip(const litehtml::position &pos, const litehtml::border_radiuses &bdr_radius,
                              bool valid_x, bool valid_y)
{
    Q_ASSERT(FPaint);
    QPainter &p = FPaint->Painter();
    // Each clip saves the painter state and del_clip restores it, so the calls must pair up and
    // nest. Both go to the painter current at that moment: a layer begun after set_clip has to end
    // before the matching del_clip, or the restore would hit another painter.
    p.save();
    ++FClipDepth;
    constexpr int Unbounded = 1 << 24;
    QRect r = ToRect(pos);
    // An axis that is not valid must not limit drawing, so it is stretched far beyond any panel
    // while the other axis keeps its edges. Rounded corners apply only when both axes are valid,
    // because a stretched box has its corners far outside the view.
    if (!valid_x)
        r.setCoords(-Unbounded, r.top(), Unbounded, r.bottom());
    if (!valid_y)
        r.setCoords(r.left(), -Unbounded, r.right(), Unbounded);
    if (IsRounded(bdr_radius) && valid_x && valid_y)
        p.setClipPath(RoundedPath(QRectF(r), bdr_radius), Qt::IntersectClip);
    else
        p.setClipRect(r, Qt::IntersectClip);
}

void THtmlContainer::del_clip()
{
    Q_ASSERT(FPaint && FClipDepth > 0);
    --FClipDepth;
    // Restores the whole painter state, so a pen, font or hint set since the matching set_clip is
    // undone together with the clip.
    FPaint->Painter().restore();
}

void THtmlContainer::get_client_rect(litehtml::position &client) const
{
    client = litehtml::position(0, 0, FViewport.width(), FViewport.height());
}

std::shared_ptr<litehtml::element> THtmlContainer::create_element(const litehtml::tchar_t *tag_name,
                                                                  const litehtml::string_map &,
                                                                  const std::shared_ptr<litehtml::document> &doc)
{
    return CreateNode(tag_name, doc, FOwner);
}

void THtmlContainer::get_media_features(litehtml::media_features &media) const
{
    media.type = litehtml::media_type_screen;
    media.width = FViewport.width();
    media.height = FViewport.height();
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen the viewport stands in for the device size.
    const QSize device = screen ? screen->size() : FViewport;
    media.device_width = device.width();
    media.device_height = device.height();
    media.color = 8;
    media.color_index = 256;
    media.monochrome = 0;
    // The same 96 per inch that pt_to_px uses; the two should change together.
    media.resolution = 96;
}

void THtmlContainer::get_language(litehtml::tstring &language, litehtml::tstring &culture) const
{
    // Fixed values, whatever the system locale or the document says.
    language = "ru";
    culture = "ru-RU";
}

} // namespace Html::Detail
