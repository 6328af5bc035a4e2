// The editor window: tools, mouse handling, composing, undo, clipboard and files.

#include "Velmora_2/Sections/uScreenCaptureEditor.h"

#include "Platform/Widgets/Widgets.Application.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

// ---- drawing ----

void DrawItem(QPainter &painter, const TDrawItem &item)
{
    // Blur needs the picture's own pixels, which a painter alone does not give, so Compose draws
    // it and this function leaves it out.
    if (item.Kind == skBlur)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const TEdgeRect n = item.R.Normalized();
    // Angle is in radians while QPainter turns by degrees. Moving the origin to the item's centre,
    // turning and moving back makes the item spin in place instead of swinging round the picture's
    // top left corner. The painter stays turned for everything below until restore().
    if (std::abs(item.Angle) > 0.001) {
        const QPointF c = (item.Kind == skLine || item.Kind == skArrow)
                              ? QPointF((item.R.Left + item.R.Right) / 2.0, (item.R.Top + item.R.Bottom) / 2.0)
                              : QPointF((n.Left + n.Right) / 2.0, (n.Top + n.Bottom) / 2.0);
        painter.translate(c);
        painter.rotate(item.Angle * 180.0 / std::numbers::pi);
        painter.translate(-c);
    }
    // Outlines, strokes and discs ignore the alpha of the item's colour. The highlight takes
    // item.Color again further down and sets its own alpha.
    QColor opaque = item.Color;
    opaque.setAlpha(255);
    QPen pen(opaque, item.LineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF rect(n.Left, n.Top, n.Width(), n.Height());
    switch (item.Kind) {
    case skRect:
        painter.drawRect(rect);
        break;
    case skEllipse:
        painter.drawEllipse(rect);
        break;
    case skLine:
    case skArrow: {
        const QPointF a(item.R.Left, item.R.Top), b(item.R.Right, item.R.Bottom);
        painter.drawLine(a, b);
        // The test a != b keeps the division by the length below from dividing by zero. The tip is
        // always at Right/Bottom, the end of the drag. An arrow from (0,0) to (100,0) with width 2
        // gets its base at (90,0) and its corners at (90,3.5) and (90,-3.5).
        if (item.Kind == skArrow && a != b) {
            // A filled cap 5 pen widths long and 3.5 wide.
            const double w = std::max(1, item.LineWidth);
            const QPointF dir = (b - a) / std::hypot(b.x() - a.x(), b.y() - a.y());
            const QPointF normal(-dir.y(), dir.x());
            const QPointF base = b - dir * (5 * w);
            QPainterPath cap;
            cap.moveTo(b);
            cap.lineTo(base + normal * (1.75 * w));
            cap.lineTo(base - normal * (1.75 * w));
            cap.closeSubpath();
            painter.fillPath(cap, opaque);
        }
        break;
    }
    case skFreehand:
        if (item.Points.size() >= 2)
            painter.drawPolyline(item.Points.constData(), int(item.Points.size()));
        break;
    case skText: {
        // The pale backing follows the item's box, while the text is laid out in a 10000 pixel
        // area from the same corner. The text is therefore not cut or wrapped by its box, and the
        // two match only as long as R is measured again whenever the text or font size changes.
        painter.fillRect(rect, QColor(255, 255, 255, 200));
        QFont font(QStringLiteral("Segoe UI"));
        font.setPixelSize(item.FontSize < 8 ? 12 : item.FontSize);
        painter.setFont(font);
        painter.drawText(QRectF(item.R.Left, item.R.Top, 10000, 10000), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                         item.Text);
        break;
    }
    case skNumber: {
        // The disc is a circle on the longer side of the box, and a box under 24 becomes 32. So 40
        // × 30 gives 40 and 20 × 20 gives 32, where the digit font is int(0.55 * 32) = 17 pixels
        // high.
        const int d = std::max(n.Width(), n.Height()) < 24 ? 32 : std::max(n.Width(), n.Height());
        const QRectF disc(item.R.Left, item.R.Top, d, d);
        painter.setPen(QPen(QColor(255, 255, 255, 200), 2));
        painter.setBrush(opaque);
        painter.drawEllipse(disc);
        QFont font(QStringLiteral("Arial"));
        font.setBold(true);
        font.setPixelSize(std::max(1, int(0.55 * d)));
        painter.setFont(font);
        const QSizeF s = QFontMetricsF(font).size(Qt::TextSingleLine, item.Text);
        painter.setPen(Qt::white);
        // The text is centred by its measured size, then nudged 1 pixel right and 2 down.
        painter.drawText(QRectF((d - s.width()) / 2 + item.R.Left + 1, (d - s.height()) / 2 + item.R.Top + 2,
                                s.width(), s.height()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, item.Text);
        break;
    }
    // The fill is translucent, so what was drawn earlier shows through. Items later in the list
    // are painted over it.
    case skHighlight: {
        QColor fill = item.Color;
        fill.setAlpha(80);
        painter.fillRect(rect, fill);
        break;
    }
    case skBlur:
        break;
    }
    painter.restore();
}

// ---- the paint box ----

class TEditorPaintBox : public QWidget {
public:
    explicit TEditorPaintBox(TScreenEditor *editor) : QWidget(nullptr), FEditor(editor)
    {
        // Without tracking, moves arrive only while a button is held, and UpdateCursor could not
        // show the handles' cursors on hover.
        setMouseTracking(true);
        // The composed frame covers the whole widget, so Qt need not clear the background first.
        // This holds only while the widget has the size of FImage, which is why Crop and Undo
        // resize it together with the picture.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        try {
            QImage frame;
            // The frame is built afresh for each paint, with the shape being dragged and the
            // selection marks. BuildResult leaves both out of the finished picture.
            FEditor->Compose(frame, true, true);
            QPainter(this).drawImage(0, 0, frame);
        } catch (...) {
            // A faulty item must not break the window.
        }
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // The picture is drawn unscaled at (0,0), so widget positions are picture pixels and go to
        // the editor without conversion.
        FEditor->PaintMouseDown(e->position().toPoint(), e->button(), e->modifiers());
    }
    void mouseMoveEvent(QMouseEvent *e) override { FEditor->PaintMouseMove(e->position().toPoint(), e->modifiers()); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        FEditor->PaintMouseUp(e->position().toPoint(), e->button(), e->modifiers());
    }
    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            FEditor->PaintDoubleClick(e->position().toPoint());
    }

private:
    TScreenEditor *FEditor;
};

