/*
 * Blurs 32-bit pictures in place and works out where a drawn item lies, where its handles are and
 * which item a point hits. BoxBlur converts the picture once, then runs a horizontal and a
 * vertical sliding-sum pass per round. The geometry starts from ItemBounds, the unrotated box, and
 * from ItemCenter; handles, rotated bounds and hit tests derive from these two, so a change in
 * either moves all of them together. Rotation is applied last, and HitTest undoes it by turning
 * the point back instead of the shape. Nothing is kept between calls.
 */
#include "Velmora_2/Sections/uScreenCaptureEditor.h"

#include <QFont>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

TEdgeRect TEdgeRect::Normalized() const
{
    return {std::min(Left, Right), std::min(Top, Bottom), std::max(Left, Right), std::max(Top, Bottom)};
}

// ---- bitmap routines ----

namespace {

// The passes read rows as QRgb, so any format other than these two is converted first. A picture
// already in one of them comes back sharing its pixels, and Qt detaches it at the first
// scanLine().
QImage AsRgb32(const QImage &image)
{
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        return image;
    return image.convertToFormat(QImage::Format_RGB32);
}

// Quotients by the window size for every possible sum: exact, and cheaper than dividing.
std::vector<quint8> DivisionTable(int span)
{
    // A window of span pixels sums to at most 255 * span, hence the extra entry. With span 3 there
    // are 766 entries: 765 gives 255 and 764 gives 254, as the division truncates.
    std::vector<quint8> table(size_t(255) * span + 1);
    for (size_t sum = 0; sum < table.size(); ++sum)
        table[sum] = quint8(std::min<size_t>(sum / span, 255));
    return table;
}

} // namespace

void BoxBlurHorizontal(const QImage &src, QImage &dst, int r)
{
    const int w = src.width();
    if (w == 0)
        return;
    const std::vector<quint8> div = DivisionTable(2 * r + 1);
    // The row padded with r copies of its edge pixels on each side: no clamping in the loop.
    std::vector<QRgb> padded(size_t(w) + 2 * r + 1);
    for (int y = 0; y < src.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        // The whole row is copied before dst.scanLine(), so writing into the same image cannot
        // disturb the input. With w = 4 and r = 1 the buffer holds p0 p0 p1 p2 p3 p3 p3; the last
        // entry is the one read as entering at x = 3.
        std::fill_n(padded.begin(), r, in[0]);
        std::copy_n(in, w, padded.begin() + r);
        std::fill_n(padded.begin() + r + w, r + 1, in[w - 1]);
        QRgb *out = reinterpret_cast<QRgb *>(dst.scanLine(y));
        int sr = 0, sg = 0, sb = 0;
        for (int k = 0; k <= 2 * r; ++k) {
            sr += qRed(padded[k]);
            sg += qGreen(padded[k]);
            sb += qBlue(padded[k]);
        }
        for (int x = 0; x < w; ++x) {
            out[x] = qRgba(div[sr], div[sg], div[sb], 255);
            // The window moves right by one pixel: the sums gain the pixel after it and lose its
            // first, so the cost does not grow with r.
            const QRgb enter = padded[x + 2 * r + 1], leave = padded[x];
            sr += qRed(enter) - qRed(leave);
            sg += qGreen(enter) - qGreen(leave);
            sb += qBlue(enter) - qBlue(leave);
        }
    }
}

void BoxBlurVertical(const QImage &src, QImage &dst, int r)
{
    // Column sums kept for a whole row at a time, so memory is read row by row. dst may be src:
    // the last 2r+1 original rows and the first and last rows are kept aside before overwriting.
    const int w = src.width(), h = src.height();
    if (w == 0 || h == 0)
        return;
    const int span = 2 * r + 1;
    const std::vector<quint8> div = DivisionTable(span);
    std::vector<int> sums(size_t(w) * 3, 0);
    const auto line = [&](int y) { return reinterpret_cast<const QRgb *>(src.constScanLine(y)); };
    const std::vector<QRgb> first(line(0), line(0) + w);
    const std::vector<QRgb> last(line(h - 1), line(h - 1) + w);
    std::vector<QRgb> ring(size_t(w) * span);
    // An original row, whether or not it has been overwritten yet (rows up to `done`).
    const auto row = [&](int y, int done) -> const QRgb * {
        if (y <= 0)
            return first.data();
        if (y >= h - 1)
            return last.data();
        // Slot y % span holds the original of row y for the next span rows. With r = 1, at y = 5
        // row 7 is still intact in the picture, while row 4 is already overwritten and comes from
        // slot 1.
        return y <= done ? ring.data() + size_t(y % span) * w : line(y);
    };
    const auto add = [&](const QRgb *in, int sign) {
        for (int x = 0; x < w; ++x) {
            sums[3 * x] += sign * qRed(in[x]);
            sums[3 * x + 1] += sign * qGreen(in[x]);
            sums[3 * x + 2] += sign * qBlue(in[x]);
        }
    };
    // Rows -r to 0 all resolve to the first row, so the starting window counts it r + 1 times.
    for (int k = -r; k <= r; ++k)
        add(row(k, -1), 1);
    for (int y = 0; y < h; ++y) {
        // The row must go into the ring before it is overwritten below, because it leaves the
        // window only r rows later.
        std::copy_n(line(y), w, ring.begin() + size_t(y % span) * w);
        QRgb *out = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = 0; x < w; ++x)
            out[x] = qRgba(div[sums[3 * x]], div[sums[3 * x + 1]], div[sums[3 * x + 2]], 255);
        add(row(y + r + 1, y), 1);
        add(row(y - r, y), -1);
    }
}

