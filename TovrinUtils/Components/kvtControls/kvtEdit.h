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

// The Russian context menu of the edit and the memo: undo, redo, cut, copy, paste, delete and
// select all, each item running its action.
struct TkvtEditMenuItems {
    QAction *Undo, *Redo, *Cut, *Copy, *Paste, *Delete, *SelectAll;
};
struct TkvtEditMenuActions {
    std::function<void()> Undo, Redo, Cut, Copy, Paste, Delete, SelectAll;
};
QMenu *CreateEditMenu(QWidget *AParent, const TkvtEditMenuActions &AActions, TkvtEditMenuItems &AItems);
// The clipboard holds text now.
bool ClipboardHasText();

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

// The caption of an edit or a memo: beside, above, below or inside the box.
class TkvtEditLabel final : public TkvtSettings {
    struct TValues {
        QString Caption;
        TColor FontColorFocused = Widgets::clNone;
        TkvtLabelPosition Position = TkvtLabelPosition::lpTop;
        int Spacing = 0;
        int FixedWidth = 0;
        TkvtLabelAlign Align = TkvtLabelAlign::laLeft;
    } F;
    Widgets::TFont FFont{QStringLiteral("Segoe UI"), 10, TColor(0x9B8778)};

public:
    TkvtEditLabel();
    KVT_SETTING(QString, Caption)
    Widgets::TFont &Font() { return FFont; }
    const Widgets::TFont &Font() const { return FFont; }
    // Copies the font and always raises OnChange.
    void SetFont(const Widgets::TFont &AValue);
    // The colour while the control is focused; clNone keeps the font's.
    KVT_SETTING(TColor, FontColorFocused)
    KVT_SETTING(TkvtLabelPosition, Position)
    // Gap between caption and box, pixels at 96 dpi.
    KVT_SETTING(int, Spacing)
    // Width kept for a left or right caption, pixels at 96 dpi; 0 = the caption's own width.
    int FixedWidth() const { return F.FixedWidth; }
    void SetFixedWidth(int AValue) { Store(F.FixedWidth, qMax(0, AValue)); }
    KVT_SETTING(TkvtLabelAlign, Align)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtEditLabel"; }
};

// The box of the edit and the memo: inner shadow rings fading from the shadow colour into the
// fill, then the border of its kind inside the box.
struct TkvtFrameStyle {
    TColor Fill;
    TColor ShadowColor;
    // Rings of the inner shadow (scaled), 0 for none.
    int ShadowRings;
    TColor Border;
    // The unscaled border width insets the rings; the scaled one is the pen.
    int BorderWidth;
    TkvtBorderKind Kind;
};
void PaintEditFrame(QPainter &APainter, const QRect &ABox, const TkvtFrameStyle &AStyle);

// The caption beside, above or below the box; an inside caption is a grey hint at AInsideTop (the
// box's middle when unset), drawn only when AShowInside.
void PaintEditLabel(QPainter &APainter, const QWidget &AControl, const TkvtEditLabel &ALabel, const QRect &ABox,
                    int APaddingH, bool AFocused, bool AShowInside, std::optional<int> AInsideTop = std::nullopt);

// A fixed pattern: "#" a digit, "@" a letter (Latin or Russian), "*" any character; every other
// character is a literal that is shown and never edited.
class TkvtEditMask final : public TkvtSettings {
    struct TValues {
        QString Mask;
        QChar Placeholder = u'_';
        bool SaveLiterals = false;
    } F;

public:
    // Empty: no mask.
    KVT_SETTING(QString, Mask)
    // Shown in the empty slots.
    KVT_SETTING(QChar, Placeholder)
    // The raw value keeps the literals.
    KVT_SETTING(bool, SaveLiterals)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtEditMask"; }

    static bool IsMaskSlot(QChar AMaskChar);
    // Whether AChar may stand in the slot at AIndex of the mask (false outside it).
    bool CharFitsSlot(QChar AChar, int AIndex) const;
    // The masked text of a raw value: literals in place, slots filled in order; a character that
    // fits no slot stops the filling. A raw value that holds the literals (SaveLiterals) has them
    // taken where they stand.
    QString ApplyMask(const QString &ARaw) const;
    // The raw value of a masked text: filled slots, and the literals with SaveLiterals.
    QString StripMask(const QString &AMasked) const;
    // The first slot at or after AIndex, the mask's length when none.
    int NextEditable(int AIndex) const;
    // The nearest slot before AIndex, 0 when none.
    int PrevEditable(int AIndex) const;
};

// Integer or decimal input: which characters may be typed, and how the text is put right when the
// edit is left.
class TkvtNumberSettings final : public TkvtSettings {
    struct TValues {
        TkvtInputMode InputMode = TkvtInputMode::imText;
        double MinValue = 0;
        double MaxValue = 0;
        bool UseMinValue = false;
        bool UseMaxValue = false;
        int DecimalPlaces = 2;
        bool AllowNegative = true;
        bool ThousandSeparator = false;
    } F;

public:
    // imText: no number mode.
    KVT_SETTING(TkvtInputMode, InputMode)
    KVT_SETTING(double, MinValue)
    KVT_SETTING(double, MaxValue)
    KVT_SETTING(bool, UseMinValue)
    KVT_SETTING(bool, UseMaxValue)
    KVT_SETTING(int, DecimalPlaces)
    KVT_SETTING(bool, AllowNegative)
    // Kept only; the formatting writes no grouping.
    KVT_SETTING(bool, ThousandSeparator)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtNumberSettings"; }
};

