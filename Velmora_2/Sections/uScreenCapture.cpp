/*
 * Takes a still picture of the whole desktop, lets the user drag a rectangle over a tinted copy of
 * it, and hands the chosen part to an editor callback. MakeScreenshot grabs the picture first and
 * then runs the form modally on top of it. Mouse events move the two corner points, the timer
 * advances the dash offset, and both only invalidate an area; the drawing itself happens in
 * paintEvent through ComposeCaptureFrame. The label helpers are shared by drawing and
 * invalidation, so the two agree on where the size label lies.
 */
#include "Velmora_2/Sections/uScreenCapture.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>

namespace {

QFont LabelFont()
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(14);
    return font;
}

QSize LabelTextSize(const QString &text)
{
    const QFontMetrics metrics(LabelFont());
    return {metrics.horizontalAdvance(text), metrics.height()};
}

} // namespace

TEdgeRect SelectionRect(QPoint a, QPoint b)
{
    return TEdgeRect{a.x(), a.y(), b.x(), b.y()}.Normalized();
}

QString SizeLabelText(int width, int height)
{
    return QStringLiteral("%1 × %2").arg(width).arg(height);
}

// Places the label 4 pixels below the selection, or above it when there is no room, or just inside
// its top edge when neither fits. In a form 1080 high with text 19 high, a selection ending at
// 1060 needs 1089, so the label goes to Top - 27; with Top at 10 that is negative and y becomes
// 14. The 10 and 12 pixel allowances cover the padding that SizeLabelBox adds, plus 2 spare.
QPoint SizeLabelPos(const TEdgeRect &selection, QSize text, QSize form)
{
    int x = selection.Left;
    int y = selection.Bottom + 4;
    if (form.height() < selection.Bottom + text.height() + 10) {
        y = selection.Top - text.height() - 8;
        if (y < 0)
            y = selection.Top + 4;
    }
    if (form.width() < x + text.width() + 12)
        x = form.width() - text.width() - 12;
    return {std::max(x, 0), y};
}

TEdgeRect SizeLabelBox(QPoint pos, QSize text)
{
    return {pos.x() - 2, pos.y() - 2, pos.x() + text.width() + 10, pos.y() + text.height() + 4};
}

QImage BuildOverlay(const QImage &screen)
{
    QImage overlay = screen.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&overlay);
    painter.fillRect(overlay.rect(), QColor(0x64, 0x28, 0x14, 140));
    return overlay;
}

void DrawMarchingAnts(QPainter &painter, const TEdgeRect &rect, int antOffset)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The lines below start up to 11 pixels outside the rectangle to shift their dashes; the clip
    // cuts those ends off.
    painter.setClipRect(QRect(rect.Left - 1, rect.Top - 1, rect.Width() + 2, rect.Height() + 2));
    QPen white(Qt::white, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(white);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(rect.Left, rect.Top, rect.Width() - 1, rect.Height() - 1));
    // Six pixels on and six off repeat every 12, so the remainder is enough. A larger offset moves
    // each line's start further back, which makes the dashes run counter-clockwise round the
    // frame.
    const int f = antOffset % 12;
    QPen dash(Qt::black, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    dash.setDashPattern({6, 6});
    painter.setPen(dash);
    painter.drawLine(rect.Left - f, rect.Top, rect.Right, rect.Top);
    painter.drawLine(rect.Right - 1, rect.Top - f, rect.Right - 1, rect.Bottom);
    painter.drawLine(rect.Right + f, rect.Bottom - 1, rect.Left, rect.Bottom - 1);
    painter.drawLine(rect.Left, rect.Bottom + f, rect.Left, rect.Top);
    painter.restore();
}

void ComposeCaptureFrame(QImage &back, const QImage &overlay, const QImage &screen, bool hasSelection,
                         const TEdgeRect &selection, int antOffset)
{
    // The raw byte copy below needs both images to have the same size and format, hence the same
    // line length. A matching buffer is reused from frame to frame.
    if (back.size() != overlay.size() || back.format() != overlay.format())
        back = QImage(overlay.size(), overlay.format());
    std::copy_n(overlay.constBits(), overlay.sizeInBytes(), back.bits());
    if (!hasSelection || selection.Width() <= 0 || selection.Height() <= 0)
        return;
    QPainter painter(&back);
    const QRect area(selection.Left, selection.Top, selection.Width(), selection.Height());
    // Puts the untinted pixels back inside the selection, at the same coordinates.
    painter.drawImage(area.topLeft(), screen, area);
    DrawMarchingAnts(painter, selection, antOffset);
    const QString text = SizeLabelText(selection.Width(), selection.Height());
    const QSize size = LabelTextSize(text);
    const QPoint pos = SizeLabelPos(selection, size, back.size());
    const TEdgeRect box = SizeLabelBox(pos, size);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
    painter.setBrush(QColor(0x1E, 0x1E, 0x1E));
    // The half-pixel shift centres the one-pixel border on whole pixels, which keeps it sharp
    // under antialiasing.
    painter.drawRoundedRect(QRectF(box.Left + 0.5, box.Top + 0.5, box.Width() - 1, box.Height() - 1), 3, 3);
    painter.setFont(LabelFont());
    const QFontMetrics metrics(painter.font());
    painter.setPen(Qt::black);
    // drawText takes the baseline, so the ascent is added to the top position. The black copy, one
    // pixel right and down, is a shadow for the white text.
    painter.drawText(pos.x() + 5, pos.y() + 1 + metrics.ascent(), text);
    painter.setPen(Qt::white);
    painter.drawText(pos.x() + 4, pos.y() + metrics.ascent(), text);
}