void BoxBlur(QImage &image, int r, int passes)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0 || r <= 0)
        return;
    // Both passes work in place: each keeps aside the original pixels it still needs.
    image = AsRgb32(image);
    for (int pass = 0; pass < passes; ++pass) {
        BoxBlurHorizontal(image, image, r);
        BoxBlurVertical(image, image, r);
    }
}

// ---- geometry of an item ----

QSize MeasureText(const QString &text, int size)
{
    if (text.isEmpty())
        return {100, 20};
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(std::max(1, size));
    const QFontMetricsF metrics(font);
    const QSizeF s = metrics.size(Qt::TextSingleLine, text);
    // Fractions are rounded up before the margin is added: 30.2 x 15.6 gives 35 x 18.
    return {int(std::ceil(s.width())) + 4, int(std::ceil(s.height())) + 2};
}

// The longer side counts, whichever way the rectangle was dragged. Below 24 the side jumps to 32:
// 23 gives 32, but 24 stays 24.
int NumberSide(const TEdgeRect &r)
{
    const int side = std::max(std::abs(r.Width()), std::abs(r.Height()));
    return side < 24 ? 32 : side;
}

int ItemPadding(const TDrawItem &item)
{
    // Half-thick strokes and thin lines both stay inside the bounds: width 2 gives 6, width 10
    // gives 12.
    return std::max(item.LineWidth + 2, 6);
}

TEdgeRect ItemBounds(const TDrawItem &item)
{
    const int p = ItemPadding(item);
    switch (item.Kind) {
    case skLine:
    case skArrow:
        return item.R.Normalized().Inflated(p);
    case skFreehand: {
        // A stroke without points has no first point to start from, so it yields the empty
        // rectangle.
        if (item.Points.isEmpty())
            return {};
        TEdgeRect b{item.Points[0].x(), item.Points[0].y(), item.Points[0].x(), item.Points[0].y()};
        for (const QPoint &pt : item.Points) {
            b.Left = std::min(b.Left, pt.x());
            b.Top = std::min(b.Top, pt.y());
            b.Right = std::max(b.Right, pt.x());
            b.Bottom = std::max(b.Bottom, pt.y());
        }
        return b.Inflated(p);
    }
    case skText: {
        // The size follows from the text and font alone; only the top-left corner of R matters
        // here. Font sizes below 8 are measured as 12.
        const QSize s = MeasureText(item.Text, item.FontSize < 8 ? 12 : item.FontSize);
        return {item.R.Left, item.R.Top, item.R.Left + s.width(), item.R.Top + s.height()};
    }
    case skBlur:
    case skHighlight:
        return item.R;
    case skNumber: {
        const int side = NumberSide(item.R);
        return TEdgeRect{item.R.Left, item.R.Top, item.R.Left + side, item.R.Top + side}.Inflated(2);
    }
    case skRect:
    case skEllipse:
        break;
    }
    return item.R.Inflated(p);
}

// A stroke turns about the mean of its points, not the middle of its box: x values 0, 0 and 9 give
// 3. The sums are 64-bit so that long strokes do not overflow.
QPoint ItemCenter(const TDrawItem &item)
{
    if (item.Kind == skFreehand && !item.Points.isEmpty()) {
        long long sx = 0, sy = 0;
        for (const QPoint &pt : item.Points) {
            sx += pt.x();
            sy += pt.y();
        }
        return {int(sx / item.Points.size()), int(sy / item.Points.size())};
    }
    if (item.Kind == skNumber) {
        const int half = NumberSide(item.R) / 2;
        return {item.R.Left + half, item.R.Top + half};
    }
    const TEdgeRect n = item.R.Normalized();
    return {(n.Left + n.Right) / 2, (n.Top + n.Bottom) / 2};
}

// With y pointing down a positive angle turns clockwise on screen: (10, 0) about the origin by a
// quarter turn gives (0, 10).
QPoint RotatePoint(QPoint p, QPoint centre, double angle)
{
    const double dx = p.x() - centre.x();
    const double dy = p.y() - centre.y();
    const double c = std::cos(angle), s = std::sin(angle);
    // nearbyint rounds half to even in the default rounding mode.
    return {centre.x() + int(std::nearbyint(dx * c - dy * s)), centre.y() + int(std::nearbyint(dx * s + dy * c))};
}

namespace {

bool IsRotated(const TDrawItem &item)
{
    return std::abs(item.Angle) >= 0.001;
}

} // namespace