// The check that colours the border and keeps the error text.
class TkvtValidation final : public TkvtSettings {
    struct TValues {
        TkvtValidationKind Kind = TkvtValidationKind::vkNone;
        QString Regex;
        QString ErrorText;
        bool AutoValidate = true;
    } F;
    TkvtValidationState FState = TkvtValidationState::vsNone;
    QString FLastError;

public:
    KVT_SETTING(TkvtValidationKind, Kind)
    // Searched for in the text by vkRegex.
    KVT_SETTING(QString, Regex)
    // The message of a failing kind check.
    KVT_SETTING(QString, ErrorText)
    // Validate when the edit is left.
    KVT_SETTING(bool, AutoValidate)
    // The last result; writable, so a caller can mark the field invalid itself.
    TkvtValidationState State() const { return FState; }
    void SetState(TkvtValidationState AValue) { Store(FState, AValue); }
    const QString &LastError() const { return FLastError; }
    void SetLastError(const QString &AValue) { FLastError = AValue; }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtValidation"; }
};

// OnValidate of vkCustom: IsValid comes in true and ErrorText empty.
using TkvtValidateEvent = std::function<void(QObject *Sender, const QString &Text, bool &IsValid, QString &ErrorText)>;

struct TkvtUndoRecord {
    QString Text;
    int CaretPos = 0;
    int SelStart = 0;
    int SelLength = 0;
    // The memo keeps its lines in place of Text: unchanged lines stay shared with the live text.
    QStringList Lines;
    // Or, while the record is the memo's newest, only the one line the edit after it replaced:
    // the line at LineIndex was LineText, every other line is as the memo holds it.
    int LineIndex = -1;
    QString LineText;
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
    // The record a Pop would give, or nil.
    TkvtUndoRecord *Newest() { return FItems.empty() ? nullptr : &FItems.back(); }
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
    TkvtEditLabel &Label() { return FLabel; }
    const TkvtEditLabel &Label() const { return FLabel; }
    void SetLabel(const TkvtEditLabel &AValue) { FLabel.Assign(AValue); }
    TkvtEditMask &EditMask() { return FEditMask; }
    const TkvtEditMask &EditMask() const { return FEditMask; }
    void SetEditMask(const TkvtEditMask &AValue) { FEditMask.Assign(AValue); }
    TkvtNumberSettings &NumberSettings() { return FNumberSettings; }
    const TkvtNumberSettings &NumberSettings() const { return FNumberSettings; }
    void SetNumberSettings(const TkvtNumberSettings &AValue) { FNumberSettings.Assign(AValue); }
    TkvtValidation &Validation() { return FValidation; }
    const TkvtValidation &Validation() const { return FValidation; }
    void SetValidation(const TkvtValidation &AValue) { FValidation.Assign(AValue); }

    // The value without the mask's placeholders (and literals, unless they are saved); Text
    // without a mask. Setting it with a mask rebuilds the masked text and puts the caret at the
    // end.
    QString RawText() const;
    void SetRawText(const QString &AValue);
    // The raw text as a 64-bit integer, 0 when it is not one; setting writes its digits.
    qint64 AsInteger() const;
    void SetAsInteger(qint64 AValue);
    // The raw text with "." or "," as the decimal separator, 0 when it is not a number; setting
    // writes DecimalPlaces decimals (the shortest form when there are none).
    double AsFloat() const;
    void SetAsFloat(double AValue);
    // The number check and the kind check; stores State and LastError and repaints.
    virtual bool Validate();
    void ResetValidation();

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
    virtual void CopyToClipboard();
    virtual void CutToClipboard();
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
    // The caption's part of the layout: it has one when it has a position and a text.
    bool HasLabel() const;
    int LabelWidth() const;
    int LabelHeight() const;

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
    TkvtValidateEvent OnValidate;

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
    // A character typed in number mode, with "." and "," made the decimal separator; false when
    // the mode refuses it.
    bool AcceptNumberChar(QChar &AChar) const;
    // Pasted text in number mode: separators unified, everything but digits, "-" and the
    // separator dropped.
    static QString FilterNumberPaste(const QString &AText);
    // What leaving the field does to a number: normalised, then kept within the range.
    void NormalizeNumber();
    bool HasMask() const { return !FEditMask.Mask().isEmpty(); }
    // The mouse is over the right button.
    bool RightButtonHot() const { return FRightButtonHot; }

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
    // Masked editing: the slots of the masked text are overwritten, never shifted.
    void InsertMaskedChar(QChar AChar);
    void MaskedBackspace();
    void MaskedDelete();
    void ClearMaskedSelection();
    // Removes the selection, masked or not.
    void RemoveSelection();
    // FText taken again from the masked text.
    void RestripMask();
    void EditMaskChanged();
    // The number check and the kind check of Validate; the message goes to AError.
    bool CheckNumber(QString &AError) const;
    bool CheckKind(QString &AError);
    QFont LabelFont() const;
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
    TkvtEditLabel FLabel;
    int FEditHeight = 44;
    int FEditWidth = 150;
    bool FIgnoreNextMouseDown = false;
    bool FMouseDown = false;
    std::optional<qint64> FLastDblClickTime;
    int FLastDblClickPos = 0;
    TkvtEditMask FEditMask;
    mutable QString FMaskText;
    TkvtEnterKeyAction FEnterKeyAction = TkvtEnterKeyAction::ekaDefault;
    TkvtValidation FValidation;
    TkvtNumberSettings FNumberSettings;
    QMenu *FInternalPopupMenu = nullptr;
    TkvtEditMenuItems FMenuItems{};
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
