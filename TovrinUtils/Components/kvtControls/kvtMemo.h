#pragma once

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.Settings.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Widgets/Widgets.Component.h"
#include "Platform/Widgets/Widgets.Fonts.h"
#include "Platform/Widgets/Widgets.Text.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

// The client's multi-line text field. Windowless like the edit: it keeps its text as logical
// lines, wraps them into display lines of its own, and holds caret and selection in display
// coordinates (display line, column). Its text engine is its own; Qt only measures and draws.
// An edit wraps again only the logical lines it touched. Main thread only.

class TkvtMemo;

// The vertical scroll bar's look.
class TkvtScrollBar final : public TkvtSettings {
    struct TValues {
        bool Visible = true;
        int Width = 12;
        TColor Color = TColor(0xF0F0F0);
        TColor ThumbColor = Widgets::clSilver;
        TColor ThumbColorHot = TColor(0xA0A0A0);
        TColor ThumbColorPressed = Widgets::clGray;
    } F;

public:
    // The bar may show; it shows only when the text does not fit.
    KVT_SETTING(bool, Visible)
    // Pixels at 96 dpi.
    KVT_SETTING(int, Width)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(TColor, ThumbColor)
    KVT_SETTING(TColor, ThumbColorHot)
    KVT_SETTING(TColor, ThumbColorPressed)
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtScrollBar"; }
};

// The logical lines of a memo; each change tells the memo, which wraps the line again and raises
// OnChange (a whole replacement: once per line and once at the end).
class TkvtMemoStrings {
public:
    explicit TkvtMemoStrings(TkvtMemo &AMemo) : FMemo(AMemo) {}

    int Count() const { return int(FLines.size()); }
    const QString &operator[](int AIndex) const { return FLines[AIndex]; }
    const QStringList &Strings() const { return FLines; }
    void Add(const QString &ALine) { Insert(Count(), ALine); }
    void Insert(int AIndex, const QString &ALine);
    void Put(int AIndex, const QString &ALine);
    void Delete(int AIndex);
    void Clear();
    // Replaces every line; an empty list gets one empty line.
    void Assign(const QStringList &ALines);

private:
    friend class TkvtMemo;
    TkvtMemo &FMemo;
    QStringList FLines;
};

// One display line: a piece of a logical line.
struct TkvtVisualLine {
    int LogicalLine = 0;
    int StartChar = 0;
    int Length = 0;
};

// A display position: display line and column within it; ordered by line, then column.
struct TkvtMemoPos {
    int Line = 0;
    int Col = 0;
    friend bool operator==(const TkvtMemoPos &, const TkvtMemoPos &) = default;
    friend auto operator<=>(const TkvtMemoPos &, const TkvtMemoPos &) = default;
};

// The starts of the display lines of one logical line at the width AWidth (the first is 0). Runs
// of blanks stay in the lines, at a line's end or the next one's start; the first word of the
// line, when alone too wide, is broken between characters; a later too-wide word gets a line of
// its own.
std::vector<int> WrapMemoLine(QStringView ALine, int AWidth, bool AWordWrap, const Widgets::TTextMeasurer &AMeasurer);

class TkvtMemo : public QWidget, public Widgets::TComponent, public IkvtFocusableInput {
    Q_OBJECT

public:
    static constexpr int kDefaultMaxUndoCount = 50;
    static constexpr int kMaxUndoLimit = 1000;
    // The narrowest wrapping width, pixels.
    static constexpr int kMinWrapWidth = 10;