QImage CaptureScreen(QPoint *origin)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QRect desktop;
    for (QScreen *s : screens)
        desktop = desktop.united(s->geometry());
    // The top left is negative when a monitor lies left of or above the primary one, for example x
    // = -1920; the form needs it to line up with the desktop.
    if (origin)
        *origin = desktop.topLeft();
    // At least one pixel, so that the painter has a valid image even with no screens. Black
    // remains wherever monitors of different sizes leave gaps.
    QImage image(desktop.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (QScreen *s : screens) {
        // Grabbing the root window through each screen keeps its pixels at its own place.
        const QPixmap shot = s->grabWindow(0);
        const QRect g = s->geometry();
        // Drawing into the screen's logical rectangle scales high-density grabs down, so picture
        // coordinates match mouse coordinates.
        painter.drawPixmap(QRect(g.topLeft() - desktop.topLeft(), g.size()), shot);
    }
    return image;
}

// ---- the form ----

TScreenCaptureForm::TScreenCaptureForm(const QImage &screen, QPoint origin)
    : QDialog(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    FScreenBitmap = screen.convertToFormat(QImage::Format_RGB32);
    FOverlayBitmap = BuildOverlay(FScreenBitmap);
    FBackBuffer = QImage(FOverlayBitmap.size(), QImage::Format_RGB32);
    setGeometry(QRect(origin, FScreenBitmap.size()));
    // paintEvent covers every requested pixel itself, so erasing the background first would only
    // add flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::CrossCursor);
    setMouseTracking(false);
    FAntTimer.setInterval(40);
    connect(&FAntTimer, &QTimer::timeout, this, [this] { AntTimerTick(); });
    FEditorProc = [this](QImage &image) { ShowScreenshotEditor(image, FShotCentre); };
}

// Bounds everything drawn for a selection: the frame and the label box, each with a 2 pixel
// margin. It has to measure the label just as ComposeCaptureFrame does, or remains of it would
// stay on screen.
QRect TScreenCaptureForm::DirtyRect(const TEdgeRect &sel) const
{
    const QString text = SizeLabelText(sel.Width(), sel.Height());
    const QSize size = LabelTextSize(text);
    const TEdgeRect box = SizeLabelBox(SizeLabelPos(sel, size, FBackBuffer.size()), size);
    return QRect(sel.Left - 2, sel.Top - 2, sel.Width() + 4, sel.Height() + 4)
        .united(QRect(box.Left - 2, box.Top - 2, box.Width() + 4, box.Height() + 4));
}

void TScreenCaptureForm::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    try {
        ComposeCaptureFrame(FBackBuffer, FOverlayBitmap, FScreenBitmap, FHasSelection, Selection(), FAntOffset);
        painter.drawImage(event->rect(), FBackBuffer, event->rect());
    } catch (...) {
        // If composing throws, the plain tinted picture is still shown.
        painter.drawImage(event->rect(), FOverlayBitmap, event->rect());
    }
}

void TScreenCaptureForm::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    FSelecting = true;
    FHasSelection = true;
    FStartPoint = FCurrentPoint = event->position().toPoint();
    FAntTimer.start();
}

void TScreenCaptureForm::mouseMoveEvent(QMouseEvent *event)
{
    if (!FSelecting)
        return;
    // Taken before the point changes, so that the area the old frame and label leave is repainted
    // too.
    const QRect old = DirtyRect(Selection());
    FCurrentPoint = event->position().toPoint();
    update(old.united(DirtyRect(Selection())));
}

void TScreenCaptureForm::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !FSelecting)
        return;
    FSelecting = false;
    FAntTimer.stop();
    FCurrentPoint = event->position().toPoint();
    const TEdgeRect sel = Selection();
    if (sel.Width() > 0 && sel.Height() > 0) {
        // Cut from the untouched picture, so the tint, dashes and label never get into the result.
        QImage part = FScreenBitmap.copy(sel.Left, sel.Top, sel.Width(), sel.Height());
        FShotCentre = mapToGlobal(QPoint(sel.Left + sel.Width() / 2, sel.Top + sel.Height() / 2));
        // The form stays on top of other windows and would cover the editor.
        hide();
        if (FEditorProc)
            FEditorProc(part);
    }
    accept();
}

void TScreenCaptureForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        FSelecting = false;
        FAntTimer.stop();
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TScreenCaptureForm::AntTimerTick()
{
    FAntOffset = FAntOffset + 1 > 100000 ? 0 : FAntOffset + 1;
    if (FHasSelection)
        update(DirtyRect(Selection()));
}

TCaptureOutcome MakeScreenshot()
{
    // Other clients' windows cannot be read under Wayland.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return TCaptureOutcome::coUnavailable;
    QPoint origin;
    const QImage screen = CaptureScreen(&origin);
    // Not full screen: that would fit the form to one monitor instead of the whole desktop.
    TScreenCaptureForm form(screen, origin);
    form.setFocusPolicy(Qt::StrongFocus);
    // Runs once exec has started its event loop and shown the form, which needs the keyboard focus
    // for Escape to reach it.
    QTimer::singleShot(0, &form, [&form] {
        form.activateWindow();
        form.setFocus();
    });
    return form.exec() == QDialog::Accepted ? TCaptureOutcome::coCaptured : TCaptureOutcome::coCancelled;
}
