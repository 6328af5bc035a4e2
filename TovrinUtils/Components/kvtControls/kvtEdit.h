#pragma once

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.Settings.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Threading/Threading.Timer.h"
#include "Platform/Widgets/Widgets.Component.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QMenu>
#include <QPointer>
#include <QTextLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class QFontMetrics;
class QPainter;

// The client's one-line text field. It is windowless (it never takes Qt's focus; the focus
// manager of kvtCore hands it the keys), keeps its own text, caret and selection, its own undo
// and redo history and a Russian context menu, and draws itself. Its text engine is its own:
// keys, mouse, clipboard and undo are handled here one by one; Qt shapes the text only to draw
// and measure it. Main thread only.

// The application draws the library's context menus through these two hooks, set at start-up;
// a menu built while the draw hook is set is drawn through them.
using TkvtMenuDrawHook = std::function<void(QAction *AItem, QPainter &ACanvas, const QRect &ARect, bool ASelected)>;
using TkvtMenuMeasureHook = std::function<void(QAction *AItem, const QFontMetrics &AMetrics, int &AWidth, int &AHeight)>;
inline TkvtMenuDrawHook MenuDrawHook;
inline TkvtMenuMeasureHook MenuMeasureHook;
// A context menu of the library: owner-drawn through the hooks when the draw hook is set now.
QMenu *CreateHookedMenu(QWidget *AParent);

// The small clear button at the right end of the box.
class TkvtRightButton final : public TkvtSettings {
    struct TValues {
        bool Visible = false;
        TColor Color = Widgets::clGray;
        TColor ColorHot = Widgets::clRed;
        int Size = 8;
        int Margin = 6;
    } F;

public:
    KVT_SETTING(bool, Visible)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(TColor, ColorHot)
    // The side of the square, pixels at 96 dpi.
    KVT_SETTING(int, Size)
    // From the right edge of the box, pixels at 96 dpi.
    KVT_SETTING(int, Margin)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtRightButton"; }
};

struct TkvtUndoRecord {
    QString Text;
    int CaretPos = 0;
    int SelStart = 0;
    int SelLength = 0;
};

// The newest record last. A push onto a full stack drops the oldest record first; a lowered
// limit keeps what is held and from then on drops one record per push.
class TkvtUndoStack {
public:
    explicit TkvtUndoStack(int AMaxCount) : FMaxCount(AMaxCount) {}

    void Push(const TkvtUndoRecord &ARecord);
    // False on an empty stack.
    bool Pop(TkvtUndoRecord &ARecord);
    void Clear() { FItems.clear(); }
    bool IsEmpty() const { return FItems.empty(); }
    int Count() const { return int(FItems.size()); }
    int MaxCount() const { return FMaxCount; }
    void SetMaxCount(int AValue) { FMaxCount = AValue; }

private:
    std::vector<TkvtUndoRecord> FItems;
    int FMaxCount;
};

class TkvtEdit : public QWidget, public Widgets::TComponent, public IkvtFocusableInput {
    Q_OBJECT

public:
    static constexpr int kDefaultMaxUndoCount = 50;
    static constexpr int kMaxUndoLimit = 1000;
    // Two word double clicks this close (milliseconds) select everything.
    static constexpr qint64 kSelectAllDoubleClickMs = 500;

