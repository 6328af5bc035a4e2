#pragma once

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.Settings.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Widgets/Widgets.Component.h"
#include "Platform/Widgets/Widgets.Fonts.h"
#include "Platform/Widgets/Widgets.Text.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <memory>

// What the check box and the radio button share: a windowless input with a mark (box or circle)
// and a caption that stands on any side of it and may wrap over several lines. The caption layout
// and the mark's place are computed here for both; each control draws its own mark and decides
// what a click and its keys do. Main thread only.

// The caption of a check box or radio button; it has no font of its own (the control's is used).
class TkvtCheckBoxLabel : public TkvtSettings {
    struct TValues {
        QString Caption;
        TColor FontColorFocused = Widgets::clNone;
        TkvtLabelPosition Position = TkvtLabelPosition::lpRight;
        int Spacing = 6;
        int FixedWidth = 0;
        TkvtLabelAlign Align = TkvtLabelAlign::laLeft;
        bool WordWrap = false;
        int LineSpacing = 2;
    } F;

public:
    // May hold line breaks.
    KVT_SETTING(QString, Caption)
    // The caption's colour while focused; clNone keeps the font's.
    KVT_SETTING(TColor, FontColorFocused)
    KVT_SETTING(TkvtLabelPosition, Position)
    // Gap between mark and caption, pixels at 96 dpi.
    KVT_SETTING(int, Spacing)
    // Width kept for the caption, pixels at 96 dpi; 0 = its own width.
    int FixedWidth() const { return F.FixedWidth; }
    void SetFixedWidth(int AValue) { Store(F.FixedWidth, qMax(0, AValue)); }
    KVT_SETTING(TkvtLabelAlign, Align)
    KVT_SETTING(bool, WordWrap)
    // Extra gap between wrapped lines, pixels at 96 dpi.
    int LineSpacing() const { return F.LineSpacing; }
    void SetLineSpacing(int AValue) { Store(F.LineSpacing, qMax(0, AValue)); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtCheckBoxLabel"; }
};

// Fills the words of one paragraph greedily into lines at most ALimit wide (one blank between
// words); a word wider than the limit stands whole on a line of its own.
QStringList WrapCaption(const QString &AParagraph, int ALimit, const Widgets::TTextMeasurer &AMeasurer);

class TkvtMarkControl : public QWidget, public Widgets::TComponent, public IkvtFocusableInput {
    Q_OBJECT

public:
    ~TkvtMarkControl() override;

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { Store(FReadOnly, AValue); }
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int AValue) { FTabOrder = AValue; }
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool AValue) { FTabStop = AValue; }
    TkvtCheckBoxLabel &Label() { return *FLabel; }
    const TkvtCheckBoxLabel &Label() const { return *FLabel; }
    void SetLabel(const TkvtCheckBoxLabel &AValue) { FLabel->Assign(AValue); }
    Widgets::TFont &Font() { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    bool Focused() const { return FFocused; }
    // The pointer is over the control.
    bool Hot() const { return FHot; }
    // Takes the windowless focus when enabled and visible.
    void SetFocus();

    // The caption layout, with the control's font.
    QStringList GetCaptionLines() const;
    int GetWrapWidth() const;
    int GetCaptionHeight() const;
    int GetCaptionWidth() const;
    int CaptionLineHeight() const;
    // The box or circle.
    QRect GetMarkRect() const;

    Widgets::TNotifyEvent OnChange;
    Widgets::TNotifyEvent OnEnter;
    Widgets::TNotifyEvent OnExit;
    TkvtKeyEvent OnKeyDown;
    TkvtKeyEvent OnKeyUp;
    Widgets::TNotifyEvent OnClick;
    Widgets::TNotifyEvent OnDblClick;
    Widgets::TMouseEvent OnMouseDown;
    Widgets::TMouseMoveEvent OnMouseMove;
    Widgets::TMouseEvent OnMouseUp;

    virtual void DoEnter();
    virtual void DoExit();
    virtual void DoChange();
    // OnKeyDown first; then Tab moves the focus and the control's own keys act.
    void HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift) override;
    void HandleKeyPress(QChar) override {}
    void HandleKeyUp(TkvtKey &Key, Qt::KeyboardModifiers Shift) override;

    // IkvtFocusableInput
    bool IsInputEnabled() const override { return isEnabled(); }
    bool IsInputDesigning() const override { return false; }
    bool GetWantReturns() const override { return false; }
    bool GetWantTabs() const override { return false; }
    void DoInputExit() override { DoExit(); }
    void DoInputEnter() override { DoEnter(); }
    void BlinkCaret() override {}
    QWidget *GetInputControl() const override { return const_cast<TkvtMarkControl *>(this); }
    int GetInputTabOrder() const override { return FTabOrder; }
    bool GetInputTabStop() const override { return FTabStop; }
    Widgets::TComponent *GetInputOwner() const override { return Owner(); }
    bool CanAcceptFocus() const override { return true; }

protected:
    // The control owns ALabel; its caption is the control's initial one.
    TkvtMarkControl(QWidget *AParent, Widgets::TComponent *AOwner, std::unique_ptr<TkvtCheckBoxLabel> ALabel);

    // The mark's side, pixels at 96 dpi, and its place against a caption of several lines.
    virtual int MarkSize() const = 0;
    virtual TkvtVerticalAlign MarkVerticalAlign() const = 0;
    virtual void DrawMark(QPainter &APainter, const QRect &AMark) = 0;
    // A left press after the focus is taken.
    virtual void MarkPressed() = 0;
    // The control's own keys (Tab is handled before); true when the key is consumed.
    virtual bool MarkKey(TkvtKey AKey) = 0;

    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;

    // Stores a changed value and repaints.
    template <class T>
    void Store(T &AField, const T &AValue)
    {
        if (AField == AValue)
            return;
        AField = AValue;
        update();
    }

private:
    void DrawCaption(QPainter &APainter, const QRect &AMark) const;
    // The caption as one line: line breaks read as blanks.
    QString OneLineCaption() const;

    bool FReadOnly = false;
    bool FFocused = false;
    bool FHot = false;
    int FTabOrder = 0;
    bool FTabStop = true;
    std::unique_ptr<TkvtCheckBoxLabel> FLabel;
    QImage FBuffer;
    Widgets::TFont FFont{QStringLiteral("Segoe UI"), 10};
};
