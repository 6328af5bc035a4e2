#pragma once

// The screenshot editor's model: items drawn over a captured picture, their geometry (bounds,
// handles, rotation, hit testing) and the bitmap routines the editor needs.

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

// A rectangle by its edges; right and bottom are exclusive and may cross over left and top
// after a resize, so it is not normalised behind the caller's back.
struct TEdgeRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    TEdgeRect Normalized() const;
    TEdgeRect Inflated(int d) const { return {Left - d, Top - d, Right + d, Bottom + d}; }
    bool Contains(QPoint p) const { return p.x() >= Left && p.x() < Right && p.y() >= Top && p.y() < Bottom; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TEdgeRect &) const = default;
};

enum TShapeKind { skRect, skEllipse, skLine, skArrow, skFreehand, skText, skBlur, skNumber, skHighlight };

enum TToolMode {
    tmPointer, tmRect, tmEllipse, tmLine, tmArrow, tmFreehand, tmText, tmBlur, tmCrop, tmNumber, tmHighlight
};

enum TDragAction { daNone, daMove, daResize, daRotate };

struct TDrawItem {
    TShapeKind Kind = skRect;
    TEdgeRect R;           // line and arrow: start (Left, Top) and end (Right, Bottom)
    QColor Color = Qt::red;
    int LineWidth = 2;
    QString Text;          // label text or the marker's number
    QVector<QPoint> Points; // freehand stroke
    int FontSize = 14;
    double Angle = 0;      // radians about ItemCenter
};

// ---- bitmap routines ----

// Box blur with sliding sums, edge pixels repeated; alpha becomes 255. Nothing happens for an
// empty image or r <= 0. The image is converted to 32 bits.
void BoxBlur(QImage &image, int r, int passes);
// One directional pass from src into dst (both Format_RGB32/ARGB32, same size); dst may be src.
void BoxBlurHorizontal(const QImage &src, QImage &dst, int r);
void BoxBlurVertical(const QImage &src, QImage &dst, int r);

// ---- geometry of an item ----

// Text size in the editor's label font: an empty text measures 100 x 20.
QSize MeasureText(const QString &text, int size);
// Side of a number marker's disc for its rectangle.
int NumberSide(const TEdgeRect &r);
int ItemPadding(const TDrawItem &item);
TEdgeRect ItemBounds(const TDrawItem &item);
QPoint ItemCenter(const TDrawItem &item);
// Rotation about (cx, cy) rounded to the nearest integer, ties to even.
QPoint RotatePoint(QPoint p, QPoint centre, double angle);
TEdgeRect RotatedBounds(const TDrawItem &item);
// Handle 0 top-left, 1 top-centre, 2 top-right, 3 right-middle, 4 bottom-right, 5 bottom-centre,
// 6 bottom-left, 7 left-middle, rotated with the item.
QPoint HandlePoint(const TDrawItem &item, int handle);
TEdgeRect HandleRect(const TDrawItem &item, int handle);
QPoint RotationHandlePoint(const TDrawItem &item);
bool OnRotationHandle(const TDrawItem &item, QPoint p);
// The first handle (0-7) whose square inflated by 3 px holds p, or -1.
int HandleAt(const TDrawItem &item, QPoint p);
bool NearSegment(QPoint p, int tolerance, QPoint a, QPoint b);
// The topmost item under p, or -1.
int HitTest(const QVector<TDrawItem> &items, QPoint p);

// ---- the editor window ----

class QPainter;
class QPushButton;
class QScrollArea;
class QWidget;

// Draws one item (not blur items: those are copied from the blurred picture when composing).
void DrawItem(QPainter &painter, const TDrawItem &item);

class TScreenEditor : public QDialog {
    Q_OBJECT
public:
    // shotCentre: the middle of the part taken, in desktop coordinates; the editor opens on that
    // screen (without it, on the screen under the mouse pointer).
    TScreenEditor(QWidget *owner, const QImage &image, std::optional<QPoint> shotCentre = std::nullopt);
    ~TScreenEditor() override;

    // The picture with all items, without selection marks or the shape being drawn.
    QImage BuildResult();

    // Input as the paint box delivers it, in picture coordinates.
    void SetTool(TToolMode tool);
    void SetCurrentColor(const QColor &color);
    void SetCurrentWidth(int width);
    void PaintMouseDown(QPoint p, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void PaintMouseMove(QPoint p, Qt::KeyboardModifiers modifiers);
    void PaintMouseUp(QPoint p, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void PaintDoubleClick(QPoint p);
    void Undo();
    void CopyOrDuplicate();
    void DeleteSelected();
    // Saves the result: PNG for ".png", JPEG for ".jpg"/".jpeg", BMP otherwise.
    bool SaveResult(const QString &fileName);
    // Asks for a file (a time-stamped PNG name offered) and saves the picture there.
    void AskAndSaveResult();

    // The text prompt; tests replace it. Returns false on cancel.
    std::function<bool(const QString &caption, const QString &prompt, QString &text)> FInputText;

    const QVector<TDrawItem> &Items() const { return FItems; }
    int SelectedIndex() const { return FSelectedIndex; }
    int NextNumber() const { return FNextNumber; }
    TToolMode ToolMode() const { return FToolMode; }
    const QImage &Image() const { return FImage; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class TEditorPaintBox;
    // Size and place inside the work area of the screen taken: the whole frame inside it, the
    // window near its bottom right corner as far as it fits. AFrame: the frame's thickness at
    // each side (the window manager's, as far as it is known).
    void FitIntoWorkArea(const QMargins &AFrame);
    void BuildInterface();
    void Compose(QImage &target, bool preview, bool marks) const;
    void DrawSelectionMarks(QPainter &painter) const;
    QPoint Constrained(QPoint p, Qt::KeyboardModifiers modifiers) const;
    bool ItemFromTool(TDrawItem &item) const;
    void AddItem(const TDrawItem &item);
    void SelectItem(int index);
    void BeginDrag(TDragAction action, QPoint p, int handle);
    void ResizeSelected(int dx, int dy);
    void Crop(const TEdgeRect &rect);
    void UpdateCursor(QPoint p);
    void Repaint();
    bool AskText(const QString &caption, const QString &prompt, QString &text);

    QImage FImage;
    QImage FImageBlurred;
    QVector<TDrawItem> FItems;
    TToolMode FToolMode = tmPointer;
    QColor FCurrentColor = QColor(255, 0, 0);
    int FCurrentWidth = 2;
    bool FDrawing = false;
    QPoint FStartPt, FCurPt;
    QVector<QPoint> FFreePts;
    int FNextNumber = 1;
    int FSelectedIndex = -1;
    TDragAction FDragAction = daNone;
    int FDragHandle = -1;
    QPoint FDragStart;
    TEdgeRect FDragOrigRect;
    QVector<QPoint> FDragOrigPoints;
    double FDragOrigAngle = 0;
    int FDragOrigFontSize = 0;
    bool FCropUndoSaved = false;
    QImage FCropUndoImage, FCropUndoBlurred;
    QVector<TDrawItem> FCropUndoItems;
    QWidget *FPaintBox = nullptr;
    QScrollArea *FScrollBox = nullptr;
    QVector<QPushButton *> FToolButtons;
    QRect FWorkArea;
    bool FFittedToFrame = false;
};

// Opens the editor modally on the bitmap; the result goes to the clipboard and back into bitmap.
bool ShowScreenshotEditor(QImage &bitmap, std::optional<QPoint> shotCentre = std::nullopt);