    explicit TkvtMemo(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtMemo() override;

    // The lines joined with CR LF. Setting it replaces the lines, puts caret and anchor at the
    // start and scrolls to the top; the undo history stays.
    QString Text() const;
    void SetText(const QString &AValue);
    TkvtMemoStrings &Lines() { return FLines; }
    const TkvtMemoStrings &Lines() const { return FLines; }
    void SetLines(const QStringList &AValue) { FLines.Assign(AValue); }
    TkvtTextAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TkvtTextAlignment AValue) { Store(FAlignment, AValue); }
    TColor Color() const { return FColor; }
    void SetColor(TColor AValue) { Store(FColor, AValue); }
    TColor ColorDisabled() const { return FColorDisabled; }
    void SetColorDisabled(TColor AValue) { Store(FColorDisabled, AValue); }
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor AValue) { Store(FBorderColor, AValue); }
    TColor BorderColorFocused() const { return FBorderColorFocused; }
    void SetBorderColorFocused(TColor AValue) { Store(FBorderColorFocused, AValue); }
    // Kept for the bindings; the memo draws no error outline.
    TColor BorderColorError() const { return FBorderColorError; }
    void SetBorderColorError(TColor AValue) { Store(FBorderColorError, AValue); }
    TColor BorderColorDisabled() const { return FBorderColorDisabled; }
    void SetBorderColorDisabled(TColor AValue) { Store(FBorderColorDisabled, AValue); }
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int AValue);
    TkvtBorderKind BorderKind() const { return FBorderKind; }
    void SetBorderKind(TkvtBorderKind AValue) { Store(FBorderKind, AValue); }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { Store(FReadOnly, AValue); }
    // Limits typing only; 0: no limit.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int AValue) { FMaxLength = AValue; }
    int PaddingH() const { return FPaddingH; }
    void SetPaddingH(int AValue);
    int PaddingV() const { return FPaddingV; }
    void SetPaddingV(int AValue) { Store(FPaddingV, AValue); }
    bool InnerShadow() const { return FInnerShadow; }
    void SetInnerShadow(bool AValue) { Store(FInnerShadow, AValue); }
    TColor InnerShadowColor() const { return FInnerShadowColor; }
    void SetInnerShadowColor(TColor AValue) { Store(FInnerShadowColor, AValue); }
    int InnerShadowSize() const { return FInnerShadowSize; }
    void SetInnerShadowSize(int AValue) { Store(FInnerShadowSize, AValue); }
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int AValue) { FTabOrder = AValue; }
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool AValue) { FTabStop = AValue; }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool AValue);
    TkvtScrollBar &ScrollBar() { return FScrollBar; }
    void SetScrollBar(const TkvtScrollBar &AValue) { FScrollBar.Assign(AValue); }
    TkvtEditLabel &Label() { return FLabel; }
    const TkvtEditLabel &Label() const { return FLabel; }
    void SetLabel(const TkvtEditLabel &AValue) { FLabel.Assign(AValue); }
    bool WantTabs() const { return FWantTabs; }
    void SetWantTabs(bool AValue) { FWantTabs = AValue; }
    bool WantReturns() const { return FWantReturns; }
    void SetWantReturns(bool AValue) { FWantReturns = AValue; }
    // At least 1.
    int TabSize() const { return FTabSize; }
    void SetTabSize(int AValue) { Store(FTabSize, qMax(1, AValue)); }
    // Clamped to 1 .. kMaxUndoLimit; the limit of both stacks.
    int MaxUndoCount() const { return FMaxUndoCount; }
    void SetMaxUndoCount(int AValue);
    Widgets::TFont &Font() { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    // A menu of the application shown in place of the memo's own.
    QMenu *PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu *AValue) { FPopupMenu = AValue; }
    // The memo's own context menu.
    QMenu *InternalPopupMenu() const { return FInternalPopupMenu; }
    // Measures the text in place of the font (tests use a fixed advance); nullptr: the font.
    void SetTextMeasurer(std::unique_ptr<Widgets::TTextMeasurer> AMeasurer);
    const Widgets::TTextMeasurer &TextMeasurer() const;

    bool Focused() const { return FFocused; }
    int CaretLine() const { return FCaret.Line; }
    int CaretCol() const { return FCaret.Col; }
    TkvtMemoPos Caret() const { return FCaret; }
    TkvtMemoPos Anchor() const { return FAnchor; }
    // The selection's text: pieces of one wrapped logical line join without a break, logical
    // lines are separated by CR LF.
    QString SelectedText() const;
    int ScrollPos() const { return FScrollPos; }

    void SetFocus();
    void FocusNextControl(bool AForward) { FocusNextInput(this, AForward); }
    void SelectAll();
    void ClearSelection();
    void Clear();
    bool CanUndo() const { return !FUndoStack.IsEmpty(); }
    bool CanRedo() const { return !FRedoStack.IsEmpty(); }
    void Undo();
    void Redo();
    void ClearUndoHistory();

    // The display lines, wrapped again first when stale.
    int VisualLineCount() const;
    const TkvtVisualLine &VisualLine(int AIndex) const;
    QString VisualLineText(int AIndex) const;
    // Display -> logical (false for a display line that does not exist, giving (0, 0)).
    bool VisualToLogical(TkvtMemoPos AVisual, int &ALine, int &ACol) const;
    // A column on the border of two display lines of one logical line belongs to the upper one.
    TkvtMemoPos LogicalToVisual(int ALine, int ACol) const;
    // Characters with two per line break.
    int GetTotalLength() const;
    int GetCaretOffset() const;
    TkvtMemoPos OffsetToVisual(int AOffset) const;
    // A point of the control: the display line under it and the column before the nearer half.
    TkvtMemoPos PointToVisual(int AX, int AY) const;

    // Geometry.
    int LineHeight() const;
    int ContentHeight() const;
    QRect GetBoxRect() const;
    bool ScrollBarShown() const;
    QRect GetTextRect() const;
    int LineStartX(int AVisualLine) const;
    int PageLines() const;
    int MaxScroll() const;
    QRect GetScrollTrackRect() const;
    QRect GetScrollThumbRect() const;
    bool IsOverScrollBar(const QPoint &APos) const;
    bool IsOverScrollThumb(const QPoint &APos) const;
    bool IsOverTextArea(const QPoint &APos) const { return GetTextRect().contains(APos); }
    bool ScrollBarHot() const { return FScrollBarHot; }
    bool ScrollBarPressed() const { return FScrollBarPressed; }

    // Double clicks this close (milliseconds) on one display line select everything.
    static constexpr qint64 kSelectAllDoubleClickMs = 500;
    // Wheel delta of one notch, and the lines a notch scrolls.
    static constexpr int kWheelNotch = 120;
    static constexpr int kWheelLines = 3;
    // The thumb's shortest length, pixels at 96 dpi.
    static constexpr int kMinThumbLength = 20;

    Widgets::TNotifyEvent OnChange;
    Widgets::TNotifyEvent OnEnter;
    Widgets::TNotifyEvent OnExit;
    TkvtKeyEvent OnKeyDown;
    TkvtKeyEvent OnKeyUp;
    TkvtKeyPressEvent OnKeyPress;

    virtual void DoEnter();
    virtual void DoExit();
    virtual void DoChange();
    void HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift) override;
    void HandleKeyPress(QChar Key) override;
    void HandleKeyUp(TkvtKey &Key, Qt::KeyboardModifiers Shift) override;

    // IkvtFocusableInput
    bool IsInputEnabled() const override { return isEnabled(); }
    bool IsInputDesigning() const override { return false; }
    bool GetWantReturns() const override { return FWantReturns; }
    bool GetWantTabs() const override { return FWantTabs; }
    void DoInputExit() override { DoExit(); }
    void DoInputEnter() override { DoEnter(); }
    void BlinkCaret() override;
    QWidget *GetInputControl() const override { return const_cast<TkvtMemo *>(this); }
    int GetInputTabOrder() const override { return FTabOrder; }
    bool GetInputTabStop() const override { return FTabStop; }
    Widgets::TComponent *GetInputOwner() const override { return Owner(); }
    bool CanAcceptFocus() const override { return true; }

    // Editing primitives at the caret, for the keys and the clipboard.
    void InsertText(const QString &AText);
    void DeleteCharForward();
    void DeleteCharBackward();
    void DeleteSelection();
    bool HasSelection() const { return FCaret != FAnchor; }
    // Ordered ends of the selection.
    std::pair<TkvtMemoPos, TkvtMemoPos> GetSelectionRange() const;
    void SetCaret(TkvtMemoPos ACaret, bool AExtend);
    void ScrollToCaret();
    void ClampScroll();
    void SetScrollPos(int AValue);

    virtual void CopyToClipboard();
    virtual void CutToClipboard();
    virtual void PasteFromClipboard();