// ---- the window ----

namespace {

// Room for the window manager's frame before it is known: a title bar and thin borders.
const QMargins kFrameAllowance(8, 32, 8, 8);
// The frame is known some time after the window is shown; it is looked at again then.
constexpr int kFrameKnownMs[] = {0, 300};

} // namespace

// The picture must be in place before BuildInterface, which sizes the paint box by it, and the
// work area must be known before the first fit. The blurred copy is made once here, so a blur item
// later costs only a copy of its area. It holds the bare screenshot without any drawn items.
TScreenEditor::TScreenEditor(QWidget *owner, const QImage &image, std::optional<QPoint> shotCentre) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Velmora: Редактор скриншота"));
    FImage = image.convertToFormat(QImage::Format_RGB32);
    FImageBlurred = FImage;
    BoxBlur(FImageBlurred, 5, 2);
    BuildInterface();
    // Without a shot centre the window opens on the screen under the mouse pointer.
    FWorkArea = Widgets::WorkAreaAt(shotCentre.value_or(QCursor::pos()));
    FitIntoWorkArea(kFrameAllowance);
}

// Sizes and places the window so that its frame stays inside the work area, near the bottom right
// corner. For a work area of 1920 × 1040 at (0,0), the initial frame allowance and an 800 × 600
// picture, the room is 1904 × 1000, the window becomes 1550 × 730 and its frame starts at
// (334,250).
void TScreenEditor::FitIntoWorkArea(const QMargins &AFrame)
{
    constexpr int kGap = 20;
    const QRect work = FWorkArea;
    if (!work.isValid())
        return;
    // The client area the frame leaves inside the work area.
    const int roomW = std::max(1, work.width() - AFrame.left() - AFrame.right());
    const int roomH = std::max(1, work.height() - AFrame.top() - AFrame.bottom());
    // The minimum is cut to the room as well. On a small screen the window could otherwise not
    // shrink enough, and std::clamp below needs its lower limit not to exceed the upper one.
    setMinimumSize(std::min(1550, roomW), std::min(550, roomH));
    const int w = std::clamp(FImage.width() + 100, minimumWidth(), roomW);
    const int h = std::clamp(FImage.height() + 130, minimumHeight(), roomH);
    resize(w, h);
    const int frameW = w + AFrame.left() + AFrame.right();
    const int frameH = h + AFrame.top() + AFrame.bottom();
    // The frame's top left corner: kGap from the bottom right corner when there is room.
    const int x = std::max(work.left(), work.right() + 1 - std::min(kGap, work.width() - frameW) - frameW);
    // QRect::bottom() is the last row inside, hence the + 1. The gap shrinks to whatever space is
    // left when it is under kGap, and the max keeps the title bar from going above the work area.
    const int y = std::max(work.top(), work.bottom() + 1 - std::min(kGap, work.height() - frameH) - frameH);
    move(x, y);
}

void TScreenEditor::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (FFittedToFrame)
        return;
    // The flag is set before the timers start, so hiding and showing the window again neither
    // queues new checks nor moves a window the user has placed.
    FFittedToFrame = true;
    // Once the window manager has framed the window, its real frame decides.
    for (const int delay : kFrameKnownMs)
        QTimer::singleShot(delay, this, [this] {
            // The difference between the two rectangles is the real frame. With `this` as the
            // timers' context they are dropped if the window is destroyed first. A window already
            // inside the work area is left where it is.
            const QRect frame = frameGeometry();
            const QRect client = geometry();
            if (FWorkArea.contains(frame))
                return;
            FitIntoWorkArea(QMargins(client.left() - frame.left(), client.top() - frame.top(),
                                     frame.right() - client.right(), frame.bottom() - client.bottom()));
        });
}

TScreenEditor::~TScreenEditor() = default;