    explicit TkvtEdit(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtEdit() override;

    // The value. Setting an equal text does nothing; another one keeps the selection and the undo
    // history, pulls the caret back to the end when it lay beyond and raises OnChange.
    const QString &Text() const { return FText; }
    void SetText(const QString &AValue);
    TkvtTextAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TkvtTextAlignment AValue);
    TColor Color() const { return FColor; }
    void SetColor(TColor AValue);
    TColor ColorDisabled() const { return FColorDisabled; }
    void SetColorDisabled(TColor AValue);
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor AValue);
    TColor BorderColorFocused() const { return FBorderColorFocused; }
    void SetBorderColorFocused(TColor AValue);
    TColor BorderColorError() const { return FBorderColorError; }
    void SetBorderColorError(TColor AValue);
    TColor BorderColorDisabled() const { return FBorderColorDisabled; }
    void SetBorderColorDisabled(TColor AValue);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int AValue);
    TkvtBorderKind BorderKind() const { return FBorderKind; }
    void SetBorderKind(TkvtBorderKind AValue);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue);
    // 0: no limit.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int AValue) { FMaxLength = AValue; }
    TkvtRightButton &RightButton() { return FRightButton; }
    void SetRightButton(const TkvtRightButton &AValue) { FRightButton.Assign(AValue); }
    int PaddingH() const { return FPaddingH; }
    void SetPaddingH(int AValue);
    int PaddingV() const { return FPaddingV; }
    void SetPaddingV(int AValue);
    bool SelectAllOnEnter() const { return FSelectAllOnEnter; }
    void SetSelectAllOnEnter(bool AValue) { FSelectAllOnEnter = AValue; }
    bool InnerShadow() const { return FInnerShadow; }
    void SetInnerShadow(bool AValue);
    TColor InnerShadowColor() const { return FInnerShadowColor; }
    void SetInnerShadowColor(TColor AValue);
    int InnerShadowSize() const { return FInnerShadowSize; }
    void SetInnerShadowSize(int AValue);
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int AValue) { FTabOrder = AValue; }
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool AValue) { FTabStop = AValue; }
    TkvtEnterKeyAction EnterKeyAction() const { return FEnterKeyAction; }
    void SetEnterKeyAction(TkvtEnterKeyAction AValue) { FEnterKeyAction = AValue; }
    // Clamped to 1 .. kMaxUndoLimit; the limit of both stacks.
    int MaxUndoCount() const { return FMaxUndoCount; }
    void SetMaxUndoCount(int AValue);
    Widgets::TFont &Font() { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    // A menu of the application shown in place of the edit's own.
    QMenu *PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu *AValue) { FPopupMenu = AValue; }

    // The selected part of the display text. Setting it replaces the selection (or inserts at the
    // caret) without the read-only and length checks and without undo.
    QString SelectedText() const;
    void SetSelectedText(const QString &AValue);
    int CaretPos() const { return FCaretPos; }
    // Clamped to the display text; scrolls the caret into view; the selection stays.
    void SetCaretPos(int AValue);
    // The anchor and the signed length (caret minus anchor), plain fields.
    int SelStart() const { return FSelStart; }
    void SetSelStart(int AValue) { FSelStart = AValue; }
    int SelLength() const { return FSelLength; }
    void SetSelLength(int AValue) { FSelLength = AValue; }
    bool Focused() const { return FFocused; }
    // Pixels the text is scrolled to the left.
    int TextOffset() const { return FTextOffset; }

    // Takes the windowless focus when enabled and visible.
    void SetFocus();
    void SelectAll();
    void ClearSelection();
    void SetSelection(int AStart, int ALength);
    void CopyToClipboard();
    void CutToClipboard();
    void Undo();
    void Redo();
    bool CanUndo() const { return !FUndoStack.IsEmpty(); }
    bool CanRedo() const { return !FRedoStack.IsEmpty(); }
    void ClearUndoHistory();
    // Stores the size and resizes.
    void SetEditWidth(int AValue);
    void SetEditHeight(int AValue);
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    // Geometry the painting and the mouse share.
    // Where the display text starts, scrolled or aligned.
    int TextStartX() const;
    // The caret index under the x coordinate.
    int CharIndexAt(int AX) const;
    // The right button's square (empty while it is not shown).
    QRect RightButtonRect() const;
    bool IsRightButtonShown() const;

    Widgets::TNotifyEvent OnChange;
    Widgets::TNotifyEvent OnEnter;
    Widgets::TNotifyEvent OnExit;
    TkvtKeyEvent OnKeyDown;
    TkvtKeyEvent OnKeyUp;
    TkvtKeyPressEvent OnKeyPress;
    Widgets::TNotifyEvent OnClick;
    Widgets::TNotifyEvent OnDblClick;
    Widgets::TMouseEvent OnMouseDown;
    Widgets::TMouseMoveEvent OnMouseMove;
    Widgets::TMouseEvent OnMouseUp;

    // Virtual operations descendants replace.
    virtual void DoEnter();
    virtual void DoExit();
    virtual void DoChange();
    // The box: the whole control (a label takes its part in the layout of the label).
    virtual QRect GetEditRect() const;
    virtual int GetTextRightEdge() const;
    virtual bool CanShowCaret() const;
    virtual bool CanShowSelection() const { return true; }
    virtual QString GetDisplayText() const;
    virtual void DrawRightButton(QPainter &ACanvas);
    virtual void RightButtonPress();
    virtual void RightButtonRelease() {}
    virtual void PasteFromClipboard();
    virtual void Clear();
    void HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift) override;
    void HandleKeyPress(QChar Key) override;
    void HandleKeyUp(TkvtKey &Key, Qt::KeyboardModifiers Shift) override;

    // IkvtFocusableInput
    bool IsInputEnabled() const override { return isEnabled(); }
    bool IsInputDesigning() const override { return false; }
    bool GetWantReturns() const override { return false; }
    bool GetWantTabs() const override { return false; }
    void DoInputExit() override { DoExit(); }
    void DoInputEnter() override { DoEnter(); }
    void BlinkCaret() override;
    QWidget *GetInputControl() const override { return const_cast<TkvtEdit *>(this); }
    int GetInputTabOrder() const override { return FTabOrder; }
    bool GetInputTabStop() const override { return FTabStop; }
    Widgets::TComponent *GetInputOwner() const override { return Owner(); }
    bool CanAcceptFocus() const override { return true; }

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    void contextMenuEvent(QContextMenuEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;

    // Records the state before a user edit and forgets what could be redone.
    void PushUndo();
    // Removes the selected characters; caret and anchor go to where they were.
    void DeleteSelection();
    bool HasSelection() const { return FSelLength != 0; }
    // After a change of the text: scroll the caret into view, OnChange, repaint.
    void TextChanged();
    // Keeps the caret within the box by scrolling the text.
    void UpdateTextOffset();
    // Width of the display text before APos, and of all of it.
    qreal TextWidthTo(int APos) const;
    qreal TextWidth() const;
    int LineHeight() const;

private:
    void MoveCaret(int APos, bool AExtend);
    // The selection as an ordered range within the text.
    std::pair<int, int> SelectionRange() const;
    void InsertAtCaret(const QString &AText);
    void RestoreState(const TkvtUndoRecord &ARecord);
    TkvtUndoRecord CurrentState() const;
    int WordStart(int APos) const;
    int WordEnd(int APos) const;
    bool InTextArea(const QPoint &APos) const;
    void DoubleClickAt(const QPoint &APos);
    void BuildMenu();
    void UpdateMenuStates();
    const QTextLayout &Layout() const;
    const QFont &DrawFont() const;
    template <class T>
    void Store(T &AField, const T &AValue)
    {
        if (AField == AValue)
            return;
        AField = AValue;
        update();
    }

    QString FText;
    TkvtTextAlignment FAlignment = TkvtTextAlignment::dtaLeft;
    TColor FColor = Widgets::clWindow;
    TColor FColorDisabled = Widgets::clBtnFace;
    TColor FBorderColor = Widgets::RGBColor(0xE1E1E1);
    TColor FBorderColorFocused = Widgets::clHighlight;
    TColor FBorderColorError = Widgets::clRed;
    TColor FBorderColorDisabled = Widgets::clGray;
    int FBorderWidth = 1;
    TkvtBorderKind FBorderKind = TkvtBorderKind::bkRect;
    bool FFocused = false;
    int FCaretPos = 0;
    int FSelStart = 0;
    int FSelLength = 0;
    bool FCaretVisible = false;
    std::unique_ptr<Threading::ITimer> FCaretTimer;
    bool FReadOnly = false;
    int FMaxLength = 0;
    TkvtRightButton FRightButton;
    bool FRightButtonHot = false;
    int FPaddingH = 6;
    int FPaddingV = 4;
    bool FInnerShadow = false;
    TColor FInnerShadowColor = Widgets::RGBColor(0xEBEBEB);
    int FInnerShadowSize = 3;
    int FTextOffset = 0;
    int FTabOrder = 0;
    bool FTabStop = true;
    int FEditHeight = 44;
    int FEditWidth = 150;
    bool FIgnoreNextMouseDown = false;
    bool FMouseDown = false;
    std::optional<qint64> FLastDblClickTime;
    int FLastDblClickPos = 0;
    TkvtEnterKeyAction FEnterKeyAction = TkvtEnterKeyAction::ekaDefault;
    QMenu *FInternalPopupMenu = nullptr;
    struct TMenuItems {
        QAction *Undo, *Redo, *Cut, *Copy, *Paste, *Delete, *SelectAll;
    } FMenuItems{};
    QPointer<QMenu> FPopupMenu;
    bool FSelectAllOnEnter = false;
    bool FSelectAllPending = false;
    TkvtUndoStack FUndoStack{kDefaultMaxUndoCount};
    TkvtUndoStack FRedoStack{kDefaultMaxUndoCount};
    int FMaxUndoCount = kDefaultMaxUndoCount;
    Widgets::TFont FFont{QStringLiteral("Segoe UI"), 11};

    // The display text shaped once per change; positions and widths come from it.
    mutable std::optional<QFont> FDrawFont;
    mutable QTextLayout FLayout;
    mutable QString FLayoutText;
    mutable bool FLayoutValid = false;
};