protected:
    void DoLoaded() override { InvalidateVisualLines(); }
    void resizeEvent(QResizeEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;
    void contextMenuEvent(QContextMenuEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;
    void wheelEvent(QWheelEvent *AEvent) override;

    // Pushes the text and the caret offset and forgets what could be redone.
    void SaveUndoState();

private:
    friend class TkvtMemoStrings;
    // From the line list: the line at AIndex changed, ACount lines came in or went out there.
    void LineReplaced(int AIndex);
    void LinesInserted(int AIndex, int ACount);
    void LinesDeleted(int AIndex, int ACount);
    void LinesReset();
    void LinesChanged();
    // The display lines are put together again; lines wrap again where the width changed.
    void InvalidateVisualLines();
    // Every line wraps again (font, measurer, wrapping mode).
    void ForgetWrapping();
    void RebuildVisualLines() const;
    // After one logical line alone was replaced: wraps it again and puts its display lines in
    // place of its old ones; false where the whole must be put together again.
    bool RewrapStaleLine() const;
    // The height the scroll bar's decision compares the display lines with.
    int WrapAreaHeight() const;
    // The wrap width without and with the scroll bar.
    int WrapWidth(bool AScrollBar) const;
    void RestoreRecord(const TkvtUndoRecord &ARecord);
    // From the line list before it changes; AReplacedLine is the line a Put replaces, else -1.
    // The newest undo record keeps only that line when the Put is the first change after it was
    // pushed, so the lines need no copy; any other change first makes such a record whole.
    void BeforeLinesChange(int AReplacedLine);
    TkvtUndoRecord CurrentRecord() const;
    QString LinesText() const;
    int LabelWidth() const;
    int LabelHeight() const;
    // Start and end of the word around the column of a display line (blanks and tabs part words).
    std::pair<int, int> GetWordBounds(TkvtMemoPos APos) const;
    // Moves the caret by a key: the anchor follows without Shift; the caret shows and scrolls in.
    void MoveCaretTo(TkvtMemoPos APos, bool AExtend);
    // The user edit pattern around AEdit: undo state, the selection removed, change raised.
    template <class F>
    void UserEdit(F AEdit);
    void BuildMenu();
    void UpdateMenuItems();
    void PaintText(QPainter &APainter, const QRect &AArea);
    void PaintScrollBar(QPainter &APainter);
    template <class T>
    void Store(T &AField, const T &AValue)
    {
        if (AField == AValue)
            return;
        AField = AValue;
        update();
    }

    // The display lines of every logical line at one width, each kept until its line changes.
    struct TWrapCache {
        int Width = -1;
        std::vector<std::vector<int>> Starts;
        std::vector<bool> Valid;
        void Reset(int AWidth, int ACount);
        // The number of display lines, wrapping the stale lines; stops once more than ALimit.
        int Ensure(const QStringList &ALines, bool AWordWrap, const Widgets::TTextMeasurer &AMeasurer, int ALimit);
    };

    TkvtMemoStrings FLines{*this};
    TkvtTextAlignment FAlignment = TkvtTextAlignment::dtaLeft;
    TColor FColor = Widgets::clWindow;
    TColor FColorDisabled = Widgets::clBtnFace;
    bool FFocused = false;
    TkvtMemoPos FCaret;
    TkvtMemoPos FAnchor;
    bool FCaretVisible = false;
    bool FReadOnly = false;
    TColor FBorderColor = TColor(0xE1E1E1);
    TColor FBorderColorFocused = Widgets::clHighlight;
    TColor FBorderColorError = Widgets::clRed;
    TColor FBorderColorDisabled = Widgets::clGray;
    int FBorderWidth = 1;
    TkvtBorderKind FBorderKind = TkvtBorderKind::bkRect;
    int FMaxLength = 0;
    int FPaddingH = 6;
    int FPaddingV = 4;
    bool FInnerShadow = false;
    TColor FInnerShadowColor = TColor(0xEBEBEB);
    int FInnerShadowSize = 3;
    int FTabOrder = 0;
    bool FTabStop = true;
    bool FWordWrap = true;
    TkvtScrollBar FScrollBar;
    int FScrollPos = 0;
    bool FWantTabs = false;
    bool FWantReturns = true;
    int FTabSize = 4;
    TkvtEditLabel FLabel;
    TkvtUndoStack FUndoStack{kDefaultMaxUndoCount};
    TkvtUndoStack FRedoStack{kDefaultMaxUndoCount};
    // An undo record was pushed and the lines have not changed since.
    bool FUndoFresh = false;
    // An undo or redo puts the lines back: the newest undo record already fits what they become.
    bool FRestoring = false;
    int FMaxUndoCount = kDefaultMaxUndoCount;
    Widgets::TFont FFont{QStringLiteral("Segoe UI"), 9};
    std::unique_ptr<Widgets::TTextMeasurer> FMeasurer;
    mutable std::unique_ptr<Widgets::TTextMeasurer> FFontMeasurer;
    bool FDestroying = false;
    QMenu *FInternalPopupMenu = nullptr;
    TkvtEditMenuItems FMenuItems{};
    QPointer<QMenu> FPopupMenu;
    std::unique_ptr<Threading::ITimer> FCaretTimer;
    bool FScrollBarHot = false;
    bool FScrollBarPressed = false;
    int FScrollDragStart = 0;
    int FScrollDragOffset = 0;
    bool FMouseDown = false;
    bool FIgnoreNextMouseDown = false;
    std::optional<qint64> FLastDblClickTime;
    int FLastDblClickLine = 0;
    int FLastDblClickCol = 0;
    // Wheel delta not yet scrolled: touchpads send parts of a notch.
    int FWheelRemainder = 0;

    mutable std::vector<TkvtVisualLine> FVisualLines;
    mutable bool FVisualLinesValid = false;
    // The one logical line replaced since the display lines were put together, else -1.
    mutable int FStaleLine = -1;
    mutable bool FWrappedNarrow = false;
    mutable TWrapCache FWideWrap;
    mutable TWrapCache FNarrowWrap;
};