void TScreenEditor::BuildInterface()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *toolPanel = new QWidget(this);
    toolPanel->setFixedHeight(46);
    auto *tools = new QHBoxLayout(toolPanel);
    tools->setContentsMargins(4, 4, 4, 4);
    tools->setSpacing(2);
    // Tags 0 to 10 index byTag and stand for tools; the tags from 100 up are actions that run at
    // once. The order of this table is only the order on screen, so a new tool needs a matching
    // entry in byTag.
    const struct {
        const char *Caption;
        int Tag;
    } buttons[] = {
        {"Выбор", 10},  {"Прямоуг.", 0}, {"Овал", 1},    {"Линия", 2},   {"Стрелка", 3},  {"Карандаш", 4},
        {"Текст", 5},   {"Номер", 8},    {"Маркер", 9},  {"Размытие", 6}, {"Обрезка", 7}, {"Отмена", 100},
        {"Копия", 101}, {"В файл", 102}, {"Завершить", 103},
    };
    static const TToolMode byTag[] = {tmRect, tmEllipse, tmLine,   tmArrow, tmFreehand, tmText,
                                      tmBlur, tmCrop,    tmNumber, tmHighlight, tmPointer};
    for (const auto &b : buttons) {
        auto *button = new QPushButton(QString::fromUtf8(b.Caption), toolPanel);
        button->setFixedHeight(34);
        // A click does not take the keyboard focus, so a Space pressed later does not trigger the
        // button again.
        button->setFocusPolicy(Qt::NoFocus);
        const int tag = b.Tag;
        if (tag <= 10) {
            button->setCheckable(true);
            button->setChecked(tag == 10);
            // SetTool reads this property to decide which button is down. A checkable button flips
            // on its own when clicked, and SetTool then sets all of them, so clicking the active
            // tool again leaves it checked.
            button->setProperty("toolMode", int(byTag[tag]));
            FToolButtons.push_back(button);
            connect(button, &QPushButton::clicked, this, [this, tag] { SetTool(byTag[tag]); });
        } else if (tag == 100) {
            connect(button, &QPushButton::clicked, this, [this] { Undo(); });
        } else if (tag == 101) {
            connect(button, &QPushButton::clicked, this, [this] { CopyOrDuplicate(); });
        } else if (tag == 102) {
            connect(button, &QPushButton::clicked, this, [this] { AskAndSaveResult(); });
        } else {
            QFont bold = button->font();
            bold.setBold(true);
            button->setFont(bold);
            // Closing is all that is needed here: ShowScreenshotEditor builds and copies the
            // result after exec() returns.
            connect(button, &QPushButton::clicked, this, [this] { accept(); });
        }
        tools->addWidget(button);
        if (tag == 7 || tag == 102)
            tools->addSpacing(10);
    }
    tools->addStretch();
    root->addWidget(toolPanel);

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    auto *left = new QWidget(this);
    left->setFixedWidth(44);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(8, 6, 8, 6);
    leftLayout->setSpacing(2);
    const QColor palette[] = {QColor(0xFF, 0, 0), QColor(0xFF, 0x80, 0), QColor(0xFF, 0xFF, 0), QColor(0, 0xFF, 0),
                              QColor(0, 0xFF, 0xFF), QColor(0, 0, 0xFF), QColor(0xFF, 0, 0xFF), QColor(0, 0, 0)};
    for (const QColor &c : palette) {
        auto *button = new QPushButton(left);
        button->setFixedSize(28, 28);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 12px;").arg(c.name()));
        connect(button, &QPushButton::clicked, this, [this, c] { SetCurrentColor(c); });
        leftLayout->addWidget(button);
    }
    leftLayout->addSpacing(12);
    for (int w = 1; w <= 5; ++w) {
        auto *button = new QPushButton(QString::number(w), left);
        button->setFixedSize(28, 30);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, w] { SetCurrentWidth(w); });
        leftLayout->addWidget(button);
    }
    leftLayout->addStretch();
    body->addWidget(left);

    FScrollBox = new QScrollArea(this);
    FScrollBox->setFrameShape(QFrame::NoFrame);
    FScrollBox->setStyleSheet(QStringLiteral("QScrollArea { background: #C7D3DF; }"));
    auto *holder = new QWidget;
    holder->setStyleSheet(QStringLiteral("background: #C7D3DF;"));
    // The box is created without a parent and then given to the holder, which the scroll area
    // takes over in setWidget. From then on Qt's parent chain destroys it.
    FPaintBox = new TEditorPaintBox(this);
    FPaintBox->setParent(holder);
    // A margin of 20 pixels on every side makes the holder 40 larger than the picture in both
    // directions. Crop and Undo repeat the same sum when the picture changes size.
    FPaintBox->move(20, 20);
    FPaintBox->resize(FImage.size());
    holder->resize(FImage.width() + 40, FImage.height() + 40);
    FScrollBox->setWidget(holder);
    body->addWidget(FScrollBox, 1);
    root->addLayout(body, 1);
}

void TScreenEditor::Repaint()
{
    if (FPaintBox)
        FPaintBox->update();
}

// Makes the tool current and brings the buttons, cursor and selection into line with it. Handles
// can be grabbed only with the pointer, so the other tools drop the selection.
void TScreenEditor::SetTool(TToolMode tool)
{
    FToolMode = tool;
    for (QPushButton *b : FToolButtons)
        b->setChecked(b->property("toolMode").toInt() == int(tool));
    if (tool != tmPointer)
        FSelectedIndex = -1;
    if (FPaintBox)
        FPaintBox->setCursor(tool == tmPointer ? Qt::ArrowCursor : Qt::CrossCursor);
    Repaint();
}

