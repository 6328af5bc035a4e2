/*
 * Keeps the memo's text as logical lines and wraps them into display lines on demand. The string
 * list tells the memo before a change, for the undo record, and after it, for the wrap caches and
 * OnChange. Caret and anchor are display positions, so an edit converts them to logical ones,
 * changes the lines and converts back through the new wrapping. RebuildVisualLines also decides
 * whether the scroll bar shows, and the text area depends on that. The editing primitives do not
 * save undo state: callers take the snapshot with SaveUndoState before the first change.
 */
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"

#include "Platform/Widgets/Widgets.Scale.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QResizeEvent>

#include <algorithm>
#include <climits>
#include <utility>

using Widgets::ScaleInt;

KVT_ASSIGN_VALUES(TkvtScrollBar)

namespace {

// Lines at CR LF, CR and LF.
QStringList SplitLines(const QString &AText)
{
    QStringList lines;
    const qsizetype length = AText.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = AText[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(AText.mid(start, i - start));
        // CR LF is one break: skipping the LF avoids an empty line between the two.
        if (c == u'\r' && i + 1 < length && AText[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // What follows the last break is added even when empty, so "a" with a break gives two lines
    // and an empty text gives one. The result is never an empty list, which InsertText relies on.
    lines.append(AText.mid(start));
    return lines;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TkvtMemoStrings

void TkvtMemoStrings::Insert(int AIndex, const QString &ALine)
{
    // -1 says that this is not the replacement of a single line, so the newest undo record must
    // hold all lines.
    FMemo.BeforeLinesChange(-1);
    FLines.insert(AIndex, ALine);
    FMemo.LinesInserted(AIndex, 1);
}

void TkvtMemoStrings::Put(int AIndex, const QString &ALine)
{
    // Must run before the assignment, because the undo record may take the old text of this line
    // from the list.
    FMemo.BeforeLinesChange(AIndex);
    FLines[AIndex] = ALine;
    FMemo.LineReplaced(AIndex);
}

void TkvtMemoStrings::Delete(int AIndex)
{
    FMemo.BeforeLinesChange(-1);
    FLines.removeAt(AIndex);
    FMemo.LinesDeleted(AIndex, 1);
}

void TkvtMemoStrings::Clear()
{
    if (FLines.isEmpty())
        return;
    FMemo.BeforeLinesChange(-1);
    FLines.clear();
    FMemo.LinesReset();
}

void TkvtMemoStrings::Assign(const QStringList &ALines)
{
    // ALines must not be the list being replaced, since that is emptied first. A copy sharing its
    // data is fine.
    Clear();
    for (const QString &line : ALines)
        Add(line);
    // A memo is left with at least one line, so the caret has a line to stand on.
    if (FLines.isEmpty())
        Add(QString());
    // The end of the replacement.
    FMemo.LinesReset();
}

// ---------------------------------------------------------------------------------------------
// Wrapping

std::vector<int> WrapMemoLine(QStringView ALine, int AWidth, bool AWordWrap, const Widgets::TTextMeasurer &AMeasurer)
{
    // The first start is 0 even for an empty line, so each logical line takes at least one display
    // line.
    std::vector<int> starts{0};
    if (!AWordWrap || ALine.isEmpty())
        return starts;
    const int length = int(ALine.size());
    // s starts the display line being filled, a the token at hand; width is the advance of s..a.
    int s = 0;
    int a = 0;
    qreal width = 0;
    while (a < length) {
        // A token is a run of spaces or a run of anything else; a tab counts as part of a word
        // here.
        const bool blank = ALine[a] == u' ';
        int e = a;
        while (e < length && (ALine[e] == u' ') == blank)
            ++e;
        const qreal token = AMeasurer.TextAdvance(ALine.mid(a, e - a));
        // Take characters 10 wide and a width of 50: in "aaa bbb" the word and the space reach 40,
        // "bbb" would make 70, so it starts the next line and the starts are 0 and 4.
        if (width + token <= AWidth) {
            width += token;
        } else if (s < a) {
            // The token starts the next line whole, never broken here.
            starts.push_back(a);
            s = a;
            width = token;
        } else {
            // A token too wide for a line it starts is broken between characters: "abcdef" at 10
            // each in a width of 25 gives starts 0, 2 and 4. The test s < p leaves at least one
            // character on each line, however narrow the area, and width ends as that of the last
            // piece, so later tokens go on from there.
            for (int p = a; p < e; ++p) {
                const qreal advance = AMeasurer.TextAdvance(ALine.mid(p, 1));
                if (s < p && width + advance > AWidth) {
                    starts.push_back(p);
                    s = p;
                    width = 0;
                }
                width += advance;
            }
        }
        a = e;
    }
    return starts;
}

void TkvtMemo::TWrapCache::Reset(int AWidth, int ACount)
{
    // Nothing is wrapped here; the lines are only marked as not valid, and Ensure wraps them when
    // needed.
    Width = AWidth;
    Starts.assign(ACount, {});
    Valid.assign(ACount, false);
}

int TkvtMemo::TWrapCache::Ensure(const QStringList &ALines, bool AWordWrap, const Widgets::TTextMeasurer &AMeasurer,
                                 int ALimit)
{
    Q_ASSERT(Starts.size() == size_t(ALines.size()) && Valid.size() == Starts.size());
    int count = 0;
    // Stops as soon as the count passes ALimit, so the result is exact only up to the limit. With
    // a limit of 10 and 1000 short lines, 11 are wrapped and 11 is returned; the rest stay invalid
    // for a later call.
    for (size_t i = 0; i < Starts.size() && count <= ALimit; ++i) {
        if (!Valid[i]) {
            Starts[i] = WrapMemoLine(ALines[int(i)], Width, AWordWrap, AMeasurer);
            Valid[i] = true;
        }
        count += int(Starts[i].size());
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Construction and properties

TkvtMemo::TkvtMemo(QWidget *AParent, Widgets::TComponent *AOwner)
    : QWidget(AParent), Widgets::TComponent(AOwner), FCaretTimer(Widgets::CreateTimer())
{
    // Keyboard focus is not left to Qt: SetFocus goes through SetFocusedInput instead.
    setFocusPolicy(Qt::NoFocus);
    // Move events are needed without a button held, for the cursor shape and the hot thumb.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(250, 150);
    FScrollBar.OnChange = [this](TkvtSettings *) {
        // The wrap caches may stay: they are tied to a width, and RebuildVisualLines resets one
        // whose width no longer fits.
        InvalidateVisualLines();
        update();
    };
    FLabel.SetCaption(QStringLiteral("Label:"));
    FLabel.SetFontColorFocused(TColor(0x8A4A35));
    FLabel.OnChange = [this](TkvtSettings *) {
        InvalidateVisualLines();
        update();
    };
    FFont.OnChange = [this] {
        // Another font changes the text widths while the wrap width stays the same, so the caches
        // would look usable; they have to be dropped along with the measurer.
        FFontMeasurer.reset();
        ForgetWrapping();
        update();
    };
    RegisterFocusableControl(this);
    BuildMenu();
}

TkvtMemo::~TkvtMemo()
{
    // Set first, so that line changes during teardown no longer raise OnChange.
    FDestroying = true;
    UnregisterFocusableControl(this);
    FCaretTimer->Stop();
    ReleaseFocusedInput(this);
}

void TkvtMemo::SetBorderWidth(int AValue)
{
    if (FBorderWidth == AValue)
        return;
    FBorderWidth = AValue;
    // The border takes part in the wrap width, so a new width is noticed by itself and the caches
    // need no reset. The same goes for the padding.
    InvalidateVisualLines();
    update();
}

void TkvtMemo::SetPaddingH(int AValue)
{
    if (FPaddingH == AValue)
        return;
    FPaddingH = AValue;
    InvalidateVisualLines();
    update();
}

void TkvtMemo::SetWordWrap(bool AValue)
{
    if (FWordWrap == AValue)
        return;
    FWordWrap = AValue;
    // The caches record their width but not the wrapping mode, so a change of mode must clear them
    // explicitly.
    ForgetWrapping();
    update();
}

void TkvtMemo::SetMaxUndoCount(int AValue)
{
    // At least one step is kept: a value of 0 becomes 1.
    FMaxUndoCount = qBound(1, AValue, kMaxUndoLimit);
    FUndoStack.SetMaxCount(FMaxUndoCount);
    FRedoStack.SetMaxCount(FMaxUndoCount);
}

void TkvtMemo::SetTextMeasurer(std::unique_ptr<Widgets::TTextMeasurer> AMeasurer)
{
    // Passing null goes back to measuring with the memo's own font.
    FMeasurer = std::move(AMeasurer);
    ForgetWrapping();
    update();
}

const Widgets::TTextMeasurer &TkvtMemo::TextMeasurer() const
{
    if (FMeasurer)
        return *FMeasurer;
    // Built on first use and kept until the font changes.
    if (!FFontMeasurer)
        FFontMeasurer = std::make_unique<Widgets::TFontMeasurer>(FFont.ToQFont());
    return *FFontMeasurer;
}

void TkvtMemo::SetFocus()
{
    if (isEnabled() && IsControlVisible(this))
        SetFocusedInput(this);
}

void TkvtMemo::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    // The box may have a new width or height, and either can change the scroll bar decision.
    InvalidateVisualLines();
}

void TkvtMemo::changeEvent(QEvent *AEvent)
{
    QWidget::changeEvent(AEvent);
    if (AEvent->type() == QEvent::EnabledChange)
        update();
}

// ---------------------------------------------------------------------------------------------
// Text and line-list notifications

QString TkvtMemo::LinesText() const
{
    QString text;
    for (const QString &line : FLines.FLines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    return text;
}

QString TkvtMemo::Text() const
{
    QString text = LinesText();
    // Only the break after the last line goes. The lines "a" and "" give "a" with one break, which
    // SetText splits into the same two lines.
    if (text.endsWith(QStringLiteral("\r\n")))
        text.chop(2);
    return text;
}

void TkvtMemo::SetText(const QString &AValue)
{
    FLines.Assign(SplitLines(AValue));
    // Reset after the lines are in place, as the old positions refer to display lines that no
    // longer exist.
    FCaret = FAnchor = {};
    FScrollPos = 0;
    update();
}

void TkvtMemo::LinesChanged()
{
    // Done even while loading or being destroyed: only the event and the repaint are held back
    // then.
    FVisualLinesValid = false;
    FStaleLine = -1;
    if (IsLoading() || FDestroying)
        return;
    DoChange();
    update();
}

void TkvtMemo::LineReplaced(int AIndex)
{
    // A single line can be wrapped again on its own only if the rest of the display list is still
    // right: either nothing was stale, or just this same line was. This is read before
    // LinesChanged clears both marks, and FStaleLine is set after it for the same reason.
    const bool alone = FVisualLinesValid || FStaleLine == AIndex;
    for (TWrapCache *cache : {&FWideWrap, &FNarrowWrap})
        if (size_t(AIndex) < cache->Valid.size())
            cache->Valid[AIndex] = false;
    LinesChanged();
    if (alone)
        FStaleLine = AIndex;
}

void TkvtMemo::LinesInserted(int AIndex, int ACount)
{
    // Opens a gap in both caches so that the entries of later lines move along and stay valid: one
    // line inserted among 1000 wrapped ones leaves one to wrap. A cache too short for the index is
    // left alone; RebuildVisualLines resets it when the sizes differ.
    for (TWrapCache *cache : {&FWideWrap, &FNarrowWrap})
        if (size_t(AIndex) <= cache->Valid.size()) {
            cache->Starts.insert(cache->Starts.begin() + AIndex, ACount, {});
            cache->Valid.insert(cache->Valid.begin() + AIndex, ACount, false);
        }
    LinesChanged();
}

void TkvtMemo::LinesDeleted(int AIndex, int ACount)
{
    // Closes the gap in the same way, so the lines after the deleted ones keep their wrapping.
    for (TWrapCache *cache : {&FWideWrap, &FNarrowWrap})
        if (size_t(AIndex + ACount) <= cache->Valid.size()) {
            cache->Starts.erase(cache->Starts.begin() + AIndex, cache->Starts.begin() + AIndex + ACount);
            cache->Valid.erase(cache->Valid.begin() + AIndex, cache->Valid.begin() + AIndex + ACount);
        }
    LinesChanged();
}

void TkvtMemo::LinesReset()
{
    // The widths are kept and only the entries are discarded, with one entry for each line now in
    // the list.
    FWideWrap.Reset(FWideWrap.Width, FLines.Count());
    FNarrowWrap.Reset(FNarrowWrap.Width, FLines.Count());
    LinesChanged();
}

void TkvtMemo::InvalidateVisualLines()
{
    // Makes the next query rebuild the display list from the caches; wrapping that is still valid
    // is reused. Clearing the stale line forces the full rebuild.
    FVisualLinesValid = false;
    FStaleLine = -1;
}

void TkvtMemo::ForgetWrapping()
{
    // A width of -1 marks the cache as unusable, so the next rebuild resets it.
    FWideWrap.Width = -1;
    FNarrowWrap.Width = -1;
    InvalidateVisualLines();
}

// ---------------------------------------------------------------------------------------------
// Display lines

int TkvtMemo::WrapWidth(bool AScrollBar) const
{
    // Works from the box and not from GetTextRect, which asks whether the bar shows, the very
    // thing being decided with this width. A box of 200 with padding 5 and border 1 gives 188, and
    // 178 with a bar of 10.
    const QRect box = GetBoxRect();
    const int inset = ScaleInt(FPaddingH) + ScaleInt(FBorderWidth);
    int width = box.width() - 2 * inset;
    if (AScrollBar)
        width -= ScaleInt(FScrollBar.Width());
    return qMax(kMinWrapWidth, width);
}

int TkvtMemo::WrapAreaHeight() const { return GetBoxRect().height() - 2 * ScaleInt(FPaddingV); }

bool TkvtMemo::RewrapStaleLine() const
{
    // The mark is used up whether or not the shortcut works; on false the caller does the full
    // rebuild.
    const int line = std::exchange(FStaleLine, -1);
    const QStringList &lines = FLines.FLines;
    if (line < 0 || line >= lines.size() || FVisualLines.empty())
        return false;
    // Only where the bar's decision cannot change: no bar at all, or more logical lines than fit,
    // each of which takes at least one display line.
    const int available = WrapAreaHeight();
    const bool narrow = FScrollBar.Visible();
    // FWrappedNarrow still holds the previous decision here. With a bar allowed, it must have been
    // showing and the logical lines alone must overflow the area.
    if (narrow && (!FWrappedNarrow || available >= int(lines.size()) * LineHeight()))
        return false;
    TWrapCache &cache = narrow ? FNarrowWrap : FWideWrap;
    // The cache must match the present width and line count, or the display list does not come
    // from it.
    if (cache.Width != WrapWidth(narrow) || cache.Starts.size() != size_t(lines.size()) || FWrappedNarrow != narrow)
        return false;
    std::vector<int> &starts = cache.Starts[line];
    starts = WrapMemoLine(lines[line], cache.Width, FWordWrap, TextMeasurer());
    cache.Valid[line] = true;
    // The display list is sorted by logical line, so the block of this line is found by binary
    // search and ends where the number changes.
    const auto first = std::lower_bound(FVisualLines.begin(), FVisualLines.end(), line,
                                        [](const TkvtVisualLine &AItem, int AValue) { return AItem.LogicalLine < AValue; });
    auto end = first;
    while (end != FVisualLines.end() && end->LogicalLine == line)
        ++end;
    const qsizetype had = end - first;
    const qsizetype has = qsizetype(starts.size());
    // Kept as an index because the insertion below can move the storage and invalidate the
    // iterators.
    const qsizetype at = first - FVisualLines.begin();
    // Only the size of the block is adjusted here; its entries are all rewritten below. Entries
    // after it hold no display index of their own, so they can shift unchanged.
    if (has > had)
        FVisualLines.insert(end, size_t(has - had), TkvtVisualLine{});
    else if (has < had)
        FVisualLines.erase(first + has, end);
    const int length = int(lines[line].size());
    for (qsizetype k = 0; k < has; ++k) {
        const int next = k + 1 < has ? starts[size_t(k + 1)] : length;
        FVisualLines[size_t(at + k)] = {line, starts[size_t(k)], next - starts[size_t(k)]};
    }
    return true;
}

void TkvtMemo::RebuildVisualLines() const
{
    if (FVisualLinesValid)
        return;
    FVisualLinesValid = true;
    if (RewrapStaleLine())
        return;
    const QStringList &lines = FLines.FLines;
    const Widgets::TTextMeasurer &measurer = TextMeasurer();
    const auto ensure = [&](TWrapCache &ACache, int AWidth, int ALimit) {
        // A different width or line count means that the cache describes another state.
        if (ACache.Width != AWidth || ACache.Starts.size() != size_t(lines.size()))
            ACache.Reset(AWidth, int(lines.size()));
        return ACache.Ensure(lines, FWordWrap, measurer, ALimit);
    };
    // The bar is decided from the full width; the narrower area can only add lines, so the
    // decision holds once the text wraps there. Deciding it needs the full width's lines only
    // until they overflow the box.
    const int available = WrapAreaHeight();
    // The number of whole lines that fit, used as the limit. Without a bar nothing has to be
    // decided, so all lines are wrapped.
    const int fitting = FScrollBar.Visible() ? qMax(0, available / LineHeight()) : INT_MAX;
    // With a height of 100 and lines of 20 the limit is 5. Five lines need exactly 100 and show no
    // bar; on overflow the count is at least 6, which is enough to show it. When no bar is needed
    // the limit was not passed, so the wide cache is complete and can be used below.
    const int wideCount = qMax(1, ensure(FWideWrap, WrapWidth(false), fitting));
    FWrappedNarrow = FScrollBar.Visible() && available < wideCount * LineHeight();
    if (FWrappedNarrow)
        ensure(FNarrowWrap, WrapWidth(true), INT_MAX);
    const TWrapCache &cache = FWrappedNarrow ? FNarrowWrap : FWideWrap;

    FVisualLines.clear();
    for (int i = 0; i < int(lines.size()); ++i) {
        const std::vector<int> &starts = cache.Starts[i];
        const int length = int(lines[i].size());
        for (size_t k = 0; k < starts.size(); ++k) {
            // A display line ends where the next begins: starts 0 and 4 in a line of 7 characters
            // give lengths 4 and 3.
            const int end = k + 1 < starts.size() ? starts[k + 1] : length;
            FVisualLines.push_back({i, starts[k], end - starts[k]});
        }
    }
    // There is at least one display line even without text, so callers can use the count minus one
    // as an index.
    if (FVisualLines.empty())
        FVisualLines.push_back({0, 0, 0});
}

int TkvtMemo::VisualLineCount() const
{
    RebuildVisualLines();
    return int(FVisualLines.size());
}

const TkvtVisualLine &TkvtMemo::VisualLine(int AIndex) const
{
    // The reference points into the display list and lasts only until the next rebuild.
    RebuildVisualLines();
    Q_ASSERT(AIndex >= 0 && AIndex < int(FVisualLines.size()));
    return FVisualLines[AIndex];
}

QString TkvtMemo::VisualLineText(int AIndex) const
{
    const TkvtVisualLine &line = VisualLine(AIndex);
    // The placeholder line of an empty memo has no logical line behind it.
    if (line.LogicalLine >= FLines.Count())
        return QString();
    return FLines[line.LogicalLine].mid(line.StartChar, line.Length);
}

// ---------------------------------------------------------------------------------------------
// Conversions

bool TkvtMemo::VisualToLogical(TkvtMemoPos AVisual, int &ALine, int &ACol) const
{
    RebuildVisualLines();
    // Out of range gives 0, 0 and false. A column is only limited to the line: on a display line
    // starting at 4 with length 3, column 2 gives logical column 6 and column 9 gives 7.
    if (AVisual.Line < 0 || AVisual.Line >= int(FVisualLines.size())) {
        ALine = ACol = 0;
        return false;
    }
    const TkvtVisualLine &line = FVisualLines[AVisual.Line];
    ALine = line.LogicalLine;
    ACol = line.StartChar + qMin(qMax(0, AVisual.Col), line.Length);
    return true;
}

TkvtMemoPos TkvtMemo::LogicalToVisual(int ALine, int ACol) const
{
    RebuildVisualLines();
    // Display lines of one logical line are contiguous and in order: find the first one.
    const auto first = std::lower_bound(FVisualLines.begin(), FVisualLines.end(), ALine,
                                        [](const TkvtVisualLine &AItem, int AValue) { return AItem.LogicalLine < AValue; });
    int last = -1;
    for (auto it = first; it != FVisualLines.end() && it->LogicalLine == ALine; ++it) {
        const int index = int(it - FVisualLines.begin());
        // A column on a wrap boundary fits two display lines, and the earlier one wins. With
        // starts 0 and 4, logical column 4 becomes the end of the first line and column 5 becomes
        // column 1 of the second.
        if (it->StartChar <= ACol && ACol <= it->StartChar + it->Length)
            return {index, ACol - it->StartChar};
        last = index;
    }
    if (last >= 0 && ACol >= FVisualLines[last].StartChar)
        return {last, ACol - FVisualLines[last].StartChar};
    // No such logical line: answer with the end of the text.
    const int end = int(FVisualLines.size()) - 1;
    return {end, FVisualLines[end].Length};
}

int TkvtMemo::GetTotalLength() const
{
    // A break counts as two characters, for CR LF, and the last line has none: "ab" and "c" make
    // 5, the size of Text().
    int total = 0;
    for (const QString &line : FLines.FLines)
        total += int(line.size());
    return total + 2 * qMax(0, FLines.Count() - 1);
}

int TkvtMemo::GetCaretOffset() const
{
    // The offset counts as GetTotalLength does and does not depend on wrapping, so an undo record
    // still finds its place after the memo was resized.
    int line = 0, col = 0;
    VisualToLogical(FCaret, line, col);
    int offset = 0;
    for (int i = 0; i < line && i < FLines.Count(); ++i)
        offset += int(FLines[i].size()) + 2;
    return offset + col;
}

TkvtMemoPos TkvtMemo::OffsetToVisual(int AOffset) const
{
    // The reverse of GetCaretOffset. With "ab" and "c", offset 4 is the start of the second line;
    // offset 3, inside the break, is moved there too. Offsets past the end give the end of the
    // text.
    int sum = 0;
    for (int i = 0; i < FLines.Count(); ++i) {
        const int length = int(FLines[i].size());
        if (sum + length >= AOffset)
            return LogicalToVisual(i, qMax(0, AOffset - sum));
        sum += length + 2;
    }
    const int last = qMax(0, FLines.Count() - 1);
    return LogicalToVisual(last, FLines.Count() ? int(FLines[last].size()) : 0);
}

TkvtMemoPos TkvtMemo::PointToVisual(int AX, int AY) const
{
    RebuildVisualLines();
    const int count = int(FVisualLines.size());
    // Points above or below the text count as the first or last line, which lets a drag go beyond
    // the edges.
    const int line = qBound(0, (AY + FScrollPos - GetTextRect().top()) / LineHeight(), count - 1);
    const QString text = VisualLineText(line);
    const Widgets::TTextMeasurer &measurer = TextMeasurer();
    const int x = AX - LineStartX(line);
    for (int i = 0; i < int(text.size()); ++i) {
        // The caret goes to the nearer side of a character. With characters 10 wide, x = 14 is
        // left of the middle of the second one at 15 and gives column 1; x = 16 gives column 2.
        const int w = measurer.TextWidth(QStringView(text).left(i + 1));
        const int c = measurer.TextWidth(QStringView(text).mid(i, 1));
        if (x < w - c / 2)
            return {line, i};
    }
    return {line, int(text.size())};
}

// ---------------------------------------------------------------------------------------------
// Selection

std::pair<TkvtMemoPos, TkvtMemoPos> TkvtMemo::GetSelectionRange() const
{
    return FAnchor < FCaret ? std::pair(FAnchor, FCaret) : std::pair(FCaret, FAnchor);
}

QString TkvtMemo::SelectedText() const
{
    if (!HasSelection())
        return QString();
    const auto [from, to] = GetSelectionRange();
    QString text;
    for (int line = from.Line; line <= to.Line; ++line) {
        const QString piece = VisualLineText(line);
        const int start = line == from.Line ? from.Col : 0;
        const int end = line == to.Line ? to.Col : int(piece.size());
        text += piece.mid(start, end - start);
        // A break is added only where the logical line changes, so wrapping leaves no trace in the
        // copied text.
        if (line < to.Line && VisualLine(line + 1).LogicalLine != VisualLine(line).LogicalLine)
            text += QStringLiteral("\r\n");
    }
    return text;
}

// Unlike MoveCaretTo this does not scroll, and the position is taken as given.
void TkvtMemo::SetCaret(TkvtMemoPos ACaret, bool AExtend)
{
    FCaret = ACaret;
    if (!AExtend)
        FAnchor = ACaret;
    update();
}

void TkvtMemo::SelectAll()
{
    const int count = VisualLineCount();
    FAnchor = {};
    FCaret = {count - 1, VisualLine(count - 1).Length};
    update();
}

void TkvtMemo::ClearSelection()
{
    FAnchor = FCaret;
    update();
}

void TkvtMemo::DeleteSelection()
{
    if (!HasSelection())
        return;
    const auto [from, to] = GetSelectionRange();
    int startLine = 0, startCol = 0, endLine = 0, endCol = 0;
    // Both ends are converted before anything changes, since the first Put makes the display
    // positions out of date.
    VisualToLogical(from, startLine, startCol);
    VisualToLogical(to, endLine, endCol);
    // Joins what stands before the selection with what stands after it. Selecting from column 2 of
    // "hello" to column 3 of "world" leaves "held"... that is, "he" followed by "ld", in the first
    // line.
    FLines.Put(startLine, FLines[startLine].left(startCol) + FLines[endLine].mid(endCol));
    // From the last line upwards, so that the indexes still to be deleted do not shift.
    for (int i = endLine; i > startLine; --i)
        FLines.Delete(i);
    if (FLines.Count() == 0)
        FLines.Add(QString());
    FCaret = FAnchor = LogicalToVisual(startLine, startCol);
}

// ---------------------------------------------------------------------------------------------
// Editing primitives

void TkvtMemo::InsertText(const QString &AText)
{
    if (AText.isEmpty())
        return;
    int line = 0, col = 0;
    VisualToLogical(FCaret, line, col);
    // A list without lines gets one first, so that there is something to insert into.
    while (line >= FLines.Count())
        FLines.Add(QString());
    const QString head = FLines[line].left(col);
    const QString tail = FLines[line].mid(col);
    const QStringList parts = SplitLines(AText);
    if (parts.size() == 1) {
        FLines.Put(line, head + AText + tail);
        FCaret = FAnchor = LogicalToVisual(line, int(head.size() + AText.size()));
    } else {
        // Inserting "a", "b" and "c" as three lines into "XY" at column 1 gives "Xa", "b" and
        // "cY": the head stays in front, the tail goes behind the last part, and the caret ends up
        // between "c" and "Y".
        const int n = int(parts.size()) - 1;
        FLines.Put(line, head + parts[0]);
        for (int i = 1; i < n; ++i)
            FLines.Insert(line + i, parts[i]);
        FLines.Insert(line + n, parts[n] + tail);
        FCaret = FAnchor = LogicalToVisual(line + n, int(parts[n].size()));
    }
    ScrollToCaret();
}

void TkvtMemo::DeleteCharForward()
{
    int line = 0, col = 0;
    VisualToLogical(FCaret, line, col);
    if (line >= FLines.Count())
        return;
    if (col < FLines[line].size()) {
        FLines.Put(line, FLines[line].left(col) + FLines[line].mid(col + 1));
    } else if (line + 1 < FLines.Count()) {
        // At the end of a line the next one is joined to it, which removes the break. The caret
        // keeps its logical position but is converted again, because the wrapping may have
        // changed.
        FLines.Put(line, FLines[line] + FLines[line + 1]);
        FLines.Delete(line + 1);
    }
    FCaret = FAnchor = LogicalToVisual(line, col);
}

void TkvtMemo::DeleteCharBackward()
{
    int line = 0, col = 0;
    VisualToLogical(FCaret, line, col);
    if ((line == 0 && col == 0) || line >= FLines.Count())
        return;
    if (col > 0) {
        FLines.Put(line, FLines[line].left(col - 1) + FLines[line].mid(col));
        FCaret = FAnchor = LogicalToVisual(line, col - 1);
        return;
    }
    // Taken before the lines are joined: it is where the two meet and where the caret has to go.
    const int joint = int(FLines[line - 1].size());
    FLines.Put(line - 1, FLines[line - 1] + FLines[line]);
    FLines.Delete(line);
    FCaret = FAnchor = LogicalToVisual(line - 1, joint);
}

void TkvtMemo::ScrollToCaret()
{
    const int h = LineHeight();
    const int y = FCaret.Line * h;
    const int area = GetTextRect().height();
    if (y < FScrollPos)
        FScrollPos = y;
    else if (y + h - FScrollPos > area)
        FScrollPos = y + h - area;
    ClampScroll();
}

void TkvtMemo::ClampScroll() { FScrollPos = qMax(0, qMin(FScrollPos, MaxScroll())); }

void TkvtMemo::SetScrollPos(int AValue)
{
    FScrollPos = AValue;
    ClampScroll();
    update();
}

void TkvtMemo::Clear()
{
    if (FReadOnly)
        return;
    SaveUndoState();
    // Assign puts one empty line in place of an empty list.
    FLines.Assign({});
    FCaret = FAnchor = {};
    FScrollPos = 0;
    DoChange();
    update();
}

// ---------------------------------------------------------------------------------------------
// Undo

TkvtUndoRecord TkvtMemo::CurrentRecord() const
{
    TkvtUndoRecord record;
    // The list is shared and not copied until one side changes. BeforeLinesChange uses that to
    // tell whether the snapshot still equals the memo's lines.
    record.Lines = FLines.FLines;
    record.CaretPos = GetCaretOffset();
    return record;
}

void TkvtMemo::SaveUndoState()
{
    FUndoStack.Push(CurrentRecord());
    // A new edit starts from here, so the undone steps can no longer be repeated.
    FRedoStack.Clear();
    // Lets the first change after the snapshot shrink the record to one line.
    FUndoFresh = true;
}

namespace {

// The lines a record kept only one line of, from the lines the memo holds.
void MakeWhole(TkvtUndoRecord &ARecord, const QStringList &ALines)
{
    // A LineIndex of 0 or more means that the record holds just that line's old text. ALines must
    // then be the state right after that one replacement, so that putting the old text back yields
    // the full snapshot.
    if (ARecord.LineIndex < 0)
        return;
    ARecord.Lines = ALines;
    ARecord.Lines[ARecord.LineIndex] = ARecord.LineText;
    ARecord.LineIndex = -1;
    ARecord.LineText.clear();
}

} // namespace

void TkvtMemo::BeforeLinesChange(int AReplacedLine)
{
    const bool fresh = std::exchange(FUndoFresh, false);
    TkvtUndoRecord *newest = FUndoStack.Newest();
    // During a restore the newest record belongs to another step, and the lines being replaced are
    // not the ones it could be completed from.
    if (FRestoring || !newest)
        return;
    const QStringList &lines = FLines.FLines;
    // The same data pointer proves that nothing has changed since the snapshot. The record then
    // keeps only the old line, and letting go of the shared list spares the coming assignment a
    // copy of the whole list.
    if (fresh && AReplacedLine >= 0 && newest->LineIndex < 0 && newest->Lines.size() == lines.size() &&
        newest->Lines.constData() == lines.constData()) {
        newest->LineIndex = AReplacedLine;
        newest->LineText = lines[AReplacedLine];
        newest->Lines = QStringList();
        return;
    }
    // A second change in the same step: the record must be completed now, while the lines still
    // differ from the snapshot in that one line only.
    MakeWhole(*newest, lines);
}

void TkvtMemo::RestoreRecord(const TkvtUndoRecord &ARecord)
{
    // Completed from the current lines before Assign empties them.
    TkvtUndoRecord whole = ARecord;
    MakeWhole(whole, FLines.FLines);
    FRestoring = true;
    // Clears the flag on leaving the method, also when an exception passes through.
    struct TRestored {
        bool &Flag;
        ~TRestored() { Flag = false; }
    } restored{FRestoring};
    FLines.Assign(whole.Lines);
    // Converted after Assign, as the offset refers to the restored text.
    FCaret = FAnchor = OffsetToVisual(ARecord.CaretPos);
    ScrollToCaret();
    DoChange();
    update();
}

void TkvtMemo::Undo()
{
    TkvtUndoRecord record;
    if (FReadOnly || FUndoStack.IsEmpty())
        return;
    // The current state is saved for Redo before the restore overwrites it. Redo mirrors this with
    // the stacks swapped, and since neither calls SaveUndoState the redo steps survive.
    FRedoStack.Push(CurrentRecord());
    FUndoStack.Pop(record);
    RestoreRecord(record);
}

void TkvtMemo::Redo()
{
    TkvtUndoRecord record;
    if (FReadOnly || FRedoStack.IsEmpty())
        return;
    FUndoStack.Push(CurrentRecord());
    FRedoStack.Pop(record);
    RestoreRecord(record);
}

void TkvtMemo::ClearUndoHistory()
{
    FUndoStack.Clear();
    FRedoStack.Clear();
}

// ---------------------------------------------------------------------------------------------
// Focus and events

void TkvtMemo::DoChange()
{
    if (OnChange)
        OnChange(this);
}

void TkvtMemo::BlinkCaret()
{
    // A tick arriving after the focus has gone must not light the caret again.
    if (!FFocused)
        return;
    FCaretVisible = !FCaretVisible;
    update();
}

void TkvtMemo::HandleKeyUp(TkvtKey &Key, Qt::KeyboardModifiers Shift)
{
    if (OnKeyUp)
        OnKeyUp(this, Key, Shift);
}

// ---------------------------------------------------------------------------------------------
// Geometry

int TkvtMemo::LineHeight() const { return TextMeasurer().LineHeight() + 2; }

int TkvtMemo::ContentHeight() const { return LineHeight() * VisualLineCount(); }

int TkvtMemo::LabelWidth() const
{
    if (FLabel.Caption().isEmpty())
        return 0;
    // A fixed width wins over the measured one, so that the boxes of several controls can line up
    // whatever their captions are.
    if (FLabel.FixedWidth() > 0)
        return ScaleInt(FLabel.FixedWidth());
    return Widgets::TFontMeasurer(FLabel.Font().ToQFont()).TextWidth(FLabel.Caption());
}

int TkvtMemo::LabelHeight() const
{
    if (FLabel.Caption().isEmpty())
        return 0;
    return Widgets::TFontMeasurer(FLabel.Font().ToQFont()).LineHeight();
}

QRect TkvtMemo::GetBoxRect() const
{
    int left = 0, top = 0, right = width(), bottom = height();
    if (!FLabel.Caption().isEmpty()) {
        const int spacing = ScaleInt(FLabel.Spacing());
        switch (FLabel.Position()) {
        case TkvtLabelPosition::lpLeft: left = LabelWidth() + spacing; break;
        case TkvtLabelPosition::lpRight: right = width() - LabelWidth() - spacing; break;
        case TkvtLabelPosition::lpTop: top = LabelHeight() + spacing; break;
        case TkvtLabelPosition::lpBottom: bottom = height() - LabelHeight() - spacing; break;
        // These positions take no room from the box.
        case TkvtLabelPosition::lpNone:
        case TkvtLabelPosition::lpInside: break;
        }
    }
    // QRect takes its bottom right corner as inclusive, hence the -1. At a width of 250, a label
    // of 40 with spacing 5 on the left gives a box from 45 to 249, which is 205 wide.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

bool TkvtMemo::ScrollBarShown() const
{
    // The flag is only current after a rebuild, so it should be read through this method.
    RebuildVisualLines();
    return FWrappedNarrow;
}

QRect TkvtMemo::GetTextRect() const
{
    const QRect box = GetBoxRect();
    const int h = ScaleInt(FPaddingH) + ScaleInt(FBorderWidth);
    const int v = ScaleInt(FPaddingV) + ScaleInt(FBorderWidth);
    // The bar narrows the text area by the same amount as in WrapWidth, so lines are drawn in the
    // width they were wrapped for.
    const int bar = ScrollBarShown() ? ScaleInt(FScrollBar.Width()) : 0;
    return QRect(QPoint(box.left() + h, box.top() + v), QPoint(box.right() - h - bar, box.bottom() - v));
}

int TkvtMemo::LineStartX(int AVisualLine) const
{
    const QRect area = GetTextRect();
    const int w = TextMeasurer().TextWidth(VisualLineText(AVisualLine));
    switch (FAlignment) {
    case TkvtTextAlignment::dtaCenter: return area.left() + (area.width() - w) / 2;
    case TkvtTextAlignment::dtaRight: return area.left() + area.width() - w;
    case TkvtTextAlignment::dtaLeft: break;
    }
    return area.left();
}

// Never 0, so paging still moves in a box lower than one line.
int TkvtMemo::PageLines() const { return qMax(1, GetTextRect().height() / LineHeight()); }

int TkvtMemo::MaxScroll() const
{
    const QRect area = GetTextRect();
    return qMax(0, ContentHeight() - area.height());
}
