#pragma once

// Region capture: the whole virtual desktop frozen, darkened, and a dragged rectangle handed to
// the screenshot editor.

#include "Velmora_2/Sections/uScreenCaptureEditor.h"

#include <QDialog>
#include <QImage>
#include <QTimer>

#include <functional>

// ---- frame pieces ----

TEdgeRect SelectionRect(QPoint a, QPoint b);
// "W × H" with the multiplication sign.
QString SizeLabelText(int width, int height);
// Top-left of the size label's text for the selection on a form of the given size.
QPoint SizeLabelPos(const TEdgeRect &selection, QSize text, QSize form);
// The label's rounded background for text at pos.
TEdgeRect SizeLabelBox(QPoint pos, QSize text);
// The desktop with #642814 blended over it at alpha 140.
QImage BuildOverlay(const QImage &screen);
void DrawMarchingAnts(QPainter &painter, const TEdgeRect &rect, int antOffset);
// back = overlay with the selection undimmed, its ants and its size label.
void ComposeCaptureFrame(QImage &back, const QImage &overlay, const QImage &screen, bool hasSelection,
                         const TEdgeRect &selection, int antOffset);
// Every screen grabbed into one image of the virtual desktop; origin receives its top-left.
QImage CaptureScreen(QPoint *origin);

class TScreenCaptureForm : public QDialog {
    Q_OBJECT
public:
    // screen: the frozen desktop, placed at origin in virtual desktop coordinates.
    TScreenCaptureForm(const QImage &screen, QPoint origin);

    // Runs on the chosen part; ShowScreenshotEditor unless a test replaces it.
    std::function<void(QImage &)> FEditorProc;

    TEdgeRect Selection() const { return SelectionRect(FStartPoint, FCurrentPoint); }
    bool Selecting() const { return FSelecting; }
    const QImage &BackBuffer() const { return FBackBuffer; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    void AntTimerTick();
    // Old and new selection with their labels: what a move changes.
    QRect DirtyRect(const TEdgeRect &sel) const;

    QImage FScreenBitmap;
    // The middle of the part taken, on the desktop: the editor opens on its screen.
    QPoint FShotCentre;
    QImage FOverlayBitmap;
    QImage FBackBuffer;
    bool FSelecting = false;
    QPoint FStartPoint, FCurrentPoint;
    int FAntOffset = 0;
    QTimer FAntTimer;
    bool FHasSelection = false;
};

// What a screenshot came to: a region captured and edited, cancelled by the user, or not possible
// in this session (Wayland).
enum class TCaptureOutcome { coCaptured, coCancelled, coUnavailable };
// Captures a region and opens the editor on it.
TCaptureOutcome MakeScreenshot();