void TScreenEditor::SetCurrentColor(const QColor &color)
{
    // The colour is kept for items drawn later and also given to the selected item at once.
    // SetCurrentWidth works the same way.
    FCurrentColor = color;
    if (FSelectedIndex >= 0)
        FItems[FSelectedIndex].Color = color;
    Repaint();
}

void TScreenEditor::SetCurrentWidth(int width)
{
    FCurrentWidth = width;
    if (FSelectedIndex >= 0)
        FItems[FSelectedIndex].LineWidth = width;
    Repaint();
}

// Paints in layers: the screenshot, the items in list order so that later ones cover earlier ones,
// the shape still being dragged, and last the selection marks. The copy keeps FImage untouched, so
// items stay editable until the result is built.
void TScreenEditor::Compose(QImage &target, bool preview, bool marks) const
{
    target = FImage.copy();
    QPainter painter(&target);
    const QRect picture = FImage.rect();
    const auto drawOne = [&](const TDrawItem &item) {
        if (item.Kind == skBlur) {
            const TEdgeRect n = item.R.Normalized();
            // Blurred pixels are taken from the same place in FImageBlurred, so both images must
            // keep the same size and origin. The area is cut to the picture because a drag may end
            // outside it. The copy also covers items lower in the list.
            const QRect area = QRect(n.Left, n.Top, n.Width(), n.Height()).intersected(picture);
            if (!area.isEmpty())
                painter.drawImage(area.topLeft(), FImageBlurred, area);
        } else {
            DrawItem(painter, item);
        }
    };
    for (const TDrawItem &item : FItems)
        drawOne(item);
    if (preview && FDrawing) {
        TDrawItem shape;
        // The pointer and crop tools make no item, and a number is placed on the press without a
        // drag, so none of them has a shape to preview.
        if (FToolMode != tmPointer && FToolMode != tmCrop && FToolMode != tmNumber) {
            // Preview even shapes still too small to keep.
            const TEdgeRect n = TEdgeRect{FStartPt.x(), FStartPt.y(), FCurPt.x(), FCurPt.y()}.Normalized();
            ItemFromTool(shape);
            if (shape.Kind != skLine && shape.Kind != skArrow && shape.Kind != skFreehand)
                shape.R = n;
            drawOne(shape);
        }
        if (FToolMode == tmCrop) {
            const TEdgeRect n = TEdgeRect{FStartPt.x(), FStartPt.y(), FCurPt.x(), FCurPt.y()}.Normalized();
            const QColor shade(0, 0, 0, 128);
            const int w = target.width(), h = target.height();
            // Four bands that do not overlap darken what the crop will cut off, so no part is
            // shaded twice. In a 200 × 100 picture with a drag from (50,20) to (150,80) they are
            // 200 × 20 above and below and 50 × 60 on either side.
            painter.fillRect(QRect(0, 0, w, std::max(0, n.Top)), shade);
            painter.fillRect(QRect(0, n.Bottom, w, std::max(0, h - n.Bottom)), shade);
            painter.fillRect(QRect(0, n.Top, std::max(0, n.Left), n.Height()), shade);
            painter.fillRect(QRect(n.Right, n.Top, std::max(0, w - n.Right), n.Height()), shade);
        }
    }
    if (marks)
        DrawSelectionMarks(painter);
}

void TScreenEditor::DrawSelectionMarks(QPainter &painter) const
{
    if (FSelectedIndex < 0 || FSelectedIndex >= FItems.size())
        return;
    const TDrawItem &item = FItems[FSelectedIndex];
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Handle 1 is the middle of the top edge; the dotted line ties the rotation handle to it.
    const QPoint top = HandlePoint(item, 1);
    const QPoint rot = RotationHandlePoint(item);
    painter.setPen(QPen(QColor(0, 128, 0), 1, Qt::DotLine));
    painter.drawLine(top, rot);
    painter.setPen(QPen(QColor(0, 0, 255), 1));
    painter.setBrush(QColor(0x00, 0xCC, 0xFF));
    for (int i = 0; i < 8; ++i) {
        const TEdgeRect h = HandleRect(item, i);
        // With a one pixel pen drawRect covers one pixel more than the given size, so the size is
        // reduced to keep the outline inside the handle.
        painter.drawRect(QRect(h.Left, h.Top, h.Width() - 1, h.Height() - 1));
    }
    painter.setPen(QPen(QColor(0, 128, 0), 1));
    painter.setBrush(QColor(0, 255, 0));
    painter.drawEllipse(QRect(rot.x() - 6, rot.y() - 6, 13, 13));
    painter.restore();
}

QImage TScreenEditor::BuildResult()
{
    QImage result;
    Compose(result, false, false);
    return result;
}

