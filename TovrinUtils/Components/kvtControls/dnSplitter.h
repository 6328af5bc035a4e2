#pragma once

#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Component.h"
#include "Platform/Widgets/Widgets.DockLayout.h"

#include <QCursor>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QAction;

// A splitter bar in a dock layout: dragging it resizes its align control (the neighbour on the
// side it is aligned to), live or by a drag line shown on release; dragging the control below half
// the minimum size, or a click on the snap button drawn on the bar, collapses it to zero and
// restores it (snapping). A checkable QAction can drive the snap state. The bar must come after its
// control in the layout's creation order. Main thread only.
//
// Floating-point exceptions are masked on Linux by default; nothing here changes that.

enum class TdnButtonAlign { baLeftTop, baCenter, baRightBottom };
enum class TdnButtonWidthType { btwPixels, btwPercentage };
enum class TResizeStyle { rsNone, rsLine, rsUpdate, rsPattern };

class TdnSplitter : public QWidget, public Widgets::TComponent {
    Q_OBJECT

public:
    // NewSize may be changed; clearing Accept refuses the step.
    using TCanResizeEvent = std::function<void(QObject *Sender, int &NewSize, bool &Accept)>;

    static constexpr int kMinThickness = 1;
    static constexpr int kMaxThickness = 36;