// Turns the four corners of the unrotated box and takes the upright box around them, so the result
// is usually larger than the item itself.
TEdgeRect RotatedBounds(const TDrawItem &item)
{
    const TEdgeRect b = ItemBounds(item);
    if (!IsRotated(item))
        return b;
    const QPoint c = ItemCenter(item);
    const QPoint corners[4] = {{b.Left, b.Top}, {b.Right, b.Top}, {b.Right, b.Bottom}, {b.Left, b.Bottom}};
    TEdgeRect out;
    for (int i = 0; i < 4; ++i) {
        const QPoint q = RotatePoint(corners[i], c, item.Angle);
        if (i == 0) {
            out = {q.x(), q.y(), q.x(), q.y()};
            continue;
        }
        out.Left = std::min(out.Left, q.x());
        out.Top = std::min(out.Top, q.y());
        out.Right = std::max(out.Right, q.x());
        out.Bottom = std::max(out.Bottom, q.y());
    }
    return out;
}

// The handle is placed on the unrotated bounds and then turned, so its number stays tied to the
// same corner of the item at any angle.
QPoint HandlePoint(const TDrawItem &item, int handle)
{
    const TEdgeRect b = ItemBounds(item);
    const int mx = (b.Left + b.Right) / 2;
    const int my = (b.Top + b.Bottom) / 2;
    QPoint p;
    switch (handle) {
    case 0: p = {b.Left, b.Top}; break;
    case 1: p = {mx, b.Top}; break;
    case 2: p = {b.Right, b.Top}; break;
    case 3: p = {b.Right, my}; break;
    case 4: p = {b.Right, b.Bottom}; break;
    case 5: p = {mx, b.Bottom}; break;
    case 6: p = {b.Left, b.Bottom}; break;
    default: p = {b.Left, my}; break;
    }
    return IsRotated(item) ? RotatePoint(p, ItemCenter(item), item.Angle) : p;
}

TEdgeRect HandleRect(const TDrawItem &item, int handle)
{
    const QPoint p = HandlePoint(item, handle);
    // Right and bottom are exclusive, so this is a 9 x 9 square centred on the point.
    return {p.x() - 4, p.y() - 4, p.x() + 5, p.y() + 5};
}

QPoint RotationHandlePoint(const TDrawItem &item)
{
    const TEdgeRect b = ItemBounds(item);
    const QPoint p((b.Left + b.Right) / 2, b.Top - 25);
    return IsRotated(item) ? RotatePoint(p, ItemCenter(item), item.Angle) : p;
}

bool OnRotationHandle(const TDrawItem &item, QPoint p)
{
    const QPoint h = RotationHandlePoint(item);
    return std::abs(p.x() - h.x()) <= 8 && std::abs(p.y() - h.y()) <= 8;
}

int HandleAt(const TDrawItem &item, QPoint p)
{
    // On a small item the squares overlap, and the lowest handle number wins.
    for (int i = 0; i < 8; ++i)
        if (HandleRect(item, i).Inflated(3).Contains(p))
            return i;
    return -1;
}

bool NearSegment(QPoint p, int tolerance, QPoint a, QPoint b)
{
    const double abx = b.x() - a.x(), aby = b.y() - a.y();
    const double len = std::hypot(abx, aby);
    // Integer points closer than 1 coincide; this also keeps the divisions below away from zero.
    if (len < 1)
        return std::abs(p.x() - a.x()) <= tolerance && std::abs(p.y() - a.y()) <= tolerance;
    const double apx = p.x() - a.x(), apy = p.y() - a.y();
    // t is the projection of p along the segment, 0 at a and 1 at b, with both ends extended by
    // the tolerance. For (0,0)-(10,0) and tolerance 2, p = (11,1) gives t = 1.1 within 1.2 and
    // distance 1, a hit; (13,0) gives 1.3, a miss.
    const double t = (apx * abx + apy * aby) / (len * len);
    if (t < -tolerance / len || t > tolerance / len + 1)
        return false;
    return std::abs(apx * aby - apy * abx) / len <= tolerance;
}

int HitTest(const QVector<TDrawItem> &items, QPoint p)
{
    // Later items lie on top, so the search runs from the end.
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const TDrawItem &item = items[i];
        if (!RotatedBounds(item).Contains(p))
            continue;
        // The point is turned back by the item's angle, so the tests below work on unrotated
        // geometry.
        const QPoint q = IsRotated(item) ? RotatePoint(p, ItemCenter(item), -item.Angle) : p;
        const int tol = ItemPadding(item);
        bool hit = false;
        switch (item.Kind) {
        case skLine:
        case skArrow:
            hit = NearSegment(q, tol, {item.R.Left, item.R.Top}, {item.R.Right, item.R.Bottom});
            break;
        case skFreehand:
            for (int k = 1; k < item.Points.size() && !hit; ++k)
                hit = NearSegment(q, tol, item.Points[k - 1], item.Points[k]);
            break;
        default:
            hit = ItemBounds(item).Contains(q);
            break;
        }
        if (hit)
            return i;
    }
    return -1;
}