// With Shift held, a line or arrow is kept level or upright, along the axis the mouse moved
// further on. From a start of (10,10) the point (50,30) becomes (50,10). Equal distances give a
// level line.
QPoint TScreenEditor::Constrained(QPoint p, Qt::KeyboardModifiers modifiers) const
{
    if (!(modifiers & Qt::ShiftModifier) || (FToolMode != tmLine && FToolMode != tmArrow))
        return p;
    const int dx = p.x() - FStartPt.x(), dy = p.y() - FStartPt.y();
    return std::abs(dx) < std::abs(dy) ? QPoint(FStartPt.x(), p.y()) : QPoint(p.x(), FStartPt.y());
}

// Turns the current drag into an item and returns whether it is large enough to keep. Compose
// ignores the answer for its preview, while PaintMouseUp adds the item only on true.
bool TScreenEditor::ItemFromTool(TDrawItem &item) const
{
    // Indexed by FToolMode, so the order must follow the values of TToolMode.
    static const TShapeKind kinds[] = {skRect /*pointer*/, skRect, skEllipse, skLine, skArrow, skFreehand,
                                       skText,  skBlur,        skRect /*crop*/, skNumber, skHighlight};
    item = TDrawItem();
    item.Kind = kinds[FToolMode];
    item.Color = FCurrentColor;
    item.LineWidth = FCurrentWidth;
    item.FontSize = 14;
    const TEdgeRect raw{FStartPt.x(), FStartPt.y(), FCurPt.x(), FCurPt.y()};
    // Lines and arrows keep their raw ends. Normalizing would turn round an arrow drawn from right
    // to left and could flip the slope of a line.
    item.R = (item.Kind == skLine || item.Kind == skArrow) ? raw : raw.Normalized();
    if (item.Kind == skFreehand)
        item.Points = FFreePts;
    switch (item.Kind) {
    case skLine:
    case skArrow:
        // One direction is enough for a line, since a level one has no height. Boxes below need
        // more than 2 pixels both ways, so a plain click leaves nothing behind.
        return std::abs(raw.Width()) > 2 || std::abs(raw.Height()) > 2;
    case skFreehand:
        return item.Points.size() >= 3;
    default:
        return std::abs(item.R.Width()) > 2 && std::abs(item.R.Height()) > 2;
    }
}

// Adds a finished item on top, selects it and goes back to the pointer, so that it can be moved or
// resized straight away.
void TScreenEditor::AddItem(const TDrawItem &item)
{
    FItems.push_back(item);
    FSelectedIndex = int(FItems.size()) - 1;
    SetTool(tmPointer);
    FSelectedIndex = int(FItems.size()) - 1;
    Repaint();
}

void TScreenEditor::SelectItem(int index)
{
    // The selected item is raised to the top, except for a blur, which would then cover the items
    // drawn over it. The item is copied before remove() because a reference into the list would
    // not survive. Its index may change, so callers must go on with FSelectedIndex and not the
    // index they passed.
    if (FItems[index].Kind != skBlur && index != FItems.size() - 1) {
        const TDrawItem item = FItems[index];
        FItems.remove(index);
        FItems.push_back(item);
        index = int(FItems.size()) - 1;
    }
    FSelectedIndex = index;
}

// Stores the item as it was when the drag began; FSelectedIndex must be valid. Each move is worked
// out from this state and not from the previous move, so rounding errors do not add up.
void TScreenEditor::BeginDrag(TDragAction action, QPoint p, int handle)
{
    const TDrawItem &item = FItems[FSelectedIndex];
    FDragAction = action;
    FDragHandle = handle;
    FDragStart = p;
    FDragOrigRect = item.R;
    FDragOrigPoints = item.Points;
    FDragOrigAngle = item.Angle;
    FDragOrigFontSize = item.FontSize;
}

bool TScreenEditor::AskText(const QString &caption, const QString &prompt, QString &text)
{
    // A set FInputText answers in place of the dialog. With the dialog, text changes only when the
    // user confirms.
    if (FInputText)
        return FInputText(caption, prompt, text);
    bool ok = false;
    const QString entered = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, text, &ok);
    if (ok)
        text = entered;
    return ok;
}

void TScreenEditor::PaintMouseDown(QPoint p, Qt::MouseButton button, Qt::KeyboardModifiers)
{
    if (button != Qt::LeftButton)
        return;
    if (FToolMode == tmPointer) {
        // The order decides who gets the press: the rotation handle, then the resize handles, then
        // the items. Handles of the selected item thus win over another item lying beneath them. A
        // press on empty space clears the selection.
        if (FSelectedIndex >= 0 && OnRotationHandle(FItems[FSelectedIndex], p)) {
            BeginDrag(daRotate, p, -1);
        } else if (const int h = FSelectedIndex >= 0 ? HandleAt(FItems[FSelectedIndex], p) : -1; h >= 0) {
            BeginDrag(daResize, p, h);
        } else if (const int hit = HitTest(FItems, p); hit < 0) {
            FSelectedIndex = -1;
        } else {
            // SelectItem comes first because BeginDrag reads the item at FSelectedIndex.
            SelectItem(hit);
            BeginDrag(daMove, p, -1);
        }
        Repaint();
        return;
    }
    if (FToolMode == tmText) {
        QString text;
        // Cancelling or entering nothing adds no item and leaves the text tool active.
        if (AskText(QStringLiteral("Текст"), QStringLiteral("Введите текст:"), text) && !text.isEmpty()) {
            TDrawItem item;
            item.Kind = skText;
            item.Color = FCurrentColor;
            item.LineWidth = FCurrentWidth;
            item.FontSize = 30;
            item.Text = text;
            const QSize s = MeasureText(text, 30);
            item.R = {p.x(), p.y(), p.x() + s.width(), p.y() + s.height()};
            AddItem(item);
        }
        return;
    }
    if (FToolMode == tmNumber) {
        TDrawItem item;
        item.Kind = skNumber;
        item.Color = FCurrentColor;
        item.LineWidth = FCurrentWidth;
        item.FontSize = 32;
        item.Text = QString::number(FNextNumber++);
        // A box of 32 pixels centred on the click. Unlike AddItem, this path keeps the number tool
        // active, so several numbers can be set one after another.
        item.R = {p.x() - 16, p.y() - 16, p.x() + 16, p.y() + 16};
        FItems.push_back(item);
        FSelectedIndex = int(FItems.size()) - 1;
        Repaint();
        return;
    }
    // The remaining tools work by dragging: the press fixes FStartPt, moves update FCurPt and the
    // release makes the item or crops.
    FDrawing = true;
    FStartPt = FCurPt = p;
    FSelectedIndex = -1;
    FFreePts.clear();
    if (FToolMode == tmFreehand)
        FFreePts.push_back(p);
}