    explicit TdnSplitter(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TdnSplitter() override;

    // alClient is refused; top, bottom, left and right look for the neighbour on that side.
    Widgets::TAlign Align() const { return FAlign; }
    void SetAlign(Widgets::TAlign AValue);
    QWidget *AlignControl() const { return FAlignControl; }
    // The control must be aligned top, bottom, left or right; nullptr searches the neighbour.
    void SetAlignControl(QWidget *AValue);
    bool AutoSnap() const { return FAutoSnap; }
    void SetAutoSnap(bool AValue) { FAutoSnap = AValue; }
    bool Beveled() const { return FBeveled; }
    void SetBeveled(bool AValue);
    Widgets::TColor Color() const { return FColor; }
    void SetColor(Widgets::TColor AValue);
    int MinSize() const { return FMinSize; }
    void SetMinSize(int AValue) { FMinSize = qMax(0, AValue); }
    TResizeStyle ResizeStyle() const { return FResizeStyle; }
    void SetResizeStyle(TResizeStyle AValue) { FResizeStyle = AValue; }
    bool IsSnapped() const { return FSnapped; }
    void SetIsSnapped(bool AValue);
    int ControlSize();
    void SetControlSize(int AValue);
    // The bar's thickness, 1..36; other values are refused.
    int Size() const { return FSize; }
    void SetSize(int AValue);
    bool AllowDrag() const { return FAllowDrag; }
    void SetAllowDrag(bool AValue);
    bool ButtonVisible() const { return FButtonVisible; }
    void SetButtonVisible(bool AValue);
    TdnButtonAlign ButtonAlign() const { return FButtonAlign; }
    void SetButtonAlign(TdnButtonAlign AValue);
    int ButtonPosition() const { return FButtonPosition; }
    void SetButtonPosition(int AValue);
    TdnButtonWidthType ButtonWidthType() const { return FButtonWidthType; }
    void SetButtonWidthType(TdnButtonWidthType AValue);
    int ButtonWidth() const { return FButtonWidth; }
    void SetButtonWidth(int AValue);
    Qt::CursorShape ButtonCursor() const { return FButtonCursor; }
    void SetButtonCursor(Qt::CursorShape AValue) { FButtonCursor = AValue; }
    bool AutoHighlightColor() const { return FAutoHighlightColor; }
    void SetAutoHighlightColor(bool AValue);

    // The five button colours by index: arrow, button, highlight, texture 1 and 2.
    enum TButtonColorIndex { ciArrow, ciButton, ciHighlight, ciTexture1, ciTexture2 };
    Widgets::TColor ButtonColorAt(int AIndex) const { return FButtonColors[AIndex]; }
    void SetButtonColorAt(int AIndex, Widgets::TColor AValue);
    Widgets::TColor ArrowColor() const { return FButtonColors[ciArrow]; }
    void SetArrowColor(Widgets::TColor AValue) { SetButtonColorAt(ciArrow, AValue); }
    Widgets::TColor ButtonColor() const { return FButtonColors[ciButton]; }
    void SetButtonColor(Widgets::TColor AValue) { SetButtonColorAt(ciButton, AValue); }
    Widgets::TColor ButtonHighlightColor() const { return FButtonColors[ciHighlight]; }
    void SetButtonHighlightColor(Widgets::TColor AValue) { SetButtonColorAt(ciHighlight, AValue); }
    Widgets::TColor TextureColor1() const { return FButtonColors[ciTexture1]; }
    void SetTextureColor1(Widgets::TColor AValue) { SetButtonColorAt(ciTexture1, AValue); }
    Widgets::TColor TextureColor2() const { return FButtonColors[ciTexture2]; }
    void SetTextureColor2(Widgets::TColor AValue) { SetButtonColorAt(ciTexture2, AValue); }

    // The linked action's checked state is the inverse of IsSnapped.
    QAction *Action() const { return FAction; }
    void SetAction(QAction *AAction);

    TCanResizeEvent OnCanResize;
    Widgets::TNotifyEvent OnMoved;
    Widgets::TNotifyEvent OnPaint;
    Widgets::TNotifyEvent OnSnap;

    QRect ButtonRect() const;
    bool Draging() const { return FDraging; }
    bool IsHighlighted() const { return FIsHighlighted; }
    // Restores the size from before the drag (Escape does the same).
    void CancelDrag();
    // The cursor the bar shows for its alignment and AllowDrag.
    Qt::CursorShape AutomaticCursor() const;

protected:
    void DoLoaded() override;
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void enterEvent(QEnterEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    bool event(QEvent *AEvent) override;

private:
    bool IsVertical() const { return FAlign == Widgets::TAlign::alTop || FAlign == Widgets::TAlign::alBottom; }
    static bool IsSideAlign(Widgets::TAlign AAlign);
    QWidget *FindNeighbour() const;
    void AttachTo(QWidget *AControl);
    void ApplyThickness();
    void ApplyAutomaticCursor(Qt::CursorShape AOldAutomatic);
    int CurrentControlSize() const;
    void CalcSplitSize(const QPoint &AGlobalPos, int &ANewSize, int &ASplit) const;
    void ResizeControl(int ANewSize);
    void SetSnappedState(bool AValue, bool ARaiseEvent);
    void RaiseSnap();
    void SyncAction();
    void ShowLine();
    void HideLine();
    void EndDrag();
    void SetHighlighted(bool AValue);
    void UpdateHighlight(const QPoint &APos);
    void ActionToggled(bool AChecked);
    void ReleaseAction();
    void PaintButton(QPainter &APainter, const QRect &AButton);

    Widgets::TAlign FAlign = Widgets::TAlign::alNone;
    QPointer<QWidget> FAlignControl;
    bool FAutoSnap = true;
    bool FBeveled = false;
    Widgets::TColor FColor = Widgets::clWindow;
    int FMinSize = 30;
    int FMaxSize = 0;
    TResizeStyle FResizeStyle = TResizeStyle::rsUpdate;
    bool FSnapped = false;
    int FSavedSize = -1;
    int FSize = 8;
    bool FAllowDrag = true;
    bool FButtonVisible = true;
    TdnButtonAlign FButtonAlign = TdnButtonAlign::baCenter;
    int FButtonPosition = 0;
    TdnButtonWidthType FButtonWidthType = TdnButtonWidthType::btwPixels;
    int FButtonWidth = 100;
    Qt::CursorShape FButtonCursor = Qt::PointingHandCursor;
    bool FAutoHighlightColor = false;
    Widgets::TColor FButtonColors[5];

    QPointer<QAction> FAction;
    bool FActionWasCheckable = false;
    QMetaObject::Connection FActionConnection;
    bool FSyncingAction = false;

    // The drag.
    bool FDraging = false;
    bool FPressOnButton = false;
    QPoint FDownPos;       // global
    QPoint FDownBarPos;    // the bar's position in the parent at the press
    int FDownSize = 0;
    int FNewSize = 0;
    int FOldSize = -1;
    int FSplit = 0;
    bool FClicksDisabled = false;
    bool FIsHighlighted = false;
    QCursor FSaveCursor;
    QPointer<QWidget> FLine;
};