// dx and dy are the whole way since the drag began. Handles run clockwise from the top left
// corner: 0, 2, 4 and 6 are corners and move two edges, 1, 3, 5 and 7 are sides and move one.
void TScreenEditor::ResizeSelected(int dx, int dy)
{
    TDrawItem &item = FItems[FSelectedIndex];
    TEdgeRect r = FDragOrigRect;
    const int h = FDragHandle;
    if (h == 0 || h == 6 || h == 7)
        r.Left += dx;
    if (h == 2 || h == 3 || h == 4)
        r.Right += dx;
    if (h == 0 || h == 1 || h == 2)
        r.Top += dy;
    if (h == 4 || h == 5 || h == 6)
        r.Bottom += dy;
    if (item.Kind == skText && FDragOrigRect.Height() > 2) {
        // Text scales by height alone and its box is then measured again from the top left corner.
        // A box 40 high with font size 30 pulled to 60 gives 60 * 30 / 40 = 45. Pulling a side
        // handle leaves the size as it was. The height check above avoids a division by zero.
        item.FontSize = std::max(8, int(std::lround(std::abs(r.Height()) * double(FDragOrigFontSize) / FDragOrigRect.Height())));
        const QSize s = MeasureText(item.Text, item.FontSize);
        r.Right = r.Left + s.width();
        r.Bottom = r.Top + s.height();
    }
    if (item.Kind == skFreehand) {
        // The stroke's own box at the drag start, scaled into the new one.
        TEdgeRect start;
        // FDragOrigRect of a fresh stroke spans only its first and last points, so the true extent
        // is taken from the points themselves.
        if (!FDragOrigPoints.isEmpty()) {
            start = {FDragOrigPoints[0].x(), FDragOrigPoints[0].y(), FDragOrigPoints[0].x(), FDragOrigPoints[0].y()};
            for (const QPoint &q : FDragOrigPoints) {
                start.Left = std::min(start.Left, q.x());
                start.Top = std::min(start.Top, q.y());
                start.Right = std::max(start.Right, q.x());
                start.Bottom = std::max(start.Bottom, q.y());
            }
        }
        TEdgeRect target = start;
        if (h == 0 || h == 6 || h == 7) target.Left += dx;
        if (h == 2 || h == 3 || h == 4) target.Right += dx;
        if (h == 0 || h == 1 || h == 2) target.Top += dy;
        if (h == 4 || h == 5 || h == 6) target.Bottom += dy;
        // Very thin strokes keep their points, which also avoids a division by zero. Otherwise
        // each point keeps its relative place: with a box from x = 10 that grows from 100 to 150
        // wide on the right, x = 60 goes to 10 + 1.5 * 50 = 85.
        if (start.Width() >= 2 && start.Height() >= 2) {
            for (int i = 0; i < FDragOrigPoints.size(); ++i) {
                const QPoint &q = FDragOrigPoints[i];
                item.Points[i] = {target.Left + int(std::lround(double(target.Width()) / start.Width() * (q.x() - start.Left))),
                                  target.Top + int(std::lround(double(target.Height()) / start.Height() * (q.y() - start.Top)))};
            }
        }
    }
    item.R = r;
}

void TScreenEditor::PaintMouseMove(QPoint p, Qt::KeyboardModifiers modifiers)
{
    if (FToolMode == tmPointer && FDragAction != daNone && FSelectedIndex >= 0) {
        TDrawItem &item = FItems[FSelectedIndex];
        const int dx = p.x() - FDragStart.x(), dy = p.y() - FDragStart.y();
        if (FDragAction == daRotate) {
            const QPoint c = ItemCenter(item);
            // The angle is the turn from the grab point to the mouse as seen from the centre,
            // added to the starting angle, so the item does not jump when grabbed. Grabbed
            // straight above the centre and moved to its right, it turns by 0 - (-π/2), a quarter
            // turn clockwise because y grows downwards.
            item.Angle = std::atan2(p.y() - c.y(), p.x() - c.x()) -
                         std::atan2(FDragStart.y() - c.y(), FDragStart.x() - c.x()) + FDragOrigAngle;
        } else if (FDragAction == daMove) {
            item.R = {FDragOrigRect.Left + dx, FDragOrigRect.Top + dy, FDragOrigRect.Right + dx, FDragOrigRect.Bottom + dy};
            // The points are taken from the drag start each time, because dx and dy count from
            // there; shifting the current points would add the same distance again and again.
            item.Points = FDragOrigPoints;
            for (QPoint &q : item.Points)
                q += QPoint(dx, dy);
        } else {
            ResizeSelected(dx, dy);
        }
        Repaint();
        return;
    }
    if (FDrawing) {
        FCurPt = Constrained(p, modifiers);
        if (FToolMode == tmFreehand)
            FFreePts.push_back(p);
        Repaint();
        return;
    }
    UpdateCursor(p);
}

// Tests in the same order as PaintMouseDown, so the cursor shows what a press at this place would
// do.
void TScreenEditor::UpdateCursor(QPoint p)
{
    if (!FPaintBox)
        return;
    if (FToolMode != tmPointer) {
        FPaintBox->setCursor(Qt::CrossCursor);
        return;
    }
    if (FSelectedIndex >= 0) {
        const TDrawItem &item = FItems[FSelectedIndex];
        if (OnRotationHandle(item, p)) {
            FPaintBox->setCursor(Qt::PointingHandCursor);
            return;
        }
        // Indexed by handle number; opposite handles share a shape.
        static const Qt::CursorShape shapes[] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                                 Qt::SizeHorCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                                 Qt::SizeBDiagCursor, Qt::SizeHorCursor};
        if (const int h = HandleAt(item, p); h >= 0) {
            FPaintBox->setCursor(shapes[h]);
            return;
        }
    }
    FPaintBox->setCursor(HitTest(FItems, p) >= 0 ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

// rect must lie inside the picture, which PaintMouseUp sees to. The state before is saved whole,
// and only for the latest crop, since the next one overwrites it.
void TScreenEditor::Crop(const TEdgeRect &rect)
{
    FCropUndoSaved = true;
    FCropUndoImage = FImage;
    FCropUndoBlurred = FImageBlurred;
    FCropUndoItems = FItems;
    const QRect area(rect.Left, rect.Top, rect.Width(), rect.Height());
    FImage = FImage.copy(area);
    FImageBlurred = FImageBlurred.copy(area);
    for (TDrawItem &item : FItems) {
        // Items move with the new origin: after a crop starting at (100,50), an item at (150,80)
        // lies at (50,30). Items outside the new picture stay in the list.
        item.R = {item.R.Left - rect.Left, item.R.Top - rect.Top, item.R.Right - rect.Left, item.R.Bottom - rect.Top};
        for (QPoint &q : item.Points)
            q -= QPoint(rect.Left, rect.Top);
    }
    if (FPaintBox) {
        FPaintBox->resize(FImage.size());
        FPaintBox->parentWidget()->resize(FImage.width() + 40, FImage.height() + 40);
    }
    FSelectedIndex = -1;
    SetTool(tmPointer);
}

void TScreenEditor::PaintMouseUp(QPoint p, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (button != Qt::LeftButton)
        return;
    if (FToolMode == tmPointer && FDragAction != daNone) {
        FDragAction = daNone;
        FDragHandle = -1;
        Repaint();
        return;
    }
    // Covers a release after Escape has cancelled the drawing, and one that follows a click with
    // the text or number tool.
    if (!FDrawing)
        return;
    // The release brings a raw position, so Shift is applied again; otherwise the line would jump
    // off its axis at the end.
    FCurPt = Constrained(p, modifiers);
    FDrawing = false;
    if (FToolMode == tmCrop) {
        TEdgeRect r = TEdgeRect{FStartPt.x(), FStartPt.y(), FCurPt.x(), FCurPt.y()}.Normalized();
        // Right and Bottom are exclusive, so they may equal the picture's width and height. The
        // size is tested after the cut, so a drag mostly outside the picture with less than 10
        // pixels inside does nothing.
        r.Left = std::max(r.Left, 0);
        r.Top = std::max(r.Top, 0);
        r.Right = std::min(r.Right, FImage.width());
        r.Bottom = std::min(r.Bottom, FImage.height());
        if (r.Width() >= 10 && r.Height() >= 10)
            Crop(r);
        Repaint();
        return;
    }
    TDrawItem item;
    if (ItemFromTool(item))
        AddItem(item);
    Repaint();
}

void TScreenEditor::PaintDoubleClick(QPoint p)
{
    // The press of the first click may have begun a drag. It is ended before the text dialog
    // opens, so that later mouse moves do not carry the item along.
    FDragAction = daNone;
    FDragHandle = -1;
    FDrawing = false;
    const int hit = HitTest(FItems, p);
    if (hit < 0 || (FItems[hit].Kind != skText && FItems[hit].Kind != skNumber))
        return;
    SelectItem(hit);
    TDrawItem &item = FItems[FSelectedIndex];
    QString text = item.Text;
    const bool isText = item.Kind == skText;
    if (!AskText(isText ? QStringLiteral("Редактирование текста") : QStringLiteral("Редактирование номера"),
                 isText ? QStringLiteral("Текст:") : QStringLiteral("Номер:"), text) ||
        text.isEmpty())
        return;
    // The item is looked up again by index after the dialog, whose event loop has run in between,
    // instead of relying on the reference taken before it.
    TDrawItem &edited = FItems[FSelectedIndex];
    edited.Text = text;
    if (isText) {
        // Text gets a new box with the same top left corner. A number keeps its box, since its
        // disc does not depend on the text.
        const QSize s = MeasureText(text, edited.FontSize);
        edited.R.Right = edited.R.Left + s.width();
        edited.R.Bottom = edited.R.Top + s.height();
    }
    Repaint();
}

void TScreenEditor::Undo()
{
    if (!FItems.isEmpty()) {
        // Takes away the last item in drawing order. As SelectItem moves items to the end, this
        // need not be the one drawn most recently.
        const int last = int(FItems.size()) - 1;
        // A removed number gives its count back, so the next one continues the sequence; the
        // counter does not fall below 1.
        if (FItems[last].Kind == skNumber && FNextNumber > 1)
            --FNextNumber;
        if (FSelectedIndex == last)
            FSelectedIndex = -1;
        FItems.removeLast();
    } else if (FCropUndoSaved) {
        // A crop is undone only once the item list is empty. The pictures and the items come back
        // together because the saved items hold positions in the uncropped picture.
        FImage = FCropUndoImage;
        FImageBlurred = FCropUndoBlurred;
        FItems = FCropUndoItems;
        FCropUndoSaved = false;
        FSelectedIndex = -1;
        if (FPaintBox) {
            FPaintBox->resize(FImage.size());
            FPaintBox->parentWidget()->resize(FImage.width() + 40, FImage.height() + 40);
        }
    }
    Repaint();
}

void TScreenEditor::CopyOrDuplicate()
{
    // Without a selection the whole finished picture goes to the clipboard. With one, the item is
    // duplicated inside the editor and the clipboard is left alone.
    if (FSelectedIndex < 0) {
        QGuiApplication::clipboard()->setImage(BuildResult());
        return;
    }
    TDrawItem copy = FItems[FSelectedIndex];
    // Box and points shift by the same 20 pixels, so the copy does not hide the original and a
    // stroke stays in line with its box.
    copy.R = {copy.R.Left + 20, copy.R.Top + 20, copy.R.Right + 20, copy.R.Bottom + 20};
    for (QPoint &q : copy.Points)
        q += QPoint(20, 20);
    if (copy.Kind == skNumber)
        copy.Text = QString::number(FNextNumber++);
    FItems.push_back(copy);
    FSelectedIndex = int(FItems.size()) - 1;
    Repaint();
}

void TScreenEditor::DeleteSelected()
{
    if (FSelectedIndex < 0)
        return;
    if (FItems[FSelectedIndex].Kind == skNumber && FNextNumber > 1)
        --FNextNumber;
    FItems.remove(FSelectedIndex);
    FSelectedIndex = -1;
    Repaint();
}

void TScreenEditor::AskAndSaveResult()
{
    const QString name = QFileDialog::getSaveFileName(
        this, QString(),
        QStringLiteral("screenshot_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
            QStringLiteral(".png"),
        QStringLiteral("PNG (*.png);;JPEG (*.jpg);;BMP (*.bmp);;All (*)"));
    if (!name.isEmpty())
        SaveResult(name);
}

bool TScreenEditor::SaveResult(const QString &fileName)
{
    // The suffix decides the format, not the filter chosen in the dialog. Case does not matter, so
    // "shot.JPG" is written as JPEG; any other suffix, or none, gives BMP.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    const char *format = ext == QLatin1String("png")                                  ? "PNG"
                         : (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) ? "JPEG"
                                                                                       : "BMP";
    return BuildResult().save(fileName, format);
}

void TScreenEditor::keyPressEvent(QKeyEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape steps back one stage at a time: it drops an unfinished shape, then the selection,
        // and only with neither left closes the editor.
        if (FDrawing) {
            FDrawing = false;
            Repaint();
        } else if (FSelectedIndex < 0) {
            accept();
        } else {
            FSelectedIndex = -1;
            Repaint();
        }
        return;
    case Qt::Key_Delete:
        DeleteSelected();
        return;
    case Qt::Key_Z:
        if (ctrl) {
            Undo();
            return;
        }
        break;
    case Qt::Key_C:
        if (ctrl) {
            CopyOrDuplicate();
            return;
        }
        break;
    case Qt::Key_S:
        if (ctrl) {
            AskAndSaveResult();
            return;
        }
        break;
    default:
        break;
    }
    QDialog::keyPressEvent(event);
}

// Runs the editor until it closes, in whatever way, then puts the result on the clipboard and back
// into bitmap, which may be smaller after a crop. A null result leaves the clipboard as it was.
bool ShowScreenshotEditor(QImage &bitmap, std::optional<QPoint> shotCentre)
{
    TScreenEditor editor(nullptr, bitmap, shotCentre);
    editor.exec();
    const QImage result = editor.BuildResult();
    if (!result.isNull())
        QGuiApplication::clipboard()->setImage(result);
    bitmap = result;
    return true;
}
